// The state of the four 8250 UARTs and the register accesses a sender makes for every byte,
// answered inline at the port bus: a line status poll with the transmitter free, a carrier test
// with the modem lines steady, a data write to a line with room. Every other access goes through
// inUart and outUart (uart.cpp), which hold the whole model; nothing outside platform/pc uses this.
#pragma once

#include "platform/pc/host.h"
#include "platform/pc/machine.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc::detail {

// Register offsets from the base port.
constexpr uint16_t uartRegData = 0;            // RBR (read), THR (write); DLL with DLAB
constexpr uint16_t uartRegInterruptEnable = 1; // IER; DLM with DLAB
constexpr uint16_t uartRegInterruptId = 2;     // IIR (read only on an 8250)
constexpr uint16_t uartRegLineControl = 3;     // LCR
constexpr uint16_t uartRegModemControl = 4;    // MCR
constexpr uint16_t uartRegLineStatus = 5;      // LSR
constexpr uint16_t uartRegModemStatus = 6;     // MSR
constexpr uint16_t uartRegScratch = 7;         // SCR
constexpr uint16_t uartPortCount = 8;

constexpr uint8_t ierTransmitEmpty = 0x02; // transmitter holding register empty
constexpr uint8_t lcrDivisorLatch = 0x80;  // DLAB: offsets 0 and 1 reach the divisor latch
constexpr uint8_t mcrLoop = 0x10;          // loopback: THR feeds RBR, MCR feeds MSR
constexpr uint8_t lsrDataReady = 0x01;     // DR: a byte waits in RBR
constexpr uint8_t lsrThrEmpty = 0x20;      // THRE: the holding register can take a byte
constexpr uint8_t lsrTransmitEmpty = 0x40; // TEMT: holding and shift register empty
constexpr uint8_t msrCts = 0x10;           // clear to send
constexpr uint8_t msrDsr = 0x20;           // data set ready
constexpr uint8_t msrDcd = 0x80;           // data carrier detect

// Bytes taken from a line at a time; the line keeps the rest.
constexpr size_t uartStagingSize = 512;
// Bytes sent to a line that knows its room, collected and handed over in one call.
constexpr size_t uartBatchSize = 256;

struct Uart {
    uint8_t receiveBuffer = 0;
    bool dataReady = false;
    uint8_t lineErrors = 0; // LSR error bits, cleared when LSR is read
    uint8_t holding = 0;    // a THR byte the line could not take yet
    bool holdingFull = false;
    size_t room = 0;                            // bytes the line takes before it is asked again
    std::array<uint8_t, uartBatchSize> batch{}; // sent bytes the line has not been handed yet
    size_t batched = 0;
    bool thrInterrupt = false; // the THRE interrupt latch
    uint8_t interruptEnable = 0;
    uint8_t lineControl = 0x03; // 8 data bits, as the BBS leaves the line
    uint8_t modemControl = 0;
    uint8_t modemStatus = 0; // status bits as last sampled
    uint8_t modemDeltas = 0;
    uint8_t scratch = 0;
    uint8_t divisorLow = 0x0C; // 9600 bit/s
    uint8_t divisorHigh = 0;
    std::array<uint8_t, uartStagingSize> staging{};
    size_t stagedStart = 0;
    size_t stagedEnd = 0;
    // Where the line keeps its modem lines, for a line that keeps them (Line::keptModemLines),
    // and what they were when modemStatus was sampled from there.
    const ModemLines* keptLines = nullptr;
    ModemLines sampledLines;
    // What a sender's accesses may answer the quick way; both 0 while anything needs the long
    // way: a byte held, line errors or modem deltas to clear, loopback, the divisor latch or the
    // THRE interrupt on. Bytes the line takes that may go the quick way (room, or 0):
    size_t quickRoom = 0;
    // The modem status a carrier test answers while the kept lines stay as sampled with CTS on,
    // or 0.
    uint8_t quickModemStatus = 0;
};

struct UartState {
    std::array<Uart, 4> uarts;
    std::array<Line*, 4> lines{};   // the host's line of each port, fixed while the machine runs
    std::array<bool, 4> output{};   // each UART's interrupt output as last computed
    std::array<bool, 8> irqLevel{}; // the IRQ lines as the UARTs drive them
    bool bytesStaged = false;       // some staging buffer holds a byte
};

extern UartState uartState;

// The collected bytes go to the line, ahead of anything else it is asked or given.
void handBatch(int index);

// COM1..COM4 by the eight-port block (port / 8) of the ISA range below 400h; -1 for the others.
inline constexpr std::array<int8_t, 0x400 / uartPortCount> uartOfPortBlock = [] {
    std::array<int8_t, 0x400 / uartPortCount> table{};
    table.fill(-1);
    table[0x3F8 / uartPortCount] = 0;
    table[0x2F8 / uartPortCount] = 1;
    table[0x3E8 / uartPortCount] = 2;
    table[0x2E8 / uartPortCount] = 3;
    return table;
}();

// The UART whose eight ports hold port, or -1.
inline int uartAt(uint16_t port) {
    return port < 0x400 ? uartOfPortBlock[port / uartPortCount] : -1;
}

// The status bits a line drives; its modem is powered while it is attached, so DSR stays on.
inline uint8_t modemStatusOf(const ModemLines& lines) {
    return static_cast<uint8_t>((lines.clearToSend ? msrCts : 0) | msrDsr |
                                (lines.carrierDetect ? msrDcd : 0));
}

// A read the sender makes for every byte, when its answer follows from the state alone and the
// read changes nothing; false sends the read the long way.
inline bool quickUartRead(int index, uint16_t offset, uint8_t& value) {
    const Uart& uart = uartState.uarts[index];
    if (offset == uartRegLineStatus) {
        // Room known on the line: the transmitter is free.
        if (uart.quickRoom <= 1) {
            return false;
        }
        value = static_cast<uint8_t>((uart.dataReady ? lsrDataReady : 0) | lsrThrEmpty |
                                     lsrTransmitEmpty);
        return true;
    }
    if (offset == uartRegModemStatus) {
        // A carrier test with the line's lines as sampled (a sender waiting for CTS goes the long
        // way, which counts its idle polls).
        if (uart.quickModemStatus == 0 || !(*uart.keptLines == uart.sampledLines)) {
            return false;
        }
        value = uart.quickModemStatus;
        return true;
    }
    return false;
}

// A data write to a line with room known (more than one byte): the byte joins the batch and the
// interrupt output stays as it is (the THRE interrupt is off).
inline bool quickUartWrite(int index, uint16_t offset, uint8_t value) {
    Uart& uart = uartState.uarts[index];
    if (offset != uartRegData || uart.quickRoom <= 1) {
        return false;
    }
    uart.batch[uart.batched++] = value;
    --uart.room;
    --uart.quickRoom;
    if (uart.batched == uartBatchSize) {
        handBatch(index);
    }
    uart.thrInterrupt = true;
    noteActivity();
    return true;
}

uint8_t inUart(int index, uint16_t offset);
void outUart(int index, uint16_t offset, uint8_t value);
// The ports outside the UARTs: the PIC, and the open bus.
uint8_t inOtherPort(uint16_t port);
void outOtherPort(uint16_t port, uint8_t value);

} // namespace pc::detail
