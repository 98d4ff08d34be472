// The I/O port bus: four 8250 UARTs at 3F8h, 2F8h, 3E8h and 2E8h (COM1..COM4) and the first 8259A
// interrupt controller at 20h/21h. A port that nothing decodes reads FFh, as an empty ISA bus does.
// A sender reaches its UART several times per byte, so those accesses are decoded here, inline.
#pragma once

#include "platform/pc/machine.h"
#include "platform/pc/uart_model.h"

#include <cstdint>

namespace pc {

// Each is one call into the machine (machine.h, service). The sender's accesses to the UART last
// reached the long way are answered here while that UART grants them (uart_model.h); the grant
// keeps the count of calls for them.
inline uint8_t inPort(uint16_t port) {
    detail::UartState& uarts = detail::uartState;
    uint8_t value;
    if (port == uarts.hotLineStatus) {
        if (detail::quickLineStatus(*uarts.hot, value)) {
            return value;
        }
    } else if (port == uarts.hotModemStatus) {
        if (detail::quickModemStatus(*uarts.hot, value)) {
            return value;
        }
    }
    return detail::servicedReadPort(port);
}

inline void outPort(uint16_t port, uint8_t value) {
    detail::UartState& uarts = detail::uartState;
    if (port != uarts.hotData || !detail::quickUartWrite(*uarts.hot, value)) {
        detail::servicedWritePort(port, value);
    }
}

} // namespace pc
