// The machine start: the machine's arguments and variables, the door's folder and the way of its
// messages, then the lines, the POSIX host, the local screen, the machine configuration with the
// door's arguments and environment, and the run.
#include "platform/host/run.h"
#include "platform/host/settings_text.h"

#include "platform/dos/program.h"
#include "platform/host/filesystem.h"
#include "platform/host/message_log.h"
#include "platform/host/signals.h"
#include "platform/host/usage.h"
#include "platform/served_console/console_server.h"
#include "platform/terminal/terminal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace host {

namespace {

// The largest clock rate: a day then passes in under a second, enough for any guard test.
constexpr double maxClockRate = 100000;

// Every machine variable the machine reads.
constexpr std::string_view machineVariableNames[] = {
    "ONEL_COM1",     "ONEL_COM2",       "ONEL_COM3",        "ONEL_COM4",
    "ONEL_CONSOLE",  "ONEL_CLOCK_RATE", "ONEL_CLOCK_START", "ONEL_VIDEO",
    "ONEL_DROPFILE", "ONEL_FOLDER",     "ONEL_LOG",
};

// Each machine setting as an argument "--NAME=VALUE": BBSes fill in their per-call values (the
// node's drop file, the port the door connects back to) only in a door's arguments.
struct SettingArgument {
    std::string_view name;
    const char* variable;
};
constexpr SettingArgument settingArguments[] = {
    {"com1", "ONEL_COM1"},
    {"com2", "ONEL_COM2"},
    {"com3", "ONEL_COM3"},
    {"com4", "ONEL_COM4"},
    {"console", "ONEL_CONSOLE"},
    {"clock-rate", "ONEL_CLOCK_RATE"},
    {"clock-start", "ONEL_CLOCK_START"},
    {"video", "ONEL_VIDEO"},
    {"dropfile", "ONEL_DROPFILE"},
    {"folder", "ONEL_FOLDER"},
    {"log", "ONEL_LOG"},
};
constexpr std::string_view machineArgumentPrefix = "--";
constexpr std::string_view machineVariablePrefix = "ONEL_";

std::string quoted(std::string_view value) {
    std::string text(1, '"');
    text.append(value);
    text += '"';
    return text;
}

bool parseVideo(std::string_view value, pc::VideoAdapter& video) {
    const std::string name = lowerCase(value);
    if (name == "vga") {
        video = pc::VideoAdapter::vga;
    } else if (name == "ega") {
        video = pc::VideoAdapter::ega;
    } else if (name == "cga") {
        video = pc::VideoAdapter::cga;
    } else if (name == "mda") {
        video = pc::VideoAdapter::mda;
    } else {
        return false;
    }
    return true;
}

bool parseConsole(std::string_view value, ConsoleChoice& console, std::string& path) {
    constexpr std::string_view listenPrefix = "listen:";
    if (lowerCase(value.substr(0, listenPrefix.size())) == listenPrefix) {
        path = value.substr(listenPrefix.size());
        console = ConsoleChoice::listen;
        return !path.empty();
    }
    const std::string name = lowerCase(value);
    if (name == "tty") {
        console = ConsoleChoice::tty;
    } else if (name == "none") {
        console = ConsoleChoice::none;
    } else {
        return false;
    }
    return true;
}

// A plain positive decimal number ("100", "0.5"); no exponent, sign, hexadecimal or infinity, so
// the result does not depend on the locale either.
bool parseRate(std::string_view value, double& rate) {
    double whole = 0;
    double scale = 1;
    bool digits = false;
    bool point = false;
    for (char c : value) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                scale /= 10;
                whole += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
            }
            if (whole > maxClockRate) {
                return false;
            }
        } else {
            return false;
        }
    }
    if (!digits || whole <= 0) {
        return false;
    }
    rate = whole;
    return true;
}

bool twoDigits(std::string_view text, int limit, int& number) {
    if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
        return false;
    }
    number = (text[0] - '0') * 10 + (text[1] - '0');
    return number < limit;
}

bool parseClockStart(std::string_view value, uint64_t& micros) {
    int hour = 0;
    int minute = 0;
    if (value.size() != 5 || value[2] != ':' || !twoDigits(value.substr(0, 2), 24, hour) ||
        !twoDigits(value.substr(3, 2), 60, minute)) {
        return false;
    }
    micros = (static_cast<uint64_t>(hour) * 3600 + static_cast<uint64_t>(minute) * 60) * 1000000;
    return true;
}

void writeError(const std::string& message) {
    std::fprintf(stderr, "onel: %s\n", message.c_str());
    std::fflush(stderr);
}

} // namespace

bool parseMachineVariables(const EnvironmentLookup& environment, MachineVariables& variables,
                           std::string& error) {
    variables = {};
    if (const char* value = environment("ONEL_VIDEO"); value != nullptr) {
        if (!parseVideo(value, variables.video)) {
            error = "ONEL_VIDEO=" + quoted(value) + ": expected vga, ega, cga or mda";
            return false;
        }
    }
    if (const char* value = environment("ONEL_CONSOLE"); value != nullptr) {
        if (!parseConsole(value, variables.console, variables.consolePath)) {
            error = "ONEL_CONSOLE=" + quoted(value) +
                    ": expected tty (the controlling terminal), none (no local screen) or "
                    "listen:PATH (served on a Unix socket for onel-console)";
            return false;
        }
    }
    if (const char* value = environment("ONEL_CLOCK_RATE"); value != nullptr) {
        if (!parseRate(value, variables.clock.rate)) {
            error = "ONEL_CLOCK_RATE=" + quoted(value) +
                    ": expected a positive number up to 100000 (how many times faster the clock "
                    "runs)";
            return false;
        }
    }
    if (const char* value = environment("ONEL_CLOCK_START"); value != nullptr) {
        if (!parseClockStart(value, variables.clock.startOfDayMicros)) {
            error = "ONEL_CLOCK_START=" + quoted(value) +
                    ": expected HH:MM, the time of day at start (00:00 to 23:59)";
            return false;
        }
        variables.clock.startGiven = true;
    }
    return true;
}

bool serveDefaultConsole(ConsoleServer& console, const EnvironmentLookup& environment,
                         const MachineVariables& variables, const Lines& lines,
                         std::string& error) {
    bool lineAttached = false;
    for (const auto& transport : lines.transports) {
        lineAttached = lineAttached || transport != nullptr;
    }
    if (variables.console == ConsoleChoice::none || variables.console == ConsoleChoice::listen ||
        !lineAttached || consoleServed(console)) {
        return true;
    }
    return openConsoleServer(console, defaultConsolePath(environment), environment, error);
}

int32_t doorNode(std::optional<int64_t> servedNode, const std::vector<std::string>& doorArguments) {
    if (servedNode) {
        return static_cast<int32_t>(std::min<int64_t>(*servedNode, INT32_MAX));
    }
    int32_t node = 0; // the door's own default
    for (const std::string& argument : doorArguments) {
        if (argument.size() >= 3 && (argument[0] == '/' || argument[0] == '-') &&
            (argument[1] == 'N' || argument[1] == 'n') && argument.back() >= '0' &&
            argument.back() <= '9') {
            node = argument.back() - '0';
        }
    }
    return node;
}

std::vector<std::string> unknownMachineVariables(const std::vector<std::string>& environment) {
    std::vector<std::string> unknown;
    for (const std::string& entry : environment) {
        const std::string name = entry.substr(0, entry.find('='));
        if (!name.starts_with(machineVariablePrefix)) {
            continue;
        }
        bool known = false;
        for (std::string_view machineName : machineVariableNames) {
            known = known || name == machineName;
        }
        if (!known) {
            unknown.push_back(name);
        }
    }
    return unknown;
}

int readMachineArguments(int argc, char** argv, MachineArguments& arguments, std::string& error) {
    arguments = {};
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (!argument.starts_with(machineArgumentPrefix)) {
            arguments.doorArguments.emplace_back(argument);
            continue;
        }
        if (argument == "--help") {
            std::fputs(machineHelp().c_str(), stdout);
            std::fflush(stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("onel %s\n", onelVersion);
            std::fflush(stdout);
            return 0;
        }
        const size_t equals = argument.find('=');
        const std::string_view name =
            argument.substr(machineArgumentPrefix.size(), equals - machineArgumentPrefix.size());
        const SettingArgument* setting = nullptr;
        for (const SettingArgument& each : settingArguments) {
            setting = each.name == name ? &each : setting;
        }
        if (setting != nullptr && equals != std::string_view::npos) {
            arguments.settings[setting->variable] = std::string(argument.substr(equals + 1));
            continue;
        }
        error = setting != nullptr
                    ? quoted(argument) + ": expected --" + std::string(name) +
                          "=VALUE, the value of " + setting->variable
                    : quoted(argument) +
                          ": not an option (onel takes --help, --version and the machine settings "
                          "as --NAME=VALUE; the door's switches begin with one / or -)";
        return exitBadMachineVariable;
    }
    return -1;
}

EnvironmentLookup settingsLookup(const MachineArguments& arguments,
                                 const EnvironmentLookup& environment) {
    return [&arguments, environment](const char* name) -> const char* {
        const auto given = arguments.settings.find(name);
        return given != arguments.settings.end() ? given->second.c_str() : environment(name);
    };
}

bool enterDoorFolder(const EnvironmentLookup& settings, MachineArguments& arguments,
                     std::string& error) {
    const char* folder = settings("ONEL_FOLDER");
    if (folder == nullptr || *folder == '\0') {
        return true;
    }
    const char* dropFile = settings("ONEL_DROPFILE");
    if (dropFile != nullptr && *dropFile != '\0' && *dropFile != '/') {
        arguments.settings["ONEL_DROPFILE"] = absolutePath(dropFile);
    }
    if (chdir(folder) != 0) {
        error = "ONEL_FOLDER=" + quoted(folder) + ": cannot enter it: " + std::strerror(errno);
        return false;
    }
    return true;
}

int runDoor(int argc, char** argv, void (*program)(), const ServedDropHooks& drop) {
    // First of all (the door's main() did it already): from here on a signal ends the door
    // through its normal exit, never by the default action.
    installSignalHandlers();
    MachineArguments arguments;
    std::string error;
    const int argumentsCode = readMachineArguments(argc, argv, arguments, error);
    if (argumentsCode == 0) {
        return 0;
    }
    const EnvironmentLookup environment =
        settingsLookup(arguments, [](const char* name) { return std::getenv(name); });
    const bool settingsRead = argumentsCode < 0 && enterDoorFolder(environment, arguments, error) &&
                              drop.read(environment, error);
    // Where the messages go is known once the lines' settings are: no message comes before.
    std::string logError;
    const bool logOpen = directMessages(drop.lineSettings(environment), logError);
    if (!settingsRead || !logOpen) {
        writeError(settingsRead ? logError : error);
        return exitBadMachineVariable;
    }
    MachineVariables variables;
    if (!parseMachineVariables(environment, variables, error)) {
        writeError(error);
        return exitBadMachineVariable;
    }
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const std::string& name : unknownMachineVariables(entries)) {
        writeError(name + " is not a machine variable and is ignored (onel --help lists them)");
    }
    // The descriptors the door was handed are checked before it makes any of its own, the
    // self-pipe first: one of those could take the number of a descriptor never handed over.
    if (!checkLineDescriptors(drop.lineSettings(environment), error)) {
        writeError(error);
        return exitBadMachineVariable;
    }
    installSignals();
    // Before the lines: a listen line waits for its caller, and a console that cannot be served
    // should stop the door first.
    SysopViews views;
    if (variables.console == ConsoleChoice::listen &&
        !openConsoleServer(views.console, variables.consolePath, environment, error)) {
        writeError("ONEL_CONSOLE=" + quoted("listen:" + variables.consolePath) + ": " + error);
        return exitBadMachineVariable;
    }
    Lines lines;
    if (!openLines(drop.lineSettings(environment), lines, error,
                   CallerWaitEnd{signalDescriptor(), endingSignalArrived})) {
        closeConsoleServer(views.console);
        writeError(error);
        return endingSignalArrived() ? exitEndingSignal : exitBadMachineVariable;
    }

    PosixHost posixHost(variables.clock, lines, views);
    const bool wantConsole =
        variables.console == ConsoleChoice::tty ||
        (variables.console == ConsoleChoice::automatic && !lines.usesStandardStreams);
    if (wantConsole && !openTerminal(views.terminal, error)) {
        if (variables.console == ConsoleChoice::tty) {
            writeError("ONEL_CONSOLE=\"tty\": " + error);
            return exitBadMachineVariable;
        }
        if (isatty(STDIN_FILENO) || isatty(STDERR_FILENO)) {
            writeError("no local screen: " + error);
        }
    }
    if (!serveDefaultConsole(views.console, environment, variables, lines, error)) {
        posixHost.notice("console not served: " + error);
    }
    describeConsoleCall(views.console, doorNode(drop.node(), arguments.doorArguments), lines);

    pc::MachineConfig config;
    config.arguments = arguments.doorArguments;
    if (!drop.write(config.arguments, error)) {
        writeError(error);
        return exitBadMachineVariable;
    }
    config.video = variables.video;
    config.comIrq = lines.irq;
    config.environment = std::move(entries);
    pc::startMachine(posixHost, config);
    const int code = pc::runProgram(program);
    drop.remove();
    return code;
}

} // namespace host
