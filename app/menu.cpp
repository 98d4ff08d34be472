// The program's flow: start-up in its fixed order, then the one-key main menu until the caller
// quits; the help screen with its pause. Keeps the menu's state (quit flag, last key, the handle
// of "ONEL.DAT").
#include "app/menu.h"

#include "app/onelfile.h"
#include "app/posting.h"
#include "app/reset.h"
#include "comm/uart.h"
#include "console/ansi.h"
#include "door/settings.h"
#include "door/startup.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "sysop/statusbar.h"
#include "term/display.h"
#include "term/input.h"
#include "term/output.h"
#include "timing/clock.h"

#include <string>

namespace app {

MainMenu mainMenu;

namespace {

using term::keyEscape;
constexpr uint16_t warningSeconds = 180; // no key for this long: "HiT Me!"
constexpr uint16_t hangUpSeconds = 120;  // and for this long after the warning: the call ends

// The runtime's UpCase: only "a".."z" change.
uint8_t upCase(uint8_t key) {
    return (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 'a' + 'A') : key;
}

bool isMenuKey(uint8_t key) {
    return key == keyEscape || key == 'E' || key == 'H' || key == 'Q' || key == 'R';
}

// Waits until a key is waiting, without reading it. A caller who dropped carrier, ran out of time
// or walked away here would otherwise leave the node hanging at the pause for ever, so the wait
// keeps the guards that key input keeps: lost carrier, used-up time and inactivity end the call
// just as they would while a key is read.
void waitForWaitingKey() {
    if (door::doorSettings.localMode) {
        while (!term::keyWaiting()) {
        }
        return;
    }
    uint32_t stamp = timing::tickStamp();
    uint16_t limit = warningSeconds;
    bool warned = false;
    while (!term::keyWaiting()) {
        sysop::refreshMinutesLeft();
        if (!comm::carrierPresent()) {
            term::endCall(false);
        }
        if (door::doorSettings.timeLimitActive && door::currentMinutesLeft() < 0) {
            term::printLine("");
            term::print("TiMeS UP 4 ToDAY... HANGiNG UPP PHoNE!");
            term::endCall(true);
        }
        if (timing::secondsPassed(stamp, limit)) {
            if (warned) {
                term::endCall(true);
            }
            term::print("HiT Me!\x07");
            warned = true;
            stamp = timing::tickStamp();
            limit = hangUpSeconds;
        }
    }
}

// A logo or help file that the menu would not find is said once at start, with the names tried
// and the folder they were looked for in; the door goes on without it.
void noticeMissingDisplayFiles() {
    const struct {
        const char* name;
        const char* kind;
        const char* without;
    } files[] = {
        {"ONELLOGO", "logo", "the menu shows none"},
        {"ONELHELP", "help", "H shows no help text"},
    };
    for (const auto& file : files) {
        if (term::displayFileFound(file.name)) {
            continue;
        }
        std::string names = file.name;
        if (door::doorSettings.ansiEnabled) {
            names += std::string(", ") + file.name + ".ANS or " + file.name + ".ASC";
        }
        const std::string path = pc::hostPath(file.name);
        const size_t slash = path.rfind('/');
        const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        pc::notice("no " + std::string(file.kind) + " file " + names + " in " + folder + ": " +
                   file.without);
    }
}

} // namespace

void runDoorProgram() {
    console::initLocalConsole();
    installDoorHooks();
    door::startDoor();
    noticeMissingDisplayFiles();
    term::clearScreen();
    sysop::showStatusPage(1);
    pc::setFileMode(pc::modeReadWriteDenyNone);
    pc::assignFile(mainMenu.oneLinerFile, door::oneLinerFileName);
    runMainMenu();
    pc::halt(0);
}

void runMainMenu() {
    while (!mainMenu.quitRequested) {
        term::showFile("ONELLOGO", false);
        term::newLine();
        term::print("|09[|15E|09]NTER [|15R|09]EAD [|15H|09]ELP [|15Q|09]UiT >|15");
        uint8_t choice = 0;
        do {
            mainMenu.lastKey = term::getKey();
            choice = upCase(mainMenu.lastKey);
        } while (!isMenuKey(choice));
        term::newLine();
        switch (choice) {
        case 'E':
            postOneLiner();
            break;
        case 'R':
            showOneLiners();
            break;
        case 'H':
            showHelp();
            break;
        default: // Q and ESC
            mainMenu.quitRequested = true;
            break;
        }
    }
}

void showHelp() {
    term::showFile("ONELHELP", false);
    term::print("|09PRESS ANY KEY To CoNTiNUE...");
    // The key stays unread: it is the first key the menu reads, so a menu letter acts at once.
    waitForWaitingKey();
    term::newLine();
}

} // namespace app
