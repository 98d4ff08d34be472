// The I/O port bus: four 8250 UARTs at 3F8h, 2F8h, 3E8h and 2E8h (COM1..COM4) and the first 8259A
// interrupt controller at 20h/21h. A port that nothing decodes reads FFh, as an empty ISA bus does.
#pragma once

#include <cstdint>

namespace pc {

uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

} // namespace pc
