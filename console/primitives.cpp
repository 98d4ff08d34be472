// The console primitives on the emulated PC's CRT console, BIOS data area and video BIOS. The
// module keeps the one saved attribute and a copy of the window corners as the console last had
// them, for the status bar and the screen-lines toggle.
#include "console/primitives.h"

#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/crt.h"

namespace console {

ConsolePrimitives consolePrimitives;

namespace {

// The speaker's divisor cannot produce a tone this low; such a request is no tone at all.
constexpr uint16_t lowestToneHertz = 18;

constexpr uint8_t setCursorFunction = 0x02; // INT 10h AH
constexpr uint8_t displayPage = 0;

constexpr uint8_t colourBlinkRequest = 0xF0; // any of bits 4..7 in a text colour
constexpr uint8_t colourLowNibble = 0x0F;
constexpr uint8_t blinkBit = 0x80;
constexpr uint8_t keepBackground = 0x70;
constexpr uint8_t keepAllButBackground = 0x8F;
constexpr uint8_t colourMask = 0x07;
constexpr int backgroundShift = 4;

} // namespace

bool shiftPressed() {
    uint8_t flags = pc::peekByte(pc::biosDataSegment, pc::biosShiftFlags);
    return (flags & (pc::shiftRight | pc::shiftLeft)) != 0;
}

uint8_t readLocalKey() {
    return pc::crtReadKey();
}

bool localKeyPressed() {
    return pc::crtKeyPressed();
}

void pauseMs(uint16_t milliseconds) {
    pc::crtDelay(milliseconds);
}

void startTone(uint16_t hertz) {
    if (hertz <= lowestToneHertz) {
        return;
    }
    pc::crtSound(hertz);
}

void stopTone() {
    pc::crtNoSound();
}

void setWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    pc::crtSetWindow(left, top, right, bottom);
    noteWindowCorners();
}

void noteWindowCorners() {
    pc::WindowCorners window = pc::crtWindow();
    consolePrimitives.savedWindowTopLeft = {window.left, window.top};
    consolePrimitives.savedWindowBottomRight = {window.right, window.bottom};
}

void goToClamped(int16_t column, int16_t row) {
    if (column < 1) {
        column = 1;
    }
    if (row < 1) {
        row = 1;
    }
    // Only the low 8 bits reach the console; it leaves the cursor alone for a 0 or a position
    // beyond the window.
    pc::crtGoTo(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
}

void setHardwareCursor(uint8_t column, uint8_t row) {
    pc::Registers registers;
    registers.ax = setCursorFunction << 8;
    registers.bx = displayPage << 8;
    registers.dx = static_cast<uint16_t>((uint8_t(row - 1) << 8) | uint8_t(column - 1));
    pc::videoInterrupt(registers);
}

uint8_t cursorColumn() {
    return pc::crtColumn();
}

uint8_t cursorRow() {
    return pc::crtRow();
}

void clearWindow() {
    pc::crtClearWindow();
}

void clearToLineEnd() {
    pc::crtClearToLineEnd();
}

void setTextColour(uint8_t colour) {
    // A colour above 15 asks for blink, the way the classic console's colour constants do.
    if ((colour & colourBlinkRequest) != 0) {
        colour = (colour & colourLowNibble) | blinkBit;
    }
    setAttribute(static_cast<uint8_t>((currentAttribute() & keepBackground) | colour));
}

void setTextBackground(uint8_t colour) {
    setAttribute(static_cast<uint8_t>((currentAttribute() & keepAllButBackground) |
                                      ((colour & colourMask) << backgroundShift)));
}

void saveAttribute() {
    consolePrimitives.savedAttribute = currentAttribute();
}

void restoreAttribute() {
    setAttribute(consolePrimitives.savedAttribute);
}

uint8_t currentAttribute() {
    return pc::crtAttribute();
}

void setAttribute(uint8_t attribute) {
    pc::crtSetAttribute(attribute);
}

uint16_t currentTextMode() {
    return pc::crtMode();
}

void setTextModeKeepAttribute(uint16_t mode) {
    saveAttribute();
    pc::crtSetMode(mode);
    noteWindowCorners();
    restoreAttribute();
}

void writeConsoleText(const uint8_t* text, size_t length) {
    pc::crtWrite(text, length);
}

} // namespace console
