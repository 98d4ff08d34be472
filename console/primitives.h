// The console primitives the door uses for the local screen, keyboard and speaker: a remembered
// attribute and window corners, a cursor move that never goes below column or row 1, a text-mode
// change that keeps the attribute, the shift-key state and a direct hardware cursor placement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace console {

// A window corner as the console keeps it: column and row counted from 0.
struct WindowCorner {
    uint8_t column = 0;
    uint8_t row = 0;
};

struct ConsolePrimitives {
    uint8_t savedAttribute = 0;
    WindowCorner savedWindowTopLeft{0, 0};
    WindowCorner savedWindowBottomRight{79, 24};
};

extern ConsolePrimitives consolePrimitives;

bool shiftPressed();
uint8_t readLocalKey();
bool localKeyPressed();
void pauseMs(uint16_t milliseconds);
void startTone(uint16_t hertz);
void stopTone();
void setWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
// Copies the console's window corners into the saved corners.
void noteWindowCorners();
void goToClamped(int16_t column, int16_t row);
void setHardwareCursor(uint8_t column, uint8_t row);
uint8_t cursorColumn();
uint8_t cursorRow();
void clearWindow();
void clearToLineEnd();
void setTextColour(uint8_t colour);
void setTextBackground(uint8_t colour);
void saveAttribute();
void restoreAttribute();
uint8_t currentAttribute();
void setAttribute(uint8_t attribute);
// The console's text mode number (video mode, plus 100h with more than 25 rows).
uint16_t currentTextMode();
void setTextModeKeepAttribute(uint16_t mode);
void writeConsoleText(const uint8_t* text, size_t length);

} // namespace console
