// The first megabyte of the emulated PC as one flat array. Reads of the BIOS tick count bring it up
// to date from the host's time of day first; writes into text video memory mark the screen as
// changed so that it is presented only then.
#include "platform/pc/memory.h"

#include "platform/pc/bios.h"
#include "platform/pc/internal.h"
#include "platform/pc/machine.h"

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
    bool timeRead = false;      // lastTimeOfDay holds a time read from the host
    uint64_t lastTimeOfDay = 0; // the host's time of day at the last update of the count
    uint32_t lastTicks = 0;     // the count for lastTimeOfDay
};

MemoryState memoryState;

constexpr uint32_t tickCountAddress = detail::linearAddress(biosDataSegment, biosTickCount);
constexpr uint32_t videoStart = detail::linearAddress(monochromeTextSegment, 0);
constexpr uint32_t videoEnd = detail::linearAddress(colourTextSegment, 0) + textMemorySize;
// The vector table and the BIOS data area.
constexpr uint32_t lowMemoryEnd = detail::linearAddress(biosDataSegment, 0x100);

// The 8253 timer's channel 0 runs at 1193180 Hz and the BIOS counts one tick per 65536 of its
// cycles, so the count since midnight is micros * 1193180 / 65536 / 10^6 (the product stays below
// 2^57 for a day's microseconds). The BIOS resets the count when it reaches 1800B0h, in the last
// few hundredths of a second before midnight.
uint32_t ticksSinceMidnight(uint64_t micros) {
    return static_cast<uint32_t>(micros * 1193180 / (65536ull * 1000000) % ticksPerDay);
}

// The first microsecond of the day at which the count is at least ticks.
uint64_t tickStartMicros(uint64_t ticks) {
    return (ticks * 65536ull * 1000000 + 1193179) / 1193180;
}

// The count for the host's time of day now; the same time as at the last update gives the same
// count without the arithmetic (the host answers a busy reader from one clock read).
uint32_t currentTicks() {
    uint64_t timeOfDay = detail::host().microsSinceMidnight();
    if (!memoryState.timeRead || timeOfDay != memoryState.lastTimeOfDay) {
        memoryState.timeRead = true;
        memoryState.lastTimeOfDay = timeOfDay;
        memoryState.lastTicks = ticksSinceMidnight(timeOfDay % microsPerDay);
    }
    return memoryState.lastTicks;
}

void updateTickCount() {
    detail::noteClockRead();
    uint8_t* bytes = memoryState.bytes.get();
    uint32_t previous = bytes[tickCountAddress] | bytes[tickCountAddress + 1] << 8 |
                        bytes[tickCountAddress + 2] << 16 |
                        uint32_t(bytes[tickCountAddress + 3]) << 24;
    uint32_t ticks = currentTicks();
    if (ticks == previous) {
        // The count has not moved since the program last looked: a loop that only watches the
        // clock (a pause) is idling like a keyboard poll that finds nothing. Only a wait lets
        // time pass that is worth asking the host about again.
        uint32_t waits = detail::waitsSoFar();
        detail::noteClockPoll();
        if (detail::waitsSoFar() != waits) {
            ticks = currentTicks();
        }
    }
    if (ticks < previous) {
        bytes[detail::linearAddress(biosDataSegment, biosMidnightFlag)] = 1;
    }
    for (int i = 0; i < 4; ++i) {
        bytes[tickCountAddress + i] = static_cast<uint8_t>(ticks >> (8 * i));
    }
}

// Updates the tick count when [address, address + length) touches it.
void beforeRead(uint32_t address, size_t length) {
    if (address < tickCountAddress + 4 && address + length > tickCountAddress) {
        updateTickCount();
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
uint64_t microsToTicks(uint32_t ticks) {
    uint64_t now = host().microsSinceMidnight() % microsPerDay;
    uint64_t then = tickStartMicros(now * 1193180 / (65536ull * 1000000) + ticks);
    return then > now ? then - now : 1;
}

} // namespace detail

uint8_t peekByte(uint16_t segment, uint16_t offset) {
    service();
    uint32_t address = detail::linearAddress(segment, offset);
    beforeRead(address, 1);
    return byteAt(address);
}

uint16_t peekWord(uint16_t segment, uint16_t offset) {
    service();
    uint32_t address = detail::linearAddress(segment, offset);
    beforeRead(address, 2);
    return static_cast<uint16_t>(byteAt(address) | byteAt(address + 1) << 8);
}

uint32_t peekDword(uint16_t segment, uint16_t offset) {
    service();
    uint32_t address = detail::linearAddress(segment, offset);
    beforeRead(address, 4);
    return byteAt(address) | byteAt(address + 1) << 8 | byteAt(address + 2) << 16 |
           uint32_t(byteAt(address + 3)) << 24;
}

void pokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    service();
    storeByte(detail::linearAddress(segment, offset), value);
}

void pokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    service();
    uint32_t address = detail::linearAddress(segment, offset);
    storeByte(address, static_cast<uint8_t>(value));
    storeByte(address + 1, static_cast<uint8_t>(value >> 8));
}

void pokeDword(uint16_t segment, uint16_t offset, uint32_t value) {
    service();
    uint32_t address = detail::linearAddress(segment, offset);
    for (int i = 0; i < 4; ++i) {
        storeByte(address + i, static_cast<uint8_t>(value >> (8 * i)));
    }
}

void copyFromMemory(uint16_t segment, uint16_t offset, void* destination, size_t length) {
    service();
    uint32_t address = detail::linearAddress(segment, offset);
    beforeRead(address, length);
    auto* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < length; ++i) {
        out[i] = byteAt(static_cast<uint32_t>(address + i));
    }
}

void copyToMemory(uint16_t segment, uint16_t offset, const void* source, size_t length) {
    service();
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
