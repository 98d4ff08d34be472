// The port bus: each access is a call into the machine, then goes to the UART whose eight ports
// hold it, to the PIC, or to nothing (FFh; writes ignored), as an empty ISA bus does.
#include "platform/pc/ports.h"

#include "platform/pc/internal.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t openBus = 0xFF;

bool isPicPort(uint16_t port) {
    return port == picCommandPort || port == picMaskPort;
}

} // namespace

uint8_t inPort(uint16_t port) {
    service();
    if (detail::UartPort uart = detail::uartAt(port); uart.index >= 0) {
        return detail::inUart(uart);
    }
    if (isPicPort(port)) {
        return detail::inPic(port);
    }
    return openBus;
}

void outPort(uint16_t port, uint8_t value) {
    service();
    if (detail::UartPort uart = detail::uartAt(port); uart.index >= 0) {
        detail::outUart(uart, value);
        return;
    }
    if (isPicPort(port)) {
        detail::outPic(port, value);
    }
}

} // namespace pc
