// The I/O port bus: four 8250 UARTs at 3F8h, 2F8h, 3E8h and 2E8h (COM1..COM4) and the first 8259A
// interrupt controller at 20h/21h. A port that nothing decodes reads FFh, as an empty ISA bus does.
// A sender reaches its UART several times per byte, so those accesses are decoded here, inline.
#pragma once

#include "platform/pc/machine.h"
#include "platform/pc/uart_model.h"

#include <cstdint>

namespace pc {

inline uint8_t inPort(uint16_t port) {
    service();
    const int uart = detail::uartAt(port);
    if (uart < 0) {
        return detail::inOtherPort(port);
    }
    const auto offset = static_cast<uint16_t>(port % detail::uartPortCount);
    uint8_t value;
    if (detail::quickUartRead(uart, offset, value)) {
        return value;
    }
    return detail::inUart(uart, offset);
}

inline void outPort(uint16_t port, uint8_t value) {
    service();
    const int uart = detail::uartAt(port);
    if (uart < 0) {
        detail::outOtherPort(port, value);
        return;
    }
    const auto offset = static_cast<uint16_t>(port % detail::uartPortCount);
    if (!detail::quickUartWrite(uart, offset, value)) {
        detail::outUart(uart, offset, value);
    }
}

} // namespace pc
