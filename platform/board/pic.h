// The first 8259A interrupt controller as a program sees it: its two ports and the end of
// interrupt a handler writes. The model behind them is pic.cpp; a program reaches it through
// the port bus's inPort and outPort.
#pragma once

#include <cstdint>

namespace pc {

// The first 8259A.
constexpr uint16_t picCommandPort = 0x20;   // ICW1, OCW2, OCW3; reads IRR or ISR
constexpr uint16_t picMaskPort = 0x21;      // ICW2..ICW4, OCW1: the interrupt mask register
constexpr uint8_t picEndOfInterrupt = 0x20; // OCW2: non-specific end of interrupt

} // namespace pc
