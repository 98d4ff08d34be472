// The CRT console: a text window on the screen, the cursor, the current attribute, the text
// mode, a character writer that puts cells into video memory, the BIOS keyboard (keyboard.h), the
// delay and the speaker. Positions given to and answered by these operations are 1-based and
// relative to the window, as on the classic DOS console; the window corners are kept 0-based.
#pragma once

#include "platform/devices/keyboard.h"

#include <cstddef>
#include <cstdint>

namespace pc {

// The video adapter the machine has (its configuration): which text modes and fonts it offers.
enum class VideoAdapter { vga, ega, cga, mda };

// Text modes: the BIOS video mode in the low byte; font8x8 added asks for the 8x8 font, which
// gives 43 rows on an EGA and 50 on a VGA (CGA and MDA ignore it and keep 25).
constexpr uint16_t modeBw80 = 2;
constexpr uint16_t modeColour80 = 3;
constexpr uint16_t modeMono = 7;
constexpr uint16_t font8x8 = 0x100;

struct WindowCorners {
    uint8_t left = 0; // 0-based screen column and row
    uint8_t top = 0;
    uint8_t right = 79;
    uint8_t bottom = 24;
};

// Makes the rectangle (1-based screen positions) the window and homes the cursor; does nothing
// when the rectangle is empty, starts at 0 or lies partly off the screen.
void crtSetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
WindowCorners crtWindow();
// Moves the cursor inside the window; a position outside it leaves the cursor where it is.
void crtGoTo(uint8_t column, uint8_t row);
uint8_t crtColumn();
uint8_t crtRow();
void crtClearWindow();    // spaces in the current attribute, cursor to the top left
void crtClearToLineEnd(); // from the cursor to the window's right edge; the cursor stays

uint8_t crtAttribute();
void crtSetAttribute(uint8_t attribute);
// The attribute the console found at start (the one a mode change brings back).
uint8_t crtStartAttribute();

// Sets the text mode: the whole screen becomes the window, the cursor goes home, the screen is
// cleared and the attribute goes back to crtStartAttribute(). The BIOS mode byte at 0040:0049
// holds the low byte.
void crtSetMode(uint16_t mode);
// The current text mode number: the video mode plus font8x8 when the screen has more than 25 rows.
uint16_t crtMode();
uint8_t crtScreenRows();
uint8_t crtScreenColumns();
// The segment of the active text video memory (B000h in mode 7, else B800h).
uint16_t crtTextSegment();

// The character writer: BEL sounds the bell, BS moves left unless at the window's left edge, LF
// moves down, CR moves to the window's left column, every other byte is shown as its code page
// 437 glyph and advances the cursor with wrap; moving below the window scrolls it up one row.
void crtWrite(const uint8_t* text, size_t length);

void crtDelay(uint16_t milliseconds);
void crtSound(uint16_t hertz);
void crtNoSound();

} // namespace pc
