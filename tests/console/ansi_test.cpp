// Tests of the local ANSI interpreter on the emulated PC: bytes written to consoleOutput, the
// attribute, cursor and cells that result, chunk splitting, and the stream actions it installs.
#include "console/ansi.h"
#include "console/primitives.h"
#include "platform/devices/crt.h"
#include "platform/dos/textstream.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// A snapshot of what the user would see. The defaulted comparison covers text, attributes, cursor
// and current attribute together, so two screens with the same letters in different colours are
// unequal.
struct ScreenState {
    std::vector<std::string> rows;
    std::vector<std::string> attributes;
    uint8_t column = 0;
    uint8_t row = 0;
    uint8_t attribute = 0;
    bool operator==(const ScreenState&) const = default;
};

class AnsiTest : public ::testing::Test {
  protected:
    fake::FakeHost host;

    // Can be called again inside a test to begin from a fresh machine. The attribute has to be set
    // before initLocalConsole, which takes its stored colours from the attribute in force at that
    // moment.
    void start(pc::VideoAdapter video = pc::VideoAdapter::vga, uint8_t attribute = 0x07) {
        fake::resetDoorModules();
        pc::MachineConfig config;
        config.video = video;
        fake::startMachine(host, config);
        console::setAttribute(attribute);
        console::initLocalConsole();
    }
    void SetUp() override { start(); }

    // Goes through the stream rather than calling the interpreter, so the installed actions are
    // exercised too. What one call writes reaches the interpreter without waiting for the next
    // call, which lets tests use two calls as two chunks.
    void write(std::string_view bytes) { pc::writeText(pc::consoleOutput, bytes); }

    ScreenState screen() {
        ScreenState state;
        for (int row = 1; row <= 25; ++row) {
            state.rows.push_back(fake::screenRow(row));
            state.attributes.push_back(fake::attributeRow(row));
        }
        state.column = console::cursorColumn();
        state.row = console::cursorRow();
        state.attribute = console::currentAttribute();
        return state;
    }
};

struct AttributeCase {
    const char* name;
    pc::VideoAdapter video;
    uint8_t before; // attribute in force when the console starts
    std::string_view bytes;
    uint8_t after;
};

TEST_F(AnsiTest, AttributeCommandBuildsTheAttribute) {
    // ANSI numbers colours with red as 1 and blue as 4, the PC attribute the other way round, so
    // 1;31;44 gives background 10h, bold 08h and red 04h: 1Ch. Parameters are kept as bytes: 287 -
    // 256 = 31, red again. In the eleven-parameter case the tenth, 0, resets to 07h and the 31
    // after it is dropped.
    const AttributeCase cases[] = {
        {"bold red on blue", pc::VideoAdapter::vga, 0x07, "\x1B[1;31;44m", 0x1C},
        {"reset", pc::VideoAdapter::vga, 0x1E, "\x1B[0m", 0x07},
        {"reset then blink", pc::VideoAdapter::vga, 0x8F, "\x1B[0;5m", 0x87},
        {"reset clears blink", pc::VideoAdapter::vga, 0x8F, "\x1B[0m", 0x07},
        {"mono background is reverse video", pc::VideoAdapter::mda, 0x0F, "\x1B[31;47m", 0x78},
        {"mono background, any foreground", pc::VideoAdapter::mda, 0x07, "\x1B[0;47m", 0x70},
        {"mono bold background", pc::VideoAdapter::mda, 0x07, "\x1B[1;47m", 0x78},
        {"mono without background keeps foreground", pc::VideoAdapter::mda, 0x07, "\x1B[33m", 0x06},
        {"colour screen keeps foreground on background", pc::VideoAdapter::vga, 0x07, "\x1B[47m",
         0x77},
        {"empty first parameter counts as 1", pc::VideoAdapter::vga, 0x07, "\x1B[;31m", 0x0C},
        {"no parameter changes nothing", pc::VideoAdapter::vga, 0x1E, "\x1B[m", 0x1E},
        {"colour map", pc::VideoAdapter::vga, 0x07, "\x1B[33;46m", 0x36},
        {"colour map blue on cyan", pc::VideoAdapter::vga, 0x07, "\x1B[34;46m", 0x31},
        {"numbers wrap at 256", pc::VideoAdapter::vga, 0x07, "\x1B[287m", 0x04},
        {"unknown values ignored", pc::VideoAdapter::vga, 0x07, "\x1B[38;2;99;4m", 0x07},
        {"eleventh parameter dropped", pc::VideoAdapter::vga, 0x07, "\x1B[1;1;1;1;1;1;1;1;1;0;31m",
         0x07},
        {"colours taken from the start attribute", pc::VideoAdapter::vga, 0x1E, "\x1B[5m", 0x9E},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The restart is needed for each case because the interpreter stores its colours between
        // sequences; without it one case's colours would leak into the next.
        start(c.video, c.before);
        write(c.bytes);
        EXPECT_EQ(console::currentAttribute(), c.after);
        EXPECT_FALSE(console::ansiInterpreter.parser.inEscape);
    }
}

TEST_F(AnsiTest, BoldAndBlinkComeFromTheAttributeInForce) {
    write("\x1B[31;44m");
    // Set behind the interpreter's back, as the status bar does: the colours stay stored, bold
    // and blink are read from the console.
    console::setAttribute(0x8F);
    // Only the foreground changes here: blink 80h and bold 08h come from the 8Fh just set, blue
    // background 10h from the earlier 44, green 02h from this command. Together they make 9Ah.
    write("\x1B[32m");
    EXPECT_EQ(console::currentAttribute(), 0x9A);
}

TEST_F(AnsiTest, ElevenParametersStoreTen) {
    // No final letter yet, so the parser can be inspected in the middle of a sequence. The
    // eleventh number is discarded and does not overwrite the tenth.
    write("\x1B[1;2;3;4;5;6;7;8;9;10;11");
    const console::AnsiParserState& parser = console::ansiInterpreter.parser;
    EXPECT_TRUE(parser.inEscape);
    EXPECT_EQ(parser.parameterCount, 10);
    EXPECT_EQ(parser.parameters[9], 10);
    // The final letter executes the command but leaves the parameter count standing; a zero count
    // is therefore no sign that a sequence has ended.
    write("m");
    EXPECT_EQ(console::ansiInterpreter.parser.parameterCount, 10);
}

struct CursorCase {
    const char* name;
    int16_t column, row; // where the cursor starts
    std::string_view bytes;
    uint8_t toColumn, toRow;
};

TEST_F(AnsiTest, CursorCommands) {
    // The directions differ at the edges: up and left stop at row or column 1, while down, right
    // and absolute positions that overshoot leave the cursor where it was. Counts wrap as bytes,
    // 300 - 256 = 44 and 10 + 44 = 54, but the target does not: 70 + 200 = 270 is refused. A count
    // of 0 moves nothing, whereas a missing count means 1.
    const CursorCase cases[] = {
        {"position row;column", 30, 12, "\x1B[10;5H", 5, 10},
        {"position with f", 30, 12, "\x1B[5;10f", 10, 5},
        {"position without parameters", 30, 12, "\x1B[H", 1, 1},
        {"position with empty parameters", 30, 12, "\x1B[;H", 1, 1},
        {"position with zeros", 30, 12, "\x1B[0;0H", 1, 1},
        {"position beyond the screen", 30, 12, "\x1B[26;5H", 30, 12},
        {"position past the right edge", 30, 12, "\x1B[5;81H", 30, 12},
        {"left stops at column 1", 3, 7, "\x1B[5D", 1, 7},
        {"up by zero", 3, 7, "\x1B[0A", 3, 7},
        {"up by default one", 3, 7, "\x1B[A", 3, 6},
        {"up past the top", 3, 7, "\x1B[9A", 3, 1},
        {"down", 3, 7, "\x1B[3B", 3, 10},
        {"down past the bottom stays", 3, 20, "\x1B[6B", 3, 20},
        {"down to the last row", 3, 20, "\x1B[5B", 3, 25},
        {"right to the last column", 70, 7, "\x1B[10C", 80, 7},
        {"right past the edge stays", 70, 7, "\x1B[20C", 70, 7},
        {"count wraps at 256", 10, 7, "\x1B[300C", 54, 7},
        // A target above 255 is beyond the window, not reduced to 14.
        {"right target above 255 stays", 70, 7, "\x1B[200C", 70, 7},
        {"down target above 255 stays", 3, 20, "\x1B[250B", 3, 20},
        {"lowercase letter is another command", 3, 7, "\x1B[2a", 3, 7},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.name);
        console::goToClamped(c.column, c.row);
        write(c.bytes);
        EXPECT_EQ(console::cursorColumn(), c.toColumn);
        EXPECT_EQ(console::cursorRow(), c.toRow);
    }
}

TEST_F(AnsiTest, PositionsAreRelativeToTheWindow) {
    // The window is 40 columns by 18 rows. Position 2;4 inside it is screen column 11 + 4 - 1 = 14
    // and row 3 + 2 - 1 = 4. Row 40 does not exist there, so Y lands right after X and the cursor
    // ends in column 6.
    console::setWindow(11, 3, 50, 20);
    write("\x1B[2;4HX\x1B[40;1HY");
    EXPECT_EQ(fake::cellCharacter(14, 4), 'X');
    EXPECT_EQ(console::cursorColumn(), 6); // the second position lies past the window
    EXPECT_EQ(console::cursorRow(), 2);
    write("\x1B[2J");
    EXPECT_EQ(fake::cellCharacter(14, 4), ' ');
}

TEST_F(AnsiTest, SaveAndRestoreTheCursor) {
    console::goToClamped(40, 10);
    // Nothing has been saved since start-up, so restoring goes to the top left corner.
    write("\x1B[u");
    EXPECT_EQ(console::cursorColumn(), 1);
    EXPECT_EQ(console::cursorRow(), 1);
    write("\x1B[3;7H\x1B[s\x1B[20;60HSome text\x1B[u");
    EXPECT_EQ(console::cursorColumn(), 7);
    EXPECT_EQ(console::cursorRow(), 3);
}

TEST_F(AnsiTest, ClearsUseTheCurrentAttribute) {
    // The erase starts at the cursor's own column: columns 4 and 5 keep 07h, and from column 6 on
    // the cells take 1Fh, bold white on blue. The cursor stays put.
    write("Line one\r\nLine two\x1B[1;6H\x1B[1;44m\x1B[K");
    EXPECT_EQ(fake::screenRow(1), "Line");
    EXPECT_EQ(fake::screenRow(2), "Line two");
    EXPECT_EQ(fake::attributeRow(1, 4, 7), "07071F1F");
    EXPECT_EQ(console::cursorColumn(), 6);

    // Moving away from the corner first makes the homing done by the full clear visible.
    write("\x1B[5;5H\x1B[2J");
    EXPECT_EQ(fake::screenRow(2), "");
    EXPECT_EQ(fake::attributeRow(25, 79, 80), "1F1F");
    EXPECT_EQ(console::cursorColumn(), 1);
    EXPECT_EQ(console::cursorRow(), 1);
}

TEST_F(AnsiTest, ByteAfterEscapeIsSkippedUnexamined) {
    // The literal is broken in two because a "c" directly after \x1B would be read as another hex
    // digit.
    write("abc\x1B"
          "cHello");
    // "c" introduces, "H" homes the cursor, "ello" overwrites "abc".
    EXPECT_EQ(fake::screenRow(1), "ello");
}

TEST_F(AnsiTest, OpenSequenceSwallowsText) {
    // Inside a sequence CR and LF are dropped and do not move the cursor. The "x" is the letter
    // that ends the sequence, so it is not shown either.
    write("A\x1B[12\r\n;;xyz");
    EXPECT_EQ(fake::screenRow(1), "Ayz");
    EXPECT_EQ(fake::screenRow(2), "");
}

TEST_F(AnsiTest, BellSoundsThroughTheConsole) {
    write("a\ab");
    EXPECT_EQ(host.bells, 1);
    EXPECT_EQ(fake::screenRow(1), "ab");
}

// One stream of text and sequences, written whole and split in every other way, must leave the
// same screen: a sequence may span any number of chunks.
TEST_F(AnsiTest, ChunkSplittingDoesNotChangeTheResult) {
    // Each ESC here is followed by "[". Another byte in that place would give a different screen
    // when the split falls right after the ESC, as EscapeAtTheEndOfAChunk shows, and the
    // comparison would fail.
    const std::string stream = "junk\x1B[2JAB\x1B[1;34mCD\x1B[2;5HEF\x1B[0mG\x1B[Hi\x1B[44mJ"
                               "\x1B[s\x1B[3;3H\x1B[K*\x1B[u#\x1B[300C\x1B[1;3A+\x1B[;31m\a!";
    write(stream);
    const ScreenState whole = screen();
    // Checks the reference itself, so that the splits are not compared with a wrong screen: "i"
    // and "J" replace "AB", "#" replaces "C" at the saved position, and "D" survives.
    ASSERT_EQ(whole.rows[0].substr(0, 4), "iJ#D");

    // Starts at 1 and stops before the size so that both pieces hold at least one byte.
    for (size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        start();
        write(std::string_view(stream).substr(0, split));
        write(std::string_view(stream).substr(split));
        ASSERT_EQ(screen(), whole);
    }

    start();
    for (char byte : stream) {
        write(std::string_view(&byte, 1));
    }
    EXPECT_EQ(screen(), whole);
}

// An ESC that ends a chunk leaves its introducer to the next chunk, where it is examined like any
// byte of the sequence: a "[" is ignored, a letter ends the sequence.
TEST_F(AnsiTest, EscapeAtTheEndOfAChunk) {
    write("abc\x1B");
    // Here "c" is taken as the final letter of an unknown command, so "Hello" is plain text. In a
    // single chunk the same bytes would home the cursor.
    write("cHello");
    EXPECT_EQ(fake::screenRow(1), "abcHello");
}

TEST_F(AnsiTest, SequenceAcrossTheStreamBuffer) {
    // The stream hands over its 128-byte buffer when it fills: the sequence is split there.
    std::string text(126, 'x');
    // 126 letters, ESC and "[" make exactly 128 bytes, so the parameters arrive in the next chunk.
    // Y is the 127th visible character: 80 fill row 1 and it falls in column 47 of row 2.
    text += "\x1B[1;31mY";
    write(text);
    EXPECT_EQ(console::currentAttribute(), 0x0C);
    EXPECT_EQ(fake::cellCharacter(47, 2), 'Y');
    EXPECT_EQ(fake::cellAttribute(47, 2), 0x0C);
}

TEST_F(AnsiTest, SequenceSplitInsideParametersOrAfterEscape) {
    // The number is still open when the chunk ends; the 1 must survive until the ";" for bold to
    // join blue as 09h.
    write("\x1B[1");
    write(";34m");
    EXPECT_EQ(console::currentAttribute(), 0x09);

    write("text\x1B");
    write("[2J");
    EXPECT_EQ(fake::screenRow(1), "");
    EXPECT_EQ(console::cursorColumn(), 1);
}

TEST_F(AnsiTest, InitTakesColoursAndWindowAndInstallsTheActions) {
    // Wiped so that the values checked below can only come from initLocalConsole. Of 4Eh it stores
    // foreground 6, without the bold bit, and background 4. The saved window rows count from 0,
    // hence 2 and 24 for rows 3 and 25.
    console::ansiInterpreter = {};
    pc::crtSetWindow(1, 3, 80, 25);
    console::setAttribute(0x4E);
    console::initLocalConsole();
    EXPECT_EQ(console::ansiInterpreter.ansiForeground, 6);
    EXPECT_EQ(console::ansiInterpreter.ansiBackground, 4);
    EXPECT_EQ(console::consolePrimitives.savedWindowTopLeft.row, 2);
    EXPECT_EQ(console::consolePrimitives.savedWindowBottomRight.row, 24);
    EXPECT_EQ(pc::consoleOutput.writeAction, &console::interpretConsoleOutput);
    EXPECT_EQ(pc::consoleOutput.flushAction, &console::interpretConsoleOutput);
    EXPECT_EQ(pc::consoleOutput.openAction, &console::reopenConsoleOutput);
}

TEST_F(AnsiTest, ReopenedStreamIsStillInterpreted) {
    pc::closeText(pc::consoleOutput);
    // Opening runs the installed open action, which has to leave the interpreter connected and the
    // buffer empty; otherwise the sequence below would appear as text.
    pc::openText(pc::consoleOutput);
    EXPECT_EQ(pc::consoleOutput.closeAction, &console::interpretConsoleOutput);
    EXPECT_EQ(pc::consoleOutput.bufferPos, 0u);
    write("\x1B[32mgreen");
    EXPECT_EQ(fake::screenRow(1), "green");
    EXPECT_EQ(fake::cellAttribute(1, 1), 0x02);
}

} // namespace
