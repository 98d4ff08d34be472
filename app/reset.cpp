// Installs the door's hooks and resets the state of every door module (each assigned its
// defaults). A module that gains state gets its line here.
#include "app/reset.h"

#include "app/menu.h"
#include "app/onelfile.h"
#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "door/startup.h"
#include "sysop/chat.h"
#include "sysop/hotkeys.h"
#include "sysop/screenlines.h"
#include "sysop/statusbar.h"
#include "term/input.h"

namespace app {

void installDoorHooks() {
    term::installKeyInputHooks();
    sysop::installSysopHooks();
}

void resetDoorModules() {
    mainMenu = {};
    oneLinerWall = {};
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
    installDoorHooks();
}

} // namespace app
