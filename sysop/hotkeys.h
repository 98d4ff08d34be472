// The sysop's hot keys: local extended keys offered before the application sees them.
#pragma once

#include "term/input.h"

namespace sysop {

// Acts on a hot key and sets key to 0 (clearing the extended-key flag); leaves other keys alone.
void handleSysopKey(term::KeyCode& key);

} // namespace sysop
