// Tests of the status bar: the cell writer (cells and attributes, the wrap into row 2, the cut at
// cell 159, the monochrome segment), the nine pages for a caller with known fields, the window and
// cursor as the bar comes and goes, the conference cells, and the minutes-left field while the door
// waits for a key.
#include "sysop/statusbar.h"

#include "tests/sysop/sysop_fixture.h"

#include "term/input.h"

#include <string>
#include <vector>

namespace {

using sysoptest::Bar;
using sysoptest::readBar;
using sysoptest::ScreenPlace;

constexpr uint16_t colourSegment = 0xB800;
constexpr uint16_t monoSegment = 0xB000;
// A filler that none of the writer cases uses as a character or an attribute, so a cell still
// holding it was not written.
constexpr uint8_t sentinel = 0xEE;

// Cells 0..160 of a segment as characters and attributes (cell 160 is the first below the bar).
struct Cells {
    // 161 cells of two bytes make 322. The extra cell catches a write that runs past the bar's 160
    // cells.
    std::array<uint8_t, 322> bytes{};
    uint8_t character(int cell) const { return bytes[cell * 2]; }
    uint8_t attribute(int cell) const { return bytes[cell * 2 + 1]; }
};

// Takes a copy of screen memory, so the cells checked later do not follow further writes.
Cells readCells(uint16_t segment) {
    Cells cells;
    pc::copyFromMemory(segment, 0, cells.bytes.data(), cells.bytes.size());
    return cells;
}

class StatusBarTest : public sysoptest::SysopTest {
  protected:
    // Fills both the colour and the monochrome segment, character and attribute bytes alike.
    void fillSentinel() {
        for (uint16_t segment : {colourSegment, monoSegment}) {
            std::array<uint8_t, 322> fill;
            fill.fill(sentinel);
            pc::copyToMemory(segment, 0, fill.data(), fill.size());
        }
    }
};

TEST_F(StatusBarTest, PutBarTextWritesCellsAndAttribute) {
    struct Case {
        uint8_t foreground, background, column, row;
        std::string text;
        int firstCell;
        uint8_t attribute;
        int cellsWritten;
    };
    // The first cell is (row - 1) * 80 + column - 1, so column 24 of row 2 is cell 103. The
    // attribute is background * 16 + foreground, kept to 8 bits: 16 + 138 = 154 is 0x9A, and 255 *
    // 16 + 255 = 4335 keeps only 0xEF. A foreground of 128 or more sets the blink bit this way.
    const Case cases[] = {
        {15, 1, 1, 1, "AB", 0, 0x1F, 2},       {7, 1, 24, 2, " 29", 103, 0x17, 3},
        {138, 1, 78, 1, "\x04", 77, 0x9A, 1},  // blinking light green marker
        {140, 1, 78, 2, "\x04", 157, 0x9C, 1}, // blinking light red marker
        {15, 1, 79, 1, "WXYZ", 78, 0x1F, 4},   // goes on at column 1 of row 2
        {15, 1, 79, 2, "XYZ", 158, 0x1F, 2},   // cut after cell 159
        {255, 255, 1, 2, "m", 80, 0xEF, 1},    // only the low 8 bits of the sum count
        {15, 1, 5, 1, "", 4, 0x1F, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cells written by the case before would otherwise look like stray writes of this one.
        fillSentinel();
        sysop::putBarText(c.foreground, c.background, c.column, c.row, c.text);
        Cells cells = readCells(colourSegment);
        for (int cell = 0; cell <= 160; ++cell) {
            // Index of the text character that belongs in this cell. For WXYZ at cell 78 the cells
            // 78 to 81 map to 0 to 3; a negative index or one past cellsWritten means that the
            // cell must still hold the filler.
            int k = cell - c.firstCell;
            if (k >= 0 && k < c.cellsWritten) {
                EXPECT_EQ(cells.character(cell), static_cast<uint8_t>(c.text[k])) << cell;
                EXPECT_EQ(cells.attribute(cell), c.attribute) << cell;
            } else {
                EXPECT_EQ(cells.character(cell), sentinel) << cell;
                EXPECT_EQ(cells.attribute(cell), sentinel) << cell;
            }
        }
    }
}

// The bar is written straight to screen memory. If the writer went through the console, a bar
// update would move the caller's cursor or change the colour of the text that follows.
TEST_F(StatusBarTest, PutBarTextLeavesTheConsoleAlone) {
    pc::crtGoTo(5, 7);
    pc::crtSetAttribute(0x4E);
    sysop::putBarText(15, 1, 10, 2, "field");
    EXPECT_EQ(pc::crtColumn(), 5);
    EXPECT_EQ(pc::crtRow(), 7);
    EXPECT_EQ(pc::crtAttribute(), 0x4E);
    // Writing text into the bar's rows does not count as showing the bar; that state belongs to
    // showStatusPage.
    EXPECT_FALSE(sysop::statusBar.barShown);
}

// A bar row as it should read: the template padded to 80 cells, the fields laid over it, and the
// attributes 17h for the template and the field's own for each field.
struct Field {
    int column;
    std::string text;
    std::string attribute = "1F";
};

// Builds the 80 characters expected in a bar row. Later fields overwrite earlier ones, and a field
// that runs beyond column 80 makes the string longer until the last line cuts it back.
std::string laidOver(std::string row, const std::vector<Field>& fields) {
    row.resize(80, ' ');
    for (const Field& field : fields) {
        row.replace(field.column - 1, field.text.size(), field.text);
    }
    return row.substr(0, 80);
}

// Builds the matching attribute string of 160 hex digits. Blanks inside a field's text take the
// field's attribute as well, so a right-aligned number is bright over its full width, while the
// cells after a short name stay at 17.
std::string attributesOf(const std::vector<Field>& fields) {
    std::string attributes;
    for (int i = 0; i < 80; ++i) {
        attributes += "17";
    }
    for (const Field& field : fields) {
        // The limit of 80 cells matches the cut in laidOver and keeps replace within the string.
        for (size_t k = 0; k < field.text.size() && field.column - 1 + k < 80; ++k) {
            attributes.replace((field.column - 1 + k) * 2, 2, field.attribute);
        }
    }
    return attributes;
}

TEST_F(StatusBarTest, EveryPageShowsItsTemplateAndTheCallersFields) {
    struct Page {
        uint8_t number;
        std::string template1, template2;
        std::vector<Field> fields1, fields2;
    };
    const std::string diamond = "\x04";
    // Columns count from 1. Numbers are right-aligned with their padding as part of the field: the
    // credits on page 3 are 11 wide, enough for -2147483648. On page 4, 115200 and 65535 are one
    // digit wider than their blanks, so the last digit covers the closing bracket. On page 2 the
    // squares stand for conferences 1, 7 and 9, and the minutes are not listed because the page
    // itself leaves them blank.
    const Page pages[] = {
        {1,
         " USeR [                              ][                              ]  ViP [ ]",
         " CoMMeNT [                                             ]  HeLP F5-F8   CHAT [ ]",
         {{8, "Jane Caller"}, {40, "Springfield"}, {78, diamond, "9A"}},
         {{11, "Likes one-liners"}}},
        {2,
         " CNF [123456789]  ACX [   ]  UL(#/Mb) [    /    ]  PoSTED  [   ]  CALLS [     ]",
         " ACX [         ]  MiN [   ]  DL(#/Mb) [    /    ]  ReCiVeD [   ]  KiLL USER [ ]",
         {{24, "  0"}, {40, "  12"}, {45, "   0"}, {61, "  7"}, {74, "65535"}},
         {{7, "\xFE     \xFE \xFE"}, {40, "   3"}, {45, "   1"}, {61, "250"}, {78, diamond, "9C"}}},
        {3,
         " UL WeeK [           ]      UL MoNTH [           ]      BYTe CReD [           ]",
         " DL WeeK [           ]      UL MoNTH [           ]      FiLE CReD [           ]",
         {{11, "     123456"}, {39, " 2147483647"}, {68, "-2147483648"}},
         {{11, "         -5"}, {39, "          0"}, {68, "         -1"}}},
        {4,
         " BAUD RATe [     ] ToP UL CPS [    ] LAST DATe [        ] FiRST DATe [        ]",
         " LoCK RATe [     ] ToP DL CPS [    ] LAST TiMe [        ] BiRTH DATe [        ]",
         {{13, "115200"}, {32, "3500"}, {49, "12-20-26"}, {71, "01-01-90"}},
         {{13, "38400"}, {32, "65535"}, {49, "23:59"}, {71, "07-04-76"}}},
        {5,
         " Alt: [C]HAT    SeND [G]ARBAGE    [H]ANG UP    CLeAN [S]CReeN    [Q]UiT DooR",
         "      [1]..[9] ToGGLE CoNF FLAGS     [0] ToGGLE ALL CoNF FLAGS    [T]YPe FiLe",
         {{8, "C"}, {23, "G"}, {36, "H"}, {55, "S"}, {67, "Q"}},
         {{8, "1"}, {13, "9"}, {39, "0"}, {68, "T"}}},
        {6,
         " Shift: [\x18] iNC TiMe 1 MiN    [\x1A] iNC TiMe 5 MiN    To iNC ACX 5 [Page Up]",
         "        [\x19] DeC TiMe 1 MiN    [\x1B] DeC TiMe 5 MiN    To DeC ACX 5 [Page Down]",
         {{10, "\x18"}, {32, "\x1A"}, {67, "Page Up"}},
         {{10, "\x19"}, {32, "\x1B"}, {67, "Page Down"}}},
        {7,
         " Shift: [Insert] ToGGLe ViP  USeR    [Home] WiLL SeND BeLL To WAKe USeR UP ;)",
         "        [Delete] ToGGLe KiLL USeR    [End]  ToGGLE 25/43/50 SCReeN LiNES MoDE",
         {{10, "Insert"}, {39, "Home"}},
         {{10, "Delete"}, {39, "End"}}},
        {8,
         " [F1]..[F4] iNFoRMATioN  [F5] HeLP: Alt KeYS  [F6] HeLP: Arrow/PgUp/PgDn KeYS",
         " [F7] HeLP: Ins/Home/Del/End KeYS  [F9] ABoUT DooR  [F10] ReMoVeS THe BAR",
         {{3, "F1"}, {9, "F4"}, {27, "F5"}, {48, "F6"}},
         {{3, "F7"}, {37, "F9"}, {54, "F10"}}},
        {9,
         "",
         " \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4[ USiNG GaLLoP Version 1.1\xE1 BY KoBoLD - YoUR "
         "TiCKeT To RiDE! ]\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 ",
         {},
         {{10, "["}, {71, "]"}, {18, "GaLLoP"}, {41, "KoBoLD"}}},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.number);
        // laidOver would silently cut a longer template, and the expected row would then be wrong
        // without a hint.
        ASSERT_LE(page.template1.size(), 80u);
        sysop::showStatusPage(page.number);
        Bar bar = readBar();
        EXPECT_EQ(bar.row1, laidOver(page.template1, page.fields1));
        EXPECT_EQ(bar.row2, laidOver(page.template2, page.fields2));
        // Comparing the attributes of the whole row also shows a field written too wide with
        // blanks, which the characters alone would hide.
        EXPECT_EQ(bar.attributes1, attributesOf(page.fields1));
        EXPECT_EQ(bar.attributes2, attributesOf(page.fields2));
        EXPECT_EQ(sysop::statusBar.currentPage, page.number);
        EXPECT_TRUE(sysop::statusBar.barShown);
    }
}

TEST_F(StatusBarTest, FieldEdgesOfTheCaller) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; they
        // change the record through the fixture's own functions.
        void (*set)();
        uint8_t page;
        int column, row;
        std::string shown;
    };
    // The expected texts take in the neighbouring brackets to show that a field ends where it
    // should. With 0xFFFF only nine squares appear, as the bits above the ninth have no cell. A
    // 30-character name fills its field exactly. A chat request of 7 shows the same marker as any
    // other value that is not zero. With a length byte of 200 the name's characters still have to
    // appear.
    const Case cases[] = {
        {"no conference flags", [] { sysoptest::putWord(sysoptest::at::conferenceFlags, 0); }, 2, 7,
         2, "         ]"},
        {"all conference flags and more",
         [] { sysoptest::putWord(sysoptest::at::conferenceFlags, 0xFFFF); }, 2, 7, 2,
         std::string(9, '\xFE') + "]"},
        {"a 30-character name",
         [] { sysoptest::putText(sysoptest::at::userName, std::string(30, 'N')); }, 1, 7, 1,
         "[" + std::string(30, 'N') + "]["},
        {"a short name leaves the bracket blank",
         [] { sysoptest::putText(sysoptest::at::userName, "Al"); }, 1, 7, 1,
         "[Al" + std::string(28, ' ') + "]"},
        {"neither VIP nor chat request",
         [] {
             sysoptest::record()[sysoptest::at::vipFlag] = 0;
             sysoptest::record()[sysoptest::at::chatRequestFlag] = 0;
         },
         1, 76, 1, " [ ]"},
        {"a chat request", [] { sysoptest::record()[sysoptest::at::chatRequestFlag] = 7; }, 1, 76,
         2, " [\x04]"},
        {"a length byte beyond the field",
         [] { sysoptest::record()[sysoptest::at::userName] = 200; }, 1, 8, 1, "Jane Caller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        // The change goes between boot, which builds the record anew, and showing the page, which
        // reads it.
        c.set();
        sysop::showStatusPage(c.page);
        Bar bar = readBar();
        const std::string& row = c.row == 1 ? bar.row1 : bar.row2;
        EXPECT_EQ(row.substr(c.column - 1, c.shown.size()), c.shown);
    }
}

TEST_F(StatusBarTest, MonochromeVideoWritesSegmentB000) {
    boot(pc::VideoAdapter::mda);
    sysop::showStatusPage(1);
    EXPECT_EQ(readBar(monoSegment).row1.substr(0, 20), " USeR [Jane Caller  ");
    // Index 14 is cell 7, so these are the attributes of columns 8 and 9, the first two letters of
    // the name.
    EXPECT_EQ(readBar(monoSegment).attributes1.substr(14, 4), "1F1F");
    sysop::putBarText(15, 1, 1, 1, "M");
    EXPECT_EQ(readCells(monoSegment).character(0), 'M');
}

TEST_F(StatusBarTest, TheBarTakesTheTopRowsAndTheCursorKeepsItsPlace) {
    struct Case {
        const char* what;
        int column, row;      // the cursor before, on the screen
        ScreenPlace withBar;  // after the bar came
        ScreenPlace afterF10; // after it went again
    };
    // The bar covers rows 1 and 2. A cursor on one of them is moved to row 3 in the same column
    // and is not put back when the bar goes; from row 3 downwards it stays where it was.
    const Case cases[] = {
        {"below the bar", 10, 12, {10, 12}, {10, 12}},
        {"on a row the bar covers", 4, 2, {4, 3}, {4, 3}},
        {"on the top row", 1, 1, {1, 3}, {1, 3}},
        {"on the bottom row", 80, 25, {80, 25}, {80, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        // Leaves text on the top row, so the check below can tell the bar being drawn over it from
        // the screen being scrolled down to make room.
        pc::crtWrite(reinterpret_cast<const uint8_t*>("row one"), 7);
        pc::crtGoTo(static_cast<uint8_t>(c.column), static_cast<uint8_t>(c.row));
        pc::crtSetAttribute(0x4E);
        sysop::showStatusPage(1);
        EXPECT_EQ(sysoptest::cursorOnScreen(), c.withBar);
        EXPECT_EQ(pc::crtWindow().top, 2);
        EXPECT_EQ(pc::crtWindow().bottom, 24);
        // The page is drawn in the bar's own colours, and the attribute that the console uses for
        // the caller's text must come through unchanged.
        EXPECT_EQ(pc::crtAttribute(), 0x4E);
        EXPECT_EQ(readBar().row1.substr(0, 5), " USeR"); // overwritten, not scrolled away

        sysop::showStatusPage(3); // a page change keeps the window and the cursor
        EXPECT_EQ(sysoptest::cursorOnScreen(), c.withBar);

        sysop::showStatusPage(10);
        EXPECT_EQ(sysoptest::cursorOnScreen(), c.afterF10);
        EXPECT_EQ(pc::crtWindow().top, 0);
        EXPECT_EQ(sysop::statusBar.currentPage, 10);
        EXPECT_FALSE(sysop::statusBar.barShown);
        Bar bar = readBar();
        // The text that stood under the bar does not come back: both rows are blank once it is
        // removed.
        EXPECT_EQ(bar.row1 + bar.row2, std::string(160, ' '));
        EXPECT_EQ(bar.attributes1.substr(0, 4), "4E4E"); // blanks in the console's attribute
        EXPECT_EQ(pc::crtAttribute(), 0x4E);

        // F10 again changes nothing; F1 brings the bar back on the same rows.
        sysop::showStatusPage(10);
        EXPECT_EQ(sysoptest::cursorOnScreen(), c.afterF10);
        EXPECT_EQ(sysop::statusBar.currentPage, 10);
        sysop::showStatusPage(1);
        EXPECT_EQ(pc::crtWindow().top, 2);
        // The cursor is at row 3 or lower by now, so the returning bar has no reason to move it.
        EXPECT_EQ(sysoptest::cursorOnScreen(), c.withBar);
    }
}

TEST_F(StatusBarTest, PagesOutsideOneToTenDoNothing) {
    sysop::showStatusPage(2);
    Bar before = readBar();
    // The two neighbours of the valid range and the largest value a byte can hold. Page 2 must
    // stay current and on the screen.
    for (uint8_t page : {0, 11, 255}) {
        sysop::showStatusPage(page);
        EXPECT_EQ(sysop::statusBar.currentPage, 2);
        EXPECT_EQ(readBar().row1, before.row1);
    }
}

TEST_F(StatusBarTest, TheMinutesLeftShowOnPageTwoWhileTheDoorWaits) {
    boot(pc::VideoAdapter::vga, true);
    limitTime(30);
    sysop::showStatusPage(2);
    EXPECT_EQ(readBar().row2.substr(23, 3), "   "); // the page leaves the field blank
    host.advanceSeconds(125);
    // The key is due one second ahead, so getKey has to wait, and it is during this wait that the
    // field gets written.
    host.type("k", host.nowMicros + 1000000);
    EXPECT_EQ(term::getKey(), 'k');
    // 125 seconds and the one second of waiting are two full minutes used, so 30 - 2 = 28 is
    // shown, right-aligned in three cells.
    EXPECT_EQ(readBar().row2.substr(23, 3), " 28");
    // Column 24 starts at index 46 of the attribute string, with two digits for each of the three
    // cells.
    EXPECT_EQ(readBar().attributes2.substr(46, 6), "1F1F1F");

    // On another page the field is not written.
    sysop::showStatusPage(1);
    std::string pageOne = readBar().row2;
    host.type("j", host.nowMicros + 1000000);
    EXPECT_EQ(term::getKey(), 'j');
    EXPECT_EQ(readBar().row2, pageOne);
}

// A refresh may run over and over while the door waits, so writing an unchanged value must not
// cause the screen to be presented again.
TEST_F(StatusBarTest, RewritingTheSameMinutesChangesNoCell) {
    boot(pc::VideoAdapter::vga, true);
    limitTime(30);
    sysop::showStatusPage(2);
    // The first refresh fills the blank field and so does change cells; it has to be presented
    // before the counting starts.
    sysop::refreshMinutesLeft();
    host.advanceSeconds(1);
    // Gives the host enough service rounds, after a second of simulated time, to present what is
    // still outstanding.
    for (int i = 0; i < 20000; ++i) {
        pc::service();
    }
    int presents = host.presents;
    // Shows that presenting is counted at all. With a count of 0 the comparison at the end would
    // prove nothing.
    ASSERT_GT(presents, 0);
    for (int i = 0; i < 100; ++i) {
        sysop::refreshMinutesLeft();
    }
    // Time and service rounds as before, so a changed cell would get its chance to be presented.
    // Only about two seconds have gone by in all, so the minutes left are still 30.
    host.advanceSeconds(1);
    for (int i = 0; i < 20000; ++i) {
        pc::service();
    }
    EXPECT_EQ(host.presents, presents);
}

} // namespace
