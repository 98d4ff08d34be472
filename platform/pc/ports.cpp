// The port bus beyond the UARTs: the PIC decodes its two ports; anything else reads FFh and
// ignores writes, as an empty ISA bus does.
#include "platform/pc/ports.h"

#include "platform/pc/internal.h"

namespace pc::detail {

namespace {

constexpr uint8_t openBus = 0xFF;

} // namespace

uint8_t inOtherPort(uint16_t port) {
    if (isPicPort(port)) {
        return inPic(port);
    }
    return openBus;
}

void outOtherPort(uint16_t port, uint8_t value) {
    if (isPicPort(port)) {
        outPic(port, value);
    }
}

} // namespace pc::detail
