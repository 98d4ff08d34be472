// The CRT console on video memory: the character writer's wrap, scroll and control characters,
// windows, the text modes per adapter, the INT 10h services, the consoleOutput buffer, the idle
// wait's picture and Ctrl-Break.
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/crt.h"
#include "platform/devices/internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/dos/textstream.h"
#include "platform/pc/machine.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passes the length along with the bytes, so control characters go through as they are and no
// terminating zero is needed.
void write(std::string_view text) {
    pc::crtWrite(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

pc::MachineConfig withVideo(pc::VideoAdapter video) {
    pc::MachineConfig config;
    config.video = video;
    return config;
}

// Starts a machine with the default configuration for each test. The tests that vary the adapter
// do not use it and build a host for each case.
struct CrtTest : ::testing::Test {
    fake::FakeHost host;
    void SetUp() override { fake::startMachine(host); }
    // Column and row inside the current window, counted from 1, paired so that one comparison
    // checks both.
    std::pair<int, int> cursor() { return {pc::crtColumn(), pc::crtRow()}; }
};

TEST_F(CrtTest, BootScreenIsBlankMode3WithWholeScreenWindow) {
    EXPECT_EQ(pc::crtMode(), 3);
    EXPECT_EQ(pc::crtScreenRows(), 25);
    EXPECT_EQ(pc::crtAttribute(), 0x07);
    EXPECT_EQ(pc::crtStartAttribute(), 0x07);
    // Window corners count from 0, unlike the cursor and the arguments of crtSetWindow.
    EXPECT_EQ(pc::crtWindow().right, 79);
    EXPECT_EQ(pc::crtWindow().bottom, 24);
    // screenRow leaves out trailing blanks, so a blank row compares equal to an empty string.
    EXPECT_EQ(fake::screenRow(1), "");
    EXPECT_EQ(fake::attributeRow(25, 79, 80), "0707");
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

TEST_F(CrtTest, WritesInTheCurrentAttributeAndWrapsAtTheRightEdge) {
    pc::crtSetAttribute(0x1F);
    // Of the 82 characters, "ab" lands in columns 79 and 80 and "cd" goes on in row 2, which
    // leaves the cursor in column 3.
    write(std::string(78, '-') + "abcd");
    EXPECT_EQ(fake::screenRow(1), std::string(78, '-') + "ab");
    EXPECT_EQ(fake::screenRow(2), "cd");
    EXPECT_EQ(fake::cellAttribute(80, 1), 0x1F);
    EXPECT_EQ(cursor(), std::make_pair(3, 2));
}

TEST_F(CrtTest, ControlCharacters) {
    // Backspace only moves the cursor. The b disappears because X is written over it.
    write("ab\bX");
    EXPECT_EQ(fake::screenRow(1), "aX");
    write("\rY");
    EXPECT_EQ(fake::screenRow(1), "YX");
    // After Y the cursor is in column 2, and the line feed keeps it there, so Z lands in column 2
    // with a blank before it.
    write("\nZ"); // LF only moves down
    EXPECT_EQ(fake::screenRow(2), " Z");
    write("\r\b\b\bW"); // BS stops at the left edge
    EXPECT_EQ(fake::screenRow(2), "WZ");
    write("\a\a");
    EXPECT_EQ(host.bells, 2);
    // The bells neither print nor move the cursor: it is still just after the W.
    EXPECT_EQ(cursor(), std::make_pair(2, 2));
}

TEST_F(CrtTest, LineFeedOnTheLastRowScrollsInTheCurrentAttribute) {
    write("top");
    pc::crtGoTo(1, 25);
    write("bottom");
    pc::crtSetAttribute(0x4E);
    // On row 25 the line feed moves everything up by one: "top" leaves the screen and "bottom"
    // goes to row 24.
    write("\r\nnew");
    EXPECT_EQ(fake::screenRow(1), "");
    EXPECT_EQ(fake::screenRow(24), "bottom");
    EXPECT_EQ(fake::screenRow(25), "new");
    // Columns 4 and 5 lie beyond "new", so their 4Eh can only come from the scroll filling the
    // fresh row.
    EXPECT_EQ(fake::attributeRow(25, 4, 5), "4E4E");
    EXPECT_EQ(cursor(), std::make_pair(4, 25));
}

TEST_F(CrtTest, WindowClipsWrapsAndScrollsOnlyItsRectangle) {
    // 400 dots fill rows 1 to 5, so the window has text on every side that a stray write or scroll
    // would disturb.
    write(std::string(80 * 5, '.'));
    pc::crtSetWindow(11, 2, 15, 3);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    // The window is 5 columns by 2 rows. The 14 characters break into 12345, 6789A and BCDE, and
    // the third line pushes the first out.
    write("123456789ABCDE");
    EXPECT_EQ(fake::screenRow(1), std::string(80, '.'));
    EXPECT_EQ(fake::screenRow(2), ".........."
                                  "6789A" +
                                      std::string(65, '.'));
    EXPECT_EQ(fake::screenRow(3), ".........."
                                  "BCDE " +
                                      std::string(65, '.'));
    EXPECT_EQ(fake::screenRow(4), std::string(80, '.'));
    // Four characters stand on the window's second row, so the cursor is in column 5, relative to
    // the window.
    EXPECT_EQ(cursor(), std::make_pair(5, 2));
    pc::crtClearWindow();
    EXPECT_EQ(fake::screenRow(2), std::string(10, '.') + "     " + std::string(65, '.'));
}

// Text that ends before the window's right edge, at it, or past it, with and without a control
// byte: the cells and the cursor are the same however the writer takes the text in.
TEST_F(CrtTest, RunsUpToAndAcrossTheWindowEdge) {
    struct Case {
        uint8_t startColumn; // in the window, 1-based
        std::string text;
        std::string row1; // the window's two rows afterwards
        std::string row2;
        // Relative to the window, column first.
        std::pair<int, int> cursor;
    };
    // Filling the last column wraps at once, without waiting for another character: "abcde"
    // already leaves the cursor at 1, 2. In "a\rb" from column 2, the a goes to column 2 and the b
    // to column 1, which gives "ba" and the cursor in column 2.
    const Case cases[] = {
        {1, "abc", "abc  ", "     ", {4, 1}},   {1, "abcd", "abcd ", "     ", {5, 1}},
        {1, "abcde", "abcde", "     ", {1, 2}}, {1, "abcdef", "abcde", "f    ", {2, 2}},
        {3, "xy", "  xy ", "     ", {5, 1}},    {3, "xyz", "  xyz", "     ", {1, 2}},
        {2, "a\rb", "ba   ", "     ", {2, 1}},  {1, "", "     ", "     ", {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new start for each case, so no cell or cursor position carries over from the case
        // before.
        fake::startMachine(host);
        pc::crtSetWindow(11, 2, 15, 3);
        pc::crtSetAttribute(0x1E);
        pc::crtGoTo(c.startColumn, 1);
        write(c.text);
        // Takes screen columns 11 to 15 with their trailing blanks. screenRow would not do here:
        // on a blank row its string is empty, and substr from position 10 would throw.
        auto windowRow = [](int row) { return fake::screenRows(row, row).front().substr(10, 5); };
        EXPECT_EQ(windowRow(2), c.row1);
        EXPECT_EQ(windowRow(3), c.row2);
        EXPECT_EQ(cursor(), c.cursor);
        // An empty text writes no cell, so there is no attribute to look at.
        if (!c.text.empty()) {
            EXPECT_EQ(fake::cellAttribute(10 + c.startColumn, 2), 0x1E);
        }
    }
}

TEST_F(CrtTest, InvalidWindowsAndPositionsAreIgnored) {
    // A window of 16 columns by 6 rows, which sets the limits for the moves below.
    pc::crtSetWindow(5, 5, 20, 10);
    pc::crtGoTo(3, 4);
    // Each entry breaks one rule: left 0, top 0, left beyond right, top beyond bottom, right
    // beyond 80, bottom beyond 25.
    for (auto [l, t, r, b] : std::vector<std::array<uint8_t, 4>>{{0, 1, 10, 10},
                                                                 {1, 0, 10, 10},
                                                                 {10, 1, 9, 10},
                                                                 {1, 10, 10, 9},
                                                                 {1, 1, 81, 25},
                                                                 {1, 1, 80, 26}}) {
        pc::crtSetWindow(l, t, r, b);
    }
    EXPECT_EQ(pc::crtWindow().left, 4);
    EXPECT_EQ(pc::crtWindow().bottom, 9);
    // A refused window must not send the cursor home as an accepted one does.
    EXPECT_EQ(cursor(), std::make_pair(3, 4));
    pc::crtGoTo(17, 1); // one past the width
    pc::crtGoTo(1, 0);
    EXPECT_EQ(cursor(), std::make_pair(3, 4));
    // The window's last cell is still a valid target, so the limit is inclusive.
    pc::crtGoTo(16, 6);
    EXPECT_EQ(cursor(), std::make_pair(16, 6));
}

TEST_F(CrtTest, ClearToLineEndStopsAtTheWindowEdge) {
    write(std::string(80, 'x'));
    // Set after the text, because the window would otherwise have wrapped the 80 characters at
    // column 40.
    pc::crtSetWindow(1, 1, 40, 25);
    pc::crtGoTo(31, 1);
    pc::crtClearToLineEnd();
    // From column 31 to the window's edge at 40 is 10 cells. The 40 characters to the right of the
    // window stay.
    EXPECT_EQ(fake::screenRow(1),
              std::string(30, 'x') + std::string(10, ' ') + std::string(40, 'x'));
    EXPECT_EQ(cursor(), std::make_pair(31, 1));
}

TEST_F(CrtTest, Int10hMovesTheCursorEvenOutsideTheWindow) {
    // Rows 1 and 2 are outside this window, so crtGoTo could not reach the target used below.
    pc::crtSetWindow(1, 3, 80, 25);
    pc::Registers registers;
    registers.ax = 0x0200;
    registers.dx = 0x0009; // row 0, column 9
    // Service 02h takes the row in DH and the column in DL, counted from 0 on the whole screen.
    pc::videoInterrupt(registers);
    write("Z");
    EXPECT_EQ(fake::cellCharacter(10, 1), 'Z');
    registers.ax = 0x0300;
    registers.bx = 0;
    pc::videoInterrupt(registers);
    // Service 03h gives row 0, column 10: writing the Z moved the cursor on by one even above the
    // window.
    EXPECT_EQ(registers.dx, 0x000A);
    registers.ax = 0x0F00;
    pc::videoInterrupt(registers);
    // Service 0Fh answers with the columns in AH, 50h for 80, and the mode in AL.
    EXPECT_EQ(registers.ax, 0x5003);
}

TEST(CrtModes, RowsPerAdapterAndMode) {
    struct Case {
        pc::VideoAdapter video;
        uint16_t mode;
        // The mode reported after the change, which differs from the requested one where the
        // adapter cannot show it.
        uint16_t mode2;
        uint8_t rows;
        uint16_t segment;
    };
    using pc::VideoAdapter;
    // The 100h flag asks for the 8x8 font, which gives 50 rows on a VGA and 43 on an EGA; a CGA
    // and an MDA drop it and stay at 25. The segment follows the resulting mode, B000h for mode 7
    // and B800h for the colour modes, and an MDA turns mode 3 into 7.
    const Case cases[] = {
        {VideoAdapter::vga, 0x003, 0x003, 25, 0xB800},
        {VideoAdapter::vga, 0x103, 0x103, 50, 0xB800},
        {VideoAdapter::ega, 0x103, 0x103, 43, 0xB800},
        {VideoAdapter::cga, 0x103, 0x003, 25, 0xB800},
        {VideoAdapter::vga, 0x107, 0x107, 50, 0xB000},
        {VideoAdapter::ega, 0x007, 0x007, 25, 0xB000},
        {VideoAdapter::mda, 0x107, 0x007, 25, 0xB000},
        {VideoAdapter::mda, 0x003, 0x007, 25, 0xB000},
        {VideoAdapter::vga, 0x002, 0x002, 25, 0xB800},
    };
    for (const Case& c : cases) {
        fake::FakeHost host;
        fake::startMachine(host, withVideo(c.video));
        // The attribute, the text and the small window are set so that the checks below can show
        // the mode change undoing all three.
        pc::crtSetAttribute(0x1E);
        write("junk");
        pc::crtSetWindow(2, 2, 10, 10);
        pc::crtSetMode(c.mode);
        SCOPED_TRACE(testing::Message() << "adapter " << int(c.video) << " mode " << c.mode);
        EXPECT_EQ(pc::crtMode(), c.mode2);
        EXPECT_EQ(pc::crtScreenRows(), c.rows);
        EXPECT_EQ(pc::crtScreenColumns(), 80);
        EXPECT_EQ(pc::crtTextSegment(), c.segment);
        // The BIOS mode byte holds the low 8 bits only: mode 103h reads as 3 there.
        EXPECT_EQ(pc::peekByte(0x40, pc::biosVideoMode), c.mode2 & 0xFF);
        EXPECT_EQ(pc::peekByte(0x40, pc::biosScreenRowsMinusOne), c.rows - 1);
        EXPECT_EQ(pc::crtWindow().bottom, c.rows - 1);
        EXPECT_EQ(pc::crtWindow().left, 0);
        EXPECT_EQ(pc::crtAttribute(), 0x07);
        EXPECT_EQ(fake::screenRow(1), "");
        // The last row of the new mode must be cleared too, for instance row 50 on a VGA.
        EXPECT_EQ(fake::cellAttribute(1, c.rows), 0x07);
    }
}

// A restart of the machine leaves video memory as a fresh one has it, whatever the last run wrote
// there and with which adapter: the start's text segment blank in attribute 07h, the other zero.
TEST(CrtModes, ARestartLeavesTextMemoryAsAFreshMachineHasIt) {
    struct Case {
        pc::VideoAdapter first;
        uint16_t switchTo; // a mode set during the first run, 0 for none
        pc::VideoAdapter second;
    };
    using pc::VideoAdapter;
    const Case cases[] = {
        {VideoAdapter::vga, 0, VideoAdapter::vga},
        {VideoAdapter::vga, 0x007, VideoAdapter::vga},
        {VideoAdapter::vga, 0, VideoAdapter::mda},
        {VideoAdapter::mda, 0, VideoAdapter::vga},
        {VideoAdapter::ega, 0x007, VideoAdapter::mda},
    };
    // Offset of the last cell of a text segment; a cell is two bytes, the character and its
    // attribute.
    constexpr uint16_t lastCell = pc::textMemorySize - 2;
    for (const Case& c : cases) {
        fake::FakeHost host;
        fake::startMachine(host, withVideo(c.first));
        pc::crtSetAttribute(0x1E);
        write("first run");
        if (c.switchTo != 0) {
            pc::crtSetMode(c.switchTo);
            write("after the switch");
        }
        // Marks both segments, including the one the first run does not show, so that a restart
        // that clears only one of them is caught.
        for (uint16_t segment : {pc::monochromeTextSegment, pc::colourTextSegment}) {
            pc::pokeByte(segment, lastCell, 'x');
        }
        fake::startMachine(host, withVideo(c.second));
        SCOPED_TRACE(testing::Message() << "adapters " << int(c.first) << ", " << int(c.second)
                                        << " switch " << c.switchTo);
        // The second adapter decides which segment is shown, so the expected contents are worked
        // out after the restart.
        const uint16_t shown = pc::crtTextSegment();
        const uint16_t other =
            shown == pc::colourTextSegment ? pc::monochromeTextSegment : pc::colourTextSegment;
        // The first cell, the start of row 2 (80 cells of 2 bytes) and the last cell of the
        // segment.
        for (uint16_t offset : {uint16_t{0}, uint16_t{160}, lastCell}) {
            // Read as a word, the blank 20h is in the low byte and the attribute 07h in the high
            // byte.
            EXPECT_EQ(pc::peekWord(shown, offset), 0x0720) << offset;
            EXPECT_EQ(pc::peekWord(other, offset), 0) << offset;
        }
        EXPECT_EQ(fake::screenRow(1), "");
    }
}

TEST(CrtModes, EgaInformationOnlyFromEgaAndVga) {
    struct Case {
        pc::VideoAdapter video;
        uint16_t mode;
        bool answers;
        // Expected BH in the answer: 0 for a colour mode, 1 for a monochrome one.
        uint8_t bh;
    };
    using pc::VideoAdapter;
    const Case cases[] = {{VideoAdapter::vga, 3, true, 0},
                          {VideoAdapter::ega, 3, true, 0},
                          {VideoAdapter::vga, 7, true, 1},
                          {VideoAdapter::cga, 3, false, 0},
                          {VideoAdapter::mda, 7, false, 0}};
    for (const Case& c : cases) {
        fake::FakeHost host;
        fake::startMachine(host, withVideo(c.video));
        pc::crtSetMode(c.mode);
        pc::Registers registers;
        registers.ax = 0x1200;
        // BL 10h selects the EGA information. BH and CX start as all ones, so an answer can be
        // told from registers left alone.
        registers.bx = 0xFF10;
        registers.cx = 0xFFFF;
        pc::videoInterrupt(registers);
        SCOPED_TRACE(int(c.video));
        if (c.answers) {
            EXPECT_EQ(registers.bx, c.bh << 8 | 0x03);
            EXPECT_EQ(registers.cx, 0x0009);
        } else {
            // Older adapters leave the registers as they were, and a program can tell from this
            // that no EGA or VGA is there.
            EXPECT_EQ(registers.bx, 0xFF10);
            EXPECT_EQ(registers.cx, 0xFFFF);
        }
    }
}

struct Chunks {
    std::vector<std::string> writes;
    std::vector<std::string> flushes;
};
// The stream's actions receive nothing but the stream, so what they see is collected in a global,
// which a test must empty first.
Chunks chunks;

// Takes the first bufferPos bytes and then sets bufferPos to 0, which marks the buffer as emptied.
// The 0 returned means success; another value is taken as an error code.
int recordWrite(pc::TextStream& stream) {
    chunks.writes.emplace_back(reinterpret_cast<const char*>(stream.buffer.data()),
                               stream.bufferPos);
    stream.bufferPos = 0;
    return 0;
}
int recordFlush(pc::TextStream& stream) {
    chunks.flushes.emplace_back(reinterpret_cast<const char*>(stream.buffer.data()),
                                stream.bufferPos);
    stream.bufferPos = 0;
    return 0;
}

TEST_F(CrtTest, ConsoleOutputHandsOverFullBuffersAndFlushesAtTheEndOfEachWrite) {
    chunks = {};
    pc::consoleOutput.writeAction = recordWrite;
    pc::consoleOutput.flushAction = recordFlush;
    // 300 characters make two full buffers of 128, handed to the write action, and a rest of 44,
    // handed to the flush action when the write ends.
    std::string text(300, 'a');
    pc::writeText(pc::consoleOutput, text);
    EXPECT_EQ(chunks.writes,
              (std::vector<std::string>{std::string(128, 'a'), std::string(128, 'a')}));
    EXPECT_EQ(chunks.flushes, (std::vector<std::string>{std::string(44, 'a')}));
    pc::consoleOutput.flushAction = nullptr;
    pc::writeText(pc::consoleOutput, "xy");
    // Without a flush action the rest does not stay in the buffer: it has reached the write action
    // by the time writeText returns.
    EXPECT_EQ(chunks.writes.back(), "xy");
}

TEST_F(CrtTest, ConsoleOutputByDefaultReachesTheScreen) {
    // 130 characters are more than the 128-byte buffer holds, so they arrive in two pieces that
    // must join without a gap: 80 on row 1 and 50 on row 2. The extra line end leaves row 3 blank.
    pc::writeText(pc::consoleOutput, std::string(130, '#') + "\r\n");
    pc::writeLineEnd(pc::consoleOutput);
    pc::writeText(pc::consoleOutput, "end");
    EXPECT_EQ(fake::screenRow(1), std::string(80, '#'));
    EXPECT_EQ(fake::screenRow(2), std::string(50, '#'));
    EXPECT_EQ(fake::screenRow(4), "end");
}

int failingAction(pc::TextStream&) {
    return 101;
}

TEST_F(CrtTest, AFailingActionIsARuntimeErrorOnCon) {
    pc::consoleOutput.flushAction = failingAction;
    // One character does not fill the buffer, so the failure comes from the flush at the end of
    // the write, and runProgram turns it into the exit code.
    int code = pc::runProgram([] { pc::writeText(pc::consoleOutput, "x"); });
    EXPECT_EQ(code, 101);
    EXPECT_EQ(host.errors, "Runtime error 101 (disk write error) on file CON\n");
    // The message starts in column 1: the x never reached the screen, while the report did,
    // although the action fails.
    EXPECT_EQ(fake::screenRow(1), "Runtime error 101 (disk write error) on file CON");
}

TEST_F(CrtTest, IdleWaitPresentsTheScreenFirst) {
    write("shown");
    // No key is typed, so these polls count as idle, and enough of them in a row make the machine
    // wait in the host.
    for (int i = 0; i < 20; ++i) {
        pc::crtKeyPressed();
    }
    // Stops the test here if nothing was presented, since the next line reads from the picture.
    ASSERT_GE(host.presents, 1);
    EXPECT_EQ(host.lastPicture[0], 's');
    // Counted from 0, so after five letters this is 5, where crtColumn would give 6.
    EXPECT_EQ(host.lastPictureInfo.cursorColumn, 5);
}

TEST_F(CrtTest, BreakHaltsWith255ThroughTheExitChain) {
    host.breakPending = true;
    // The loop has no exit of its own. The pending break has to be noticed inside crtKeyPressed
    // and end the program from there.
    int code = pc::runProgram([] {
        for (;;) {
            pc::crtKeyPressed();
        }
    });
    EXPECT_EQ(code, 255);
    // The host must be told the same exit code that runProgram returns.
    EXPECT_EQ(host.finishedCode, 255);
}

TEST_F(CrtTest, DelayWaitsOnTheClockAndSoundGoesToTheHost) {
    pc::crtSound(440);
    pc::crtDelay(250);
    pc::crtNoSound();
    // The clock starts at 0 and the match is exact, so switching the tone on and off takes no time
    // of its own.
    EXPECT_EQ(host.nowMicros, 250000u);
    EXPECT_EQ(host.tones, (std::vector<uint16_t>{440, 0}));
}

} // namespace
