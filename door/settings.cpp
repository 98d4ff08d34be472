// The one instance of the door-wide settings, at its defaults from program start: local mode, no
// ANSI, no time limit, the serial line fields on COM1 and interrupt line 4.
#include "door/settings.h"

namespace door {

DoorSettings doorSettings;

} // namespace door
