// Tests of output to both ends on the emulated PC: the pipe-code table, the cut at 255 characters,
// the bytes the caller receives through the UART on COM1, the local screen behind the ANSI
// interpreter, quiet mode, local mode and the number formatter.
#include "term/output.h"

#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class OutputTest : public ::testing::Test {
  protected:
    fake::FakeHost host;
    fake::Wire* wire = nullptr;

    // Starts the machine with a caller on COM1; remote opens the line the way start-up does.
    void start(bool remote, bool ansi = false) {
        fake::resetDoorModules();
        wire = &host.attachWire(0);
        fake::startMachine(host);
        console::initLocalConsole();
        door::doorSettings.ansiEnabled = ansi;
        if (remote) {
            door::doorSettings.localMode = false;
            comm::openSerialLine(door::lineSettings());
        }
    }
    void SetUp() override { start(true); }

    void setPipeString(size_t offset, std::string_view text) {
        pc::CountedString<10>(text).toBytes(door::bbsFiles.bbsConfig.bytes.data() + offset);
    }
};

std::string translated(std::string_view text) {
    term::Text result(text);
    term::translatePipeCodes(result);
    return result.str();
}

struct PipeCase {
    std::string_view text;
    std::string_view withAnsi;
    std::string_view withoutAnsi;
};

TEST_F(OutputTest, PipeCodeTranslation) {
    const PipeCase cases[] = {
        {"No codes at all", "No codes at all", "No codes at all"},
        {"", "", ""},
        {"|07Hi", "\x1B[0;37mHi", "Hi"},
        {"|00|01|02|03", "\x1B[0;30m\x1B[0;34m\x1B[0;32m\x1B[0;36m", ""},
        {"|04|05|06", "\x1B[0;31m\x1B[0;35m\x1B[0;33m", ""},
        {"|08", "\x1B[0;1;30m", ""},
        {"|09>|15", "\x1B[0;1;34m>\x1B[0;1;37m", ">"},
        {"|14", "\x1B[0;1;33m", ""},
        {"|20", "\x1B[5;30m", ""},
        {"|27", "\x1B[5;37m", ""},
        {"|28", "\x1B[5;1;30m", ""},
        {"|35", "\x1B[5;1;37m", ""},
        {"|40", "\x1B[40m", ""},
        {"|44", "\x1B[41m", ""},
        {"|47", "\x1B[47m", ""},
        // The bright backgrounds give the background of their colour modulo 8.
        {"|48", "\x1B[40m", ""},
        {"|52", "\x1B[41m", ""},
        {"|55", "\x1B[47m", ""},
        {"a|16b|19c|36d|39e", "abcde", "abcde"},
        {"|56|60|65|69", "", ""},
        {"|70", "|70", "|70"},
        {"|99", "|99", "|99"},
        {"|7", "|7", "|7"},
        {"a|b", "a|b", "a|b"},
        {"|1a", "|1a", "|1a"},
        {"ends|", "ends|", "ends|"},
        {"ends|0", "ends|0", "ends|0"},
        {"||07", "|\x1B[0;37m", "|"},
        {"|0|07x", "|0\x1B[0;37mx", "|0x"},
        {"x|07y|15z", "x\x1B[0;37my\x1B[0;1;37mz", "xyz"},
    };
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        door::doorSettings.ansiEnabled = true;
        EXPECT_EQ(translated(c.text), c.withAnsi);
        door::doorSettings.ansiEnabled = false;
        EXPECT_EQ(translated(c.text), c.withoutAnsi);
    }
}

TEST_F(OutputTest, PipeStringsAreInsertedAsTheyStand) {
    setPipeString(door::config::pipeString1, "a|07b");
    setPipeString(door::config::pipeString2, "");
    setPipeString(door::config::pipeString3, "X");
    setPipeString(door::config::pipeString4, "0123456789");
    door::doorSettings.ansiEnabled = true;
    EXPECT_EQ(translated("[|61][|62][|63][|64]"), "[a|07b][][X][0123456789]");
    door::doorSettings.ansiEnabled = false;
    EXPECT_EQ(translated("[|61][|62][|63][|64]"), "[][][][]");
}

TEST_F(OutputTest, TranslationIsCutAfter255Characters) {
    door::doorSettings.ansiEnabled = true;
    std::string codes;
    std::string sequences;
    for (int i = 0; i < 85; ++i) {
        codes += "|07";
        sequences += "\x1B[0;37m";
    }
    ASSERT_EQ(codes.size(), 255u);
    EXPECT_EQ(translated(codes), sequences.substr(0, 255));

    // The cut falls inside a replacement.
    std::string text(250, 'a');
    EXPECT_EQ(translated(text + "|15"), text + "\x1B[0;1");
}

TEST_F(OutputTest, CallerReceivesTheTranslatedTextFirstAndTheScreenShowsIt) {
    start(true, true);
    term::print("|09Hi\a|44!");
    EXPECT_EQ(wire->sent(), "\x1B[0;1;34mHi\a\x1B[41m!");
    EXPECT_EQ(fake::screenRow(1), "Hi!");
    EXPECT_EQ(fake::attributeRow(1, 1, 3), "090949");
    EXPECT_EQ(host.bells, 1);
    EXPECT_EQ(console::cursorColumn(), 4);

    wire->forgetSent();
    term::printLine("|07Next");
    term::newLine();
    EXPECT_EQ(wire->sent(), "\x1B[0;37mNext\r\n\r\n");
    EXPECT_EQ(fake::screenRow(1), "Hi!Next");
    EXPECT_EQ(console::cursorColumn(), 1);
    EXPECT_EQ(console::cursorRow(), 3);
}

TEST_F(OutputTest, SendTextSendsAsItStands) {
    term::sendText("|07\a");
    term::sendTextLine("x");
    EXPECT_EQ(wire->sent(), "|07\ax\r\n");
    EXPECT_EQ(fake::screenRow(1), "");
}

TEST_F(OutputTest, QuietModeSilencesOnlyTheLocalBell) {
    door::doorSettings.quietMode = true;
    term::print("ding\a");
    term::printLine("\adong\a");
    EXPECT_EQ(wire->sent(), "ding\a\adong\a\r\n");
    EXPECT_EQ(host.bells, 0);
    EXPECT_EQ(fake::screenRow(1), "dingdong");
}

// A character alone goes out as print sends a text of it: to the caller unless local, to the
// screen but for a bell in quiet mode; a bar alone is no pipe code.
TEST_F(OutputTest, ACharacterGoesOutAsATextOfItDoes) {
    struct Case {
        bool remote;
        bool quiet;
    };
    const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "remote " << c.remote << " quiet " << c.quiet);
        std::string sent[2], shown[2];
        int bells[2];
        for (int way = 0; way < 2; ++way) {
            start(c.remote, true);
            door::doorSettings.quietMode = c.quiet;
            const int bellsBefore = host.bells;
            for (uint8_t character : {uint8_t{'x'}, uint8_t{'|'}, uint8_t{'\a'}, uint8_t{0xDB}}) {
                if (way == 0) {
                    term::print(term::Text(std::string(1, static_cast<char>(character))));
                } else {
                    term::printCharacter(character);
                }
            }
            sent[way] = wire->sent();
            shown[way] = fake::screenRow(1);
            bells[way] = host.bells - bellsBefore;
        }
        EXPECT_EQ(sent[1], sent[0]);
        EXPECT_EQ(shown[1], shown[0]);
        EXPECT_EQ(bells[1], bells[0]);
    }
}

TEST_F(OutputTest, LocalModeSendsNothing) {
    start(false, true);
    term::printLine("|15Local");
    term::print("text");
    term::newLine();
    term::clearToEndOfLine();
    term::saveCursor();
    term::restoreCursor();
    term::sendTextLine("x");
    EXPECT_EQ(wire->sent(), "");
    EXPECT_EQ(fake::screenRow(1), "Local");
    EXPECT_EQ(fake::screenRow(2), "text");
    EXPECT_EQ(fake::cellAttribute(1, 1), 0x0F);
    EXPECT_EQ(console::cursorRow(), 3);
    term::clearScreen();
    EXPECT_EQ(wire->sent(), "");
    EXPECT_EQ(fake::screenRow(1), "");
}

TEST_F(OutputTest, ScreenCommandsGoToBothEndsWithoutAnsi) {
    term::print("first line");
    term::saveCursor();
    term::print("\r\nsecond line");
    term::restoreCursor();
    EXPECT_EQ(console::cursorColumn(), 11);
    EXPECT_EQ(console::cursorRow(), 1);

    console::goToClamped(7, 2);
    term::clearToEndOfLine();
    EXPECT_EQ(fake::screenRow(2), "second");
    EXPECT_EQ(console::cursorColumn(), 7);

    term::clearScreen();
    EXPECT_EQ(fake::screenRow(1), "");
    EXPECT_EQ(console::cursorColumn(), 1);
    EXPECT_EQ(console::cursorRow(), 1);
    // A VT-style caller clears without moving the cursor: it is sent home after the clear.
    EXPECT_EQ(wire->sent(), "first line\x1B[s\r\nsecond line\x1B[u\x1B[K\x1B[2J\x1B[H");
}

TEST_F(OutputTest, FormatNumber) {
    const struct {
        int32_t value;
        uint8_t width;
        std::string_view text;
    } cases[] = {
        {7, 3, "  7"},
        {-12, 2, "-12"},
        {0, 0, "0"},
        {42, 2, "42"},
        {-5, 4, "  -5"},
        {123456, 3, "123456"},
        {INT32_MIN, 0, "-2147483648"},
        {INT32_MAX, 12, "  2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(term::formatNumber(c.value, c.width), c.text);
    }
    term::Text wide = term::formatNumber(9, 255);
    EXPECT_EQ(wide.length, 255);
    EXPECT_EQ(wide[254], '9');
    EXPECT_EQ(wide[0], ' ');
}

} // namespace
