// The 8253 timer as the BIOS sees it: channel 0's tick count at 0040:006C, derived from the host's
// time of day whenever the program reads it, with the midnight flag when the count wraps. Keeps
// the last time read and the count for it.
#include "platform/board/bios_data.h"
#include "platform/board/internal.h"
#include "platform/board/memory.h"

namespace pc {

namespace {

struct TimerState {
    bool timeRead = false;      // lastTimeOfDay holds a time read from the host
    uint64_t lastTimeOfDay = 0; // the host's time of day at the last update of the count
    uint32_t lastTicks = 0;     // the count for lastTimeOfDay
};

TimerState timerState;

constexpr uint32_t tickCountAddress = detail::linearAddress(biosDataSegment, biosTickCount);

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
    if (!timerState.timeRead || timeOfDay != timerState.lastTimeOfDay) {
        timerState.timeRead = true;
        timerState.lastTimeOfDay = timeOfDay;
        timerState.lastTicks = ticksSinceMidnight(timeOfDay % microsPerDay);
    }
    return timerState.lastTicks;
}

} // namespace

namespace detail {

void updateTickCount() {
    noteClockRead();
    uint8_t* bytes = memoryBytes();
    uint32_t previous = bytes[tickCountAddress] | bytes[tickCountAddress + 1] << 8 |
                        bytes[tickCountAddress + 2] << 16 |
                        uint32_t(bytes[tickCountAddress + 3]) << 24;
    uint32_t ticks = currentTicks();
    if (ticks == previous) {
        // The count has not moved since the program last looked: a loop that only watches the
        // clock (a pause) is idling like a keyboard poll that finds nothing. Only a wait lets
        // time pass that is worth asking the host about again.
        uint32_t waits = waitsSoFar();
        noteClockPoll();
        if (waitsSoFar() != waits) {
            ticks = currentTicks();
        }
    }
    if (ticks < previous) {
        bytes[linearAddress(biosDataSegment, biosMidnightFlag)] = 1;
    }
    for (int i = 0; i < 4; ++i) {
        bytes[tickCountAddress + i] = static_cast<uint8_t>(ticks >> (8 * i));
    }
}

uint64_t microsToTicks(uint32_t ticks) {
    uint64_t now = host().microsSinceMidnight() % microsPerDay;
    uint64_t then = tickStartMicros(now * 1193180 / (65536ull * 1000000) + ticks);
    return then > now ? then - now : 1;
}

void resetTimer() {
    timerState = {};
}

} // namespace detail

} // namespace pc
