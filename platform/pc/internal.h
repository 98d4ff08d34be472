// What the modules of the emulated PC share among themselves and with the DOS layer on top of them
// (platform/dos), and nothing else uses: raw memory access that is not a call into the machine,
// the reset of each module at start, and the hooks through which the machine loop drives the
// devices.
#pragma once

#include "platform/pc/crt.h"
#include "platform/pc/host.h"
#include "platform/pc/uart.h"

#include <array>
#include <cstddef>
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

// ---- Ports, UARTs and PIC (ports.cpp, uart.cpp, pic.cpp) ----
// Which UART register answers each port: the UART's index (COM1..COM4 as 0..3) times eight plus
// the register's offset from its base, noUartRegister for none. One load decodes an access.
constexpr size_t uartRegisterCount = comBasePorts.size() * uartPortCount;
constexpr uint8_t noUartRegister = uartRegisterCount;
constexpr std::array<uint8_t, 0x10000> uartRegisterAtPort = [] {
    std::array<uint8_t, 0x10000> ports{};
    ports.fill(noUartRegister);
    for (size_t i = 0; i < comBasePorts.size(); ++i) {
        for (uint16_t offset = 0; offset < uartPortCount; ++offset) {
            ports[comBasePorts[i] + offset] = static_cast<uint8_t>(i * uartPortCount + offset);
        }
    }
    return ports;
}();
// The ordinary path of a port access (as uartRegisterAtPort decodes it, noUartRegister included):
// what a read answers when it is a load (LSR, MSR), or notPlainRead when the access needs the
// whole model; and a THR write that only joins its batch (false when it needs more, and nothing
// was done).
constexpr int notPlainRead = -1;
int plainUartRead(int uartRegister);
bool appendToUartBatch(int uartRegister, uint8_t value);
// A UART register's whole read or write.
uint8_t inUart(int uartRegister);
void outUart(int uartRegister, uint8_t value);
// The UARTs as a machine start leaves them, COM1..COM4 on the given IRQ lines.
void resetUarts(const std::array<uint8_t, 4>& comIrq);
void resetPic();
// Hands the UARTs' collected bytes to their lines, takes waiting bytes into the UARTs' staging
// buffers and samples the modem inputs.
void pollUartLines();
// Hands the collected bytes over and flushes the lines, then samples them; before the screen is
// shown, so the caller sees output no later. True when a UART whose line took no more found room.
bool flushLines();
// Hands the collected bytes over, nothing more.
void handUartBatches();
// Per service: a UART with an empty receive buffer takes the next staged byte once the line's
// rate lets it.
void serviceUarts();
// The program polled for input and found none, so it has taken all it was given: a UART with an
// empty receive buffer takes its next staged byte now, whatever the line's rate.
void offerStagedBytes();
// How long until a staged byte is due at a UART with an empty receive buffer (0: none waits).
uint64_t microsToNextReceivedByte();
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

// ---- Console (crt.cpp, keyboard.cpp) ----
// The console of a freshly booted PC with this adapter, in its start mode.
void resetCrt(VideoAdapter adapter);
VideoAdapter videoAdapter();
// Moves the keys the host holds into the BIOS keyboard buffer, as the keyboard interrupt does;
// true when it moved any.
bool takeHostKeys();
void resetKeyboard();
// The hardware cursor of page 0, 0-based screen position.
uint8_t cursorColumn();
uint8_t cursorRow();

// ---- The machine loop (machine.cpp) ----
Host& host();

// What decides whether a call into the machine has work to do: most calls have none, and they
// cost a decrement and a test.
struct ServiceGate {
    uint32_t callsToService = 1; // calls until serviceDue; 1 while something needs attention
    uint32_t budget = 1;         // what callsToService was counting down from
    uint32_t callsToPoll = 0;    // calls left until the next regular poll of the lines
};
extern ServiceGate serviceGate;
void serviceDue();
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
void idleWait();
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
        idleWait();
    }
}
// The program polled for input (the keyboard or a line's status) and found nothing: the lines
// are polled, and after a run of such polls the machine waits.
inline void noteIdlePoll() {
    idleState.inputPolled = true;
    idleState.inputUnread = false;
    pollUartLines();
    offerStagedBytes();
    idlePoll();
}
// An idle poll of the clock: like noteIdlePoll, without polling the lines each time.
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
void askForBreak();
inline void checkBreak() {
    if (--breakGate.checksToAsk != 0 && breakGate.waitsAtCheck == idleState.waits) {
        return;
    }
    askForBreak();
}
// Flushes the lines, presents the screen when it changed and blocks in the host's wait.
void waitForHost(uint64_t timeoutMicros);
// How often the machine has waited in the host: a count that moved means time may have passed.
inline uint32_t waitsSoFar() {
    return idleState.waits;
}

} // namespace pc::detail
