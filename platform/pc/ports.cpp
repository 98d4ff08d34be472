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

int uartAt(uint16_t port) {
    for (int i = 0; i < 4; ++i) {
        if (port >= uartBasePorts[i] && port < uartBasePorts[i] + uartPortCount) {
            return i;
        }
    }
    return -1;
}

} // namespace

uint8_t inPort(uint16_t port) {
    service();
    if (detail::isPicPort(port)) {
        return detail::inPic(port);
    }
    int uart = uartAt(port);
    if (uart >= 0) {
        return detail::inUart(uart, static_cast<uint16_t>(port - uartBasePorts[uart]));
    }
    return openBus;
}

void outPort(uint16_t port, uint8_t value) {
    service();
    if (detail::isPicPort(port)) {
        detail::outPic(port, value);
        return;
    }
    int uart = uartAt(port);
    if (uart >= 0) {
        detail::outUart(uart, static_cast<uint16_t>(port - uartBasePorts[uart]), value);
    }
}

} // namespace pc
