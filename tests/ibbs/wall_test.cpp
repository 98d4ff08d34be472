// The wall's import and export on real files in a scratch folder: one-liners of a *.msg area
// taken oldest first in the door's own shape, malformed messages skipped with a log line, every
// message taken once, only local posts sent out, a dead writer's journal rolled back first.
#include "ibbs/message.h"
#include "ibbs/wall.h"
#include "platform/dos/journal.h"
#include "platform/host/filesystem.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

const ibbs::CivilTime now{2026, 12, 21, 12, 30, 0};
constexpr uint32_t clock = 1797856200;

ibbs::FtnMessage oneLinerMessage(const std::string& msgid, const std::string& dateTime,
                                 const std::string& text, const std::string& author = "Bob") {
    ibbs::FtnMessage message;
    message.from = {21, 2, 100, 0};
    message.to = {21, 1, 1, 0};
    message.dateTime = dateTime;
    message.toName = "IBBS1LINE";
    message.fromName = author;
    message.subject = "InterBBS Oneliner";
    message.body = (msgid.empty() ? "" : "\x01MSGID: " + msgid + "\r") + text +
                   "--- \r * Origin: Far Away (21:2/100)\r";
    return message;
}

std::string body(const std::string& author, const std::vector<std::string>& oneLiners) {
    return ibbs::buildMessageText({author, "Far Away", oneLiners});
}

class WallLink : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder.path / "bbs");
        fs::create_directories(folder.path / "area");
        fs::create_directories(folder.path / "export");
        settings.wallFolder = (folder.path / "bbs").string();
        settings.area = "FSX_DAT";
        settings.address = {21, 1, 1, 0};
        settings.bbsName = "Gallop Station";
        settings.origin = "Gallop Station";
        settings.inbound = (folder.path / "export").string();
        settings.areaPath = (folder.path / "area").string();
    }

    void store(int number, const ibbs::FtnMessage& message) {
        const std::vector<uint8_t> bytes = ibbs::buildStoredMessage(message);
        fake::writeFile(folder.path / "area" / (std::to_string(number) + ".msg"),
                        std::string(bytes.begin(), bytes.end()));
    }

    std::vector<ibbs::WallEntry> wall() {
        std::vector<uint8_t> table;
        EXPECT_EQ(ibbs::readWall(host::posixFileSystem(), settings, table), "");
        return ibbs::entriesOf(table);
    }

    // A post as the door stores it: the new entry first, the others one down.
    void postLocally(const std::string& typed, const std::string& name) {
        std::string bytes = fake::readFile(folder.path / "bbs" / "ONEL.DAT");
        bytes.resize(door::oneLinerTableSize, '\0');
        bytes.insert(0, std::string(door::oneLinerEntrySize, '\0'));
        bytes.resize(door::oneLinerTableSize);
        const std::string text = door::oneLinerMarker + typed;
        const std::string author = "|09\xC0\xC4"
                                   "12:05\xC4[ |15" +
                                   name + "|09 ]";
        bytes[0] = static_cast<char>(text.size());
        bytes.replace(1, text.size(), text);
        bytes[81] = static_cast<char>(std::min<size_t>(author.size(), 40));
        bytes.replace(82, std::min<size_t>(author.size(), 40), author.substr(0, 40));
        fake::writeFile(folder.path / "bbs" / "ONEL.DAT", bytes);
    }

    // The packets export left, read back.
    std::vector<ibbs::FtnMessage> exported() {
        std::vector<ibbs::FtnMessage> messages;
        for (const auto& item : fs::directory_iterator(folder.path / "export")) {
            const std::string bytes = fake::readFile(item.path());
            const ibbs::PacketReading reading =
                ibbs::readPacket(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            EXPECT_EQ(reading.problem, "");
            messages.insert(messages.end(), reading.messages.begin(), reading.messages.end());
            fs::remove(item.path());
        }
        return messages;
    }

    fake::ScratchFolder folder{"onel-ibbs"};
    ibbs::Settings settings;
};

TEST_F(WallLink, ImportTakesOneLinersOldestFirstInTheDoorsShape) {
    store(2, oneLinerMessage("21:2/100 1", "21 Dec 26  10:00:00", body("Bob", {"at ten"})));
    store(3, oneLinerMessage("21:2/100 2", "21 Dec 26  09:00:00", body("Bob", {"at nine"})));
    store(4, oneLinerMessage("21:2/100 3", "21 Dec 26  11:15:00",
                             body("Carol Longname-Smith", {"first of two", "second of two"})));
    const ibbs::RunReport report = ibbs::runImport(host::posixFileSystem(), settings, now);
    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.imported, 4);
    const std::vector<ibbs::WallEntry> entries = wall();
    ASSERT_EQ(entries.size(), 4u);
    const std::string lead = "|09\xC0\xC4";
    EXPECT_EQ(entries[0].text, "|09\xDA\xAF|15second of two");
    EXPECT_EQ(entries[0].authorLine, lead + "11:15\xC4[ |15Carol Longna@Far Aw|09 ]");
    EXPECT_EQ(entries[1].text, "|09\xDA\xAF|15"
                               "first of two");
    EXPECT_EQ(entries[2].text, "|09\xDA\xAF|15"
                               "at ten");
    EXPECT_EQ(entries[2].authorLine, lead + "10:00\xC4[ |15"
                                            "Bob@Far Away|09 ]");
    EXPECT_EQ(entries[3].text, "|09\xDA\xAF|15"
                               "at nine");
    EXPECT_EQ(fake::readFile(folder.path / "bbs" / "ONEL.DAT").size(), door::oneLinerTableSize);
}

TEST_F(WallLink, MalformedMessagesAreSkippedWithALogLineAndTheRestTaken) {
    const std::string date = "21 Dec 26  10:00:00";
    store(2, oneLinerMessage("21:2/100 1", date, "InterBBS Oneliner\rAuthor: Bob\rSource: S\r"));
    store(3, oneLinerMessage("21:2/100 2", date, body("Bob", {std::string(10000, 'x')})));
    store(4, oneLinerMessage("21:2/100 3", date, body("Bob", {"clear\x1B[2J screen"})));
    store(5, oneLinerMessage("21:2/100 4", date,
                             "\x01"
                             "CHRS: KOI8-R 2\r" +
                                 body("Bob", {"x"})));
    fake::writeFile(folder.path / "area" / "6.msg", std::string(100, 'A')); // cut short
    ibbs::FtnMessage chat = oneLinerMessage("21:2/100 5", date, "Hello, all!\r");
    chat.toName = "All";
    chat.subject = "hello";
    store(7, chat);
    store(8, oneLinerMessage("21:2/100 6", date, body("Bob", {"the good one"})));
    const ibbs::RunReport report = ibbs::runImport(host::posixFileSystem(), settings, now);
    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.imported, 1);
    EXPECT_EQ(report.skipped, 5);
    const std::vector<std::string> expectedLog = {
        "skipped 2.msg: no Oneliner: line",
        "skipped 3.msg: a line longer than 255 characters",
        "skipped 4.msg: control bytes in its text",
        "skipped 5.msg: a character set that cannot be read",
        "skipped 6.msg: shorter than a message header",
        "took 8.msg by Bob@Far Away: the good one",
    };
    std::vector<std::string> log = report.log;
    log.erase(log.begin()); // the line of joining the echo
    EXPECT_EQ(log, expectedLog);
    const std::vector<ibbs::WallEntry> entries = wall();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "|09\xDA\xAF|15the good one");
}

TEST_F(WallLink, EveryMessageIsTakenOnce) {
    const std::string date = "21 Dec 26  10:00:00";
    store(2, oneLinerMessage("21:2/100 1", date, body("Bob", {"by msgid"})));
    store(3, oneLinerMessage("21:2/100 1", date, body("Bob", {"by msgid"}))); // another path
    store(4, oneLinerMessage("", date, body("Dan", {"no msgid"})));
    store(5, oneLinerMessage("", date, body("Dan", {"no msgid"})));
    store(6, oneLinerMessage("21:1/1 6b2921b8", date, body("Me", {"my own, tossed back"})));
    EXPECT_EQ(ibbs::runImport(host::posixFileSystem(), settings, now).imported, 2);
    EXPECT_EQ(ibbs::runImport(host::posixFileSystem(), settings, now).imported, 0);
    // A purge renumbers the area: what was taken is known by its keys.
    for (int number = 2; number <= 6; ++number) {
        fs::remove(folder.path / "area" / (std::to_string(number) + ".msg"));
    }
    store(1, oneLinerMessage("21:2/100 1", date, body("Bob", {"by msgid"})));
    EXPECT_EQ(ibbs::runImport(host::posixFileSystem(), settings, now).imported, 0);
    EXPECT_EQ(wall().size(), 2u);
}

TEST_F(WallLink, ExportSendsTheLocalPostsOnlyAndOnce) {
    postLocally("before joining", "Old Timer");
    EXPECT_EQ(ibbs::runExport(host::posixFileSystem(), settings, now, clock).exported, 0);
    EXPECT_TRUE(exported().empty());

    postLocally("first |14post", "Alice");
    store(2, oneLinerMessage("21:2/100 1", "21 Dec 26  12:10:00", body("Bob", {"remote"})));
    EXPECT_EQ(ibbs::runImport(host::posixFileSystem(), settings, now).imported, 1);
    postLocally("second post", "A Name Of Twenty-Two C");
    const ibbs::RunReport report = ibbs::runExport(host::posixFileSystem(), settings, now, clock);
    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.exported, 2);
    const std::vector<ibbs::FtnMessage> messages = exported();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].body,
              "AREA:FSX_DAT\r\x01MSGID: 21:1/1 6b291bc8\r\x01"
              "CHRS: CP437 2\r" +
                  ibbs::buildMessageText({"Alice", "Gallop Station", {"first post"}}) +
                  "--- onel-ibbs\r * Origin: Gallop Station (21:1/1)\r");
    EXPECT_EQ(messages[0].dateTime, "21 Dec 26  12:05:00");
    EXPECT_EQ(messages[0].toName, "IBBS1LINE");
    EXPECT_EQ(messages[0].fromName, "Alice");
    ibbs::OneLinerMessage second;
    ASSERT_EQ(ibbs::parseMessage(messages[1].body, true, second), ibbs::ParseResult::ok);
    EXPECT_EQ(second.author, "A Name Of Twenty-Two C"); // the door's line cut it inside the closer
    EXPECT_EQ(second.oneLiners, std::vector<std::string>{"second post"});

    EXPECT_EQ(ibbs::runExport(host::posixFileSystem(), settings, now, clock).exported, 0);
    postLocally("third", "Alice");
    EXPECT_EQ(ibbs::runExport(host::posixFileSystem(), settings, now, clock).exported, 1);
    EXPECT_EQ(exported().size(), 1u);
}

TEST_F(WallLink, ADeadWritersJournalIsRolledBackBeforeTheImportAdds) {
    postLocally("kept", "Alice");
    const std::string old = fake::readFile(folder.path / "bbs" / "ONEL.DAT");
    std::string journal = "ONELJNL1";
    auto append32 = [&journal](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            journal += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    append32(static_cast<uint32_t>(old.size()));
    append32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(old.data()), static_cast<uInt>(old.size()))));
    journal += old;
    fake::writeFile(pc::journalPathFor((folder.path / "bbs" / "ONEL.DAT").string()), journal);
    fake::writeFile(folder.path / "bbs" / "ONEL.DAT", std::string(5000, '\x7F')); // torn write
    store(2, oneLinerMessage("21:2/100 1", "21 Dec 26  12:10:00", body("Bob", {"remote"})));

    EXPECT_EQ(ibbs::runImport(host::posixFileSystem(), settings, now).failure, "");
    const std::vector<ibbs::WallEntry> entries = wall();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "|09\xDA\xAF|15remote");
    EXPECT_EQ(entries[1].text, "|09\xDA\xAF|15kept");
    // The journal stays for the next write, no longer hot.
    std::vector<uint8_t> hot;
    EXPECT_FALSE(pc::readHotJournal(host::posixFileSystem(),
                                    pc::journalPathFor((folder.path / "bbs" / "ONEL.DAT").string()),
                                    hot));
}

TEST(WallAuthorLine, NameAndSystemWithinTheFortyCharacters) {
    const ibbs::CivilTime at{2026, 12, 21, 9, 5, 0};
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"Bob", "Far Away"}, "Bob@Far Away"},
        {{"Caller of a", "Gallop Station"}, "Caller of a@Gallop"},
        {{"A Very Long User Name", "Some BBS"}, "A Very Long@Some BB"},
        {{"Al", "An Extremely Long Board Name"}, "Al@An Extremely Lon"},
    };
    for (const auto& [who, shown] : cases) {
        const std::string line = ibbs::importedAuthorLine(at, who.first, who.second);
        EXPECT_EQ(line, "|09\xC0\xC4"
                        "09:05\xC4[ |15" +
                            shown + "|09 ]")
            << who.first;
        EXPECT_LE(line.size(), 40u) << who.first;
    }
}

} // namespace
