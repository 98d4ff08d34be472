// The command-line switches, read in two passes around the drop file, and the numbered fatal
// start-up errors. Everything here is shown on the local console only.
#pragma once

#include "platform/dos/counted_string.h"

#include <cstdint>

namespace door {

inline constexpr char kitVersion[] = "1.1\xE1";

void readSwitchesFirstPass();
void readSwitchesSecondPass();
[[noreturn]] void showSwitchHelp();
[[noreturn]] void fatalError(uint8_t number, pc::CountedString<255> message);

} // namespace door
