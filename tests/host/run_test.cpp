// The machine variables: what each accepts, and that a value that does not parse stops the
// machine with exit code 64 and a line naming the variable before the door starts.
#include "platform/host/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct VariableCase {
    const char* name;
    const char* value;
    bool accepted;
};

const VariableCase variableCases[] = {
    {"ONEL_VIDEO", "vga", true},
    {"ONEL_VIDEO", "EGA", true},
    {"ONEL_VIDEO", "cga", true},
    {"ONEL_VIDEO", "mda", true},
    {"ONEL_VIDEO", "svga", false},
    {"ONEL_VIDEO", "", false},
    {"ONEL_CONSOLE", "tty", true},
    {"ONEL_CONSOLE", "none", true},
    {"ONEL_CONSOLE", "x11", false},
    {"ONEL_CONSOLE", "listen:/run/user/1000/onel/node1", true},
    {"ONEL_CONSOLE", "LISTEN:node1", true},
    {"ONEL_CONSOLE", "listen:", false},
    {"ONEL_CONSOLE", "listen", false},
    {"ONEL_CLOCK_RATE", "1", true},
    {"ONEL_CLOCK_RATE", "100", true},
    {"ONEL_CLOCK_RATE", "2.5", true},
    {"ONEL_CLOCK_RATE", "0", false},
    {"ONEL_CLOCK_RATE", "-3", false},
    {"ONEL_CLOCK_RATE", "fast", false},
    {"ONEL_CLOCK_RATE", "1e3", false},
    {"ONEL_CLOCK_RATE", "inf", false},
    {"ONEL_CLOCK_RATE", "", false},
    {"ONEL_CLOCK_RATE", "100001", false},
    {"ONEL_CLOCK_START", "00:00", true},
    {"ONEL_CLOCK_START", "23:59", true},
    {"ONEL_CLOCK_START", "24:00", false},
    {"ONEL_CLOCK_START", "12:60", false},
    {"ONEL_CLOCK_START", "9:30", false},
    {"ONEL_CLOCK_START", "12:30:00", false},
    {"ONEL_CLOCK_START", "noon", false},
};

TEST(MachineVariables, EachValueIsAcceptedOrNamedInTheError) {
    for (const VariableCase& c : variableCases) {
        const std::map<std::string, std::string> environment = {{c.name, c.value}};
        const host::EnvironmentLookup lookup = [&](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        };
        host::MachineVariables variables;
        std::string error;
        EXPECT_EQ(host::parseMachineVariables(lookup, variables, error), c.accepted)
            << c.name << "=" << c.value;
        if (!c.accepted) {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            EXPECT_NE(error.find("expected"), std::string::npos) << error;
        }
    }
}

TEST(MachineVariables, ValuesLandInTheSettings) {
    const std::map<std::string, std::string> environment = {{"ONEL_VIDEO", "mda"},
                                                            {"ONEL_CONSOLE", "none"},
                                                            {"ONEL_CLOCK_RATE", "2.5"},
                                                            {"ONEL_CLOCK_START", "23:58"}};
    const host::EnvironmentLookup lookup = [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
    host::MachineVariables variables;
    std::string error;
    ASSERT_TRUE(host::parseMachineVariables(lookup, variables, error)) << error;
    EXPECT_EQ(variables.video, pc::VideoAdapter::mda);
    EXPECT_EQ(variables.console, host::ConsoleChoice::none);
    EXPECT_DOUBLE_EQ(variables.clock.rate, 2.5);
    EXPECT_TRUE(variables.clock.startGiven);
    EXPECT_EQ(variables.clock.startOfDayMicros, (23 * 3600 + 58 * 60) * 1000000ull);

    host::MachineVariables defaults;
    ASSERT_TRUE(host::parseMachineVariables([](const char*) { return nullptr; }, defaults, error));
    EXPECT_EQ(defaults.video, pc::VideoAdapter::vga);
    EXPECT_EQ(defaults.console, host::ConsoleChoice::automatic);
    EXPECT_DOUBLE_EQ(defaults.clock.rate, 1);
    EXPECT_FALSE(defaults.clock.startGiven);

    // The socket's path is kept as given, case and all.
    host::MachineVariables served;
    ASSERT_TRUE(host::parseMachineVariables(
        [](const char* name) {
            return std::string(name) == "ONEL_CONSOLE" ? "Listen:/srv/BBS/Node1" : nullptr;
        },
        served, error));
    EXPECT_EQ(served.console, host::ConsoleChoice::listen);
    EXPECT_EQ(served.consolePath, "/srv/BBS/Node1");
}

// The machine's own arguments beside the door's switches: each setting as --NAME=VALUE, the last
// of a name winning; the switches passed on in their order.
TEST(MachineArguments, SettingsAreSortedFromTheDoorsSwitches) {
    const struct {
        std::vector<std::string> argv;
        int code;
        std::map<std::string, std::string> settings;
        std::vector<std::string> doorArguments;
        std::string error; // a part of it
    } cases[] = {
        {{"/N:1", "--com1=tcp:127.0.0.1:5000,raw", "-Q", "--dropfile=/bbs/node1/door32.sys"},
         -1,
         {{"ONEL_COM1", "tcp:127.0.0.1:5000,raw"}, {"ONEL_DROPFILE", "/bbs/node1/door32.sys"}},
         {"/N:1", "-Q"},
         ""},
        {{"--com2=stdio", "--com3=pty", "--com4=fd:5", "--console=listen:/run/node1", "--video=mda",
          "--clock-rate=100", "--clock-start=23:59", "--folder=/srv/onel"},
         -1,
         {{"ONEL_COM2", "stdio"},
          {"ONEL_COM3", "pty"},
          {"ONEL_COM4", "fd:5"},
          {"ONEL_CONSOLE", "listen:/run/node1"},
          {"ONEL_VIDEO", "mda"},
          {"ONEL_CLOCK_RATE", "100"},
          {"ONEL_CLOCK_START", "23:59"},
          {"ONEL_FOLDER", "/srv/onel"}},
         {},
         ""},
        {{"--video=ega", "--video=cga"}, -1, {{"ONEL_VIDEO", "cga"}}, {}, ""},
        {{"--dropfile="}, -1, {{"ONEL_DROPFILE", ""}}, {}, ""},
        {{"--com1"}, 64, {}, {}, "\"--com1\": expected --com1=VALUE, the value of ONEL_COM1"},
        {{"/L", "--com5=stdio"}, 64, {}, {}, "\"--com5=stdio\": not an option"},
        {{"--COM1=stdio"}, 64, {}, {}, "not an option"},
        {{"--verbose"}, 64, {}, {}, "not an option"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"onel"};
        words.insert(words.end(), c.argv.begin(), c.argv.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        host::MachineArguments arguments;
        std::string error;
        EXPECT_EQ(host::readMachineArguments(static_cast<int>(argv.size()), argv.data(), arguments,
                                             error),
                  c.code)
            << words[1];
        if (c.code < 0) {
            EXPECT_EQ(arguments.settings, c.settings) << words[1];
            EXPECT_EQ(arguments.doorArguments, c.doorArguments) << words[1];
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }

    // An argument wins over the environment; what no argument sets is the environment's.
    host::MachineArguments arguments;
    arguments.settings = {{"ONEL_VIDEO", "mda"}};
    const host::EnvironmentLookup settings =
        host::settingsLookup(arguments, [](const char* name) -> const char* {
            return std::string(name) == "ONEL_VIDEO" ? "ega" : "none";
        });
    EXPECT_STREQ(settings("ONEL_VIDEO"), "mda");
    EXPECT_STREQ(settings("ONEL_CONSOLE"), "none");
}

bool programRan = false;
void markRun() {
    programRan = true;
}

// The variable is set for one run of runDoor and removed afterwards.
struct ScopedVariable {
    const char* name;
    ScopedVariable(const char* variable, const char* value) : name(variable) {
        setenv(name, value, 1);
    }
    ~ScopedVariable() { unsetenv(name); }
};

TEST(RunDoor, UnparsableVariableStopsWithExitCode64BeforeTheDoorStarts) {
    const char* const badValues[][2] = {
        {"ONEL_VIDEO", "hercules"},
        {"ONEL_CLOCK_START", "25:00"},
        {"ONEL_COM1", "carrier-pigeon:"},
        {"ONEL_FOLDER", "/nonexistent/onel"},
        {"ONEL_LOG", "/nonexistent/onel/onel.log"},
    };
    for (const auto& bad : badValues) {
        ScopedVariable console("ONEL_CONSOLE", "none");
        ScopedVariable variable(bad[0], bad[1]);
        char program[] = "onel";
        char* argv[] = {program, nullptr};
        programRan = false;
        testing::internal::CaptureStderr();
        const int code = host::runDoor(1, argv, markRun, {});
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, host::exitBadMachineVariable) << bad[0];
        EXPECT_FALSE(programRan) << bad[0];
        EXPECT_NE(message.find(bad[0]), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
    }
}

} // namespace

namespace {

TEST(MachineVariables, UnknownNamesBeginningWithOnelAreFound) {
    const std::vector<std::string> environment = {
        "ONEL_CONSLE=none", "ONEL_COM1=stdio", "ONEL_COM5=pty",  "HOME=/root",
        "ONEL_VIDEO=vga",   "ONEL_CLOCK_RATE", "onel_video=ega", "XONEL_VIDEO=1"};
    EXPECT_EQ(host::unknownMachineVariables(environment),
              (std::vector<std::string>{"ONEL_CONSLE", "ONEL_COM5"}));
}

TEST(RunDoor, AMisspeltMachineVariableIsNamedAndTheRunGoesOn) {
    ScopedVariable console("ONEL_CONSOLE", "none");
    ScopedVariable misspelt("ONEL_VIDOE", "mda");
    char program[] = "onel";
    char* argv[] = {program, nullptr};
    programRan = false;
    testing::internal::CaptureStderr();
    const int code = host::runDoor(1, argv, markRun, {});
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(programRan);
    EXPECT_NE(message.find("onel: ONEL_VIDOE is not a machine variable"), std::string::npos)
        << message;
}

} // namespace

// The node the served console names: a drop file that ONEL_DROPFILE named wins over the door's
// switches; else the last /N switch's digit, as the door takes it; else the door's default.
TEST(RunDoor, TheNodeForTheConsoleComesFromTheDropFileElseTheLastNSwitch) {
    const struct {
        const char* name;
        bool served;
        int64_t fileNode;
        std::vector<std::string> switches;
        int32_t node;
    } cases[] = {
        {"no switch", false, 0, {"/Q"}, 0},
        {"/N:3", false, 0, {"/N:3", "/Q"}, 3},
        {"-n7, last of two", false, 0, {"/N:3", "-n7"}, 7},
        {"/N without a digit", false, 0, {"/N:x"}, 0},
        {"another switch ending in a digit", false, 0, {"/C:2", "/T:45"}, 0},
        {"the drop file's node 12", true, 12, {"/N:3"}, 12},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::optional<int64_t> servedNode =
            test.served ? std::optional<int64_t>(test.fileNode) : std::nullopt;
        EXPECT_EQ(host::doorNode(servedNode, test.switches), test.node);
    }
}
