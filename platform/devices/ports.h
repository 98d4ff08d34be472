// The I/O port bus: four 8250 UARTs at comBasePorts (COM1..COM4, uart.h) and the first 8259A
// interrupt controller at 20h/21h (pic.h). A port that nothing decodes reads FFh, as an empty ISA
// bus does.
#pragma once

#include "platform/board/pic.h"

#include <cstdint>

namespace pc {

// Each is one call into the machine (machine.h, service).
uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

} // namespace pc
