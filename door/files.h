// The existence test of a file by name, as the door makes it for every file it looks for: the BBS
// files here, and the display files, "ONEL.DAT" and the sysop's file above.
#pragma once

#include "platform/dos/counted_string.h"

#include <cstddef>

namespace door {

using FileName = pc::CountedString<255>;

// A DOS path holds no more; a longer name is cut to it.
constexpr size_t longestFileName = 79;

// True when the directory has an entry of that name (directories and wildcards match too).
bool fileExists(FileName name);

} // namespace door
