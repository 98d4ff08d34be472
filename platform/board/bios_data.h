// The BIOS data area's fields (segment 0040h) that the board, the devices and the program use, and
// the rate of the timer tick the BIOS counts there.
#pragma once

#include <cstdint>

namespace pc {

// Offsets in the BIOS data area (segment 0040h).
constexpr uint16_t biosShiftFlags = 0x17;         // byte: keyboard shift state
constexpr uint16_t biosVideoMode = 0x49;          // byte: current video mode
constexpr uint16_t biosScreenColumns = 0x4A;      // word
constexpr uint16_t biosCursorPositions = 0x50;    // eight words: column (low), row (high) per page
constexpr uint16_t biosTickCount = 0x6C;          // dword: timer ticks since midnight
constexpr uint16_t biosMidnightFlag = 0x70;       // byte: set when the tick count wrapped
constexpr uint16_t biosScreenRowsMinusOne = 0x84; // byte (EGA and later)

// Bits of the shift-state byte.
constexpr uint8_t shiftRight = 0x01;
constexpr uint8_t shiftLeft = 0x02;
constexpr uint8_t shiftControl = 0x04;
constexpr uint8_t shiftAlt = 0x08;

// The timer runs at 1193180 / 65536 Hz: about 18.2 ticks a second, 1573040 ticks a day.
constexpr uint32_t ticksPerDay = 0x1800B0;

} // namespace pc
