// The sysop's status bar: nine pages of caller details and key help on the two top rows, written
// straight into text video memory so that they never move the cursor or scroll, and the text
// window kept below them while they are shown.
#include "sysop/statusbar.h"

#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "door/startup.h"
#include "door/switches.h"
#include "platform/board/memory.h"
#include "term/input.h"
#include "term/output.h"

namespace sysop {

StatusBar statusBar;

namespace {

constexpr int barColumns = 80;
constexpr int barCells = 2 * barColumns;
constexpr int bytesPerCell = 2; // character, then attribute
constexpr uint8_t blank = ' ';
constexpr uint8_t marker = 0x04;      // diamond
constexpr uint8_t setFlagCell = 0xFE; // small square
constexpr uint8_t markerGreen = 138;  // blinking light green
constexpr uint8_t markerRed = 140;    // blinking light red
constexpr uint8_t firstBarRow = 1;
constexpr uint8_t rowsBarCovers = 2;
constexpr uint8_t conferencesShown = 9;
constexpr int32_t bytesPerMb = 1000000;

uint16_t barSegment() {
    return door::startupState.monochromeVideo ? pc::monochromeTextSegment : pc::colourTextSegment;
}

const uint8_t* record() {
    return door::bbsFiles.dropRecord.bytes.data();
}

void putField(uint8_t column, uint8_t row, const term::Text& text) {
    putBarText(barHighlight, barBackground, column, row, text);
}

void putNumber(uint8_t column, uint8_t row, int32_t value, uint8_t width) {
    putField(column, row, term::formatNumber(value, width));
}

void putWord(uint8_t column, uint8_t row, size_t offset, uint8_t width) {
    putNumber(column, row, door::wordAt(record(), offset), width);
}

void putLongint(uint8_t column, uint8_t row, size_t offset, uint8_t width) {
    putNumber(column, row, door::longintAt(record(), offset), width);
}

template <size_t N> void putString(uint8_t column, uint8_t row, size_t offset) {
    putField(column, row, term::Text(door::stringAt<N>(record(), offset)));
}

void putMarker(uint8_t colour, uint8_t row, size_t flagOffset) {
    if (door::byteAt(record(), flagOffset) != 0) {
        putBarText(colour, barBackground, markerColumn, row, term::Text(std::string(1, marker)));
    }
}

// A highlighted key name or letter on a help page, over the same characters of the template.
struct HelpMark {
    uint8_t column;
    uint8_t row;
    const char* text;
};

struct PageTemplate {
    const char* row1;
    const char* row2;
};

// Pages 1..8; page 9 puts the kit's version into its second row.
constexpr PageTemplate pageTemplates[] = {
    {" USeR [                              ][                              ]  ViP [ ]",
     " CoMMeNT [                                             ]  HeLP F5-F8   CHAT [ ]"},
    {" CNF [123456789]  ACX [   ]  UL(#/Mb) [    /    ]  PoSTED  [   ]  CALLS [     ]",
     " ACX [         ]  MiN [   ]  DL(#/Mb) [    /    ]  ReCiVeD [   ]  KiLL USER [ ]"},
    {" UL WeeK [           ]      UL MoNTH [           ]      BYTe CReD [           ]",
     " DL WeeK [           ]      UL MoNTH [           ]      FiLE CReD [           ]"},
    {" BAUD RATe [     ] ToP UL CPS [    ] LAST DATe [        ] FiRST DATe [        ]",
     " LoCK RATe [     ] ToP DL CPS [    ] LAST TiMe [        ] BiRTH DATe [        ]"},
    {" Alt: [C]HAT    SeND [G]ARBAGE    [H]ANG UP    CLeAN [S]CReeN    [Q]UiT DooR",
     "      [1]..[9] ToGGLE CoNF FLAGS     [0] ToGGLE ALL CoNF FLAGS    [T]YPe FiLe"},
    {" Shift: [\x18] iNC TiMe 1 MiN    [\x1A] iNC TiMe 5 MiN    To iNC ACX 5 [Page Up]",
     "        [\x19] DeC TiMe 1 MiN    [\x1B] DeC TiMe 5 MiN    To DeC ACX 5 [Page Down]"},
    {" Shift: [Insert] ToGGLe ViP  USeR    [Home] WiLL SeND BeLL To WAKe USeR UP ;)",
     "        [Delete] ToGGLe KiLL USeR    [End]  ToGGLE 25/43/50 SCReeN LiNES MoDE"},
    {" [F1]..[F4] iNFoRMATioN  [F5] HeLP: Alt KeYS  [F6] HeLP: Arrow/PgUp/PgDn KeYS",
     " [F7] HeLP: Ins/Home/Del/End KeYS  [F9] ABoUT DooR  [F10] ReMoVeS THe BAR"},
};
constexpr const char* aboutBefore = " \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4[ USiNG GaLLoP Version ";
constexpr const char* aboutAfter =
    " BY KoBoLD - YoUR TiCKeT To RiDE! ]\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 ";

constexpr HelpMark altKeyMarks[] = {{8, 1, "C"},  {23, 1, "G"}, {36, 1, "H"},
                                    {55, 1, "S"}, {67, 1, "Q"}, {8, 2, "1"},
                                    {13, 2, "9"}, {39, 2, "0"}, {68, 2, "T"}};
constexpr HelpMark arrowKeyMarks[] = {{10, 1, "\x18"}, {10, 2, "\x19"},    {32, 1, "\x1A"},
                                      {32, 2, "\x1B"}, {67, 1, "Page Up"}, {67, 2, "Page Down"}};
constexpr HelpMark editKeyMarks[] = {
    {10, 1, "Insert"}, {10, 2, "Delete"}, {39, 1, "Home"}, {39, 2, "End"}};
constexpr HelpMark functionKeyMarks[] = {{3, 1, "F1"}, {9, 1, "F4"},  {27, 1, "F5"}, {48, 1, "F6"},
                                         {3, 2, "F7"}, {37, 2, "F9"}, {54, 2, "F10"}};
constexpr HelpMark aboutMarks[] = {
    {10, 2, "["}, {71, 2, "]"}, {18, 2, "GaLLoP"}, {41, 2, "KoBoLD"}};

template <size_t N> void putMarks(const HelpMark (&marks)[N]) {
    for (const HelpMark& mark : marks) {
        putField(mark.column, mark.row, mark.text);
    }
}

void putCallerFields() {
    putString<30>(8, 1, door::drop::userName);
    putString<30>(40, 1, door::drop::userInfo);
    putString<45>(11, 2, door::drop::comment);
    putMarker(markerGreen, 1, door::drop::vipFlag);
    putMarker(markerRed, 2, door::drop::chatRequestFlag);
}

void putCounterFields() {
    putField(conferenceColumn, conferenceRow, term::Text(conferenceFlagCells()));
    putWord(accessColumn, accessRow, door::drop::accessLevel, accessWidth);
    putWord(40, 1, door::drop::uploadCount, 4);
    putNumber(45, 1, door::longintAt(record(), door::drop::uploadBytes) / bytesPerMb, 4);
    putWord(40, 2, door::drop::downloadCount, 4);
    putNumber(45, 2, door::longintAt(record(), door::drop::downloadBytes) / bytesPerMb, 4);
    putWord(61, 1, door::drop::postedCount, 3);
    putWord(61, 2, door::drop::receivedCount, 3);
    putWord(74, 1, door::drop::callCount, 5);
    putMarker(markerRed, 2, door::drop::killUserFlag);
}

void putTransferFields() {
    putLongint(11, 1, door::drop::uploadWeek, 11);
    putLongint(11, 2, door::drop::downloadWeek, 11);
    putLongint(39, 1, door::drop::uploadMonth, 11);
    putLongint(39, 2, door::drop::downloadMonth, 11);
    putLongint(68, 1, door::drop::byteCredits, 11);
    putNumber(68, 2, door::integerAt(record(), door::drop::fileCredits), 11);
}

void putLineFields() {
    putLongint(13, 1, door::drop::baudRate, 5);
    putLongint(13, 2, door::drop::lockRate, 5);
    putWord(32, 1, door::drop::topUploadCps, 4);
    putWord(32, 2, door::drop::topDownloadCps, 4);
    putString<8>(49, 1, door::drop::lastDate);
    putString<8>(49, 2, door::drop::lastTime);
    putString<8>(71, 1, door::drop::firstDate);
    putString<8>(71, 2, door::drop::birthDate);
}

void setTemplate(uint8_t page) {
    if (page == aboutPage) {
        statusBar.barLines[0] = "";
        pc::CountedString<80> row2(aboutBefore);
        row2.append(door::kitVersion);
        row2.append(aboutAfter);
        statusBar.barLines[1] = row2;
        return;
    }
    statusBar.barLines[0] = pageTemplates[page - 1].row1;
    statusBar.barLines[1] = pageTemplates[page - 1].row2;
}

void putPageFields(uint8_t page) {
    switch (page) {
    case 1:
        putCallerFields();
        break;
    case 2:
        putCounterFields();
        break;
    case 3:
        putTransferFields();
        break;
    case 4:
        putLineFields();
        break;
    case 5:
        putMarks(altKeyMarks);
        break;
    case 6:
        putMarks(arrowKeyMarks);
        break;
    case 7:
        putMarks(editKeyMarks);
        break;
    case 8:
        putMarks(functionKeyMarks);
        break;
    default:
        putMarks(aboutMarks);
        break;
    }
}

} // namespace

void putBarText(uint8_t foreground, uint8_t background, uint8_t column, uint8_t row,
                pc::CountedString<255> text) {
    auto attribute = static_cast<uint8_t>(foreground + 16 * background);
    int start = (row - 1) * barColumns + (column - 1);
    std::array<uint8_t, barCells * bytesPerCell> cells{};
    pc::copyFromMemory(barSegment(), 0, cells.data(), cells.size());
    for (int k = 0; k < text.length; ++k) {
        int cell = start + k;
        // Text that would fall outside the two bar rows is cut there.
        if (cell < 0 || cell >= barCells) {
            continue;
        }
        cells[cell * bytesPerCell] = text[k];
        cells[cell * bytesPerCell + 1] = attribute;
    }
    pc::copyToMemory(barSegment(), 0, cells.data(), cells.size());
}

void drawBarLines() {
    auto attribute = static_cast<uint8_t>(barForeground + 16 * barBackground);
    console::saveAttribute();
    uint8_t row = console::cursorRow();
    uint8_t column = console::cursorColumn();

    std::array<uint8_t, barCells * bytesPerCell> cells{};
    for (int line = 0; line < rowsBarCovers; ++line) {
        const pc::CountedString<80>& text = statusBar.barLines[line];
        for (int k = 0; k < barColumns; ++k) {
            int cell = line * barColumns + k;
            cells[cell * bytesPerCell] = k < text.length ? text[k] : blank;
            cells[cell * bytesPerCell + 1] = attribute;
        }
    }
    pc::copyToMemory(barSegment(), 0, cells.data(), cells.size());

    if (!statusBar.barShown) {
        // The rows the bar now covers are overwritten, not scrolled away: the cursor keeps its
        // place on the screen, or the window's top row when it was under the bar.
        console::setWindow(1, firstBarRow + rowsBarCovers, barColumns, statusBar.screenBottomRow);
        console::restoreAttribute();
        console::goToClamped(column, row - rowsBarCovers);
        statusBar.barShown = true;
    } else {
        console::goToClamped(column, row);
    }
}

void removeBar() {
    if (!statusBar.barShown) {
        return;
    }
    uint8_t row = console::cursorRow();
    uint8_t column = console::cursorColumn();
    console::saveAttribute();

    std::array<uint8_t, barCells * bytesPerCell> cells{};
    for (int cell = 0; cell < barCells; ++cell) {
        cells[cell * bytesPerCell] = blank;
        cells[cell * bytesPerCell + 1] = console::consolePrimitives.savedAttribute;
    }
    pc::copyToMemory(barSegment(), 0, cells.data(), cells.size());

    console::setWindow(1, firstBarRow, barColumns, statusBar.screenBottomRow);
    console::restoreAttribute();
    console::goToClamped(column, row + rowsBarCovers);
    statusBar.currentPage = removedPage;
    statusBar.barShown = false;
}

pc::CountedString<9> conferenceFlagCells() {
    uint16_t flags = door::wordAt(record(), door::drop::conferenceFlags);
    pc::CountedString<9> cells;
    for (uint8_t bit = 0; bit < conferencesShown; ++bit) {
        cells.append((flags & (1u << bit)) != 0 ? setFlagCell : blank);
    }
    return cells;
}

void showStatusPage(uint8_t page) {
    if (page == removedPage) {
        removeBar();
        return;
    }
    if (page < 1 || page > aboutPage) {
        return;
    }
    setTemplate(page);
    drawBarLines();
    putPageFields(page);
    statusBar.currentPage = page;
}

void refreshMinutesLeft() {
    if (door::doorSettings.timeLimitActive && statusBar.currentPage == countersPage) {
        putNumber(minutesColumn, minutesRow, door::currentMinutesLeft(), minutesWidth);
    }
}

} // namespace sysop
