// The port bus the long way: the UARTs' full register model, the PIC's two ports, and FFh for
// anything else, whose writes are ignored, as an empty ISA bus does.
#include "platform/pc/ports.h"

#include "platform/pc/internal.h"

namespace pc::detail {

namespace {

constexpr uint8_t openBus = 0xFF;

} // namespace

uint8_t readPort(uint16_t port) {
    if (const Uart* uart = uartAt(port)) {
        return inUart(uart->index, static_cast<uint16_t>(port % uartPortCount));
    }
    if (isPicPort(port)) {
        return inPic(port);
    }
    return openBus;
}

void writePort(uint16_t port, uint8_t value) {
    if (const Uart* uart = uartAt(port)) {
        outUart(uart->index, static_cast<uint16_t>(port % uartPortCount), value);
        return;
    }
    if (isPicPort(port)) {
        outPic(port, value);
    }
}

uint8_t serviceAndReadPort(uint16_t port) {
    serviceDue();
    return readPort(port);
}

void serviceAndWritePort(uint16_t port, uint8_t value) {
    serviceDue();
    writePort(port, value);
}

} // namespace pc::detail
