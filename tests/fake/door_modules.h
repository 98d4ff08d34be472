// For tests and fuzz targets of the door's modules on the fake host: every module's state back at
// its start, and the exit code of an action that ends the program.
#pragma once

#include "app/menu.h"
#include "app/onelfile.h"
#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "door/startup.h"
#include "platform/dos/dos.h"
#include "sysop/chat.h"
#include "sysop/hotkeys.h"
#include "sysop/screenlines.h"
#include "sysop/statusbar.h"
#include "term/input.h"

namespace fake {

inline void resetDoorModules() {
    app::mainMenu = {};
    app::oneLinerWall = {};
    door::doorSettings = {};
    door::bbsFiles = {};
    door::startupState = {};
    term::keyInput = {};
    console::ansiInterpreter = {};
    console::consolePrimitives = {};
    sysop::statusBar = {};
    sysop::hotKeys = {};
    sysop::sysopChatState = {};
    sysop::screenLines = {};
    comm::serialLine = {};
}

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
