// The four 8250 UARTs of COM1..COM4, each wired to the host's line of that port (or to nothing).
// A received byte waits in a staging buffer until the receive buffer register is free, so the
// program sees one byte at a time at its own pace and nothing is lost; the interrupt output is
// (an interrupt pending) AND OUT2, and its rising edge sets the PIC's request bit.
#include "platform/pc/internal.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart_model.h"

#include <algorithm>
#include <array>

namespace pc {

namespace detail {
// The collected bytes go to the line, ahead of anything else it is asked or given.
void handBatch(int index);
} // namespace detail

namespace {

using detail::handBatch;
using detail::Uart;
using detail::uartState;

constexpr uint16_t regData = detail::uartRegData;
constexpr uint16_t regInterruptEnable = detail::uartRegInterruptEnable;
constexpr uint16_t regInterruptId = detail::uartRegInterruptId;
constexpr uint16_t regLineControl = detail::uartRegLineControl;
constexpr uint16_t regModemControl = detail::uartRegModemControl;
constexpr uint16_t regLineStatus = detail::uartRegLineStatus;
constexpr uint16_t regModemStatus = detail::uartRegModemStatus;
constexpr uint16_t regScratch = detail::uartRegScratch;

// Interrupt enable register.
constexpr uint8_t ierReceivedData = 0x01; // received data available
constexpr uint8_t ierTransmitEmpty = detail::ierTransmitEmpty;
constexpr uint8_t ierLineStatus = 0x04;  // receiver line status
constexpr uint8_t ierModemStatus = 0x08; // modem status change
constexpr uint8_t ierMask = 0x0F;        // the 8250 has only these four

// Interrupt identification register, in priority order.
constexpr uint8_t iirLineStatus = 0x06;    // overrun, parity, framing error or break
constexpr uint8_t iirReceivedData = 0x04;  // a byte waits in RBR
constexpr uint8_t iirTransmitEmpty = 0x02; // THR empty (cleared by reading IIR or writing THR)
constexpr uint8_t iirModemStatus = 0x00;   // a delta bit of MSR is set
constexpr uint8_t iirNoInterrupt = 0x01;   // nothing pending

// Line control register.
constexpr uint8_t lcrDivisorLatch = detail::lcrDivisorLatch;

// Modem control register.
constexpr uint8_t mcrDtr = 0x01;  // data terminal ready
constexpr uint8_t mcrRts = 0x02;  // request to send
constexpr uint8_t mcrOut1 = 0x04; // user output 1 (RI in loopback)
constexpr uint8_t mcrOut2 = 0x08; // user output 2: gates the IRQ line on PC boards
constexpr uint8_t mcrLoop = detail::mcrLoop;
constexpr uint8_t mcrMask = 0x1F;

// Line status register.
constexpr uint8_t lsrDataReady = detail::lsrDataReady;
constexpr uint8_t lsrOverrun = 0x02; // OE: a byte arrived while RBR was full
constexpr uint8_t lsrErrors = 0x1E;  // OE, parity, framing error, break: cleared on read
constexpr uint8_t lsrThrEmpty = detail::lsrThrEmpty;
constexpr uint8_t lsrTransmitEmpty = detail::lsrTransmitEmpty;

// Modem status register.
constexpr uint8_t msrDeltaCts = 0x01;   // CTS changed since the last read
constexpr uint8_t msrDeltaDsr = 0x02;   // DSR changed
constexpr uint8_t msrTrailingRi = 0x04; // RI went from on to off
constexpr uint8_t msrDeltaDcd = 0x08;   // DCD changed
constexpr uint8_t msrCts = detail::msrCts;
constexpr uint8_t msrDsr = detail::msrDsr;
constexpr uint8_t msrRi = 0x40; // ring indicator
constexpr uint8_t msrDcd = detail::msrDcd;
constexpr uint8_t msrDeltas = 0x0F;

constexpr size_t stagingSize = detail::uartStagingSize;

Line* lineOf(int index) {
    return uartState.lines[index];
}

uint8_t interruptIdentification(const Uart& uart) {
    if ((uart.interruptEnable & ierLineStatus) && (uart.lineErrors & lsrErrors)) {
        return iirLineStatus;
    }
    if ((uart.interruptEnable & ierReceivedData) && uart.dataReady) {
        return iirReceivedData;
    }
    if ((uart.interruptEnable & ierTransmitEmpty) && uart.thrInterrupt) {
        return iirTransmitEmpty;
    }
    if ((uart.interruptEnable & ierModemStatus) && (uart.modemDeltas & msrDeltas)) {
        return iirModemStatus;
    }
    return iirNoInterrupt;
}

bool interruptOutput(const Uart& uart) {
    return interruptIdentification(uart) != iirNoInterrupt && (uart.modemControl & mcrOut2);
}

// Drives the IRQ line of one UART; ports sharing a line act as a wired OR, and a rising edge of
// the line is latched by the PIC.
void updateIrq(int index) {
    bool output = interruptOutput(uartState.uarts[index]);
    if (output == uartState.output[index]) {
        return;
    }
    uartState.output[index] = output;
    const auto& irqs = machineConfig().comIrq;
    uint8_t irq = irqs[index];
    if (irq >= 8) {
        return; // the second controller is not part of the machine
    }
    bool level = false;
    for (int i = 0; i < 4; ++i) {
        level = level || (irqs[i] == irq && uartState.output[i]);
    }
    if (level && !uartState.irqLevel[irq]) {
        detail::raiseIrqEdge(irq);
    }
    uartState.irqLevel[irq] = level;
}

void sampleModemStatus(int index) {
    Uart& uart = uartState.uarts[index];
    uint8_t status = 0;
    if (uart.modemControl & mcrLoop) {
        // Loopback wires the outputs back: RTS -> CTS, DTR -> DSR, OUT1 -> RI, OUT2 -> DCD.
        uint8_t mcr = uart.modemControl;
        status = static_cast<uint8_t>((mcr & mcrRts ? msrCts : 0) | (mcr & mcrDtr ? msrDsr : 0) |
                                      (mcr & mcrOut1 ? msrRi : 0) | (mcr & mcrOut2 ? msrDcd : 0));
    } else if (const ModemLines* kept = uart.keptLines) {
        status = detail::modemStatusOf(*kept);
    } else if (Line* line = lineOf(index)) {
        status = detail::modemStatusOf(line->modemLines());
    }
    uint8_t changed = status ^ uart.modemStatus;
    if (changed == 0) {
        return; // the common case: a carrier test per byte sent
    }
    if (changed & msrCts) {
        uart.modemDeltas |= msrDeltaCts;
    }
    if (changed & msrDsr) {
        uart.modemDeltas |= msrDeltaDsr;
    }
    if ((changed & msrRi) && !(status & msrRi)) {
        uart.modemDeltas |= msrTrailingRi;
    }
    if (changed & msrDcd) {
        uart.modemDeltas |= msrDeltaDcd;
    }
    uart.modemStatus = status;
}

uint8_t readModemStatus(int index) {
    Uart& uart = uartState.uarts[index];
    sampleModemStatus(index);
    const uint8_t value = uart.modemStatus | uart.modemDeltas;
    // Only clearing a delta can change the interrupt output.
    const bool outputMayChange = uart.modemDeltas != 0;
    uart.modemDeltas = 0;
    if (outputMayChange) {
        updateIrq(index);
    }
    // A sender waiting for CTS polls here: nothing changed and CTS is still low.
    if (!(value & (msrCts | msrDeltas))) {
        noteIdlePoll();
    }
    return value;
}

// The line is asked for its room only when the count of bytes it is known to take runs low: a
// sender's status poll and data write then cost no call to it. A count of one is asked again, as a
// line that knows no more may stop taking bytes at any time.
bool transmitterReady(int index) {
    Uart& uart = uartState.uarts[index];
    if (uart.modemControl & mcrLoop) {
        return true;
    }
    Line* line = lineOf(index);
    if (line == nullptr) {
        return true;
    }
    if (uart.room <= 1) {
        handBatch(index);
        uart.room = line->transmitRoom();
    }
    return uart.room > 0;
}

// Called when transmitterReady answered true (a held byte may also go out in loopback).
void sendToLine(int index, Uart& uart, Line* line, uint8_t byte) {
    handBatch(index);
    line->transmit(byte);
    if (uart.room > 0) {
        --uart.room;
    }
}

// A byte in loopback arrives at once; one arriving while RBR is full is an overrun.
void loopBack(Uart& uart, uint8_t byte) {
    if (uart.dataReady) {
        uart.lineErrors |= lsrOverrun;
    }
    uart.receiveBuffer = byte;
    uart.dataReady = true;
}

// Hands the held THR byte to the line once it can take it; the THRE interrupt then fires.
inline void drainHolding(int index) {
    Uart& uart = uartState.uarts[index];
    if (uart.holdingFull && transmitterReady(index)) {
        uart.holdingFull = false;
        if (Line* line = lineOf(index)) {
            sendToLine(index, uart, line, uart.holding);
        }
        uart.thrInterrupt = true;
    }
}

void transmit(int index, uint8_t byte) {
    Uart& uart = uartState.uarts[index];
    Line* line = lineOf(index);
    // A sender writing to a line with room, nothing held: into the batch, no call to ask it.
    if (uart.room > 1 && !uart.holdingFull && !(uart.modemControl & mcrLoop) && line != nullptr) {
        if (uart.batched == detail::uartBatchSize) {
            handBatch(index);
        }
        uart.batch[uart.batched++] = detail::SentByte{byte};
        --uart.room;
        uart.thrInterrupt = true;
        return;
    }
    uart.thrInterrupt = false;
    if (uart.modemControl & mcrLoop) {
        loopBack(uart, byte);
        uart.thrInterrupt = true;
        return;
    }
    if (line == nullptr) {
        uart.thrInterrupt = true; // the byte goes nowhere, at once
        return;
    }
    drainHolding(index);
    if (!uart.holdingFull && transmitterReady(index)) {
        sendToLine(index, uart, line, byte);
        uart.thrInterrupt = true;
        return;
    }
    // A write while THRE is clear replaces the byte waiting in the holding register, as on the
    // chip; the held byte goes out once the line takes it.
    uart.holding = byte;
    uart.holdingFull = true;
}

void writeModemControl(int index, uint8_t value) {
    Uart& uart = uartState.uarts[index];
    uint8_t old = uart.modemControl;
    uart.modemControl = value & mcrMask;
    uint8_t lines = mcrDtr | mcrRts;
    if ((old ^ uart.modemControl) & lines) {
        if (Line* line = lineOf(index)) {
            handBatch(index); // a hang-up comes after the bytes sent before it
            line->setModemControl(uart.modemControl & mcrDtr, uart.modemControl & mcrRts);
        } else if ((uart.modemControl & mcrDtr) && !uartState.lineMissingTold[index]) {
            // Raising DTR is the program taking the port: a port with no line answers with no
            // carrier, which the sysop should not have to guess.
            uartState.lineMissingTold[index] = true;
            detail::host().lineMissing(index);
        }
    }
    if (((old ^ uart.modemControl) & mcrLoop) || (uart.modemControl & mcrLoop)) {
        sampleModemStatus(index);
    }
}

uint8_t readLineStatus(int index) {
    Uart& uart = uartState.uarts[index];
    drainHolding(index);
    bool empty = !uart.holdingFull && transmitterReady(index);
    uint8_t status = static_cast<uint8_t>((uart.dataReady ? lsrDataReady : 0) | uart.lineErrors |
                                          (empty ? lsrThrEmpty | lsrTransmitEmpty : 0));
    uart.lineErrors = 0;
    return status;
}

// Takes back what quick writes used of their grant: the room, the THRE latch their bytes set and
// their calls into the machine.
void settleWrites(Uart& uart) {
    const size_t written = uart.batched - uart.grantStart;
    if (written != 0) {
        uart.room -= written;
        uart.thrInterrupt = true;
        uart.grantStart = uart.batched;
        detail::chargeServiceCalls(static_cast<uint32_t>(written));
    }
}

// Counts the quick status reads as calls into the machine and ends their grant.
void settleReads(Uart& uart) {
    detail::chargeServiceCalls(uart.lineStatusReadsGranted - uart.lineStatusReadsLeft +
                               uart.modemStatusReadsGranted - uart.modemStatusReadsLeft);
    uart.lineStatusReadsGranted = uart.lineStatusReadsLeft = 0;
    uart.modemStatusReadsGranted = uart.modemStatusReadsLeft = 0;
}

// Before every access the long way and every poll.
void settleQuick(Uart& uart) {
    settleWrites(uart);
    settleReads(uart);
}

// The calls into the machine a grant may stand for: those left before the next service.
uint32_t callsBeforeService() {
    const uint32_t left = detail::serviceGate.callsToService;
    return left > 1 ? left - 1 : 0;
}

// Quick writes up to the room known on the line less one, within the batch.
void grantQuickWrites(Uart& uart) {
    uart.grantStart = uart.batched;
    uart.quickEnd = uart.batched;
    if (uart.quickAllowed && uart.room > 1) {
        uart.quickEnd += std::min(
            {uart.room - 1, detail::uartBatchSize - uart.batched, size_t{callsBeforeService()}});
    }
}

// What the sender's accesses may answer the quick way (Uart::quickAllowed, the grants,
// quickModemStatus); after every access that went the long way and every poll, as only those
// change what it depends on.
void refreshQuick(Uart& uart) {
    if (uart.keptLines != nullptr) {
        // The line may have changed its lines in the operations this access called.
        const uint8_t deltas = uart.modemDeltas;
        sampleModemStatus(uart.index);
        if (uart.modemDeltas != deltas) {
            updateIrq(uart.index);
        }
    }
    uart.quickAllowed = !uart.holdingFull && uart.lineErrors == 0 && uart.modemDeltas == 0 &&
                        !(uart.modemControl & mcrLoop) && !(uart.lineControl & lcrDivisorLatch) &&
                        !(uart.interruptEnable & ierTransmitEmpty);
    grantQuickWrites(uart);
    uart.lineStatusReadsGranted = uart.quickAllowed ? callsBeforeService() : 0;
    uart.lineStatusReadsLeft = uart.lineStatusReadsGranted;
    uart.quickModemStatus =
        uart.quickAllowed && uart.keptLines != nullptr && (uart.modemStatus & msrCts)
            ? uart.modemStatus
            : 0;
    uart.modemStatusReadsGranted = uart.quickModemStatus != 0 ? uart.lineStatusReadsGranted : 0;
    uart.modemStatusReadsLeft = uart.modemStatusReadsGranted;
}

uint8_t readRegister(int index, uint16_t offset) {
    Uart& uart = uartState.uarts[index];
    // The divisor latch does not reach this register.
    if (offset == regModemStatus) {
        return readModemStatus(index);
    }
    bool latch = uart.lineControl & lcrDivisorLatch;
    uint8_t value = 0xFF;
    switch (offset) {
    case regData:
        if (latch) {
            return uart.divisorLow;
        }
        value = uart.receiveBuffer;
        if (uart.dataReady) {
            uart.dataReady = false;
            noteActivity();
        }
        break;
    case regInterruptEnable:
        return latch ? uart.divisorHigh : uart.interruptEnable;
    case regInterruptId:
        value = interruptIdentification(uart);
        // Reading IIR acknowledges a THRE interrupt it reports (QEMU's serial.c does the same).
        if (value == iirTransmitEmpty) {
            uart.thrInterrupt = false;
        }
        break;
    case regLineControl:
        return uart.lineControl;
    case regModemControl:
        return uart.modemControl;
    case regLineStatus: {
        // A sender reads this once per byte: the interrupt output can only change when errors
        // are cleared or the held byte goes out.
        const bool outputMayChange = uart.lineErrors != 0 || uart.holdingFull;
        value = readLineStatus(index);
        if (outputMayChange) {
            updateIrq(index);
        }
        // A sender waiting on a stalled caller polls here: that is idling.
        if (!(value & (lsrDataReady | lsrThrEmpty))) {
            noteIdlePoll();
        }
        return value;
    }
    case regScratch:
        return uart.scratch;
    }
    updateIrq(index);
    return value;
}

void writeRegister(int index, uint16_t offset, uint8_t value) {
    Uart& uart = uartState.uarts[index];
    bool latch = uart.lineControl & lcrDivisorLatch;
    switch (offset) {
    case regData:
        if (latch) {
            uart.divisorLow = value;
            return;
        }
        transmit(index, value);
        noteActivity();
        // A byte sent only moves the THRE latch, which reaches the interrupt output only while
        // its interrupt is enabled; in loopback it arrives as received data too.
        if ((uart.interruptEnable & ierTransmitEmpty) || (uart.modemControl & mcrLoop)) {
            updateIrq(index);
        }
        return;
    case regInterruptEnable:
        if (latch) {
            uart.divisorHigh = value;
            return;
        }
        // Enabling the THRE interrupt with the holding register empty raises it at once.
        if ((value & ierTransmitEmpty) && !(uart.interruptEnable & ierTransmitEmpty) &&
            !uart.holdingFull && transmitterReady(index)) {
            uart.thrInterrupt = true;
        }
        uart.interruptEnable = value & ierMask;
        break;
    case regInterruptId:
        return; // the 8250 has no FIFO control register
    case regLineControl:
        uart.lineControl = value;
        return;
    case regModemControl:
        writeModemControl(index, value);
        break;
    case regLineStatus:
    case regModemStatus:
        return; // read only
    case regScratch:
        uart.scratch = value;
        return;
    }
    updateIrq(index);
}

// The UART reached the long way becomes the one whose sender accesses are recognised at once.
void makeHot(int index) {
    Uart& uart = uartState.uarts[index];
    uartState.hot = &uart;
    uartState.hotData = static_cast<uint16_t>(detail::uartBasePorts[index] + regData);
    uartState.hotLineStatus = static_cast<uint16_t>(detail::uartBasePorts[index] + regLineStatus);
    uartState.hotModemStatus = static_cast<uint16_t>(detail::uartBasePorts[index] + regModemStatus);
}

} // namespace

namespace detail {

UartState uartState;

void handBatch(int index) {
    Uart& uart = uartState.uarts[index];
    if (uart.batched != 0) {
        settleWrites(uart);
        lineOf(index)->transmitBytes(reinterpret_cast<const uint8_t*>(uart.batch.data()),
                                     uart.batched);
        uart.batched = 0;
        grantQuickWrites(uart);
    }
}

void resetUarts() {
    uartState = {};
    for (int i = 0; i < 4; ++i) {
        Line* line = host().line(i);
        uartState.lines[i] = line;
        uartState.uarts[i].keptLines = line != nullptr ? line->keptModemLines() : nullptr;
        uartState.uarts[i].index = i;
        uartState.byPortBlock[detail::uartBasePorts[i] / detail::uartPortCount] =
            &uartState.uarts[i];
    }
    makeHot(0);
}

void pollUartLines() {
    for (int i = 0; i < 4; ++i) {
        Line* line = lineOf(i);
        if (line == nullptr) {
            continue;
        }
        handBatch(i);
        Uart& uart = uartState.uarts[i];
        settleQuick(uart);
        if (uart.stagedStart == uart.stagedEnd) {
            uart.stagedStart = uart.stagedEnd = 0;
        }
        if (uart.stagedEnd < stagingSize) {
            uart.stagedEnd +=
                line->receive(uart.staging.data() + uart.stagedEnd, stagingSize - uart.stagedEnd);
        }
        if (uart.stagedStart != uart.stagedEnd) {
            uartState.bytesStaged = true;
            requestService();
        }
        sampleModemStatus(i);
        drainHolding(i);
        updateIrq(i);
        refreshQuick(uart);
    }
}

void sampleKeptLines() {
    for (Uart& uart : uartState.uarts) {
        if (uart.keptLines != nullptr) {
            settleQuick(uart);
            refreshQuick(uart);
        }
    }
}

void revokeQuickAccess() {
    for (Uart& uart : uartState.uarts) {
        settleQuick(uart);
        uart.quickEnd = uart.batched;
    }
}

void handUartBatches() {
    for (int i = 0; i < 4; ++i) {
        handBatch(i);
    }
}

bool uartBytesStaged() {
    return uartState.bytesStaged;
}

void serviceUarts() {
    if (!uartState.bytesStaged) {
        return;
    }
    uartState.bytesStaged = false;
    for (int i = 0; i < 4; ++i) {
        Uart& uart = uartState.uarts[i];
        if (!uart.dataReady && uart.stagedStart != uart.stagedEnd &&
            !(uart.modemControl & mcrLoop)) {
            uart.receiveBuffer = uart.staging[uart.stagedStart++];
            uart.dataReady = true;
            updateIrq(i);
        }
        uartState.bytesStaged = uartState.bytesStaged || uart.stagedStart != uart.stagedEnd;
    }
}

uint8_t inUart(int index, uint16_t offset) {
    makeHot(index);
    settleQuick(uartState.uarts[index]);
    const uint8_t value = readRegister(index, offset);
    refreshQuick(uartState.uarts[index]);
    return value;
}

void outUart(int index, uint16_t offset, uint8_t value) {
    makeHot(index);
    settleQuick(uartState.uarts[index]);
    writeRegister(index, offset, value);
    refreshQuick(uartState.uarts[index]);
}

} // namespace detail

} // namespace pc
