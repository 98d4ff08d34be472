// The 8250 UART as a program sees it: the COM ports' base addresses and the register map, every
// register and bit as the data sheet names it. The model behind them is uart.cpp; a program reaches
// it through inPort and outPort (ports.h).
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// The base ports of COM1..COM4; each UART answers the eight ports from its base.
constexpr std::array<uint16_t, 4> comBasePorts = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t uartPortCount = 8;

// Register offsets from the base port.
constexpr uint16_t uartRegData = 0;            // RBR (read), THR (write); DLL with DLAB
constexpr uint16_t uartRegInterruptEnable = 1; // IER; DLM with DLAB
constexpr uint16_t uartRegInterruptId = 2;     // IIR (read only on an 8250)
constexpr uint16_t uartRegLineControl = 3;     // LCR
constexpr uint16_t uartRegModemControl = 4;    // MCR
constexpr uint16_t uartRegLineStatus = 5;      // LSR
constexpr uint16_t uartRegModemStatus = 6;     // MSR
constexpr uint16_t uartRegScratch = 7;         // SCR

// Interrupt enable register.
constexpr uint8_t ierReceivedData = 0x01;  // received data available
constexpr uint8_t ierTransmitEmpty = 0x02; // transmitter holding register empty
constexpr uint8_t ierLineStatus = 0x04;    // receiver line status
constexpr uint8_t ierModemStatus = 0x08;   // modem status change
constexpr uint8_t ierMask = 0x0F;          // the 8250 has only these four

// Interrupt identification register: the cause in bits 2..1, in priority order.
constexpr uint8_t iirCauseMask = 0x06;
constexpr uint8_t iirLineStatus = 0x06;    // overrun, parity, framing error or break
constexpr uint8_t iirReceivedData = 0x04;  // a byte waits in RBR
constexpr uint8_t iirTransmitEmpty = 0x02; // THR empty (cleared by reading IIR or writing THR)
constexpr uint8_t iirModemStatus = 0x00;   // a delta bit of MSR is set
constexpr uint8_t iirNoInterrupt = 0x01;   // nothing pending

// Line control register.
constexpr uint8_t lcrDivisorLatch = 0x80; // DLAB: offsets 0 and 1 reach the divisor latch

// Modem control register.
constexpr uint8_t mcrDtr = 0x01;  // data terminal ready
constexpr uint8_t mcrRts = 0x02;  // request to send
constexpr uint8_t mcrOut1 = 0x04; // user output 1 (RI in loopback)
constexpr uint8_t mcrOut2 = 0x08; // user output 2: gates the IRQ line on PC boards
constexpr uint8_t mcrLoop = 0x10; // loopback: THR feeds RBR, MCR feeds MSR
constexpr uint8_t mcrMask = 0x1F;

// Line status register.
constexpr uint8_t lsrDataReady = 0x01;     // DR: a byte waits in RBR
constexpr uint8_t lsrOverrun = 0x02;       // OE: a byte arrived while RBR was full
constexpr uint8_t lsrErrors = 0x1E;        // OE, parity, framing error, break: cleared on read
constexpr uint8_t lsrThrEmpty = 0x20;      // THRE: the holding register can take a byte
constexpr uint8_t lsrTransmitEmpty = 0x40; // TEMT: holding and shift register empty

// Modem status register.
constexpr uint8_t msrDeltaCts = 0x01;   // CTS changed since the last read
constexpr uint8_t msrDeltaDsr = 0x02;   // DSR changed
constexpr uint8_t msrTrailingRi = 0x04; // RI went from on to off
constexpr uint8_t msrDeltaDcd = 0x08;   // DCD changed
constexpr uint8_t msrDeltas = 0x0F;
constexpr uint8_t msrCts = 0x10; // clear to send
constexpr uint8_t msrDsr = 0x20; // data set ready
constexpr uint8_t msrRi = 0x40;  // ring indicator
constexpr uint8_t msrDcd = 0x80; // data carrier detect

} // namespace pc
