// The four 8250 UARTs of COM1..COM4, each wired to the host's line of that port (or to nothing),
// each one struct of registers, batch, staging and pacing. LSR and MSR are kept as the bytes a
// program reads, brought up to date where the state changes (a byte written or handed to the line,
// RBR filled or read, the line polled or flushed, an MCR write), and the ordinary path's table
// derived from them makes a status read a load and a THR write an append. Bytes written to THR
// collect in a batch that the line is handed when it is full, polled or flushed (and the first
// byte after each of those at once); THRE goes off while the line refuses bytes of it. Received
// bytes wait in a staging buffer and reach RBR at the line's rate, or at once when the program
// polls for input and finds none, so a program that keeps up is never held back and one that does
// not read fills its buffer as on the wire. The interrupt output is (an interrupt pending) AND
// OUT2; the PIC is told its level and latches the rising edge of the line it is on.
#include "platform/devices/uart.h"

#include "platform/devices/internal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pc {

namespace {

// Bytes taken from a line at a time; the line keeps the rest.
constexpr size_t stagingSize = 512;
// Bytes written to THR that are handed to the line in one call.
constexpr size_t batchSize = 1024;
// The 8250's clock over 16 samples a bit, ten bits a character (start, eight data, stop): the
// time of a byte on the wire is the divisor times this. A line brings in bytes no faster, after a
// burst of receiveBurstBytes, so a program that reads its bytes as they come loses none.
constexpr uint64_t byteMicrosPerDivisor = 16 * 10 * 1000000 / 1843200;
constexpr uint64_t receiveBurstBytes = 16;
// A staged byte that is not due yet is looked at again this many calls into the machine later: a
// few microseconds of a busy program, far less than a byte takes on the wire at any rate (87 us at
// 115200 bit/s), and the calls between cost a decrement each instead of a service.
constexpr uint32_t notDueCheckCalls = 64;
constexpr uint8_t transmitterEmpty = lsrThrEmpty | lsrTransmitEmpty;

// A byte in a batch: a type of its own, so that storing one is known to leave every other field
// of the machine as it was (a plain byte store may alias anything, and the sender's next access
// would have to read them all again).
enum class SentByte : uint8_t {};

// Where the next THR write goes and how far writes may simply append. A THR write while end is
// below appendLimit is an append to the batch and nothing more: appendLimit is the batch's start
// with the divisor latch or loopback on, without a line, with the THRE interrupt on and until the
// first byte after a look at the line has gone; else its last byte.
struct BatchCursor {
    SentByte* end = nullptr;
    SentByte* appendLimit = nullptr;
};

// One 8250 and what stands between it and its line: the registers, the batch of bytes written to
// THR that waits for the line, the staging buffer of received bytes and their pacing.
struct Uart {
    Line* line = nullptr; // the host's line, taken at the machine's reset
    uint8_t index = 0;    // COM1..COM4 as 0..3
    uint8_t irq = 0;      // the interrupt request line the output drives, taken at reset
    // Registers.
    uint8_t receiveBuffer = 0;
    uint8_t interruptEnable = 0;
    uint8_t lineControl = 0x03; // 8 data bits, as the BBS leaves the line
    uint8_t modemControl = 0;
    uint8_t lineStatus = transmitterEmpty; // LSR as a read answers it (set through setLineStatus)
    uint8_t modemStatus = 0;               // MSR as a read answers it (set through setModemStatus)
    uint8_t scratch = 0;
    uint8_t divisorLow = 0x0C; // 9600 bit/s
    uint8_t divisorHigh = 0;
    bool thrInterrupt = false;    // the THRE interrupt latch
    bool output = false;          // the interrupt output as last reported to the PIC
    bool lineMissingTold = false; // the host has heard that this port is used without a line
    // The transmit batch: it runs from batch's start to cursor.end and waits for the line.
    bool lineFull = false;  // the line refused bytes of the batch
    bool lineAsked = false; // a byte was handed over since the line was polled or flushed
    BatchCursor cursor;
    std::array<SentByte, batchSize> batch{};
    // Received bytes taken from the line, waiting for RBR: staging[stagedStart, stagedEnd).
    size_t stagedStart = 0;
    size_t stagedEnd = 0;
    uint64_t receivedUntil = 0; // when the last byte taken into RBR finished on the wire
    std::array<uint8_t, stagingSize> staging{};
};

// A cursor that never appends: that of every register but THR.
BatchCursor noBatch;

// The ordinary path's table: per UART register as uartRegisterAtPort decodes a port (and for
// noUartRegister), what a read answers when it is a load and the batch cursor a write appends
// through. Derived from the UARTs by refreshPlainPath alone, so that a status read is one load at
// the index the port decodes to and a THR write one bound test behind it.
struct PlainPath {
    // LSR while no error bit is to be cleared and THRE is on, MSR while no delta is to be cleared
    // and CTS is on: the register's value; otherwise, and for the other registers, notPlainRead.
    std::array<int16_t, detail::uartRegisterCount + 1> readValue = [] {
        std::array<int16_t, detail::uartRegisterCount + 1> values{};
        values.fill(detail::notPlainRead);
        return values;
    }();
    // The data registers' cursors; noBatch for the others.
    std::array<BatchCursor*, detail::uartRegisterCount + 1> writeCursor = [] {
        std::array<BatchCursor*, detail::uartRegisterCount + 1> cursors{};
        cursors.fill(&noBatch);
        return cursors;
    }();
};

struct UartState {
    std::array<Uart, 4> uarts;
    PlainPath plainPath;
};

UartState uartState;

SentByte* batchStart(Uart& uart) {
    return uart.batch.data();
}

size_t batched(const Uart& uart) {
    return static_cast<size_t>(uart.cursor.end - uart.batch.data());
}

bool loopback(const Uart& uart) {
    return (uart.modemControl & mcrLoop) != 0;
}

size_t registerIndex(const Uart& uart, uint16_t offset) {
    return size_t{uart.index} * uartPortCount + offset;
}

// The one place the ordinary path's table is written: after every change of LSR or MSR, and at
// the reset for the cursor.
void refreshPlainPath(Uart& uart) {
    PlainPath& path = uartState.plainPath;
    const bool plainLsr = (uart.lineStatus & (lsrErrors | lsrThrEmpty)) == lsrThrEmpty;
    const bool plainMsr = (uart.modemStatus & (msrDeltas | msrCts)) == msrCts;
    path.readValue[registerIndex(uart, uartRegLineStatus)] =
        plainLsr ? uart.lineStatus : detail::notPlainRead;
    path.readValue[registerIndex(uart, uartRegModemStatus)] =
        plainMsr ? uart.modemStatus : detail::notPlainRead;
    path.writeCursor[registerIndex(uart, uartRegData)] = &uart.cursor;
}

void setLineStatus(Uart& uart, uint8_t value) {
    uart.lineStatus = value;
    refreshPlainPath(uart);
}

void setModemStatus(Uart& uart, uint8_t value) {
    uart.modemStatus = value;
    refreshPlainPath(uart);
}

// Where a THR write's work is decided: after an LCR, MCR or IER write and after each look at the
// line.
void updateAppendLimit(Uart& uart) {
    const bool plain = uart.lineAsked && !loopback(uart) && uart.line != nullptr &&
                       !(uart.interruptEnable & ierTransmitEmpty) &&
                       !(uart.lineControl & lcrDivisorLatch);
    uart.cursor.appendLimit = batchStart(uart) + (plain ? batchSize - 1 : 0);
}

uint8_t interruptIdentification(const Uart& uart) {
    if ((uart.interruptEnable & ierLineStatus) && (uart.lineStatus & lsrErrors)) {
        return iirLineStatus;
    }
    if ((uart.interruptEnable & ierReceivedData) && (uart.lineStatus & lsrDataReady)) {
        return iirReceivedData;
    }
    if ((uart.interruptEnable & ierTransmitEmpty) && uart.thrInterrupt) {
        return iirTransmitEmpty;
    }
    if ((uart.interruptEnable & ierModemStatus) && (uart.modemStatus & msrDeltas)) {
        return iirModemStatus;
    }
    return iirNoInterrupt;
}

// The one place the interrupt output is computed: (an interrupt pending) AND OUT2. The PIC is told
// when it changes; what its line does with the outputs of other ports on it is the PIC's.
void updateInterrupt(Uart& uart) {
    const bool output =
        interruptIdentification(uart) != iirNoInterrupt && (uart.modemControl & mcrOut2);
    if (output == uart.output) {
        return;
    }
    uart.output = output;
    detail::driveIrqLine(uart.irq, uart.index, output);
}

// THRE and TEMT: on while the batch can take a byte and the line took the bytes handed to it.
// THRE coming on sets the THRE interrupt latch.
void updateTransmitStatus(Uart& uart) {
    const bool empty =
        loopback(uart) || uart.line == nullptr || (!uart.lineFull && batched(uart) < batchSize);
    if (empty && !(uart.lineStatus & lsrThrEmpty)) {
        uart.thrInterrupt = true;
    }
    setLineStatus(uart, static_cast<uint8_t>((uart.lineStatus & ~transmitterEmpty) |
                                             (empty ? transmitterEmpty : 0)));
}

// The line takes what it can of the batch; the rest stays, first in line.
void handBatch(Uart& uart) {
    const size_t waiting = batched(uart);
    if (waiting == 0 || uart.line == nullptr) {
        return;
    }
    SentByte* batch = batchStart(uart);
    const size_t taken = uart.line->transmit(reinterpret_cast<const uint8_t*>(batch), waiting);
    if (taken != 0 && taken < waiting) {
        std::memmove(batch, batch + taken, waiting - taken);
    }
    uart.cursor.end -= taken;
    uart.lineFull = taken != waiting;
    updateTransmitStatus(uart);
}

// The status bits a line drives; its modem is powered while it is attached, so DSR stays on. In
// loopback the outputs come back: RTS -> CTS, DTR -> DSR, OUT1 -> RI, OUT2 -> DCD.
void sampleModemStatus(Uart& uart) {
    uint8_t status = 0;
    if (loopback(uart)) {
        const uint8_t mcr = uart.modemControl;
        status = static_cast<uint8_t>((mcr & mcrRts ? msrCts : 0) | (mcr & mcrDtr ? msrDsr : 0) |
                                      (mcr & mcrOut1 ? msrRi : 0) | (mcr & mcrOut2 ? msrDcd : 0));
    } else if (uart.line != nullptr) {
        const ModemLines lines = uart.line->modemLines();
        status = static_cast<uint8_t>((lines.clearToSend ? msrCts : 0) | msrDsr |
                                      (lines.carrierDetect ? msrDcd : 0));
    }
    const uint8_t changed = status ^ (uart.modemStatus & ~msrDeltas);
    uint8_t deltas = uart.modemStatus & msrDeltas;
    if (changed & msrCts) {
        deltas |= msrDeltaCts;
    }
    if (changed & msrDsr) {
        deltas |= msrDeltaDsr;
    }
    if ((changed & msrRi) && !(status & msrRi)) {
        deltas |= msrTrailingRi;
    }
    if (changed & msrDcd) {
        deltas |= msrDeltaDcd;
    }
    setModemStatus(uart, status | deltas);
}

uint64_t byteMicros(const Uart& uart) {
    const unsigned divisor = uart.divisorLow | uart.divisorHigh << 8;
    return (divisor == 0 ? 0x10000 : divisor) * byteMicrosPerDivisor;
}

// How far ahead of the clock the wire may have brought bytes in: a burst arrives at once.
uint64_t burstMicros(const Uart& uart) {
    return receiveBurstBytes * byteMicros(uart);
}

bool stagedByteWaits(const Uart& uart) {
    return uart.stagedStart != uart.stagedEnd && !(uart.lineStatus & lsrDataReady);
}

// RBR takes the next staged byte when it is free and the line's rate has brought it.
void takeStagedByte(Uart& uart, uint64_t now, bool whateverTheRate) {
    if (!stagedByteWaits(uart) || loopback(uart) ||
        (!whateverTheRate && uart.receivedUntil >= now + burstMicros(uart))) {
        return;
    }
    uart.receivedUntil = std::max(uart.receivedUntil, now) + byteMicros(uart);
    uart.receiveBuffer = uart.staging[uart.stagedStart++];
    setLineStatus(uart, uart.lineStatus | lsrDataReady);
    updateInterrupt(uart);
}

void loopBack(Uart& uart, uint8_t byte) {
    uint8_t status = uart.lineStatus;
    if (status & lsrDataReady) {
        status |= lsrOverrun; // a byte arriving while RBR is full
    }
    uart.receiveBuffer = byte;
    setLineStatus(uart, status | lsrDataReady);
}

// THR: into the batch, which the line is handed when it is full; in loopback to RBR. A write while
// THRE is off replaces the last byte waiting, as a write to a full holding register does on the
// chip.
void writeTransmitter(Uart& uart, uint8_t byte) {
    detail::noteActivity();
    if (loopback(uart)) {
        loopBack(uart, byte);
        uart.thrInterrupt = true;
        updateInterrupt(uart);
        return;
    }
    if (uart.line == nullptr) {
        uart.thrInterrupt = true; // the byte goes nowhere, at once
    } else {
        if (batched(uart) < batchSize) {
            *uart.cursor.end++ = SentByte{byte};
            // The first byte after a look at the line goes at once, so THRE follows a line that
            // takes no more within a byte; the rest go with the batch.
            if (batched(uart) == batchSize || !uart.lineAsked) {
                handBatch(uart);
                uart.lineAsked = true;
                updateAppendLimit(uart);
            }
        } else {
            batchStart(uart)[batchSize - 1] = SentByte{byte};
        }
        uart.thrInterrupt = (uart.lineStatus & lsrThrEmpty) != 0;
    }
    // The THRE latch reaches the interrupt output only while its interrupt is enabled.
    if (uart.interruptEnable & ierTransmitEmpty) {
        updateInterrupt(uart);
    }
}

void writeModemControl(Uart& uart, uint8_t value) {
    const uint8_t old = uart.modemControl;
    uart.modemControl = value & mcrMask;
    const uint8_t changed = old ^ uart.modemControl;
    if ((changed & (mcrDtr | mcrRts)) && uart.line != nullptr) {
        handBatch(uart); // a hang-up comes after the bytes sent before it
        uart.line->setModemControl(uart.modemControl & mcrDtr, uart.modemControl & mcrRts);
    } else if ((changed & mcrDtr) && (uart.modemControl & mcrDtr) && uart.line == nullptr &&
               !uart.lineMissingTold) {
        // Raising DTR is the program taking the port: a port with no line answers with no
        // carrier, which the sysop should not have to guess.
        uart.lineMissingTold = true;
        detail::host().lineMissing(uart.index);
    }
    if (changed & mcrLoop) {
        // In loopback nothing goes to the line; out of it, the batch goes on.
        uart.lineFull = false;
        updateTransmitStatus(uart);
    }
    if ((changed & (mcrDtr | mcrRts | mcrLoop)) || loopback(uart)) {
        sampleModemStatus(uart);
    }
    updateAppendLimit(uart);
}

// A read of LSR or MSR that is not a load: it clears the error bits or the deltas, or finds the
// program waiting (a sender on a stalled caller, no THRE, or for CTS; a program waiting for data),
// which is idling.
[[gnu::noinline, gnu::cold]] uint8_t readLineStatus(Uart& uart) {
    const uint8_t value = uart.lineStatus;
    if (value & lsrErrors) {
        setLineStatus(uart, value & ~lsrErrors);
        updateInterrupt(uart);
    }
    if (!(value & (lsrDataReady | lsrThrEmpty))) {
        detail::noteIdlePoll();
    }
    return value;
}

[[gnu::noinline, gnu::cold]] uint8_t readModemStatus(Uart& uart) {
    const uint8_t value = uart.modemStatus;
    if (value & msrDeltas) {
        setModemStatus(uart, value & ~msrDeltas);
        updateInterrupt(uart);
    }
    if (!(value & (msrCts | msrDeltas))) {
        detail::noteIdlePoll();
    }
    return value;
}

// Every register but the two status registers' ordinary reads.
[[gnu::noinline, gnu::cold]] uint8_t readRegister(Uart& uart, uint16_t offset) {
    switch (offset) {
    case uartRegLineStatus:
        return readLineStatus(uart);
    case uartRegModemStatus:
        return readModemStatus(uart);
    case uartRegData: {
        if (uart.lineControl & lcrDivisorLatch) {
            return uart.divisorLow;
        }
        if (uart.lineStatus & lsrDataReady) {
            setLineStatus(uart, uart.lineStatus & ~lsrDataReady);
            detail::noteInputRead();
            updateInterrupt(uart);
            if (uart.stagedStart != uart.stagedEnd) {
                detail::requestService(); // the next byte may come in
            }
        }
        return uart.receiveBuffer;
    }
    case uartRegInterruptEnable:
        return uart.lineControl & lcrDivisorLatch ? uart.divisorHigh : uart.interruptEnable;
    case uartRegInterruptId: {
        const uint8_t value = interruptIdentification(uart);
        // Reading IIR acknowledges a THRE interrupt it reports (QEMU's serial.c does the same).
        if (value == iirTransmitEmpty) {
            uart.thrInterrupt = false;
            updateInterrupt(uart);
        }
        return value;
    }
    case uartRegLineControl:
        return uart.lineControl;
    case uartRegModemControl:
        return uart.modemControl;
    default:
        return uart.scratch;
    }
}

[[gnu::noinline, gnu::cold]] void writeRegister(Uart& uart, uint16_t offset, uint8_t value) {
    const bool latch = uart.lineControl & lcrDivisorLatch;
    switch (offset) {
    case uartRegData:
        if (latch) {
            uart.divisorLow = value;
        } else {
            writeTransmitter(uart, value);
        }
        return;
    case uartRegInterruptEnable:
        if (latch) {
            uart.divisorHigh = value;
            return;
        }
        // Enabling the THRE interrupt with the holding register empty raises it at once (the latch
        // is not kept while the interrupt is off).
        if ((value & ierTransmitEmpty) && !(uart.interruptEnable & ierTransmitEmpty)) {
            uart.thrInterrupt = (uart.lineStatus & lsrThrEmpty) != 0;
        }
        uart.interruptEnable = value & ierMask;
        updateAppendLimit(uart);
        break;
    case uartRegLineControl:
        uart.lineControl = value;
        updateAppendLimit(uart);
        return;
    case uartRegModemControl:
        writeModemControl(uart, value);
        break;
    case uartRegScratch:
        uart.scratch = value;
        return;
    default:
        return; // IIR (the 8250 has no FIFO control register), LSR and MSR are read only
    }
    updateInterrupt(uart);
}

// The machine looks at the line (a poll, a flush): the batch goes, and so will the next byte
// written, at once.
void handBatchAfterLook(Uart& uart) {
    handBatch(uart);
    uart.lineAsked = false;
    updateAppendLimit(uart);
}

// After the line was called: its lines and its room may have changed.
void afterLineCall(Uart& uart) {
    sampleModemStatus(uart);
    updateTransmitStatus(uart);
    updateInterrupt(uart);
}

Uart& uartOf(int uartRegister) {
    return uartState.uarts[static_cast<size_t>(uartRegister) / uartPortCount];
}

uint16_t offsetOf(int uartRegister) {
    return static_cast<uint16_t>(uartRegister % uartPortCount);
}

} // namespace

namespace detail {

int plainUartRead(int uartRegister) {
    return uartState.plainPath.readValue[static_cast<size_t>(uartRegister)];
}

bool appendToUartBatch(int uartRegister, uint8_t value) {
    BatchCursor& cursor = *uartState.plainPath.writeCursor[static_cast<size_t>(uartRegister)];
    if (cursor.end < cursor.appendLimit) [[likely]] {
        *cursor.end++ = SentByte{value};
        noteActivity();
        return true;
    }
    return false;
}

uint8_t inUart(int uartRegister) {
    return readRegister(uartOf(uartRegister), offsetOf(uartRegister));
}

void outUart(int uartRegister, uint8_t value) {
    writeRegister(uartOf(uartRegister), offsetOf(uartRegister), value);
}

void resetUarts(const std::array<uint8_t, 4>& comIrq) {
    uartState = {};
    for (uint8_t i = 0; i < 4; ++i) {
        Uart& uart = uartState.uarts[i];
        uart.index = i;
        uart.irq = comIrq[i];
        uart.line = host().line(i);
        uart.cursor.end = uart.cursor.appendLimit = batchStart(uart);
        sampleModemStatus(uart);
        setModemStatus(uart, uart.modemStatus & ~msrDeltas); // the lines as they are at power-on
    }
}

void pollUartLines() {
    bool staged = false;
    for (Uart& uart : uartState.uarts) {
        if (uart.line == nullptr) {
            continue;
        }
        handBatchAfterLook(uart);
        if (uart.stagedStart == uart.stagedEnd) {
            uart.stagedStart = uart.stagedEnd = 0;
        }
        if (uart.stagedEnd < stagingSize) {
            uart.stagedEnd += uart.line->receive(uart.staging.data() + uart.stagedEnd,
                                                 stagingSize - uart.stagedEnd);
        }
        staged = staged || uart.stagedStart != uart.stagedEnd;
        afterLineCall(uart);
    }
    if (staged) {
        requestService();
    }
}

bool flushLines() {
    bool roomMade = false;
    for (Uart& uart : uartState.uarts) {
        if (uart.line == nullptr) {
            continue;
        }
        handBatch(uart);
        const bool full = uart.lineFull;
        uart.line->flush();
        handBatchAfterLook(uart);
        roomMade = roomMade || (full && !uart.lineFull);
        afterLineCall(uart);
    }
    return roomMade;
}

void handUartBatches() {
    for (Uart& uart : uartState.uarts) {
        handBatch(uart);
        updateInterrupt(uart);
    }
}

void serviceUarts() {
    uint64_t now = 0;
    bool clockRead = false;
    for (Uart& uart : uartState.uarts) {
        if (!stagedByteWaits(uart) || loopback(uart)) {
            continue;
        }
        if (!clockRead) {
            now = host().monotonicMicros();
            clockRead = true;
        }
        takeStagedByte(uart, now, false);
        if (!(uart.lineStatus & lsrDataReady)) {
            requestServiceWithin(notDueCheckCalls); // not due yet
        }
    }
}

void offerStagedBytes() {
    for (Uart& uart : uartState.uarts) {
        if (stagedByteWaits(uart)) {
            takeStagedByte(uart, host().monotonicMicros(), true);
            requestService(); // dispatched at the next call
        }
    }
}

uint64_t microsToNextReceivedByte() {
    uint64_t soonest = 0;
    for (const Uart& uart : uartState.uarts) {
        if (!stagedByteWaits(uart) || loopback(uart)) {
            continue;
        }
        const uint64_t dueAt = uart.receivedUntil - std::min(uart.receivedUntil, burstMicros(uart));
        const uint64_t now = host().monotonicMicros();
        const uint64_t until = dueAt >= now ? dueAt - now + 1 : 1;
        soonest = soonest == 0 ? until : std::min(soonest, until);
    }
    return soonest;
}

} // namespace detail

} // namespace pc
