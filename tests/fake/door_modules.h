// For tests and fuzz targets of the door's modules on the fake host: the door's own reset of every
// module's state, and the exit code of an action that ends the program.
#pragma once

#include "app/reset.h"
#include "platform/dos/dos.h"

namespace fake {

using app::resetDoorModules;

// The code the program ended with inside action, or -1 when it did not end.
template <typename Action> int haltCode(Action action) {
    try {
        action();
    } catch (const pc::Halt& end) {
        return end.code;
    }
    return -1;
}

} // namespace fake
