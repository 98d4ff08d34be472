// The machine start for the door's main(): the machine variables of the environment (ONEL_VIDEO,
// ONEL_CONSOLE, ONEL_CLOCK_RATE, ONEL_CLOCK_START, ONEL_COM1..4 through openLines and ONEL_DROPFILE
// through readDropFileSetting), the POSIX host, the emulated PC and the program run on it.
#pragma once

#include "platform/host/lines.h"
#include "platform/host/posix_host.h"
#include "platform/pc/machine.h"

#include <string>

namespace host {

// A machine variable that does not parse stops the machine with this exit code, which no exit
// code of the door uses.
constexpr int exitBadMachineVariable = 64;
// A signal that ends the door before the machine starts (while a listen line waits for its
// caller) ends it with the code of Ctrl-Break, as later.
constexpr int exitEndingSignal = 255;

enum class ConsoleChoice { automatic, tty, none };

struct MachineVariables {
    pc::VideoAdapter video = pc::VideoAdapter::vga;
    ConsoleChoice console = ConsoleChoice::automatic;
    ClockSettings clock;
};

// Reads ONEL_VIDEO, ONEL_CONSOLE, ONEL_CLOCK_RATE and ONEL_CLOCK_START; on a value that does not
// parse answers false with one line naming the variable and what it accepts.
bool parseMachineVariables(const EnvironmentLookup& environment, MachineVariables& variables,
                           std::string& error);

// Starts the machine from the process's arguments and environment and runs program on it; answers
// the exit code (exitBadMachineVariable, with a line on standard error, when it cannot start).
int runDoor(int argc, char** argv, void (*program)());

} // namespace host
