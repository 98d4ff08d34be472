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

// The base ports of COM1..COM4.
constexpr std::array<uint16_t, 4> uartBasePorts = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// Bytes taken from a line at a time; the line keeps the rest.
constexpr size_t uartStagingSize = 512;
// Bytes sent to a line that knows its room, collected and handed over in one call.
constexpr size_t uartBatchSize = 1024;

// A byte in a UART's batch: a type of its own, so that storing one is known to leave every other
// field of the machine as it was (a plain byte store may alias anything, and the sender's next
// access would have to read them all again).
enum class SentByte : uint8_t {};

struct Uart {
    uint8_t receiveBuffer = 0;
    bool dataReady = false;
    uint8_t lineErrors = 0; // LSR error bits, cleared when LSR is read
    uint8_t holding = 0;    // a THR byte the line could not take yet
    bool holdingFull = false;
    size_t room = 0;                             // bytes the line takes before it is asked again
    std::array<SentByte, uartBatchSize> batch{}; // sent bytes the line has not been handed yet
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
    // Where the line keeps its modem lines, for a line that keeps them (Line::keptModemLines).
    // They change only inside the line's operations, so they are sampled again after every access
    // the long way and every flush of the line: between those, a carrier test answers them as
    // sampled.
    const ModemLines* keptLines = nullptr;
    // What a sender's accesses may answer the quick way, granted by the last access the long way
    // and withheld while anything needs the long way: a byte held, line errors or modem deltas to
    // clear, loopback, the divisor latch or the THRE interrupt on (quickAllowed false), or a
    // service is due. Writes join the batch while it is below quickEnd (the room known on the
    // line less one, within the batch); each status register answers the reads left of its grant.
    // A grant never
    // passes the calls left before the next service, and the long way counts what was used of it as
    // calls into the machine: quick accesses keep the count without each touching it.
    bool quickAllowed = false;
    size_t quickEnd = 0;
    size_t grantStart = 0;
    uint32_t lineStatusReadsGranted = 0;
    uint32_t lineStatusReadsLeft = 0;
    uint32_t modemStatusReadsGranted = 0; // none while quickModemStatus is 0
    uint32_t modemStatusReadsLeft = 0;
    // The modem status a carrier test answers (the kept lines as last sampled, with CTS on), or
    // 0.
    uint8_t quickModemStatus = 0;
    int index = 0; // COM1..COM4 as 0..3
};

struct UartState {
    std::array<Uart, 4> uarts;
    std::array<Line*, 4> lines{};   // the host's line of each port, fixed while the machine runs
    std::array<bool, 4> output{};   // each UART's interrupt output as last computed
    std::array<bool, 8> irqLevel{}; // the IRQ lines as the UARTs drive them
    bool bytesStaged = false;       // some staging buffer holds a byte
    std::array<bool, 4> lineMissingTold{}; // the host has heard that a port without a line is used
    // COM1..COM4 by the eight-port block (port / 8) of the ISA range below 400h.
    std::array<Uart*, 0x400 / uartPortCount> byPortBlock{};
    // The UART last reached the long way (COM1 at the start) and the ports of the registers a
    // sender uses for every byte: those accesses are recognised by one comparison each.
    Uart* hot = nullptr;
    uint16_t hotData = 0;
    uint16_t hotLineStatus = 0;
    uint16_t hotModemStatus = 0;
};

extern UartState uartState;

// The UART whose eight ports hold port, or nullptr.
inline Uart* uartAt(uint16_t port) {
    return port < 0x400 ? uartState.byPortBlock[port / uartPortCount] : nullptr;
}

// The status bits a line drives; its modem is powered while it is attached, so DSR stays on.
inline uint8_t modemStatusOf(const ModemLines& lines) {
    return static_cast<uint8_t>((lines.clearToSend ? msrCts : 0) | msrDsr |
                                (lines.carrierDetect ? msrDcd : 0));
}

// A line status read the sender makes for every byte: the transmitter is free while room is known
// on the line (the read changes nothing then); false sends the read the long way.
inline bool quickLineStatus(Uart& uart, uint8_t& value) {
    if (uart.batched >= uart.quickEnd || uart.lineStatusReadsLeft == 0) {
        return false;
    }
    --uart.lineStatusReadsLeft;
    value =
        static_cast<uint8_t>((uart.dataReady ? lsrDataReady : 0) | lsrThrEmpty | lsrTransmitEmpty);
    return true;
}

// A carrier test with the line's lines as sampled (a sender waiting for CTS goes the long way,
// which counts its idle polls).
inline bool quickModemStatus(Uart& uart, uint8_t& value) {
    if (uart.modemStatusReadsLeft == 0) {
        return false;
    }
    --uart.modemStatusReadsLeft;
    value = uart.quickModemStatus;
    return true;
}

// A data write to a line with room known (more than one byte): the byte joins the batch and the
// interrupt output stays as it is (the THRE interrupt is off).
inline bool quickUartWrite(Uart& uart, uint8_t value) {
    if (uart.batched >= uart.quickEnd) {
        return false;
    }
    // The grant ends with the batch: a full batch goes to the line on the long way.
    uart.batch[uart.batched++] = SentByte{value};
    noteActivity();
    return true;
}

uint8_t inUart(int index, uint16_t offset);
void outUart(int index, uint16_t offset, uint8_t value);
// A port access the long way: a call into the machine (service), then the access.
uint8_t servicedReadPort(uint16_t port);
void servicedWritePort(uint16_t port, uint8_t value);

} // namespace pc::detail
