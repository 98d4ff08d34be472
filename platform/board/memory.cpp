// The first megabyte of the emulated PC as one flat array. Reads of the BIOS tick count have the
// timer (timer.cpp) bring it up to date first; writes into text video memory mark the screen as
// changed so that it is presented only then.
#include "platform/board/memory.h"

#include "platform/board/bios_data.h"
#include "platform/board/internal.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pc {

namespace {

struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// A zeroed allocation: the system hands out untouched zero pages, so a megabyte that the program
// mostly never touches costs neither the time to clear it nor resident memory.
std::unique_ptr<uint8_t[], FreeBytes> zeroedMemory() {
    return std::unique_ptr<uint8_t[], FreeBytes>(
        static_cast<uint8_t*>(std::calloc(detail::memorySize, 1)));
}

constexpr uint32_t storePageSize = 4096;

struct MemoryState {
    std::unique_ptr<uint8_t[], FreeBytes> bytes; // allocated at the first machine start
    // The pages that stores through storeByte have touched, for a restart to clear; what is
    // written directly is cleared always (the vector table, the BIOS data area) or by the CRT's
    // restart (text video memory).
    std::array<bool, detail::memorySize / storePageSize> storedPages{};
    bool videoChanged = false;
};

MemoryState memoryState;

constexpr uint32_t tickCountAddress = detail::linearAddress(biosDataSegment, biosTickCount);
constexpr uint32_t videoStart = detail::linearAddress(monochromeTextSegment, 0);
constexpr uint32_t videoEnd = detail::linearAddress(colourTextSegment, 0) + textMemorySize;
// The vector table and the BIOS data area.
constexpr uint32_t lowMemoryEnd = detail::linearAddress(biosDataSegment, 0x100);

// Updates the tick count when [address, address + length) touches it.
void beforeRead(uint32_t address, size_t length) {
    if (address < tickCountAddress + 4 && address + length > tickCountAddress) {
        detail::updateTickCount();
    }
}

void noteWrite(uint32_t address, size_t length) {
    if (address < videoEnd && address + length > videoStart) {
        memoryState.videoChanged = true;
    }
}

uint8_t byteAt(uint32_t address) {
    return memoryState.bytes[address & (detail::memorySize - 1)];
}

void storeByte(uint32_t address, uint8_t value) {
    address &= detail::memorySize - 1;
    memoryState.bytes[address] = value;
    noteWrite(address, 1);
    memoryState.storedPages[address / storePageSize] = true;
}

} // namespace

namespace detail {

uint8_t* memoryBytes() {
    return memoryState.bytes.get();
}
uint8_t rawByte(uint16_t segment, uint16_t offset) {
    return memoryState.bytes[linearAddress(segment, offset)];
}
uint16_t rawWord(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(rawByte(segment, offset) |
                                 rawByte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}
void setRawByte(uint16_t segment, uint16_t offset, uint8_t value) {
    storeByte(linearAddress(segment, offset), value);
}
void setRawWord(uint16_t segment, uint16_t offset, uint16_t value) {
    setRawByte(segment, offset, static_cast<uint8_t>(value));
    setRawByte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}
bool videoChanged() {
    return memoryState.videoChanged;
}
void clearVideoChanged() {
    memoryState.videoChanged = false;
}
void markVideoChanged() {
    memoryState.videoChanged = true;
}
// The first start takes fresh zero pages; a restart (every test case, every fuzz input) clears
// only what was written since, which is much cheaper than giving the megabyte back and taking
// new pages.
void resetMemory() {
    std::unique_ptr<uint8_t[], FreeBytes> bytes = std::move(memoryState.bytes);
    if (bytes) {
        for (size_t page = 0; page < memoryState.storedPages.size(); ++page) {
            if (memoryState.storedPages[page]) {
                std::memset(bytes.get() + page * storePageSize, 0, storePageSize);
            }
        }
        std::memset(bytes.get(), 0, lowMemoryEnd);
    } else {
        bytes = zeroedMemory();
    }
    memoryState = {};
    memoryState.bytes = std::move(bytes);
}

} // namespace detail

uint8_t peekByte(uint16_t segment, uint16_t offset) {
    detail::callIntoMachine();
    uint32_t address = detail::linearAddress(segment, offset);
    beforeRead(address, 1);
    return byteAt(address);
}

uint16_t peekWord(uint16_t segment, uint16_t offset) {
    detail::callIntoMachine();
    uint32_t address = detail::linearAddress(segment, offset);
    beforeRead(address, 2);
    return static_cast<uint16_t>(byteAt(address) | byteAt(address + 1) << 8);
}

uint32_t peekDword(uint16_t segment, uint16_t offset) {
    detail::callIntoMachine();
    uint32_t address = detail::linearAddress(segment, offset);
    beforeRead(address, 4);
    return byteAt(address) | byteAt(address + 1) << 8 | byteAt(address + 2) << 16 |
           uint32_t(byteAt(address + 3)) << 24;
}

void pokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    detail::callIntoMachine();
    storeByte(detail::linearAddress(segment, offset), value);
}

void pokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    detail::callIntoMachine();
    uint32_t address = detail::linearAddress(segment, offset);
    storeByte(address, static_cast<uint8_t>(value));
    storeByte(address + 1, static_cast<uint8_t>(value >> 8));
}

void pokeDword(uint16_t segment, uint16_t offset, uint32_t value) {
    detail::callIntoMachine();
    uint32_t address = detail::linearAddress(segment, offset);
    for (int i = 0; i < 4; ++i) {
        storeByte(address + i, static_cast<uint8_t>(value >> (8 * i)));
    }
}

void copyFromMemory(uint16_t segment, uint16_t offset, void* destination, size_t length) {
    detail::callIntoMachine();
    uint32_t address = detail::linearAddress(segment, offset);
    beforeRead(address, length);
    auto* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < length; ++i) {
        out[i] = byteAt(static_cast<uint32_t>(address + i));
    }
}

void copyToMemory(uint16_t segment, uint16_t offset, const void* source, size_t length) {
    detail::callIntoMachine();
    uint32_t address = detail::linearAddress(segment, offset);
    const auto* in = static_cast<const uint8_t*>(source);
    // A copy that changes no byte leaves the screen as it was presented.
    bool changed = false;
    for (size_t i = 0; i < length; ++i) {
        uint8_t& byte = memoryState.bytes[(address + i) & (detail::memorySize - 1)];
        changed = changed || byte != in[i];
        byte = in[i];
    }
    if (changed) {
        noteWrite(address, length);
    }
}

} // namespace pc
