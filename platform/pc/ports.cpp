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

[[gnu::noinline, gnu::cold]] uint8_t inOtherPort(uint16_t port) {
    return isPicPort(port) ? detail::inPic(port) : openBus;
}

[[gnu::noinline, gnu::cold]] void outOtherPort(uint16_t port, uint8_t value) {
    if (isPicPort(port)) {
        detail::outPic(port, value);
    }
}

uint8_t readPort(uint16_t port) {
    const int uart = detail::uartAtPort[port];
    if (uart >= 0) [[likely]] {
        return detail::inUart(uart, port % uartPortCount);
    }
    return inOtherPort(port);
}

void writePort(uint16_t port, uint8_t value) {
    const int uart = detail::uartAtPort[port];
    if (uart >= 0) [[likely]] {
        detail::outUart(uart, port % uartPortCount, value);
        return;
    }
    outOtherPort(port, value);
}

// The access that is due for service: the service first, as for every call into the machine.
[[gnu::noinline, gnu::cold]] uint8_t readPortAfterService(uint16_t port) {
    detail::serviceDue();
    return readPort(port);
}

[[gnu::noinline, gnu::cold]] void writePortAfterService(uint16_t port, uint8_t value) {
    detail::serviceDue();
    writePort(port, value);
}

} // namespace

uint8_t inPort(uint16_t port) {
    if (--detail::serviceGate.callsToService == 0) [[unlikely]] {
        return readPortAfterService(port);
    }
    return readPort(port);
}

void outPort(uint16_t port, uint8_t value) {
    if (--detail::serviceGate.callsToService == 0) [[unlikely]] {
        writePortAfterService(port, value);
        return;
    }
    writePort(port, value);
}

} // namespace pc
