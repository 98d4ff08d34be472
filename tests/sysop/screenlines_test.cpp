// Tests of the screen-lines switch: 25 to 43 or 50 rows and back with the picture, the cursor and
// the bar kept, the lower half moved up when the cursor was below the 25-line window, the mode
// numbers and the monochrome segment, no heap block, and adapters without the tall mode.
#include "sysop/screenlines.h"

#include "sysop/statusbar.h"
#include "term/input.h"
#include "tests/sysop/sysop_fixture.h"

#include "platform/devices/bios.h"
#include "platform/dos/dos.h"

#include <string>

namespace {

using sysoptest::ScreenPlace;

// Fixture that labels the rows directly in text memory, so that after a switch the label found on
// a screen row tells which old row ended up there.
class ScreenLinesTest : public sysoptest::SysopTest {
  protected:
    // Every screen row (of 50) holds its own number at column 1, in attribute 1Eh.
    void numberRows(uint16_t segment = pc::colourTextSegment) {
        // All 50 rows are written even while 25 are shown. The second half then lies in text
        // memory below the visible screen.
        for (int row = 1; row <= 50; ++row) {
            std::string text = "r" + std::to_string(row);
            for (size_t i = 0; i < text.size(); ++i) {
                // A row takes 80 cells of two bytes, character first and attribute second. Row 10
                // therefore starts at 9 * 80 * 2 = 1440.
                uint16_t offset = static_cast<uint16_t>(((row - 1) * 80 + i) * 2);
                pc::pokeByte(segment, offset, static_cast<uint8_t>(text[i]));
                pc::pokeByte(segment, static_cast<uint16_t>(offset + 1), 0x1E);
            }
        }
    }
    std::string rowStart(int row, uint16_t segment = pc::colourTextSegment) {
        std::string text;
        // Three cells are enough for the longest label, such as r50.
        for (int i = 0; i < 3; ++i) {
            text += static_cast<char>(
                pc::peekByte(segment, static_cast<uint16_t>(((row - 1) * 80 + i) * 2)));
        }
        // Drops the trailing blanks, so r3 compares without padding. In a blank row nothing is
        // found, npos + 1 becomes 0, and the whole text is erased to an empty string.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    void placeCursor(int screenRow) {
        // crtGoTo counts from 1 inside the window, while the window's top counts from 0 on the
        // screen. With the bar up the top is 2, so screen row 20 becomes window row 18.
        pc::crtGoTo(5, static_cast<uint8_t>(screenRow - pc::crtWindow().top));
    }
    // Tall mode with the screen's rows numbered after the switch, cursor on screenRow.
    void goTall(bool bar, int screenRow) {
        if (bar) {
            sysop::showStatusPage(1);
        }
        sysop::toggleScreenLines();
        ASSERT_TRUE(sysop::screenLines.tallMode);
        numberRows();
        // Numbering the rows has overwritten the bar in rows 1 and 2, so its page is drawn again.
        if (bar) {
            sysop::showStatusPage(1);
        }
        placeCursor(screenRow);
    }
};

TEST_F(ScreenLinesTest, TwentyFiveToFiftyKeepsThePictureCursorAndBar) {
    for (bool bar : {true, false}) {
        SCOPED_TRACE(bar ? "bar shown" : "bar removed");
        boot();
        numberRows();
        if (bar) {
            sysop::showStatusPage(1);
        }
        placeCursor(20);
        pc::crtSetAttribute(0x4E);
        sysop::toggleScreenLines();
        EXPECT_TRUE(sysop::screenLines.tallMode);
        // The console's mode number is 3 with 0x100 added for the tall screen, while the BIOS data
        // area goes on reporting plain mode 3.
        EXPECT_EQ(pc::crtMode(), 0x103);
        EXPECT_EQ(pc::peekByte(pc::biosDataSegment, 0x49), 3);
        EXPECT_EQ(pc::crtScreenRows(), 50);
        EXPECT_EQ(sysop::statusBar.screenBottomRow, 50);
        // Window edges count from 0, so a top of 2 means that screen rows 1 and 2 are left to the
        // bar.
        EXPECT_EQ(pc::crtWindow().top, bar ? 2 : 0);
        EXPECT_EQ(pc::crtWindow().bottom, 49);
        EXPECT_EQ(sysoptest::cursorOnScreen(), (ScreenPlace{5, 20}));
        EXPECT_EQ(pc::crtAttribute(), 0x4E);
        EXPECT_EQ(rowStart(3), "r3");
        EXPECT_EQ(rowStart(25), "r25");
        if (bar) {
            EXPECT_EQ(sysoptest::readBar().row1.substr(0, 12), " USeR [Jane ");
        }
        EXPECT_EQ(sysop::statusBar.currentPage, bar ? 1 : 0);
    }
}

TEST_F(ScreenLinesTest, FiftyToTwentyFiveMovesTheLowerHalfUpWhenTheCursorWasThere) {
    struct Case {
        const char* what;
        bool bar;
        int cursorRow; // on the tall screen
        std::string row3, row25;
        int cursorAfter; // screen row
    };
    // With the bar, rows 1 and 2 stay and row 26 moves up to row 3, a shift of 23: the cursor goes
    // from 40 to 17 and row 25 shows r48. Without it row 26 moves to row 1, a shift of 25: 40
    // becomes 15 and row 25 shows r50. A cursor inside the 25-line window moves nothing.
    const Case cases[] = {
        {"bar, row 40", true, 40, "r26", "r48", 17},
        {"no bar, row 40", false, 40, "r28", "r50", 15},
        {"bar, upper half", true, 12, "r3", "r25", 12},
        {"no bar, upper half", false, 25, "r3", "r25", 25},
        // Under the bar the 25-line window has 23 rows: rows 26 and 27 are below it too.
        {"bar, window row 24", true, 26, "r26", "r48", 3},
        {"bar, window row 25", true, 27, "r26", "r48", 4},
        {"no bar, row 26", false, 26, "r28", "r50", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        goTall(c.bar, c.cursorRow);
        sysop::toggleScreenLines();
        EXPECT_FALSE(sysop::screenLines.tallMode);
        EXPECT_EQ(pc::crtMode(), 3);
        EXPECT_EQ(pc::crtScreenRows(), 25);
        EXPECT_EQ(sysop::statusBar.screenBottomRow, 25);
        EXPECT_EQ(pc::crtWindow().bottom, 24);
        EXPECT_EQ(sysoptest::cursorOnScreen(), (ScreenPlace{5, c.cursorAfter}));
        EXPECT_EQ(rowStart(3), c.row3);
        EXPECT_EQ(rowStart(25), c.row25);
        if (c.bar) {
            EXPECT_EQ(sysoptest::readBar().row1.substr(0, 12), " USeR [Jane ");
        } else if (c.cursorRow > 25) {
            // Without the bar row 1 belongs to the picture, so the first row of the lower half can
            // be seen there.
            EXPECT_EQ(rowStart(1), "r26");
        }
        // The rows below the 25-line screen are blank in the console's attribute.
        uint16_t below = 25 * 160;
        // 25 rows of 160 bytes put the first cell of row 26 at offset 4000. Left-over text there
        // would turn up again at the next switch to the tall screen.
        EXPECT_EQ(pc::peekByte(pc::colourTextSegment, below), ' ');
        EXPECT_EQ(pc::peekByte(pc::colourTextSegment, below + 1), pc::crtAttribute());
    }
}

TEST_F(ScreenLinesTest, ShiftEndFlipsTheModesAsAHotKey) {
    sysop::showStatusPage(1);
    host.typeExtended(0x4F, pc::shiftLeft);
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_EQ(pc::crtScreenRows(), 50);
    // The same key goes both ways, and is taken with a result of 0 each time.
    host.typeExtended(0x4F, pc::shiftLeft);
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_EQ(pc::crtScreenRows(), 25);
    EXPECT_EQ(sysop::statusBar.currentPage, 1);
}

TEST_F(ScreenLinesTest, AdaptersDecideTheTallMode) {
    struct Case {
        pc::VideoAdapter adapter;
        bool ega;
        int tallRows;
    };
    const Case cases[] = {
        {pc::VideoAdapter::vga, true, 50},
        {pc::VideoAdapter::ega, true, 43},
        {pc::VideoAdapter::cga, false, 25},
        {pc::VideoAdapter::mda, false, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.adapter));
        boot(c.adapter);
        EXPECT_EQ(sysop::hasEgaOrBetter(), c.ega);
        // The segment is asked from the console because the monochrome adapter keeps its text in
        // another place than the colour ones.
        uint16_t segment = pc::crtTextSegment();
        numberRows(segment);
        sysop::showStatusPage(1);
        placeCursor(10);
        // On CGA and MDA this must leave everything as it is: 25 rows, tallMode false, and the
        // picture, cursor and bar in place.
        sysop::toggleScreenLines();
        EXPECT_EQ(pc::crtScreenRows(), c.tallRows);
        EXPECT_EQ(sysop::statusBar.screenBottomRow, c.tallRows);
        EXPECT_EQ(sysop::screenLines.tallMode, c.ega);
        EXPECT_EQ(rowStart(10, segment), "r10");
        EXPECT_EQ(sysoptest::cursorOnScreen(), (ScreenPlace{5, 10}));
        EXPECT_EQ(sysoptest::readBar(segment).row1.substr(0, 5), " USeR");
    }
}

TEST_F(ScreenLinesTest, MonochromeUsesModesSevenAnd263AtB000) {
    pc::crtSetMode(7); // a VGA driving a monochrome display
    // The mode and the startup flag are set together, so that the console and the door agree on
    // the monochrome display.
    door::startupState.monochromeVideo = true;
    numberRows(pc::monochromeTextSegment);
    sysop::showStatusPage(1);
    placeCursor(10);
    sysop::toggleScreenLines();
    // 0x107 is mode 7 with the same 0x100 added, 263 in decimal.
    EXPECT_EQ(pc::crtMode(), 0x107);
    EXPECT_EQ(pc::crtScreenRows(), 50);
    EXPECT_EQ(rowStart(10, pc::monochromeTextSegment), "r10");
    EXPECT_EQ(sysoptest::readBar(pc::monochromeTextSegment).row1.substr(0, 5), " USeR");
    sysop::toggleScreenLines();
    EXPECT_EQ(pc::crtMode(), 7);
    EXPECT_EQ(rowStart(10, pc::monochromeTextSegment), "r10");
}

TEST_F(ScreenLinesTest, WithoutTheHeapBlockTheKeyDoesNothing) {
    numberRows();
    sysop::showStatusPage(1);
    placeCursor(10);
    // 8002 and the 8003 used below are one apart, so they pin the smallest heap with which the
    // switch works.
    pc::setHeapSize(8002);
    host.typeExtended(0x4F, pc::shiftLeft);
    EXPECT_EQ(term::getKey(), 0); // still taken
    EXPECT_EQ(pc::crtScreenRows(), 25);
    EXPECT_FALSE(sysop::screenLines.tallMode);
    EXPECT_EQ(sysoptest::cursorOnScreen(), (ScreenPlace{5, 10}));
    EXPECT_EQ(rowStart(10), "r10");
    // With the block the switch works, and gives the block back.
    pc::setHeapSize(8003);
    sysop::toggleScreenLines();
    EXPECT_EQ(pc::crtScreenRows(), 50);
    // Switching back works with the same small heap, which could not hold a second block if the
    // first had been kept.
    sysop::toggleScreenLines();
    EXPECT_EQ(pc::crtScreenRows(), 25);
    EXPECT_EQ(sysop::screenLines.screenSave, nullptr);
}

} // namespace
