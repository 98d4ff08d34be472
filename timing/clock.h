// The tick-count timing every layer of the door waits with: a stamp of the BIOS tick count and the
// whole seconds passed since one. It sits below the serial driver and key input, which both wait.
#pragma once

#include <cstdint>

namespace timing {

uint32_t tickStamp();
bool secondsPassed(uint32_t stamp, uint16_t limit);

} // namespace timing
