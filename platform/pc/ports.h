// The I/O port bus: four 8250 UARTs at 3F8h, 2F8h, 3E8h and 2E8h (COM1..COM4) and the first 8259A
// interrupt controller at 20h/21h. A port that nothing decodes reads FFh, as an empty ISA bus does.
// A sender reaches its UART several times per byte, so those accesses are decoded here, inline.
#pragma once

#include "platform/pc/machine.h"
#include "platform/pc/uart_model.h"

#include <cstdint>

namespace pc {

// Each is one call into the machine (machine.h, service): the quick answers only while no
// service is due, and every other access goes out of line.
inline uint8_t inPort(uint16_t port) {
    if (--detail::serviceGate.callsToService == 0) {
        return detail::serviceAndReadPort(port);
    }
    const detail::UartState& uarts = detail::uartState;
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
    return detail::readPort(port);
}

inline void outPort(uint16_t port, uint8_t value) {
    if (--detail::serviceGate.callsToService == 0) {
        detail::serviceAndWritePort(port, value);
        return;
    }
    detail::UartState& uarts = detail::uartState;
    if (port != uarts.hotData || !detail::quickUartWrite(*uarts.hot, value)) {
        detail::writePort(port, value);
    }
}

} // namespace pc
