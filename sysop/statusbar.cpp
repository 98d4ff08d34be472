// The sysop's status bar: its state, and the cell writer that puts text with an attribute straight
// into the two bar rows of text video memory. The pages themselves are not drawn yet.
#include "sysop/statusbar.h"

#include "door/startup.h"
#include "platform/pc/memory.h"

namespace sysop {

StatusBar statusBar;

namespace {

constexpr int barColumns = 80;
constexpr int barCells = 2 * barColumns;
constexpr int bytesPerCell = 2; // character, then attribute

uint16_t barSegment() {
    return door::startupState.monochromeVideo ? pc::monochromeTextSegment : pc::colourTextSegment;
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

// The pages come with the status bar's own work; until then nothing is drawn.
void showStatusPage(uint8_t) {}

} // namespace sysop
