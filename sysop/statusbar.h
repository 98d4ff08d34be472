// The sysop's two-line status bar at the top of the local screen, written straight into text
// video memory (never through the console output), with its pages of caller information and
// key help. While the bar is shown the local text window starts at row 3.
#pragma once

#include "platform/dos/counted_string.h"

#include <array>
#include <cstdint>

namespace sysop {

constexpr uint8_t barForeground = 7; // light grey
constexpr uint8_t barHighlight = 15; // white
constexpr uint8_t barBackground = 1; // blue

constexpr uint8_t callerPage = 1;
constexpr uint8_t countersPage = 2;
constexpr uint8_t aboutPage = 9;
constexpr uint8_t removedPage = 10;

// Fields that the hot keys and key input redraw on their own (column, row, width).
constexpr uint8_t markerColumn = 78; // VIP (page 1, row 1), kill flag (page 2, row 2)
constexpr uint8_t conferenceColumn = 7;
constexpr uint8_t conferenceRow = 2;
constexpr uint8_t accessColumn = 24;
constexpr uint8_t accessRow = 1;
constexpr uint8_t accessWidth = 3;
constexpr uint8_t minutesColumn = 24;
constexpr uint8_t minutesRow = 2;
constexpr uint8_t minutesWidth = 3;

struct StatusBar {
    uint8_t currentPage = 0; // 1..9, 10 after the bar was removed, 0 before the first page
    bool barShown = false;
    std::array<pc::CountedString<80>, 2> barLines; // [0] is row 1, [1] row 2
    uint8_t screenBottomRow = 25;
};

extern StatusBar statusBar;

void putBarText(uint8_t foreground, uint8_t background, uint8_t column, uint8_t row,
                pc::CountedString<255> text);
void drawBarLines();
void removeBar();
pc::CountedString<9> conferenceFlagCells();
void showStatusPage(uint8_t page);
// The caller's minutes left in the field of page 2, when a time limit runs and page 2 is shown.
void refreshMinutesLeft();

} // namespace sysop
