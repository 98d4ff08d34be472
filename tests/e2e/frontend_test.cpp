// The local screen and keyboard under a real pseudo-terminal: a child runs the POSIX host on the
// pty's slave with a known video memory, and libvterm, an independent terminal emulator, renders
// what it draws; escape sequences of real terminals typed into the pty come back as the BIOS
// keystrokes and shift bits the child reports through a pipe.
#include "tests/e2e/support/terminal.h"

#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/crt.h"
#include "platform/dos/dos.h"
#include "platform/host/run.h"
#include "platform/pc/machine.h"
#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The picture: row 0 the control-range glyphs under test, row 2 a letter in each of the 16
// foreground colours, row 3 each of the 8 backgrounds, row 4 a blinking cell, rows 10..13 all 256
// characters in order.
constexpr uint8_t controlGlyphs[] = {0x04, 0xFE, 0x18, 0x19, 0x1A, 0x1B};
constexpr char32_t controlGlyphUnicode[] = {U'\u2666', U'\u25A0', U'\u2191',
                                            U'\u2193', U'\u2192', U'\u2190'};
constexpr uint8_t blinkAttribute = 0x8E; // blinking yellow on black
constexpr int allCharactersRow = 10;
constexpr int cursorColumn = 10; // 0-based
constexpr int cursorRow = 5;

// PC colour number -> ANSI palette index, as any terminal numbers them.
constexpr int ansiIndex[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

void putCell(int column, int row, uint8_t character, uint8_t attribute) {
    const auto offset = static_cast<uint16_t>((row * 80 + column) * 2);
    pc::pokeByte(pc::colourTextSegment, offset, character);
    pc::pokeByte(pc::colourTextSegment, static_cast<uint16_t>(offset + 1), attribute);
}

// A notice given while the screen is up: standard error is the terminal, so it must wait for the
// end instead of being drawn over. An error the machine's own screen shows is not repeated there.
constexpr char noticeLine[] = "COM2 has no line";
constexpr char errorLine[] = "Error 5 (access denied) on ONEL.DAT";

// Runs in the child: draws the picture, reports an error, then reports every key until Ctrl-C
// ends the program.
int reportPipe = -1;
void showPictureAndReportKeys() {
    for (size_t i = 0; i < sizeof controlGlyphs; ++i) {
        putCell(static_cast<int>(i), 0, controlGlyphs[i], 0x07);
    }
    for (int colour = 0; colour < 16; ++colour) {
        putCell(colour, 2, static_cast<uint8_t>('A' + colour), static_cast<uint8_t>(colour));
    }
    for (int colour = 0; colour < 8; ++colour) {
        putCell(colour, 3, 'X', static_cast<uint8_t>(colour << 4 | 0x0F));
    }
    putCell(0, 4, 'B', blinkAttribute);
    for (int character = 0; character < 256; ++character) {
        putCell(character % 80, allCharactersRow + character / 80, static_cast<uint8_t>(character),
                0x07);
    }
    pc::crtGoTo(cursorColumn + 1, cursorRow + 1);
    pc::machineHost().notice(noticeLine);
    pc::machineHost().reportError(errorLine);
    for (;;) {
        uint8_t report[3] = {pc::crtReadKey(), 0, 0};
        report[2] = pc::peekByte(pc::biosDataSegment, pc::biosShiftFlags);
        if (report[0] == 0) {
            report[1] = pc::crtReadKey();
        }
        if (write(reportPipe, report, sizeof report) != sizeof report) {
            return;
        }
    }
}

struct FrontEnd {
    int pipeEnds[2] = {-1, -1};
    std::unique_ptr<e2e::PtyProcess> process;

    explicit FrontEnd(const std::string& terminalType, const std::string& console = "tty",
                      void (*program)() = showPictureAndReportKeys,
                      const std::vector<std::string>& environment = {}, int rows = 25) {
        EXPECT_EQ(pipe(pipeEnds), 0);
        e2e::Launch launch;
        launch.environment = {"TERM=" + terminalType,
                              "ONEL_CONSOLE=" + console,
                              "ONEL_VIDEO",
                              "ONEL_COM1",
                              "ONEL_COM2",
                              "ONEL_COM3",
                              "ONEL_COM4"};
        launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
        launch.rows = rows;
        const int writeEnd = pipeEnds[1];
        const int readEnd = pipeEnds[0];
        process = std::make_unique<e2e::PtyProcess>(launch, [writeEnd, readEnd, program] {
            close(readEnd);
            reportPipe = writeEnd;
            char name[] = "onel";
            char* argv[] = {name, nullptr};
            return host::runDoor(1, argv, program, {});
        });
        close(pipeEnds[1]);
    }
    ~FrontEnd() { close(pipeEnds[0]); }

    // The next keystroke the child reports: character, scan code (extended keys), shift bits.
    bool nextReport(uint8_t (&report)[3]) {
        size_t got = 0;
        for (int round = 0; round < 300 && got < sizeof report; ++round) {
            process->read(0); // keep the pty drained
            pollfd readable{pipeEnds[0], POLLIN, 0};
            if (poll(&readable, 1, 10) == 1) {
                const ssize_t n = ::read(pipeEnds[0], report + got, sizeof report - got);
                if (n <= 0) {
                    return false;
                }
                got += static_cast<size_t>(n);
            }
        }
        return got == sizeof report;
    }
};

void expectPicture(const e2e::VtScreen& screen, bool sixteenColours) {
    for (size_t i = 0; i < sizeof controlGlyphs; ++i) {
        EXPECT_EQ(screen.cell(0, static_cast<int>(i)).character, controlGlyphUnicode[i])
            << "glyph of " << static_cast<int>(controlGlyphs[i]);
    }
    for (int character = 0; character < 256; ++character) {
        const e2e::Cell cell = screen.cell(allCharactersRow + character / 80, character % 80);
        EXPECT_EQ(cell.character, host::cp437ToUnicode(static_cast<uint8_t>(character)))
            << "character " << character;
    }
    for (int colour = 0; colour < 16; ++colour) {
        const e2e::Cell cell = screen.cell(2, colour);
        EXPECT_EQ(cell.character, static_cast<char32_t>('A' + colour));
        if (sixteenColours) {
            EXPECT_EQ(cell.foreground, ansiIndex[colour]) << "colour " << colour;
            EXPECT_FALSE(cell.bold) << "colour " << colour;
        } else {
            EXPECT_EQ(cell.foreground, ansiIndex[colour & 7]) << "colour " << colour;
            EXPECT_EQ(cell.bold, colour >= 8) << "colour " << colour;
        }
        EXPECT_EQ(cell.background, 0) << "colour " << colour;
        EXPECT_FALSE(cell.blink);
    }
    for (int colour = 0; colour < 8; ++colour) {
        const e2e::Cell cell = screen.cell(3, colour);
        EXPECT_EQ(cell.background, ansiIndex[colour]) << "background " << colour;
        EXPECT_FALSE(cell.blink);
    }
    const e2e::Cell blinking = screen.cell(4, 0);
    EXPECT_EQ(blinking.character, U'B');
    EXPECT_TRUE(blinking.blink);
    EXPECT_EQ(blinking.foreground, sixteenColours ? 11 : 3);
    EXPECT_EQ(screen.cell(0, 0).foreground, 7); // grey on black, not the terminal's default
    EXPECT_EQ(screen.cell(0, 0).background, 0);
}

TEST(FrontEnd, ShowsVideoMemoryWithGlyphsColoursBlinkAndCursor) {
    for (const char* terminalType : {"xterm-256color", "xterm"}) {
        SCOPED_TRACE(terminalType);
        FrontEnd frontEnd(terminalType);
        e2e::PtyProcess& door = *frontEnd.process;
        ASSERT_TRUE(door.waitForText("\u2666\u25A0\u2191\u2193\u2192\u2190", 5000))
            << door.screen.text();
        door.settle(100, 2000);
        expectPicture(door.screen, std::string(terminalType) == "xterm-256color");
        EXPECT_EQ(door.screen.cursorRow(), cursorRow);
        EXPECT_EQ(door.screen.cursorColumn(), cursorColumn);
        EXPECT_EQ(door.screen.text().find(noticeLine), std::string::npos) << "held back";

        door.type("\x03"); // Ctrl-Break
        EXPECT_EQ(door.waitExit(5000), 255);
        // The last picture stays on the terminal's normal screen, the notice below it.
        const std::string after = door.screen.text();
        const size_t picture = after.find("ABCDEFGHIJKLMNOP");
        EXPECT_NE(picture, std::string::npos) << after;
        const size_t notice = after.find(std::string("onel: ") + noticeLine);
        EXPECT_NE(notice, std::string::npos) << after;
        EXPECT_GT(notice, picture) << after;
        EXPECT_EQ(after.find(errorLine), std::string::npos) << after;
    }
}

TEST(FrontEnd, SmallerTerminalShowsTheTopLeftAndAResizeRedraws) {
    FrontEnd frontEnd("xterm-256color");
    e2e::PtyProcess& door = *frontEnd.process;
    ASSERT_TRUE(door.waitForText("ABCDEFGHIJKLMNOP", 5000));
    door.resize(12, 8);
    door.settle(100, 2000);
    EXPECT_EQ(door.screen.rowText(2), "ABCDEFGH");
    EXPECT_EQ(door.screen.cell(2, 7).foreground, ansiIndex[7]);

    door.resize(25, 80);
    door.settle(100, 2000);
    EXPECT_EQ(door.screen.rowText(2), "ABCDEFGHIJKLMNOP");
    expectPicture(door.screen, true);
    door.type("\x03");
    EXPECT_EQ(door.waitExit(5000), 255);
}

struct TypedKey {
    const char* name;
    const char* bytes;
    uint8_t character;
    uint8_t scan; // 0 for an ordinary key: its scan code is not reported by the console
    uint8_t shiftFlags;
};

const TypedKey typedKeys[] = {
    {"xterm F1", "\x1bOP", 0, 0x3B, 0},
    {"xterm Shift+Up", "\x1b[1;2A", 0, 0x48, pc::shiftLeft},
    {"xterm Alt-c",
     "\x1b"
     "c",
     0, 0x2E, pc::shiftAlt},
    {"xterm Shift+Insert", "\x1b[2;2~", 0, 0x52, pc::shiftLeft},
    {"xterm Ctrl-F11", "\x1b[23;5~", 0, 0x89, pc::shiftControl},
    {"xterm Alt-F12", "\x1b[24;3~", 0, 0x8C, pc::shiftAlt},
    {"Linux console F1", "\x1b[[A", 0, 0x3B, 0},
    {"VT220 F5", "\x1b[15~", 0, 0x3F, 0},
    {"Shift-Tab", "\x1b[Z", 0, 0x0F, pc::shiftLeft},
    {"Enter", "\r", 0x0D, 0, 0},
    {"Backspace", "\x7f", 0x08, 0, 0},
    {"capital A", "A", 'A', 0, pc::shiftLeft},
    {"lone Esc", "\x1b", 0x1B, 0, 0},
    {"UTF-8 e acute", "\xc3\xa9", 0x82, 0, 0},
    {"plain key after shifted ones", "z", 'z', 0, 0},
};

TEST(FrontEnd, TypedSequencesOfRealTerminalsGiveBiosKeystrokesAndShiftBits) {
    FrontEnd frontEnd("xterm-256color");
    e2e::PtyProcess& door = *frontEnd.process;
    ASSERT_TRUE(door.waitForText("ABCDEFGHIJKLMNOP", 5000));
    for (const TypedKey& key : typedKeys) {
        door.type(key.bytes);
        uint8_t report[3] = {};
        ASSERT_TRUE(frontEnd.nextReport(report)) << key.name;
        EXPECT_EQ(report[0], key.character) << key.name;
        EXPECT_EQ(report[1], key.scan) << key.name;
        EXPECT_EQ(report[2], key.shiftFlags) << key.name;
    }
    door.type("\x03");
    EXPECT_EQ(door.waitExit(5000), 255);
}

TEST(FrontEnd, HeadlessWritesTheLastPictureToStandardErrorWhenTheExitIsNotZero) {
    FrontEnd frontEnd("xterm-256color", "none");
    e2e::PtyProcess& door = *frontEnd.process;
    door.settle(300, 2000);
    EXPECT_EQ(door.output.find("ABCDEFGHIJKLMNOP"), std::string::npos) << "nothing shown";
    kill(door.pid(), SIGTERM);
    EXPECT_EQ(door.waitExit(5000), 255);
    EXPECT_NE(door.screen.text().find("ABCDEFGHIJKLMNOP"), std::string::npos) << door.screen.text();
    EXPECT_EQ(door.output.find("\x1b["), std::string::npos) << "plain text only";
}

// Runs in the child: shows a line, then a runtime I/O error on the first key ends the program
// before it has installed an exit procedure, as a fatal start-up error does.
void showALineAndFailOnAKey() {
    putCell(0, 0, 'R', 0x07);
    pc::crtReadKey();
    pc::ioError(5, "ONEL.DAT");
}

// xterm sends Alt+letter as ESC and the letter only in its meta-sends-escape mode (1036): the
// front end saves the terminal's value and sets the mode before it draws anything, and on every
// way out resets it and puts the saved value back.
TEST(FrontEnd, AsksTheTerminalToSendEscForAltAndPutsItBackOnEveryEnd) {
    constexpr char saveAndSet[] = "\x1b[?1036s\x1b[?1036h";
    constexpr char resetAndRestore[] = "\x1b[?1036l\x1b[?1036r";
    constexpr char anyOfTheMode[] = "\x1b[?1036";
    const struct {
        const char* name;
        void (*program)();
        const char* key; // typed once the picture is up; none: the signal ends it
        int signal;
        int exitCode; // a fault's is the default action's or the sanitizer's: any but 0 and 255
    } endings[] = {
        {"Ctrl-Break at the keyboard", showPictureAndReportKeys, "\x03", 0, 255},
        {"SIGTERM", showPictureAndReportKeys, nullptr, SIGTERM, 255},
        {"SIGHUP", showPictureAndReportKeys, nullptr, SIGHUP, 255},
        {"a fatal error", showALineAndFailOnAKey, "x", 0, 5},
        {"a fault of the program", showPictureAndReportKeys, nullptr, SIGSEGV, -1},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        FrontEnd frontEnd("xterm-256color", "tty", ending.program);
        e2e::PtyProcess& door = *frontEnd.process;
        ASSERT_TRUE(door.waitForText(
            ending.program == showPictureAndReportKeys ? "ABCDEFGHIJKLMNOP" : "R", 5000))
            << door.screen.text();
        const size_t set = door.output.find(saveAndSet);
        ASSERT_NE(set, std::string::npos) << "set at the start";
        EXPECT_EQ(door.output.find(anyOfTheMode), set) << "nothing about the mode before it";
        EXPECT_EQ(door.output.find(anyOfTheMode, set + std::strlen(saveAndSet)), std::string::npos)
            << "and nothing else while it runs";
        if (ending.key != nullptr) {
            door.type(ending.key);
        } else {
            kill(door.pid(), ending.signal);
        }
        const int exitCode = door.waitExit(5000);
        if (ending.exitCode >= 0) {
            EXPECT_EQ(exitCode, ending.exitCode);
        } else {
            EXPECT_NE(exitCode, 0);
            EXPECT_NE(exitCode, 255);
        }
        const size_t back = door.output.rfind(resetAndRestore);
        ASSERT_NE(back, std::string::npos) << "put back at the end";
        EXPECT_GT(back, set);
        EXPECT_EQ(door.output.find(anyOfTheMode, set + std::strlen(saveAndSet)), back);
    }
}

// Runs in the child: every row of the screen is labelled with its 1-based number; a key 'a'..'z'
// or 'A'..'X' puts the cursor on row 1..26 or 27..50, 'T' sets the 50-row mode and '5' the
// 25-row one (labelling again); each key taken is reported.
void labelRows() {
    for (int row = 0; row < pc::crtScreenRows(); ++row) {
        char label[8];
        std::snprintf(label, sizeof label, "ROW %02d", row + 1);
        for (int column = 0; label[column] != 0; ++column) {
            putCell(column, row, static_cast<uint8_t>(label[column]), 0x07);
        }
    }
}

void labelRowsAndMoveTheCursor() {
    labelRows();
    for (;;) {
        const uint8_t key = pc::crtReadKey();
        if (key == 'T' || key == '5') {
            pc::crtSetMode(key == 'T' ? pc::modeColour80 | pc::font8x8 : pc::modeColour80);
            labelRows();
        } else if (key >= 'a' && key <= 'z') {
            pc::crtGoTo(1, static_cast<uint8_t>(key - 'a' + 1));
        } else if (key >= 'A' && key <= 'X') {
            pc::crtGoTo(1, static_cast<uint8_t>(key - 'A' + 27));
        }
        if (write(reportPipe, &key, 1) != 1) {
            return;
        }
    }
}

struct ViewCase {
    const char* name;
    int terminalRows;
    const char* keys;      // typed in order, each reported before the next
    int cursorRow;         // expected terminal row of the cursor (0-based)
    const char* labels[3]; // expected labels of terminal rows 0, 2 and the last
};

const ViewCase viewCases[] = {
    {"25 rows in 24, cursor on row 25", 24, "y", 23, {"ROW 01", "ROW 04", "ROW 25"}},
    {"25 rows in 24, cursor back on row 5", 24, "ye", 4, {"ROW 01", "ROW 03", "ROW 24"}},
    {"25 rows in 25", 25, "y", 24, {"ROW 01", "ROW 03", "ROW 25"}},
    {"50 rows in 50", 50, "TX", 49, {"ROW 01", "ROW 03", "ROW 50"}},
    {"50 rows in 24, cursor on row 40", 24, "TN", 23, {"ROW 01", "ROW 19", "ROW 40"}},
    {"50 rows in 24, cursor on row 2", 24, "Tb", 1, {"ROW 01", "ROW 03", "ROW 24"}},
    {"50 rows in 24, then 25 rows", 24, "TN5y", 23, {"ROW 01", "ROW 04", "ROW 25"}},
};

TEST(FrontEnd, AShortTerminalKeepsTheBarRowsAndTheCursorsRowInSight) {
    for (const ViewCase& view : viewCases) {
        SCOPED_TRACE(view.name);
        FrontEnd frontEnd("xterm-256color", "tty", labelRowsAndMoveTheCursor, {},
                          view.terminalRows);
        e2e::PtyProcess& door = *frontEnd.process;
        ASSERT_TRUE(door.waitForText("ROW 02", 5000)) << door.screen.text();
        for (const char* key = view.keys; *key != 0; ++key) {
            door.type(std::string(1, *key));
            uint8_t taken = 0;
            for (int round = 0; round < 300; ++round) {
                door.read(0);
                pollfd readable{frontEnd.pipeEnds[0], POLLIN, 0};
                if (poll(&readable, 1, 10) == 1 && ::read(frontEnd.pipeEnds[0], &taken, 1) == 1) {
                    break;
                }
            }
            ASSERT_EQ(taken, static_cast<uint8_t>(*key));
        }
        door.settle(150, 2000);
        EXPECT_EQ(door.screen.rowText(0), view.labels[0]) << door.screen.text();
        EXPECT_EQ(door.screen.rowText(1), "ROW 02") << door.screen.text();
        EXPECT_EQ(door.screen.rowText(2), view.labels[1]) << door.screen.text();
        EXPECT_EQ(door.screen.rowText(view.terminalRows - 1), view.labels[2]) << door.screen.text();
        EXPECT_EQ(door.screen.cursorRow(), view.cursorRow);
        EXPECT_EQ(door.screen.cursorColumn(), 0);
        door.type("\x03");
        EXPECT_EQ(door.waitExit(5000), 255);
    }
}

// Runs in the child: one cell of each monochrome attribute kind at the monochrome video memory.
struct MonochromeCell {
    uint8_t attribute;
    bool shown, bright, underline, reverse, blink;
};
constexpr MonochromeCell monochromeCells[] = {
    {0x07, true, false, false, false, false},  // normal
    {0x0F, true, true, false, false, false},   // bright
    {0x01, true, false, true, false, false},   // underline
    {0x09, true, true, true, false, false},    // bright underline
    {0x70, true, false, false, true, false},   // reverse
    {0xF0, true, false, false, true, true},    // blinking reverse
    {0x87, true, false, false, false, true},   // blinking
    {0x00, false, false, false, false, false}, // nothing shown
    {0x88, false, false, false, false, false}, // nothing shown, bright and blink bits too
    {0x1F, true, true, false, false, false},   // a colour attribute: bright, not blue
    {0x4E, true, true, false, false, false},   // yellow on red: bright, not coloured
};

void showMonochromeCells() {
    for (size_t i = 0; i < std::size(monochromeCells); ++i) {
        const auto offset = static_cast<uint16_t>(i * 2);
        pc::pokeByte(pc::monochromeTextSegment, offset, 'M');
        pc::pokeByte(pc::monochromeTextSegment, static_cast<uint16_t>(offset + 1),
                     monochromeCells[i].attribute);
    }
    putCell(0, 1, 'C', 0x1F); // colour memory: not what mode 7 shows
    const auto end = static_cast<uint16_t>(std::size(monochromeCells) * 2);
    pc::pokeByte(pc::monochromeTextSegment, end, '!');
    pc::pokeByte(pc::monochromeTextSegment, static_cast<uint16_t>(end + 1), 0x07);
    while (pc::crtReadKey() != 0) {
    }
}

TEST(FrontEnd, AMonochromeAdapterIsDrawnInMonochromeAttributes) {
    FrontEnd frontEnd("xterm-256color", "tty", showMonochromeCells, {"ONEL_VIDEO=mda"});
    e2e::PtyProcess& door = *frontEnd.process;
    ASSERT_TRUE(door.waitForText("!", 5000)) << door.screen.text();
    door.settle(100, 2000);
    EXPECT_EQ(door.screen.rowText(1), "");
    const auto expectMonochrome = [&door] {
        for (size_t i = 0; i < std::size(monochromeCells); ++i) {
            const MonochromeCell& expected = monochromeCells[i];
            SCOPED_TRACE(testing::Message() << "attribute " << std::hex << int(expected.attribute));
            const e2e::Cell cell = door.screen.cell(0, static_cast<int>(i));
            EXPECT_EQ(cell.character, expected.shown ? U'M' : U' ');
            EXPECT_EQ(cell.foreground, 7);
            EXPECT_EQ(cell.background, 0);
            EXPECT_EQ(cell.bold, expected.bright);
            EXPECT_EQ(cell.underline, expected.underline);
            EXPECT_EQ(cell.reverse, expected.reverse);
            EXPECT_EQ(cell.blink, expected.blink);
        }
    };
    expectMonochrome();
    door.type("\x03");
    EXPECT_EQ(door.waitExit(5000), 255);
    // The last picture left on the terminal's normal screen keeps the same attributes.
    SCOPED_TRACE("after the end");
    expectMonochrome();
}

} // namespace
