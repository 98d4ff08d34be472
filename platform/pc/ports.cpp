// The I/O port bus: decodes the four UARTs and the PIC; anything else reads FFh and ignores writes,
// as an empty ISA bus does.
#include "platform/pc/ports.h"

#include "platform/pc/internal.h"
#include "platform/pc/machine.h"

#include <array>

namespace pc {

namespace {

constexpr std::array<uint16_t, 4> uartBasePorts = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t uartPortCount = 8;
constexpr uint8_t openBus = 0xFF;

// The UART whose eight ports hold port, or -1; decoded from the port's upper bits at once, since a
// sender reaches its UART several times per byte.
int uartAt(uint16_t port) {
    switch (port / uartPortCount) {
    case uartBasePorts[0] / uartPortCount:
        return 0;
    case uartBasePorts[1] / uartPortCount:
        return 1;
    case uartBasePorts[2] / uartPortCount:
        return 2;
    case uartBasePorts[3] / uartPortCount:
        return 3;
    default:
        return -1;
    }
}

} // namespace

uint8_t inPort(uint16_t port) {
    service();
    int uart = uartAt(port);
    if (uart >= 0) {
        return detail::inUart(uart, static_cast<uint16_t>(port % uartPortCount));
    }
    if (detail::isPicPort(port)) {
        return detail::inPic(port);
    }
    return openBus;
}

void outPort(uint16_t port, uint8_t value) {
    service();
    int uart = uartAt(port);
    if (uart >= 0) {
        detail::outUart(uart, static_cast<uint16_t>(port % uartPortCount), value);
        return;
    }
    if (detail::isPicPort(port)) {
        detail::outPic(port, value);
    }
}

} // namespace pc
