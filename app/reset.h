// The door's modules as one: the hooks through which a lower module calls one above it, installed
// at the program's start, and the reset of every module's state to its start, which the tests and
// the fuzz targets run before each case.
#pragma once

namespace app {

// Key input's hooks into the serial line and the start-up, the sysop console's into key input.
void installDoorHooks();
// Every door module's state back at its start, with the hooks installed again.
void resetDoorModules();

} // namespace app
