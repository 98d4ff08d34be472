// Posting on the fake host: the stored text behind the marker, the incognito answer, the author
// line with its time stamp and its cut at 40, the 72 characters that reach the file, and the empty
// line that saves nothing.
#include "app/posting.h"
#include "platform/dos/program.h"
#include "tests/app/wall_fixture.h"

namespace {

using wall::readFile;
using wall::storedAuthor;
using wall::storedText;
using wall::WallTest;

const std::string marker = "|09\xDA\xAF|15";
const std::string lead = "|09\xC0\xC4";
const std::string opener = "\xC4[ |15";
const std::string closer = "|09 ]";

class PostingTest : public WallTest {
  protected:
    // Runs one or more posts from the keys typed; answers the file's bytes.
    std::string post(const std::string& keys, int posts = 1) {
        host.type(keys);
        EXPECT_EQ(run([posts] {
                      for (int i = 0; i < posts; ++i) {
                          app::postOneLiner();
                      }
                  }),
                  0);
        EXPECT_TRUE(host.keys.empty());
        return readFile("ONEL.DAT");
    }
};

TEST_F(PostingTest, HelloAtFivePastNine) {
    setCaller("Jane Caller", 24);
    std::string bytes = post("hello\rn");
    ASSERT_EQ(bytes.size(), wall::tableSize);
    EXPECT_EQ(storedText(bytes, 1), std::string("\x7C\x30\x39\xDA\xAF\x7C\x31\x35") + "hello");
    EXPECT_EQ(storedAuthor(bytes, 1), lead + "09:05" + opener + "Jane Caller" + closer);
    EXPECT_EQ(storedText(bytes, 2), "");
    EXPECT_EQ(app::mainMenu.lastKey, 'n');
}

TEST_F(PostingTest, IncognitoOnlyForY) {
    struct Case {
        std::string answer;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"y", "iNCoGNiTo!"},   {"Y", "iNCoGNiTo!"},  {"N", "Jane Caller"},
        {"\r", "Jane Caller"}, {"x", "Jane Caller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::filesystem::remove("ONEL.DAT");
        startMachine();
        setCaller("Jane Caller", 24);
        std::string bytes = post("hi\r" + c.answer);
        EXPECT_EQ(storedAuthor(bytes, 1), lead + "09:05" + opener + c.name + closer);
    }
    EXPECT_EQ((lead + "09:05" + opener + "iNCoGNiTo!" + closer).size(), 31u);
}

// Every post chooses its name afresh.
TEST_F(PostingTest, SecondPostChoosesItsOwnName) {
    for (std::string answers : {"ny", "yn"}) {
        SCOPED_TRACE(answers);
        std::filesystem::remove("ONEL.DAT");
        startMachine();
        setCaller("Jane Caller", 24);
        std::string keys = std::string("first\r") + answers[0] + "second\r" + answers[1];
        std::string bytes = post(keys, 2);
        auto nameFor = [](char answer) {
            return answer == 'y' ? std::string("iNCoGNiTo!") : std::string("Jane Caller");
        };
        EXPECT_EQ(storedText(bytes, 1), marker + "second");
        EXPECT_EQ(storedAuthor(bytes, 1), lead + "09:05" + opener + nameFor(answers[1]) + closer);
        EXPECT_EQ(storedText(bytes, 2), marker + "first");
        EXPECT_EQ(storedAuthor(bytes, 2), lead + "09:05" + opener + nameFor(answers[0]) + closer);
    }
}

TEST_F(PostingTest, EmptyLineSavesNothingAfterTheQuestion) {
    host.type("\ry");
    ASSERT_EQ(run(app::postOneLiner), 0);
    EXPECT_FALSE(std::filesystem::exists("ONEL.DAT"));
    EXPECT_EQ(fake::screenRow(1), ">");
    EXPECT_EQ(fake::screenRow(2), "iNCoGNiTo? [y/N] >");
    EXPECT_EQ(fake::screenRow(3), "");
}

// Line input takes 78 characters; the marker and the cut at 80 leave 72 of them in the file.
TEST_F(PostingTest, OfALongLineTheFirst72CharactersAreKept) {
    std::string typed;
    for (int i = 0; i < 80; ++i) {
        typed.push_back(static_cast<char>('0' + i % 10));
    }
    std::string bytes = post(typed + "\rn");
    EXPECT_EQ(storedText(bytes, 1), marker + typed.substr(0, 72));
    EXPECT_EQ(fake::screenRow(1), ">" + typed.substr(0, 78));
}

// A paste of 4000 characters at the prompt: the line keeps its first 78 (72 of them stored), the
// rest is dropped, and the Enter and the answer at its end are still seen.
TEST_F(PostingTest, APasteOf4000CharactersStoresItsLine) {
    fake::Wire& wire = goRemote();
    setCaller("Jane Caller", 24);
    std::string paste;
    for (int i = 0; i < 4000; ++i) {
        paste.push_back(static_cast<char>('a' + i % 26));
    }
    wire.send(paste + "\rn");
    EXPECT_EQ(run(app::postOneLiner), 0);
    const std::string bytes = readFile("ONEL.DAT");
    EXPECT_EQ(storedText(bytes, 1), marker + paste.substr(0, 72));
    EXPECT_EQ(storedAuthor(bytes, 1), lead + "09:05" + opener + "Jane Caller" + closer);
    EXPECT_EQ(app::mainMenu.lastKey, 'n');
    EXPECT_TRUE(wire.toDoor.empty());
}

// The fixed part of the author line is 21 characters: a name of up to 19 keeps the closer, a
// longer one loses it from the end, then its own end.
TEST_F(PostingTest, AuthorLineIsCutAfter40Characters) {
    struct Case {
        size_t nameLength;
        std::string end; // what follows the name's stored part
        size_t storedNameLength;
    };
    const std::vector<Case> cases = {
        {19, "|09 ]", 19}, {20, "|09 ", 20}, {21, "|09", 21}, {22, "|0", 22},
        {23, "|", 23},     {24, "", 24},     {25, "", 24},    {30, "", 24},
    };
    const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameLength);
        std::filesystem::remove("ONEL.DAT");
        startMachine();
        setCaller(name30.substr(0, c.nameLength), 24);
        std::string bytes = post("cut\rn");
        std::string expected =
            lead + "09:05" + opener + name30.substr(0, c.storedNameLength) + c.end;
        EXPECT_EQ(storedAuthor(bytes, 1), expected);
        EXPECT_LE(expected.size(), 40u);
    }
}

TEST_F(PostingTest, WithoutDropFileTheNameIsEmpty) {
    std::string bytes = post("anon\r\r");
    EXPECT_EQ(storedAuthor(bytes, 1), lead + "09:05" + opener + closer);
}

TEST_F(PostingTest, TimeStampHasTwoDigitsEach) {
    struct Case {
        int hour, minute;
        std::string stamp;
    };
    for (Case c : {Case{9, 5, "09:05"}, Case{23, 40, "23:40"}, Case{0, 0, "00:00"},
                   Case{12, 9, "12:09"}, Case{7, 30, "07:30"}}) {
        host.setTimeOfDay(c.hour, c.minute, 59);
        EXPECT_EQ(app::timeStamp(), c.stamp);
    }
}

} // namespace
