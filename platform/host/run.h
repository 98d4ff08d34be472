// The machine start for the door's main(): the machine variables of the environment (ONEL_VIDEO,
// ONEL_CONSOLE, ONEL_CLOCK_RATE, ONEL_CLOCK_START, ONEL_COM1..4 through openLines and ONEL_DROPFILE
// through readDropFileSetting), the POSIX host, the emulated PC and the program run on it.
#pragma once

#include "platform/host/lines.h"
#include "platform/host/posix_host.h"
#include "platform/pc/machine.h"

#include <string>
#include <vector>

namespace host {

// A machine variable that does not parse stops the machine with this exit code, which no exit
// code of the door uses.
constexpr int exitBadMachineVariable = pc::machineRefusedCode;
// A signal that ends the door before the machine starts (while a listen line waits for its
// caller) ends it with the code of Ctrl-Break, as later.
constexpr int exitEndingSignal = 255;

enum class ConsoleChoice { automatic, tty, none, listen };

struct MachineVariables {
    pc::VideoAdapter video = pc::VideoAdapter::vga;
    ConsoleChoice console = ConsoleChoice::automatic;
    std::string consolePath; // the socket of ONEL_CONSOLE=listen:PATH
    ClockSettings clock;
};

// Reads ONEL_VIDEO, ONEL_CONSOLE, ONEL_CLOCK_RATE and ONEL_CLOCK_START; on a value that does not
// parse answers false with one line naming the variable and what it accepts.
bool parseMachineVariables(const EnvironmentLookup& environment, MachineVariables& variables,
                           std::string& error);

// Serves the console at the default place when a headless door has a line and ONEL_CONSOLE was
// not given, so that a sysop can always attach; a failure is said on standard error and the door
// goes on without it.
void serveDefaultConsole(const EnvironmentLookup& environment, const MachineVariables& variables,
                         const Lines& lines);

// The names among the environment's "NAME=value" entries that begin with ONEL_ but are no machine
// variable (a misspelt one would otherwise be ignored without a word).
std::vector<std::string> unknownMachineVariables(const std::vector<std::string>& environment);

// Arguments beginning with "--" are the machine's own: --help and --version print to standard
// output and answer 0; any other is refused with exitBadMachineVariable. Answers -1 when there is
// none, and the door's switches are all the arguments.
int runMachineArguments(int argc, char** argv);

// Starts the machine from the process's arguments and environment and runs program on it; answers
// the exit code (exitBadMachineVariable, with a line on standard error, when it cannot start).
int runDoor(int argc, char** argv, void (*program)());

} // namespace host
