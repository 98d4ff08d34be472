// What the modules of the emulated PC share among themselves and nothing outside platform/pc uses:
// raw memory access that is not a call into the machine, the reset of each module at start, and
// the hooks through which the machine loop drives the devices.
#pragma once

#include "platform/pc/host.h"
#include "platform/pc/machine.h"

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
// Time until the BIOS tick count has moved on by ticks (at least 1).
uint64_t microsToTicks(uint32_t ticks);

// ---- Ports, UARTs and PIC (uart.cpp, pic.cpp) ----
void resetUarts();
void resetPic();
// Moves waiting bytes from the host's lines into the UARTs' staging buffers and samples the modem
// inputs.
void pollUartLines();
// Hands the bytes the UARTs collected for their lines over; before the lines are flushed or asked
// about their output, and before the screen is shown, so the caller sees output no later.
void handUartBatches();
// Per call into the machine: a UART with an empty receive buffer takes the next staged byte.
void serviceUarts();
// The lines that keep their modem lines were flushed: their lines are sampled again.
void sampleKeptLines();
// Some staging buffer still holds a byte.
bool uartBytesStaged();
// Rising edge of an interrupt request line (IRQ 0..7 of the first PIC).
void raiseIrqEdge(uint8_t irq);
// The PIC's end of interrupt for irq, as a BIOS default handler issues it.
void endOfInterrupt(uint8_t irq);
// Dispatches the highest-priority request the PIC would let through.
void dispatchInterrupts();
// A request the mask lets through is latched (whether it can be dispatched now or not).
bool interruptRequested();
uint8_t inPic(uint16_t port);
void outPic(uint16_t port, uint8_t value);
bool isPicPort(uint16_t port);

// ---- Vectors and handlers (interrupts.cpp) ----
void resetInterrupts();
bool insideHandler();
// Calls the C++ handler behind address as the CPU runs an interrupt (flag cleared, restored
// after); false when address is not one of ours.
bool callHandlerAt(uint16_t segment, uint16_t offset);

// ---- Console (crt.cpp, textstream.cpp) ----
void resetCrt();
void resetTextStreams();
// Moves the keys the host holds into the BIOS keyboard buffer, as the keyboard interrupt does;
// true when it moved any.
bool takeHostKeys();
// The hardware cursor of page 0, 0-based screen position.
uint8_t cursorColumn();
uint8_t cursorRow();

// ---- DOS (dos.cpp, files.cpp) ----
void resetDos();

// ---- The machine loop (machine.cpp) ----
Host& host();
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
void flushLines();
// How often the machine has waited in the host: a count that moved means time may have passed.
inline uint32_t waitsSoFar() {
    return idleState.waits;
}
// A poll that found nothing: after a run of them the machine waits.
inline void idlePoll() {
    if (idleState.polls < idlePollsBeforeWait) {
        ++idleState.polls;
    } else {
        idleWait();
    }
}
// An idle poll of the clock: like noteIdlePoll, without polling the lines each time.
inline void noteClockPoll() {
    idlePoll();
}
// The program read the tick count: an idle wait ends no later than the count moves on.
inline void noteClockRead() {
    idleState.clockWatched = true;
}

} // namespace pc::detail
