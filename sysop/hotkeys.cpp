// The sysop's hot keys. None is served yet: every key goes on to the application unchanged.
#include "sysop/hotkeys.h"

namespace sysop {

void handleSysopKey(term::KeyCode&) {}

} // namespace sysop
