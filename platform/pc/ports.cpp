// The port bus the long way: the UARTs' full register model, the PIC's two ports, and FFh for
// anything else, whose writes are ignored, as an empty ISA bus does.
#include "platform/pc/ports.h"

#include "platform/pc/internal.h"

namespace pc::detail {

namespace {

constexpr uint8_t openBus = 0xFF;

} // namespace

uint8_t servicedReadPort(uint16_t port) {
    service();
    if (const Uart* uart = uartAt(port)) {
        return inUart(uart->index, static_cast<uint16_t>(port % uartPortCount));
    }
    if (isPicPort(port)) {
        return inPic(port);
    }
    return openBus;
}

void servicedWritePort(uint16_t port, uint8_t value) {
    service();
    if (const Uart* uart = uartAt(port)) {
        outUart(uart->index, static_cast<uint16_t>(port % uartPortCount), value);
        return;
    }
    if (isPicPort(port)) {
        outPic(port, value);
    }
}

} // namespace pc::detail
