// The four 8250 UARTs of COM1..COM4, each wired to the host's line of that port (or to nothing).
// LSR and MSR are kept as the bytes a program reads, brought up to date where the state changes
// (a byte written or handed to the line, RBR filled or read, the line polled or flushed, an MCR
// write), so a status read is a load and the ordinary path is the fast one. Bytes written to THR
// collect in a batch that the line is handed when it is full, polled or flushed (and the first
// byte after each of those at once); THRE goes off while the line refuses bytes of it. Received
// bytes wait in a staging buffer and reach RBR at the line's rate, or at once when the program
// polls for input and finds none, so a program that keeps up is never held back and one that does
// not read fills its buffer as on the wire. The interrupt output is (an interrupt pending) AND
// OUT2, and its rising edge sets the PIC's request bit.
#include "platform/pc/uart.h"

#include "platform/pc/internal.h"
#include "platform/pc/machine.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pc {

namespace {

constexpr size_t uartRegisterCount = comBasePorts.size() * uartPortCount;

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

// The eight registers of a UART, repeated for each of the four (indexed as uartRegisterAtPort).
constexpr std::array<uint8_t, uartRegisterCount>
eachUart(const std::array<uint8_t, uartPortCount>& registers) {
    std::array<uint8_t, uartRegisterCount> all{};
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = registers[i % uartPortCount];
    }
    return all;
}

// What a read of LSR or MSR answers, stored where the register map puts them; the other offsets
// are read through the register switch.
constexpr auto bootStatus = eachUart({0, 0, 0, 0, 0, transmitterEmpty, 0, 0});

// Each register's read is a load while the bits under its mask are as given: LSR with no error bit
// to clear and THRE on, MSR with no delta to clear and CTS on; the others never.
constexpr auto plainReadMask =
    eachUart({0, 0, 0, 0, 0, lsrErrors | lsrThrEmpty, msrDeltas | msrCts, 0});
constexpr auto plainReadBits = eachUart({1, 1, 1, 1, 1, lsrThrEmpty, msrCts, 1});

// A byte in a batch: a type of its own, so that storing one is known to leave every other field
// of the machine as it was (a plain byte store may alias anything, and the sender's next access
// would have to read them all again).
enum class SentByte : uint8_t {};

struct Uart {
    Line* line = nullptr; // the host's line, fixed while the machine runs
    uint8_t receiveBuffer = 0;
    uint8_t interruptEnable = 0;
    uint8_t lineControl = 0x03; // 8 data bits, as the BBS leaves the line
    uint8_t modemControl = 0;
    uint8_t scratch = 0;
    uint8_t divisorLow = 0x0C; // 9600 bit/s
    uint8_t divisorHigh = 0;
    bool thrInterrupt = false; // the THRE interrupt latch
    bool output = false;       // the interrupt output as last computed
    bool lineFull = false;     // the line refused bytes of the batch
    bool lineAsked = false;    // a byte was handed over since the line was polled or flushed
    size_t stagedStart = 0;
    size_t stagedEnd = 0;
    uint64_t receivedUntil = 0; // when the last byte taken into RBR finished on the wire
};

struct UartState {
    std::array<Uart, 4> uarts;
    std::array<std::array<SentByte, batchSize>, 4> batches{};
    // LSR and MSR of each UART at its register's index (uartRegisterAtPort), and the batch of its
    // data register: one array each, so that a status read is one load at the index the port
    // decodes to, and a THR write one bound test there.
    std::array<uint8_t, uartRegisterCount> status = bootStatus;
    // A data register's batch runs from its start (batches) to batchEnd and waits for the line. A
    // THR write while batchEnd is below appendLimit is an append to it and nothing more:
    // appendLimit is the batch's start with the divisor latch or loopback on, without a line, with
    // the THRE interrupt on and until the first byte after a look at the line has gone; else its
    // last byte. The other registers have no batch (both null); the data registers' are set at the
    // machine's start.
    std::array<SentByte*, uartRegisterCount> batchEnd{};
    std::array<SentByte*, uartRegisterCount> appendLimit{};
    std::array<std::array<uint8_t, stagingSize>, 4> staging{};
    std::array<bool, 8> irqLevel{};        // the IRQ lines as the UARTs drive them
    std::array<bool, 4> lineMissingTold{}; // the host has heard that a port without a line is used
};

UartState uartState;

int indexOf(const Uart& uart) {
    return static_cast<int>(&uart - uartState.uarts.data());
}

uint8_t& lineStatus(const Uart& uart) {
    return uartState.status[indexOf(uart) * uartPortCount + uartRegLineStatus];
}

uint8_t& modemStatus(const Uart& uart) {
    return uartState.status[indexOf(uart) * uartPortCount + uartRegModemStatus];
}

SentByte* batchStart(const Uart& uart) {
    return uartState.batches[static_cast<size_t>(indexOf(uart))].data();
}

size_t dataRegister(const Uart& uart) {
    return static_cast<size_t>(indexOf(uart)) * uartPortCount + uartRegData;
}

SentByte*& batchEnd(const Uart& uart) {
    return uartState.batchEnd[dataRegister(uart)];
}

size_t batched(const Uart& uart) {
    return static_cast<size_t>(batchEnd(uart) - batchStart(uart));
}

bool loopback(const Uart& uart) {
    return (uart.modemControl & mcrLoop) != 0;
}

// Where a THR write's work is decided: after an LCR, MCR or IER write and after each look at the
// line.
void updateAppendLimit(Uart& uart) {
    const bool plain = uart.lineAsked && !loopback(uart) && uart.line != nullptr &&
                       !(uart.interruptEnable & ierTransmitEmpty) &&
                       !(uart.lineControl & lcrDivisorLatch);
    uartState.appendLimit[dataRegister(uart)] = batchStart(uart) + (plain ? batchSize - 1 : 0);
}

uint8_t interruptIdentification(const Uart& uart) {
    if ((uart.interruptEnable & ierLineStatus) && (lineStatus(uart) & lsrErrors)) {
        return iirLineStatus;
    }
    if ((uart.interruptEnable & ierReceivedData) && (lineStatus(uart) & lsrDataReady)) {
        return iirReceivedData;
    }
    if ((uart.interruptEnable & ierTransmitEmpty) && uart.thrInterrupt) {
        return iirTransmitEmpty;
    }
    if ((uart.interruptEnable & ierModemStatus) && (modemStatus(uart) & msrDeltas)) {
        return iirModemStatus;
    }
    return iirNoInterrupt;
}

// The one place the interrupt output is computed: it drives the UART's IRQ line; ports sharing a
// line act as a wired OR, and a rising edge of the line is latched by the PIC.
void updateInterrupt(int index) {
    Uart& uart = uartState.uarts[index];
    const bool output =
        interruptIdentification(uart) != iirNoInterrupt && (uart.modemControl & mcrOut2);
    if (output == uart.output) {
        return;
    }
    uart.output = output;
    const auto& irqs = machineConfig().comIrq;
    const uint8_t irq = irqs[index];
    if (irq >= 8) {
        return; // the second controller is not part of the machine
    }
    bool level = false;
    for (int i = 0; i < 4; ++i) {
        level = level || (irqs[i] == irq && uartState.uarts[i].output);
    }
    if (level && !uartState.irqLevel[irq]) {
        detail::raiseIrqEdge(irq);
    }
    uartState.irqLevel[irq] = level;
}

// THRE and TEMT: on while the batch can take a byte and the line took the bytes handed to it.
// THRE coming on sets the THRE interrupt latch.
void updateTransmitStatus(Uart& uart) {
    const bool empty =
        loopback(uart) || uart.line == nullptr || (!uart.lineFull && batched(uart) < batchSize);
    if (empty && !(lineStatus(uart) & lsrThrEmpty)) {
        uart.thrInterrupt = true;
    }
    lineStatus(uart) = static_cast<uint8_t>((lineStatus(uart) & ~transmitterEmpty) |
                                            (empty ? transmitterEmpty : 0));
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
    batchEnd(uart) -= taken;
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
    const uint8_t changed = status ^ (modemStatus(uart) & ~msrDeltas);
    uint8_t deltas = modemStatus(uart) & msrDeltas;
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
    modemStatus(uart) = status | deltas;
}

uint64_t byteMicros(const Uart& uart) {
    const unsigned divisor = uart.divisorLow | uart.divisorHigh << 8;
    return (divisor == 0 ? 0x10000 : divisor) * byteMicrosPerDivisor;
}

// How far ahead of the clock the wire may have brought bytes in: a burst arrives at once.
uint64_t burstMicros(const Uart& uart) {
    return receiveBurstBytes * byteMicros(uart);
}

// RBR takes the next staged byte when it is free and the line's rate has brought it.
void takeStagedByte(int index, uint64_t now, bool whateverTheRate) {
    Uart& uart = uartState.uarts[index];
    if ((lineStatus(uart) & lsrDataReady) || uart.stagedStart == uart.stagedEnd || loopback(uart) ||
        (!whateverTheRate && uart.receivedUntil >= now + burstMicros(uart))) {
        return;
    }
    uart.receivedUntil = std::max(uart.receivedUntil, now) + byteMicros(uart);
    uart.receiveBuffer = uartState.staging[index][uart.stagedStart++];
    lineStatus(uart) |= lsrDataReady;
    updateInterrupt(index);
}

void loopBack(Uart& uart, uint8_t byte) {
    if (lineStatus(uart) & lsrDataReady) {
        lineStatus(uart) |= lsrOverrun; // a byte arriving while RBR is full
    }
    uart.receiveBuffer = byte;
    lineStatus(uart) |= lsrDataReady;
}

// THR: into the batch, which the line is handed when it is full; in loopback to RBR. A write while
// THRE is off replaces the last byte waiting, as a write to a full holding register does on the
// chip.
void writeTransmitter(int index, uint8_t byte) {
    Uart& uart = uartState.uarts[index];
    detail::noteActivity();
    if (loopback(uart)) {
        loopBack(uart, byte);
        uart.thrInterrupt = true;
        updateInterrupt(index);
        return;
    }
    if (uart.line == nullptr) {
        uart.thrInterrupt = true; // the byte goes nowhere, at once
    } else {
        if (batched(uart) < batchSize) {
            *batchEnd(uart)++ = SentByte{byte};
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
        uart.thrInterrupt = (lineStatus(uart) & lsrThrEmpty) != 0;
    }
    // The THRE latch reaches the interrupt output only while its interrupt is enabled.
    if (uart.interruptEnable & ierTransmitEmpty) {
        updateInterrupt(index);
    }
}

void writeModemControl(int index, uint8_t value) {
    Uart& uart = uartState.uarts[index];
    const uint8_t old = uart.modemControl;
    uart.modemControl = value & mcrMask;
    const uint8_t changed = old ^ uart.modemControl;
    if ((changed & (mcrDtr | mcrRts)) && uart.line != nullptr) {
        handBatch(uart); // a hang-up comes after the bytes sent before it
        uart.line->setModemControl(uart.modemControl & mcrDtr, uart.modemControl & mcrRts);
    } else if ((changed & mcrDtr) && (uart.modemControl & mcrDtr) && uart.line == nullptr &&
               !uartState.lineMissingTold[index]) {
        // Raising DTR is the program taking the port: a port with no line answers with no
        // carrier, which the sysop should not have to guess.
        uartState.lineMissingTold[index] = true;
        detail::host().lineMissing(index);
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

// What a read of LSR or MSR clears (the error bits, the deltas), and the bits of which one is on
// unless the program waits: a sender waiting on a stalled caller (no THRE) or for CTS, a program
// waiting for data. A read that finds it waiting is idling.
constexpr std::array<uint8_t, uartPortCount> clearedByRead = {0, 0,         0,         0,
                                                              0, lsrErrors, msrDeltas, 0};
constexpr std::array<uint8_t, uartPortCount> notWaiting = {
    0, 0, 0, 0, 0, lsrDataReady | lsrThrEmpty, msrCts | msrDeltas, 0};

[[gnu::noinline, gnu::cold]] uint8_t readStatus(int index, uint16_t offset) {
    uint8_t& status = uartState.status[index * uartPortCount + offset];
    const uint8_t value = status;
    if (value & clearedByRead[offset]) {
        status &= ~clearedByRead[offset];
        updateInterrupt(index);
    }
    if (!(value & notWaiting[offset])) {
        detail::noteIdlePoll();
    }
    return value;
}

// Every register but the two status registers' ordinary reads.
[[gnu::noinline, gnu::cold]] uint8_t readRegister(int index, uint16_t offset) {
    Uart& uart = uartState.uarts[index];
    switch (offset) {
    case uartRegLineStatus:
    case uartRegModemStatus:
        return readStatus(index, offset);
    case uartRegData: {
        if (uart.lineControl & lcrDivisorLatch) {
            return uart.divisorLow;
        }
        if (lineStatus(uart) & lsrDataReady) {
            lineStatus(uart) &= ~lsrDataReady;
            detail::noteInputRead();
            updateInterrupt(index);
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
            updateInterrupt(index);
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

[[gnu::noinline, gnu::cold]] void writeRegister(int index, uint16_t offset, uint8_t value) {
    Uart& uart = uartState.uarts[index];
    const bool latch = uart.lineControl & lcrDivisorLatch;
    switch (offset) {
    case uartRegData:
        if (latch) {
            uart.divisorLow = value;
        } else {
            writeTransmitter(index, value);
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
            uart.thrInterrupt = (lineStatus(uart) & lsrThrEmpty) != 0;
        }
        uart.interruptEnable = value & ierMask;
        updateAppendLimit(uart);
        break;
    case uartRegLineControl:
        uart.lineControl = value;
        updateAppendLimit(uart);
        return;
    case uartRegModemControl:
        writeModemControl(index, value);
        break;
    case uartRegScratch:
        uart.scratch = value;
        return;
    default:
        return; // IIR (the 8250 has no FIFO control register), LSR and MSR are read only
    }
    updateInterrupt(index);
}

// The machine looks at the line (a poll, a flush): the batch goes, and so will the next byte
// written, at once.
void handBatchAfterLook(Uart& uart) {
    handBatch(uart);
    uart.lineAsked = false;
    updateAppendLimit(uart);
}

// After the line was called: its lines and its room may have changed.
void afterLineCall(int index) {
    Uart& uart = uartState.uarts[index];
    sampleModemStatus(uart);
    updateTransmitStatus(uart);
    updateInterrupt(index);
}

} // namespace

namespace detail {

// A status read is a load, unless error bits or deltas are to be cleared or the program waits.
uint8_t inUart(int uartRegister) {
    const uint8_t value = uartState.status[uartRegister];
    if ((value & plainReadMask[uartRegister]) == plainReadBits[uartRegister]) [[likely]] {
        return value;
    }
    return readRegister(uartRegister / uartPortCount, uartRegister % uartPortCount);
}

// A THR write below its batch's append limit joins the batch and that is all.
void outUart(int uartRegister, uint8_t value) {
    SentByte*& end = uartState.batchEnd[uartRegister];
    if (end < uartState.appendLimit[uartRegister]) [[likely]] {
        *end++ = SentByte{value};
        detail::noteActivity();
        return;
    }
    writeRegister(uartRegister / uartPortCount, uartRegister % uartPortCount, value);
}

void resetUarts() {
    uartState = {};
    for (int i = 0; i < 4; ++i) {
        Uart& uart = uartState.uarts[i];
        uart.line = host().line(i);
        batchEnd(uart) = uartState.appendLimit[dataRegister(uart)] = batchStart(uart);
        sampleModemStatus(uart);
        modemStatus(uart) &= ~msrDeltas; // the lines as they are at power-on
    }
}

void pollUartLines() {
    bool staged = false;
    for (int i = 0; i < 4; ++i) {
        Uart& uart = uartState.uarts[i];
        if (uart.line == nullptr) {
            continue;
        }
        handBatchAfterLook(uart);
        if (uart.stagedStart == uart.stagedEnd) {
            uart.stagedStart = uart.stagedEnd = 0;
        }
        if (uart.stagedEnd < stagingSize) {
            uart.stagedEnd += uart.line->receive(uartState.staging[i].data() + uart.stagedEnd,
                                                 stagingSize - uart.stagedEnd);
        }
        staged = staged || uart.stagedStart != uart.stagedEnd;
        afterLineCall(i);
    }
    if (staged) {
        requestService();
    }
}

bool flushLines() {
    bool roomMade = false;
    for (int i = 0; i < 4; ++i) {
        Uart& uart = uartState.uarts[i];
        if (uart.line == nullptr) {
            continue;
        }
        handBatch(uart);
        const bool full = uart.lineFull;
        uart.line->flush();
        handBatchAfterLook(uart);
        roomMade = roomMade || (full && !uart.lineFull);
        afterLineCall(i);
    }
    return roomMade;
}

void handUartBatches() {
    for (int i = 0; i < 4; ++i) {
        handBatch(uartState.uarts[i]);
        updateInterrupt(i);
    }
}

void serviceUarts() {
    uint64_t now = 0;
    bool clockRead = false;
    for (int i = 0; i < 4; ++i) {
        const Uart& uart = uartState.uarts[i];
        if (uart.stagedStart == uart.stagedEnd || (lineStatus(uart) & lsrDataReady) ||
            loopback(uart)) {
            continue;
        }
        if (!clockRead) {
            now = host().monotonicMicros();
            clockRead = true;
        }
        takeStagedByte(i, now, false);
        if (!(lineStatus(uart) & lsrDataReady)) {
            requestServiceWithin(notDueCheckCalls); // not due yet
        }
    }
}

void offerStagedBytes() {
    for (int i = 0; i < 4; ++i) {
        const Uart& uart = uartState.uarts[i];
        if (uart.stagedStart != uart.stagedEnd && !(lineStatus(uart) & lsrDataReady)) {
            takeStagedByte(i, host().monotonicMicros(), true);
            requestService(); // dispatched at the next call
        }
    }
}

uint64_t microsToNextReceivedByte() {
    uint64_t soonest = 0;
    for (const Uart& uart : uartState.uarts) {
        if (uart.stagedStart == uart.stagedEnd || (lineStatus(uart) & lsrDataReady) ||
            loopback(uart)) {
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
