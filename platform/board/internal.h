// What the board shares with the devices, the machine and the DOS layer on top of it, and nothing
// else uses: raw memory access that is not a call into the machine, the reset of each module at
// start, the per-call service's gates, and the hooks through which the board calls up into the
// machine loop (platform/pc), which installs them when it boots.
#pragma once

#include "platform/board/host.h"

#include <cstdint>

namespace pc::detail {

// Where the BIOS keeps its code: the IRET every unused vector points at, the serial service of
// INT 14h, and the FOSSIL header the machine shows when a line is attached.
constexpr uint16_t biosSegment = 0xF000;
constexpr uint16_t biosIretOffset = 0xFF53;
constexpr uint16_t biosSerialServiceOffset = 0xE739;
constexpr uint16_t fossilSegment = 0xD000;

// ---- Memory (memory.cpp) ----
constexpr uint32_t memorySize = 0x100000;
constexpr uint32_t linearAddress(uint16_t segment, uint16_t offset) {
    return ((uint32_t(segment) << 4) + offset) & (memorySize - 1);
}
// The bytes of the first megabyte; no call into the machine, no tick-count update.
uint8_t* memoryBytes();
uint8_t rawByte(uint16_t segment, uint16_t offset);
uint16_t rawWord(uint16_t segment, uint16_t offset);
void setRawByte(uint16_t segment, uint16_t offset, uint8_t value);
void setRawWord(uint16_t segment, uint16_t offset, uint16_t value);
// Video memory was written since the screen was last presented.
bool videoChanged();
void clearVideoChanged();
void markVideoChanged(); // after writing video memory through memoryBytes()
void resetMemory();

// ---- Timer (timer.cpp) ----
// Brings the BIOS tick count in memory up to date from the host's time of day; a read that finds
// it unmoved is an idle poll of the clock.
void updateTickCount();
// Time until the BIOS tick count has moved on by ticks (at least 1).
uint64_t microsToTicks(uint32_t ticks);
void resetTimer();

// ---- PIC (pic.cpp) ----
void resetPic();
// A device (a bit number below 8: the UARTs are 0..3) drives its interrupt request line to level.
// Devices that share a line make a wired OR, and the line's rising edge latches the PIC's request;
// a line beyond IRQ 7 belongs to a second controller the machine does not have.
void driveIrqLine(uint8_t irq, uint8_t device, bool level);
// The PIC's end of interrupt for irq, as a BIOS default handler issues it.
void endOfInterrupt(uint8_t irq);
// Dispatches the highest-priority request the PIC would let through.
void dispatchInterrupts();
// A request the mask lets through is latched (whether it can be dispatched now or not).
bool interruptRequested();
uint8_t inPic(uint16_t port);
void outPic(uint16_t port, uint8_t value);

// ---- Vectors and handlers (interrupts.cpp) ----
void resetInterrupts();
bool insideHandler();
// Calls the C++ handler behind address as the CPU runs an interrupt (flag cleared, restored
// after); false when address is not one of ours.
bool callHandlerAt(uint16_t segment, uint16_t offset);

// ---- The service (service.cpp) ----
// What the machine loop does for the board; each is reached only on an unlikely path (a service
// that is due, the end of a run of idle polls, a break check that asks the host, a wait).
struct MachineHooks {
    void (*serviceDue)() = nullptr;
    void (*idleWait)() = nullptr;
    void (*askForBreak)() = nullptr;
    // Flushes the lines, presents the screen when it changed and blocks in the host's wait.
    void (*waitForHost)(uint64_t timeoutMicros) = nullptr;
};
// What the board is wired to: the host and the machine loop's hooks, set at the machine's boot.
struct Wiring {
    Host* host = nullptr;
    MachineHooks hooks;
};
extern Wiring wiring;
// The service of a freshly booted machine wired to host, whose loop serves the board by hooks.
void resetService(Host& host, const MachineHooks& hooks);
inline Host& host() {
    return *wiring.host;
}

// What decides whether a call into the machine has work to do: most calls have none, and they
// cost a decrement and a test.
struct ServiceGate {
    uint32_t callsToService = 1; // calls until serviceDue; 1 while something needs attention
    uint32_t budget = 1;         // what callsToService was counting down from
    uint32_t callsToPoll = 0;    // calls left until the next regular poll of the lines
};
extern ServiceGate serviceGate;
inline void serviceDue() {
    wiring.hooks.serviceDue();
}
// service() (machine.h) where the machine's own operations make it, inline.
inline void callIntoMachine() {
    if (--serviceGate.callsToService == 0) [[unlikely]] {
        serviceDue();
    }
}
// Something to look at again within the given number of calls into the machine.
inline void requestServiceWithin(uint32_t calls) {
    if (serviceGate.callsToService > calls) {
        serviceGate.budget -= serviceGate.callsToService - calls; // the calls that did pass count
        serviceGate.callsToService = calls;
    }
}
// Something needs attention (a byte in RBR, an interrupt request): the next call into the machine
// services it.
inline void requestService() {
    requestServiceWithin(1);
}

// Idle detection: polls in a row that found nothing end in a wait in the host.
// Polls count from 0 after a wait; activity marks them negative, so the next wait knows it came.
constexpr int pollsAfterActivity = -1;
struct IdleState {
    int polls = 0;             // polls in a row that found nothing
    uint32_t waits = 0;        // waits in the host so far
    bool clockWatched = false; // the tick count was read since the last wait
    bool inputPolled = false;  // the keyboard or a line was polled since the last wait
    // A received byte was read since the program last polled for input and found none: it may
    // be reading what it received (its receive ring), which touches memory only, so its clock
    // polls are not idling.
    bool inputUnread = false;
    uint32_t quietWaits = 0; // idle waits in a row with nothing happening between them
};
extern IdleState idleState;
constexpr int idlePollsBeforeWait = 8; // polls in a row that found nothing before a wait
// Something happened (a key, a byte, output): the next poll is not idle.
inline void noteActivity() {
    idleState.polls = pollsAfterActivity;
}
// A poll that found nothing: after a run of them the machine waits.
inline void idlePoll() {
    if (idleState.polls < 0) {
        idleState.polls = 0;
        idleState.quietWaits = 0;
    }
    if (idleState.polls < idlePollsBeforeWait) {
        ++idleState.polls;
    } else {
        wiring.hooks.idleWait();
    }
}
// An idle poll of the clock: like an idle poll of input (noteIdlePoll), without polling the lines
// each time.
inline void noteClockPoll() {
    if (!idleState.inputUnread) {
        idlePoll();
    }
}
// The program read a received byte: it may read more from where it keeps them.
inline void noteInputRead() {
    idleState.inputUnread = true;
    noteActivity();
}
// The program read the tick count: an idle wait ends no later than the count moves on.
inline void noteClockRead() {
    idleState.clockWatched = true;
}

// Ctrl-Break or a signal: halts with 255 (never inside an interrupt handler, at most once). The
// host is asked at a bounded rate, and at the first check after a wait; most checks cost a
// decrement and two tests.
struct BreakGate {
    uint32_t checksToAsk = 1;  // checks until the host is asked
    uint32_t waitsAtCheck = 0; // waitsSoFar() when it was last asked
};
extern BreakGate breakGate;
inline void checkBreak() {
    if (--breakGate.checksToAsk != 0 && breakGate.waitsAtCheck == idleState.waits) {
        return;
    }
    wiring.hooks.askForBreak();
}
inline void waitForHost(uint64_t timeoutMicros) {
    wiring.hooks.waitForHost(timeoutMicros);
}
// How often the machine has waited in the host: a count that moved means time may have passed.
inline uint32_t waitsSoFar() {
    return idleState.waits;
}

} // namespace pc::detail
