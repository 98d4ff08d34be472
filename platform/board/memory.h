// The PC's first megabyte: interrupt vector table at 0000:0000, BIOS data area at 0040:0000,
// text video memory at B000:0000 (monochrome) and B800:0000 (colour), 32 KiB each. Addresses are
// segment:offset pairs and wrap at 1 MiB as on an 8086. The tick count at 0040:006C is brought up
// to date from the host's clock whenever it is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

constexpr uint16_t vectorTableSegment = 0x0000;
constexpr uint16_t biosDataSegment = 0x0040;
constexpr uint16_t monochromeTextSegment = 0xB000;
constexpr uint16_t colourTextSegment = 0xB800;
constexpr size_t textMemorySize = 0x8000;

uint8_t peekByte(uint16_t segment, uint16_t offset);
uint16_t peekWord(uint16_t segment, uint16_t offset); // little-endian
uint32_t peekDword(uint16_t segment, uint16_t offset);
void pokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void pokeWord(uint16_t segment, uint16_t offset, uint16_t value);
void pokeDword(uint16_t segment, uint16_t offset, uint32_t value);

// Block moves, the way Move() on absolute memory works.
void copyFromMemory(uint16_t segment, uint16_t offset, void* destination, size_t length);
void copyToMemory(uint16_t segment, uint16_t offset, const void* source, size_t length);

} // namespace pc
