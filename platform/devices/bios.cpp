// The video BIOS services the program calls through INT 10h: cursor position, video mode and the
// EGA information call that tells an EGA or VGA from older adapters.
#include "platform/devices/bios.h"

#include "platform/board/memory.h"
#include "platform/devices/crt.h"
#include "platform/devices/internal.h"

namespace pc {

namespace {

constexpr uint8_t setCursorPosition = 0x02;
constexpr uint8_t readCursorPosition = 0x03;
constexpr uint8_t getVideoMode = 0x0F;
constexpr uint8_t alternateSelect = 0x12;
constexpr uint8_t egaInformation = 0x10; // BL of function 12h
constexpr uint16_t biosCursorShape = 0x60;
constexpr uint8_t videoPages = 8;
constexpr uint8_t egaMemory256k = 3;
// Feature switch settings an EGA with an enhanced colour display reports.
constexpr uint16_t egaSwitchSettings = 0x0009;

uint8_t high(uint16_t word) {
    return static_cast<uint8_t>(word >> 8);
}
uint8_t low(uint16_t word) {
    return static_cast<uint8_t>(word);
}
uint16_t pair(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>(high << 8 | low);
}

} // namespace

void videoInterrupt(Registers& registers) {
    detail::callIntoMachine();
    uint8_t function = high(registers.ax);
    uint8_t page = high(registers.bx);
    uint16_t cursorAt = static_cast<uint16_t>(biosCursorPositions + (page % videoPages) * 2);
    switch (function) {
    case setCursorPosition:
        if (page < videoPages) {
            detail::setRawByte(biosDataSegment, cursorAt, low(registers.dx));
            detail::setRawByte(biosDataSegment, static_cast<uint16_t>(cursorAt + 1),
                               high(registers.dx));
        }
        break;
    case readCursorPosition:
        registers.dx = detail::rawWord(biosDataSegment, cursorAt);
        registers.cx = detail::rawWord(biosDataSegment, biosCursorShape);
        break;
    case getVideoMode:
        registers.ax = pair(crtScreenColumns(), detail::rawByte(biosDataSegment, biosVideoMode));
        registers.bx = pair(0, low(registers.bx)); // active page 0
        break;
    case alternateSelect: {
        VideoAdapter adapter = detail::videoAdapter();
        if (low(registers.bx) == egaInformation &&
            (adapter == VideoAdapter::ega || adapter == VideoAdapter::vga)) {
            bool mono = detail::rawByte(biosDataSegment, biosVideoMode) == modeMono;
            registers.bx = pair(mono ? 1 : 0, egaMemory256k);
            registers.cx = egaSwitchSettings;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace pc
