// The program's flow: start-up in its fixed order, then the one-key main menu until the caller
// quits; and the help screen.
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>

namespace app {

struct MainMenu {
    bool quitRequested = false;
    uint8_t lastKey = 0; // the last key read by a prompt of the wall
    pc::DosFile oneLinerFile;
};

extern MainMenu mainMenu;

// The whole program as the machine runs it: start-up, then the menu loop.
void runDoorProgram();
void runMainMenu();
void showHelp();

} // namespace app
