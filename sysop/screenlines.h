// The local screen between 25 lines and the 8x8-font mode (43 lines on an EGA, 50 on a VGA),
// keeping the picture, the cursor's place and the status bar across the switch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysop {

// The block one switch takes from the heap: the first 8000 bytes of text video memory (50 rows of
// 80 cells), then the cursor's window-relative column and row, then the row the cursor goes to
// when the lower half of a tall screen moves up (0: nothing moves).
namespace screenSave {
constexpr size_t cells = 0;
constexpr size_t cellBytes = 8000;
constexpr size_t columnAtSave = 8000;
constexpr size_t rowAtSave = 8001;
constexpr size_t rowShift = 8002;
constexpr size_t size = 8003;
} // namespace screenSave

struct ScreenLines {
    bool tallMode = false;
    uint8_t* screenSave = nullptr; // the block, only during a switch
};

extern ScreenLines screenLines;

void toggleScreenLines();
bool hasEgaOrBetter();
void setTallLines();
void setTwentyFiveLines();
// False when the heap has no block for it: nothing is saved and the switch does not happen.
bool saveScreen();
void restoreScreen();

} // namespace sysop
