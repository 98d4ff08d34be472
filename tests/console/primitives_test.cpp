// Tests of the console primitives on the emulated PC: the clamped cursor move, the window with its
// saved corners, the attribute operations, the text-mode change, the shift state, the hardware
// cursor, the clears and the speaker.
#include "console/primitives.h"
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/crt.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixture that gives each test its own host and a machine started as a VGA. A test that needs
// another adapter calls start again, which boots the same host anew.
class PrimitivesTest : public ::testing::Test {
  protected:
    fake::FakeHost host;

    // consolePrimitives is a global that outlives a test, so it is emptied before the boot.
    // Otherwise the corners or the attribute saved by an earlier case could satisfy a later check.
    void start(pc::VideoAdapter video = pc::VideoAdapter::vga) {
        console::consolePrimitives = {};
        pc::MachineConfig config;
        config.video = video;
        fake::startMachine(host, config);
    }
    void SetUp() override { start(); }

    // Expects the whole-screen window and 25 rows, because crtGoTo counts from the window's
    // corner.
    void fillScreen(char character) {
        std::string row(80, character);
        for (int line = 0; line < 25; ++line) {
            pc::crtGoTo(1, static_cast<uint8_t>(line + 1));
            // The writer wraps as soon as the last column is filled, so an 80th character on row
            // 25 would scroll the screen. Writing 79 there fills 1999 of the 2000 cells and leaves
            // the bottom right one blank.
            pc::crtWrite(reinterpret_cast<const uint8_t*>(row.data()), line == 24 ? 79 : 80);
        }
    }
};

struct GoToCase {
    const char* name;
    int16_t column, row;
    uint8_t toColumn, toRow;
};

TEST_F(PrimitivesTest, GoToClampedRaisesLowValuesAndIgnoresTargetsOutside) {
    // Values below 1 are raised while still 16 bits wide, and only then cut to 8 bits. So -300
    // gives 1, not its low byte 212, which would be off the screen; 256 passes the raise, becomes
    // 0 and is ignored, while 261 becomes 5.
    const GoToCase cases[] = {
        {"zeros", 0, 0, 1, 1},
        {"negatives", -5, -300, 1, 1},
        {"inside", 80, 25, 80, 25},
        {"one past the width", 81, 5, 20, 10},
        {"one past the height", 5, 26, 20, 10},
        {"low 8 bits only", 256 + 5, 3, 5, 3},
        {"low 8 bits zero", 256, 3, 20, 10},
    };
    for (const GoToCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The start position is neither 1, 1 nor an edge, so an ignored move can be told from a
        // clamped one.
        pc::crtGoTo(20, 10);
        console::goToClamped(c.column, c.row);
        EXPECT_EQ(console::cursorColumn(), c.toColumn);
        EXPECT_EQ(console::cursorRow(), c.toRow);
    }
}

TEST_F(PrimitivesTest, GoToClampedInsideAWindow) {
    // This window is 50 - 11 + 1 = 40 columns by 20 - 3 + 1 = 18 rows, so 40, 18 is its last cell.
    console::setWindow(11, 3, 50, 20);
    console::goToClamped(40, 18);
    EXPECT_EQ(console::cursorColumn(), 40);
    EXPECT_EQ(console::cursorRow(), 18);
    console::goToClamped(41, 1); // column 51 of the screen: outside the window
    EXPECT_EQ(console::cursorColumn(), 40);
}

struct WindowCase {
    const char* name;
    uint8_t left, top, right, bottom;
    // Whether the window must change. The corners must be saved in both cases.
    bool accepted;
};

TEST_F(PrimitivesTest, SetWindowKeepsTheWindowOnBadCornersAndSavesItEitherWay) {
    const WindowCase cases[] = {
        {"bar window", 1, 3, 80, 25, true},
        {"small", 5, 4, 6, 4, true},
        {"right past the screen", 1, 1, 81, 25, false},
        {"bottom past the screen", 1, 1, 80, 26, false},
        {"left right of right", 10, 1, 9, 25, false},
        {"top below bottom", 1, 10, 80, 9, false},
        {"left column 0", 0, 1, 80, 25, false},
        {"top row 0", 1, 0, 80, 25, false},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A window that no case asks for. A refused call must leave these corners, which read 1,
        // 1, 78, 23 counted from 0, and the cursor at 5, 5.
        pc::crtSetWindow(2, 2, 79, 24);
        pc::crtGoTo(5, 5);
        // With the saved corners back at zero, finding 1, 1, 78, 23 after a refused call shows
        // that the call did save the window in force.
        console::consolePrimitives = {};
        console::setWindow(c.left, c.top, c.right, c.bottom);
        pc::WindowCorners window = pc::crtWindow();
        if (c.accepted) {
            // setWindow takes corners counted from 1, while crtWindow and the saved corners count
            // from 0.
            EXPECT_EQ(window.left, c.left - 1);
            EXPECT_EQ(window.top, c.top - 1);
            EXPECT_EQ(window.right, c.right - 1);
            EXPECT_EQ(window.bottom, c.bottom - 1);
            // An accepted window also sends the cursor to its own top left corner.
            EXPECT_EQ(console::cursorColumn(), 1);
            EXPECT_EQ(console::cursorRow(), 1);
        } else {
            EXPECT_EQ(window.left, 1);
            EXPECT_EQ(window.bottom, 23);
            EXPECT_EQ(console::cursorColumn(), 5);
            EXPECT_EQ(console::cursorRow(), 5);
        }
        const console::ConsolePrimitives& saved = console::consolePrimitives;
        EXPECT_EQ(saved.savedWindowTopLeft.column, window.left);
        EXPECT_EQ(saved.savedWindowTopLeft.row, window.top);
        EXPECT_EQ(saved.savedWindowBottomRight.column, window.right);
        EXPECT_EQ(saved.savedWindowBottomRight.row, window.bottom);
    }
}

struct ModeCase {
    const char* name;
    pc::VideoAdapter video;
    uint16_t mode;
    // The mode the adapter ends up in: a CGA drops the 100h flag for 8x8 text, turning 103h into
    // 3, and the MDA turns 107h into 7.
    uint16_t modeAfter;
    // Counted from 0, so 49 stands for 50 rows.
    uint8_t bottomRow;
};

TEST_F(PrimitivesTest, TextModeChangeKeepsTheAttribute) {
    const ModeCase cases[] = {
        {"VGA 50 lines", pc::VideoAdapter::vga, 0x103, 0x103, 49},
        {"EGA 43 lines", pc::VideoAdapter::ega, 0x103, 0x103, 42},
        {"CGA has no 8x8 text", pc::VideoAdapter::cga, 0x103, 3, 24},
        {"VGA back to 25 lines", pc::VideoAdapter::vga, 3, 3, 24},
        {"monochrome", pc::VideoAdapter::mda, 0x107, 7, 24},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.video);
        // The window starts on row 3, so a top of 0 afterwards shows that the mode change opened
        // it to the whole screen and that the new corners were saved.
        console::setWindow(1, 3, 80, 25);
        console::setAttribute(0x1E);
        console::setTextModeKeepAttribute(c.mode);
        // A bare crtSetMode puts the attribute back to 07h, so this value survives only if it is
        // saved before the change and restored after it.
        EXPECT_EQ(console::currentAttribute(), 0x1E);
        EXPECT_EQ(console::consolePrimitives.savedAttribute, 0x1E);
        EXPECT_EQ(console::currentTextMode(), c.modeAfter);
        pc::WindowCorners window = pc::crtWindow();
        EXPECT_EQ(window.top, 0);
        EXPECT_EQ(window.bottom, c.bottomRow);
        EXPECT_EQ(console::consolePrimitives.savedWindowTopLeft.row, 0);
        EXPECT_EQ(console::consolePrimitives.savedWindowBottomRight.row, c.bottomRow);
        EXPECT_EQ(console::consolePrimitives.savedWindowBottomRight.column, 79);
    }
}

// The second save overwrites 1Eh with 2Fh, and restoring does not empty the slot, so a second
// restore gives 2Fh again.
TEST_F(PrimitivesTest, OneSavedAttributeNotAStack) {
    console::setAttribute(0x1E);
    console::saveAttribute();
    console::setAttribute(0x2F);
    console::saveAttribute();
    console::setAttribute(0x07);
    console::restoreAttribute();
    EXPECT_EQ(console::currentAttribute(), 0x2F);
    console::restoreAttribute();
    EXPECT_EQ(console::currentAttribute(), 0x2F);
}

struct ColourCase {
    const char* name;
    bool background;
    // Attribute bytes hold blink in bit 7, the background in bits 4 to 6 and the foreground in
    // bits 0 to 3.
    uint8_t before, colour, after;
};

TEST_F(PrimitivesTest, TextColourAndBackground) {
    // In the first case 47h keeps its background 40h, takes 0Eh from 1Eh and gains 80h because 1Eh
    // is above 15: CEh. In the fifth, 0Fh is cut to 7 and becomes 70h, which joins the kept 8Eh to
    // give FEh.
    const ColourCase cases[] = {
        {"colour above 15 blinks", false, 0x47, 0x1E, 0xCE},
        {"plain colour keeps background", false, 0x47, 0x0A, 0x4A},
        {"plain colour drops blink", false, 0xC7, 0x03, 0x43},
        {"colour 128 + n blinks", false, 0x17, 0x8C, 0x9C},
        {"background uses three bits", true, 0x8E, 0x0F, 0xFE},
        {"background keeps foreground and blink", true, 0x9E, 0x02, 0xAE},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        console::setAttribute(c.before);
        if (c.background) {
            console::setTextBackground(c.colour);
        } else {
            console::setTextColour(c.colour);
        }
        EXPECT_EQ(console::currentAttribute(), c.after);
    }
}

TEST_F(PrimitivesTest, ShiftPressedReadsOnlyTheShiftBits) {
    const struct {
        uint8_t flags;
        bool shift;
    } cases[] = {
        {0x00, false},
        {pc::shiftRight, true},
        {pc::shiftLeft, true},
        {pc::shiftControl, false},
        {pc::shiftAlt, false},
        {pc::shiftControl | pc::shiftAlt, false},
        {pc::shiftAlt | pc::shiftLeft, true},
        {0xF0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.flags));
        // The flags go straight into the BIOS data area, so no key has to be typed. F0h sets the
        // lock and insert bits, which must not count as Shift.
        pc::pokeByte(pc::biosDataSegment, pc::biosShiftFlags, c.flags);
        EXPECT_EQ(console::shiftPressed(), c.shift);
    }
}

TEST_F(PrimitivesTest, ShiftStateOfTheLastKeyRead) {
    // An extended key is read as 0 and then its scan code. Between the two a key must still be
    // reported, and the shift state must hold after the second half.
    host.typeExtended(0x4F, pc::shiftLeft); // Shift+End
    EXPECT_EQ(console::readLocalKey(), 0);
    EXPECT_TRUE(console::localKeyPressed()); // the scan-code half
    EXPECT_EQ(console::readLocalKey(), 0x4F);
    EXPECT_TRUE(console::shiftPressed());
    EXPECT_FALSE(console::localKeyPressed());
}

TEST_F(PrimitivesTest, HardwareCursorIsOnTheWholeScreen) {
    console::setWindow(11, 3, 50, 20);
    console::setHardwareCursor(10, 5);
    // The word has the row in its high byte and the column in its low byte, both from 0: column
    // 10, row 5 gives 0409h. Counted from the window's corner it would be 0613h.
    EXPECT_EQ(pc::peekWord(pc::biosDataSegment, pc::biosCursorPositions), 0x0409);
    // No window test and no clamping: position 1, 1 is left of and above the window.
    console::setHardwareCursor(1, 1);
    EXPECT_EQ(pc::peekWord(pc::biosDataSegment, pc::biosCursorPositions), 0x0000);
}

TEST_F(PrimitivesTest, ClearsStayInsideTheWindow) {
    fillScreen('x');
    console::setWindow(5, 3, 20, 10);
    console::setAttribute(0x1F);
    console::goToClamped(4, 2);
    console::clearToLineEnd();
    // Window column 4, row 2 is screen column 5 + 4 - 1 = 8, row 3 + 2 - 1 = 4. Columns 8 to 20
    // are cleared, 13 cells, and the text on both sides stays.
    EXPECT_EQ(fake::screenRow(4), "xxxxxxx" + std::string(13, ' ') + std::string(60, 'x'));
    // The pair straddles the first cleared cell: column 7 keeps 07h and column 8 has the current
    // attribute.
    EXPECT_EQ(fake::attributeRow(4, 7, 8), "071F");
    EXPECT_EQ(fake::attributeRow(4, 20, 21), "1F07");
    EXPECT_EQ(console::cursorColumn(), 4);
    EXPECT_EQ(console::cursorRow(), 2);

    // Unlike the clear to the line end, this one sends the cursor home. Rows 2 and 11 lie just
    // outside the window and must keep their text.
    console::clearWindow();
    EXPECT_EQ(fake::screenRow(2), std::string(80, 'x'));
    EXPECT_EQ(fake::screenRow(3), "xxxx" + std::string(16, ' ') + std::string(60, 'x'));
    EXPECT_EQ(fake::screenRow(11), std::string(80, 'x'));
    EXPECT_EQ(fake::attributeRow(10, 4, 5), "071F");
    EXPECT_EQ(console::cursorColumn(), 1);
    EXPECT_EQ(console::cursorRow(), 1);
}

TEST_F(PrimitivesTest, TonesOfEighteenHertzOrLessAreNotPlayed) {
    console::startTone(18);
    console::startTone(0);
    console::startTone(19);
    console::stopTone();
    console::startTone(1000);
    // The 0 comes from stopTone. The calls with 18 and 0 leave no entry at all, so starting a tone
    // of 0 does not act as a stop either.
    EXPECT_EQ(host.tones, (std::vector<uint16_t>{19, 0, 1000}));
}

TEST_F(PrimitivesTest, PauseLetsTheTimePass) {
    uint64_t before = host.nowMicros;
    console::pauseMs(1500);
    // 1500 ms is 1,500,000 microseconds on the host's clock. Only the lower bound is checked, so a
    // pause may run over.
    EXPECT_GE(host.nowMicros - before, 1500000u);
}

} // namespace
