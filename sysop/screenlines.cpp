// The screen-lines switch. The whole screen goes through one heap block for the length of a
// switch; the bar's cells travel in it with the rest of the picture, so the bar is never redrawn.
#include "sysop/screenlines.h"

#include "console/primitives.h"
#include "door/startup.h"
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/crt.h"
#include "platform/dos/dos.h"
#include "sysop/statusbar.h"

#include <algorithm>

namespace sysop {

ScreenLines screenLines;

namespace {

constexpr uint8_t alternateSelect = 0x12;
constexpr uint8_t egaInformation = 0x10;
constexpr uint16_t unchangedCx = 0xFFFF;

constexpr uint8_t normalRows = 25;
constexpr uint8_t barRows = 2;
constexpr uint8_t columns = 80;
constexpr size_t bytesPerRow = columns * 2;
constexpr size_t lowerHalf = 25 * bytesPerRow; // screen row 26 on
constexpr size_t belowBar = barRows * bytesPerRow;
constexpr uint8_t blank = ' ';

uint16_t videoSegment() {
    return door::startupState.monochromeVideo ? pc::monochromeTextSegment : pc::colourTextSegment;
}

uint16_t normalMode() {
    return door::startupState.monochromeVideo ? pc::modeMono : pc::modeColour80;
}

void setWindowBelowBar() {
    uint8_t top = statusBar.barShown ? barRows + 1 : 1;
    console::setWindow(1, top, columns, statusBar.screenBottomRow);
}

void noteScreenRows() {
    statusBar.screenBottomRow =
        static_cast<uint8_t>(console::consolePrimitives.savedWindowBottomRight.row + 1);
}

// The saved picture's rows 26.. moved up to the top of the 25-line window, so that the part of the
// screen the cursor was in stays in sight.
void moveLowerHalfUp(uint8_t* cells) {
    if (statusBar.barShown) {
        std::copy_n(cells + lowerHalf, lowerHalf - belowBar, cells + belowBar);
    } else {
        std::copy_n(cells + lowerHalf, lowerHalf, cells);
    }
}

void blankLowerHalf(uint8_t* cells) {
    for (size_t offset = lowerHalf; offset < screenSave::cellBytes; offset += 2) {
        cells[offset] = blank;
        cells[offset + 1] = console::consolePrimitives.savedAttribute;
    }
}

} // namespace

bool hasEgaOrBetter() {
    pc::Registers registers;
    registers.ax = alternateSelect << 8;
    registers.bx = egaInformation;
    registers.cx = unchangedCx;
    pc::videoInterrupt(registers);
    return registers.cx != unchangedCx;
}

void toggleScreenLines() {
    // Without the heap block each switch starts with, the switch does nothing.
    if (hasEgaOrBetter() && !screenLines.tallMode) {
        setTallLines();
    } else {
        setTwentyFiveLines();
    }
}

bool saveScreen() {
    auto* block = static_cast<uint8_t*>(pc::getMemory(screenSave::size));
    if (block == nullptr) {
        return false;
    }
    screenLines.screenSave = block;
    console::saveAttribute();
    uint8_t row = console::cursorRow();
    // The cursor below the rows of the 25-line window (23 under the bar) goes to the same picture
    // row after the lower half has moved up.
    uint8_t windowRows = statusBar.barShown ? normalRows - barRows : normalRows;
    block[screenSave::rowShift] = row > windowRows ? static_cast<uint8_t>(row - windowRows) : 0;
    pc::copyFromMemory(videoSegment(), 0, block + screenSave::cells, screenSave::cellBytes);
    block[screenSave::columnAtSave] = console::cursorColumn();
    block[screenSave::rowAtSave] = row;
    return true;
}

void restoreScreen() {
    uint8_t* block = screenLines.screenSave;
    pc::copyToMemory(videoSegment(), 0, block + screenSave::cells, screenSave::cellBytes);
    uint8_t column = block[screenSave::columnAtSave];
    uint8_t shift = block[screenSave::rowShift];
    if (screenLines.tallMode || shift == 0) {
        console::goToClamped(column, block[screenSave::rowAtSave]);
    } else {
        console::goToClamped(column, shift);
    }
    console::restoreAttribute();
    pc::freeMemory(block, screenSave::size);
    screenLines.screenSave = nullptr;
}

void setTallLines() {
    if (!saveScreen()) {
        return;
    }
    console::setTextModeKeepAttribute(static_cast<uint16_t>(normalMode() | pc::font8x8));
    noteScreenRows();
    setWindowBelowBar();
    screenLines.tallMode = true;
    restoreScreen();
}

void setTwentyFiveLines() {
    if (!saveScreen()) {
        return;
    }
    console::setTextModeKeepAttribute(normalMode());
    uint8_t* cells = screenLines.screenSave + screenSave::cells;
    if (screenLines.tallMode && screenLines.screenSave[screenSave::rowShift] != 0) {
        moveLowerHalfUp(cells);
    }
    blankLowerHalf(cells);
    noteScreenRows();
    setWindowBelowBar();
    screenLines.tallMode = false;
    restoreScreen();
}

} // namespace sysop
