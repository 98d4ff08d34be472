// The machine start for the door's main(): the machine settings, as arguments (--video=...) or
// variables of the environment (ONEL_VIDEO, ONEL_CONSOLE, ONEL_CLOCK_RATE, ONEL_CLOCK_START,
// ONEL_FOLDER, ONEL_COM1..4 through openLines, and ONEL_DROPFILE through the program's
// ServedDropHooks), the POSIX host, the emulated PC and the program run on it.
#pragma once

#include "platform/host/posix_host.h"
#include "platform/lines/lines.h"
#include "platform/pc/machine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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

// Serves the console at the default place as well whenever a line is attached and ONEL_CONSOLE
// is neither none nor listen:PATH, whatever the local screen is (under a BBS the door's terminal
// is often one that nobody sees), so that a sysop can always attach. False, with the reason, when
// it could not; the door goes on without it.
bool serveDefaultConsole(ConsoleServer& console, const EnvironmentLookup& environment,
                         const MachineVariables& variables, const Lines& lines, std::string& error);

// The node the door runs as, for the served console's viewers: the node of the drop file that
// ONEL_DROPFILE names, else the last digit of the door's last /N switch, else the door's default 0.
int32_t doorNode(std::optional<int64_t> servedNode, const std::vector<std::string>& doorArguments);

// The names among the environment's "NAME=value" entries that begin with ONEL_ but are no machine
// variable (a misspelt one would otherwise be ignored without a word).
std::vector<std::string> unknownMachineVariables(const std::vector<std::string>& environment);

// The arguments sorted: those beginning with "--" are the machine's own, every other one is a
// switch of the door's.
struct MachineArguments {
    // "--com1=VALUE" sets what ONEL_COM1=VALUE would and wins over it; by variable name.
    std::map<std::string, std::string> settings;
    std::vector<std::string> doorArguments; // in their order
};

// Sorts the arguments. --help and --version print to standard output and answer 0; an unknown
// "--" argument, or a setting without "=VALUE", answers exitBadMachineVariable with error set.
// Answers -1 when the door is to run.
int readMachineArguments(int argc, char** argv, MachineArguments& arguments, std::string& error);
// The machine settings: an argument's value, else the environment's.
EnvironmentLookup settingsLookup(const MachineArguments& arguments,
                                 const EnvironmentLookup& environment);

// ONEL_FOLDER: the door's folder (ONEL.DAT, the logo, the help file), entered at start. A relative
// ONEL_DROPFILE is taken from the folder onel was started in, so it is made absolute first (in
// arguments.settings). Answers false with one line when the folder cannot be entered.
bool enterDoorFolder(const EnvironmentLookup& settings, MachineArguments& arguments,
                     std::string& error);

// A drop file served to the door (ONEL_DROPFILE), as the program entry wires it in: the host
// calls these at start and at the end and knows nothing of the file or of the door's record.
// Left as they are, no drop file is served.
struct ServedDropHooks {
    // Reads the setting and the file it names; on a fault false, with one line.
    std::function<bool(const EnvironmentLookup& settings, std::string& error)> read =
        [](const EnvironmentLookup&, std::string&) { return true; };
    // The settings the lines and the messages are opened from (the file may name COM1's line).
    std::function<EnvironmentLookup(const EnvironmentLookup& settings)> lineSettings =
        [](const EnvironmentLookup& settings) { return settings; };
    // The file's node, when one was read.
    std::function<std::optional<int64_t>()> node = [] { return std::nullopt; };
    // Writes the door's record where the door will find it and appends the switches that point
    // the door there; on a fault false, with one line.
    std::function<bool(std::vector<std::string>& doorArguments, std::string& error)> write =
        [](std::vector<std::string>&, std::string&) { return true; };
    // Removes what write made, once the program has ended.
    std::function<void()> remove = [] {};
};

// Starts the machine from the process's arguments and environment and runs program on it; answers
// the exit code (exitBadMachineVariable, with a line on standard error, when it cannot start).
int runDoor(int argc, char** argv, void (*program)(), const ServedDropHooks& drop);

} // namespace host
