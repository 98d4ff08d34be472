// The I/O port bus: four 8250 UARTs at comBasePorts (COM1..COM4, uart.h) and the first 8259A
// interrupt controller at 20h/21h. A port that nothing decodes reads FFh, as an empty ISA bus does.
#pragma once

#include <cstdint>

namespace pc {

// The first 8259A.
constexpr uint16_t picCommandPort = 0x20;   // ICW1, OCW2, OCW3; reads IRR or ISR
constexpr uint16_t picMaskPort = 0x21;      // ICW2..ICW4, OCW1: the interrupt mask register
constexpr uint8_t picEndOfInterrupt = 0x20; // OCW2: non-specific end of interrupt

// Each is one call into the machine (machine.h, service).
uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

} // namespace pc
