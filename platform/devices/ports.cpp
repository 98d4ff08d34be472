// The port bus: each access is a call into the machine, then goes to the UART whose eight ports
// hold it, to the PIC, or to nothing (FFh; writes ignored), as an empty ISA bus does.
#include "platform/devices/ports.h"

#include "platform/devices/internal.h"

namespace pc {

namespace {

constexpr uint8_t openBus = 0xFF;

bool isPicPort(uint16_t port) {
    return port == picCommandPort || port == picMaskPort;
}

// An access that is due for service or is more than a load or an append: the service first, as for
// every call into the machine, then the whole decode.
[[gnu::noinline, gnu::cold]] uint8_t readPortInFull(uint16_t port) {
    if (detail::serviceGate.callsToService == 0) {
        detail::serviceDue();
    }
    const uint8_t uartRegister = detail::uartRegisterAtPort[port];
    if (uartRegister != detail::noUartRegister) {
        return detail::inUart(uartRegister);
    }
    return isPicPort(port) ? detail::inPic(port) : openBus;
}

[[gnu::noinline, gnu::cold]] void writePortInFull(uint16_t port, uint8_t value) {
    if (detail::serviceGate.callsToService == 0) {
        detail::serviceDue();
    }
    const uint8_t uartRegister = detail::uartRegisterAtPort[port];
    if (uartRegister != detail::noUartRegister) {
        detail::outUart(uartRegister, value);
    } else if (isPicPort(port)) {
        detail::outPic(port, value);
    }
}

} // namespace

// A status read is a load and a THR write an append, unless the call into the machine is due for
// service or the UART has more to do; a port that no UART answers always has.
uint8_t inPort(uint16_t port) {
    const int uartRegister = detail::uartRegisterAtPort[port];
    if (--detail::serviceGate.callsToService == 0) [[unlikely]] {
        return readPortInFull(port);
    }
    const int plain = detail::plainUartRead(uartRegister);
    if (plain == detail::notPlainRead) [[unlikely]] {
        return readPortInFull(port);
    }
    return static_cast<uint8_t>(plain);
}

void outPort(uint16_t port, uint8_t value) {
    const int uartRegister = detail::uartRegisterAtPort[port];
    if (--detail::serviceGate.callsToService == 0 ||
        !detail::appendToUartBatch(uartRegister, value)) [[unlikely]] {
        writePortInFull(port, value);
    }
}

} // namespace pc
