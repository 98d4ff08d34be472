// The built door started the way a BBS starts it: a drop file written by onel-drop in the folder
// HALCYONIX names, a local call with ANSI for a named caller (the menu in colour on the sysop's
// screen, a post signed with the name, the record written back with only its minutes left
// changed); and the switch help and a fatal switch error, which end before the door is up.
#include "tests/e2e/support/terminal.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int startMs = 10000;
constexpr int promptMs = 5000;
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";
const std::string endBanner = "\xFE END oF RiDE...THANKS 4 USiNG GaLLoP :)";
constexpr size_t minutesLeftAt = 355;

using fake::readFile;

// Runs onel-drop with the arguments (each one word); answers its exit code.
int dropTool(const std::vector<std::string>& arguments) {
    std::string command = ONEL_DROP_TOOL;
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The launch of the door in folder with the machine's own settings cleared, so the test's
// environment cannot leak in.
e2e::Launch doorLaunch(const fs::path& folder, std::vector<std::string> arguments,
                       const std::string& halcyonix) {
    e2e::Launch launch;
    launch.program = ONEL_BINARY;
    launch.arguments = std::move(arguments);
    launch.workingDirectory = folder.string();
    launch.environment = {
        "ONEL_COM1",    "ONEL_COM2",  "ONEL_COM3",       "ONEL_COM4",
        "ONEL_CONSOLE", "ONEL_VIDEO", "ONEL_CLOCK_RATE", "ONEL_CLOCK_START=09:05"};
    launch.environment.push_back(halcyonix.empty() ? "HALCYONIX" : "HALCYONIX=" + halcyonix);
    return launch;
}

// The terminal's palette (ANSI order): PC light blue is its bright blue, PC white its bright white.
constexpr int brightBlue = 12;
constexpr int brightWhite = 15;

// The colour a cell shows in the terminal's palette: a terminal of eight colours gives a bright
// colour as its low colour in bold.
int terminalColour(const e2e::Cell& cell) {
    return cell.bold && cell.foreground >= 0 && cell.foreground < 8 ? cell.foreground + 8
                                                                    : cell.foreground;
}

int rowShowing(const e2e::VtScreen& screen, const std::string& text) {
    int found = -1;
    for (int row = 0; row < screen.rows(); ++row) {
        if (screen.rowCp437(row).find(text) != std::string::npos) {
            found = row;
        }
    }
    return found;
}

bool waitForRows(e2e::PtyProcess& door, const std::string& text, int count, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int rows = 0;
        for (int row = 0; row < door.screen.rows(); ++row) {
            rows += door.screen.rowCp437(row).find(text) != std::string::npos;
        }
        if (rows >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end || door.exited()) {
            return false;
        }
        door.read(50);
    }
}

TEST(DoorEndToEnd, NamedAnsiCallerPostsAndTheDropFileComesBack) {
    fake::ScratchFolder folder{"onel-door-e2e"};
    fs::path bbs = folder.path / "bbs";
    fs::create_directories(bbs);
    fs::path dropFile = bbs / "HLXDOOR.DA0";
    ASSERT_EQ(
        dropTool({"drop", dropFile.string(), "userName=Ann Tester", "ansiFlag=1", "localFlag=1",
                  "comPort=1", "pageLength=24", "minutesLeft=50", "accessLevel=77",
                  "comment=keeps every byte", "baudRate=38400", "conferenceFlags=5", "vipFlag=1"}),
        0);
    // An old time stamp shows that the door wrote the record back.
    auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(dropFile, longAgo);
    std::string before = readFile(dropFile);
    ASSERT_EQ(before.size(), 742u);

    e2e::PtyProcess door(doorLaunch(folder.path, {}, bbs.string()));
    ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.screen.text();
    door.settle(200, 2000);
    int promptRow = rowShowing(door.screen, menuPrompt);
    ASSERT_GE(promptRow, 0);
    size_t promptColumn = door.screen.rowCp437(promptRow).find(menuPrompt);
    // "|09[|15E|09]NTER": the brackets and words light blue, the key letters white.
    const int expected[] = {brightBlue, brightWhite, brightBlue, brightBlue};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(terminalColour(door.screen.cell(promptRow, int(promptColumn) + i)), expected[i])
            << "column " << promptColumn + i;
    }

    door.type("e");
    door.type("signed by name\r");
    ASSERT_TRUE(door.waitForCp437("iNCoGNiTo? [y/N] >", promptMs)) << door.screen.text();
    door.type("n");
    ASSERT_TRUE(waitForRows(door, menuPrompt, 2, promptMs)) << door.screen.text();
    door.type("r");
    ASSERT_TRUE(waitForRows(door, "signed by name", 1, promptMs)) << door.screen.text();
    ASSERT_TRUE(waitForRows(door, "[ Ann Tester ]", 1, promptMs)) << door.screen.text();
    door.settle(300, 3000);
    door.type("q");
    EXPECT_EQ(door.waitExit(10000), 0) << door.screen.text();
    EXPECT_GE(rowShowing(door.screen, endBanner), 0) << door.screen.text();

    std::string author = readFile(folder.path / "ONEL.DAT").substr(81, 41);
    EXPECT_NE(author.find("Ann Tester"), std::string::npos);

    std::string after = readFile(dropFile);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_GT(fs::last_write_time(dropFile), longAgo);
    EXPECT_EQ(after.substr(0, minutesLeftAt), before.substr(0, minutesLeftAt));
    EXPECT_EQ(after.substr(minutesLeftAt + 2), before.substr(minutesLeftAt + 2));
    // Started at 09:05 on the emulated clock: the call took under a minute, or just one.
    int minutesLeft =
        int(int16_t(uint8_t(after[minutesLeftAt]) | uint8_t(after[minutesLeftAt + 1]) << 8));
    EXPECT_TRUE(minutesLeft == 50 || minutesLeft == 49) << minutesLeft;
}

// Runs onel-drop with a shell command line; answers its standard output.
std::string dropToolOutput(const std::string& arguments) {
    std::string command = std::string(ONEL_DROP_TOOL) + " " + arguments + " 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[512];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    pclose(pipe);
    return output;
}

TEST(DoorEndToEnd, DropToolSetsFieldsAtTheirOffsetsAndShowsThemBack) {
    fake::ScratchFolder folder{"onel-door-e2e"};
    std::string drop = (folder.path / "HLXDOOR.DA1").string();
    std::string config = (folder.path / "HALCYON.CF1").string();
    ASSERT_EQ(dropTool({"drop", drop, "userName=Jörg ░", "minutesLeft=-3", "comPort=2",
                        "baudRate=115200"}),
              0);
    std::string bytes = readFile(drop);
    ASSERT_EQ(bytes.size(), 742u);
    EXPECT_EQ(bytes.substr(0, 7), std::string("\x06J\x94rg \xB0", 7)); // code page 437
    EXPECT_EQ(bytes.substr(355, 2), std::string("\xFD\xFF", 2));
    EXPECT_EQ(bytes[344], '\x02');
    EXPECT_EQ(bytes.substr(345, 4), std::string("\x00\xC2\x01\x00", 4));
    std::string shown = dropToolOutput("show " + drop);
    EXPECT_EQ(shown.find("userName=Jörg ░\n"), 0u) << shown;
    EXPECT_NE(shown.find("\nminutesLeft=-3\n"), std::string::npos);
    EXPECT_NE(shown.find("\nbaudRate=115200\n"), std::string::npos);

    ASSERT_EQ(dropTool({"config", config, "pipeString4=|12red", "callerChatColour=|14"}), 0);
    bytes = readFile(config);
    ASSERT_EQ(bytes.size(), 10521u);
    EXPECT_EQ(bytes.substr(1896, 7), std::string("\x06|12red", 7));
    EXPECT_EQ(bytes.substr(8854, 4), std::string("\x03|14", 4));
    EXPECT_NE(dropToolOutput("show " + config).find("\ncallerChatColour=|14\n"), std::string::npos);

    // A bad name or value is refused with code 2 and changes nothing.
    std::string kept = readFile(drop);
    EXPECT_EQ(dropTool({"drop", drop, "comPort=1", "nosuchField=1"}), 2);
    EXPECT_EQ(dropTool({"drop", drop, "comPort=256"}), 2);
    EXPECT_EQ(dropTool({"drop", drop, "minutesLeft=many"}), 2);
    EXPECT_EQ(dropTool({"drop", drop, "userName=" + std::string(31, 'x')}), 2);
    // A character code page 437 lacks is refused by name, not dropped.
    EXPECT_EQ(dropTool({"drop", drop, "userName=Ann \u20ACuro"}), 2);
    FILE* refusal = popen(
        (std::string(ONEL_DROP_TOOL) + " drop " + drop + " 'comment=5 \u20AC' 2>&1").c_str(), "r");
    char said[256] = {};
    const size_t saidLength = fread(said, 1, sizeof said - 1, refusal);
    pclose(refusal);
    EXPECT_NE(std::string(said, saidLength).find("comment holds \"\u20AC\""), std::string::npos)
        << said;
    EXPECT_EQ(dropTool({"config", drop, "pipeString1=x"}), 1); // the file is a drop record
    EXPECT_EQ(readFile(drop), kept);
}

TEST(DoorEndToEnd, SwitchHelpEndsWithCodeZeroAndNoBanner) {
    fake::ScratchFolder folder{"onel-door-e2e"};
    e2e::PtyProcess door(doorLaunch(folder.path, {"/?"}, ""));
    EXPECT_EQ(door.waitExit(startMs), 0) << door.screen.text();
    door.settle(200, 1000);
    EXPECT_GE(rowShowing(door.screen, " Valid Command Line Switches For All Doors Written With "
                                      "GaLLoP Version 1.1\xE1"),
              0)
        << door.screen.text();
    EXPECT_GE(rowShowing(door.screen, "          /?  This Help Screen switch"), 0);
    EXPECT_GE(rowShowing(door.screen, "[GaLLoP / CoDE BY KoBoLD - YoUR TiCKeT To RiDE!]"), 0);
    EXPECT_LT(rowShowing(door.screen, "END oF RiDE"), 0);
    EXPECT_LT(rowShowing(door.screen, menuPrompt), 0);
}

TEST(DoorEndToEnd, BadComPortEndsWithErrorFour) {
    fake::ScratchFolder folder{"onel-door-e2e"};
    e2e::PtyProcess door(doorLaunch(folder.path, {"/C5"}, ""));
    EXPECT_EQ(door.waitExit(startMs), 4) << door.screen.text();
    door.settle(200, 1000);
    int row = rowShowing(door.screen, "Abnormal Termination Of Program:");
    ASSERT_GE(row, 0) << door.screen.text();
    EXPECT_EQ(door.screen.rowCp437(row + 1),
              "ERROR #4, Invalid or missing value in /C:n. 'n' should be 1-4");
    EXPECT_EQ(door.screen.rowCp437(row + 3), "Use /? Or -? For Help With Command Line Switches...");
    EXPECT_LT(rowShowing(door.screen, "END oF RiDE"), 0);
    EXPECT_TRUE(fs::is_empty(folder.path));
}

size_t countOf(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// A headless door on a local call could only run for ever: it says why the call is local (when a
// line is wired, naming the drop file it looked for) and stops before the door starts.
TEST(DoorEndToEnd, HeadlessLocalCallSaysWhyAndStopsWith64) {
    const std::string noKeyboard = "onel: a local call with no local keyboard could never end";
    const struct {
        const char* name;
        std::vector<std::string> dropFields; // empty: no drop file
        std::vector<std::string> environment;
        const char* outcome; // after the drop file's path; nullptr: no line, nothing said
    } cases[] = {
        {"no line, no drop file", {}, {"ONEL_CONSOLE=none"}, nullptr},
        {"line, no drop file", {}, {"ONEL_CONSOLE=none", "ONEL_COM1=fd:0"}, ": the call is local"},
        {"line, local drop file",
         {"comPort=1", "localFlag=1"},
         {"ONEL_CONSOLE=none", "ONEL_COM1=fd:0"},
         " says localFlag=1: the call is local"},
        {"line, drop file on COM port 0",
         {"comPort=0", "localFlag=0"},
         {"ONEL_CONSOLE=none", "ONEL_COM1=fd:0"},
         " says comPort=0: the call is local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ScratchFolder folder{"onel-door-e2e"};
        const fs::path dropFile = folder.path / "HLXDOOR.DA0";
        if (!c.dropFields.empty()) {
            std::vector<std::string> arguments = {"drop", dropFile.string()};
            arguments.insert(arguments.end(), c.dropFields.begin(), c.dropFields.end());
            ASSERT_EQ(dropTool(arguments), 0);
        }
        e2e::Launch launch = doorLaunch(folder.path, {}, folder.path.string());
        launch.environment.insert(launch.environment.end(), c.environment.begin(),
                                  c.environment.end());
        e2e::PtyProcess door(launch);
        EXPECT_EQ(door.waitExit(startMs), 64) << door.output;
        // With the line on the door's terminal (fd:0) the messages go to the log, not to it.
        const std::string messages =
            c.outcome != nullptr ? readFile(folder.path / "onel.log") : door.output;
        EXPECT_EQ(countOf(messages, noKeyboard), 1u) << messages;
        if (c.outcome != nullptr) {
            const std::string said =
                (c.dropFields.empty() ? "onel: no drop file " : "onel: drop file ") +
                dropFile.string() + c.outcome;
            EXPECT_NE(messages.find(said), std::string::npos) << messages;
            EXPECT_EQ(door.output.find("onel:"), std::string::npos) << door.output;
        } else {
            EXPECT_EQ(door.output.find("the call is local"), std::string::npos) << door.output;
        }
        EXPECT_EQ(door.output.find(menuPrompt), std::string::npos);
        if (!c.dropFields.empty()) {
            EXPECT_EQ(readFile(dropFile).size(), 742u);
        }
    }
}

// The drop file says COM2, only COM1 has a line: the sysop is told which setting would attach
// it, once, and the call ends as a lost carrier.
TEST(DoorEndToEnd, DeadComPortIsNamedOnceAndTheCallEndsAsALostCarrier) {
    fake::ScratchFolder folder{"onel-door-e2e"};
    ASSERT_EQ(dropTool({"drop", (folder.path / "HLXDOOR.DA0").string(), "comPort=2", "localFlag=0",
                        "minutesLeft=30"}),
              0);
    e2e::Launch launch = doorLaunch(folder.path, {}, folder.path.string());
    launch.environment.push_back("ONEL_CONSOLE=none");
    launch.environment.push_back("ONEL_COM1=fd:0");
    e2e::PtyProcess door(launch);
    EXPECT_EQ(door.waitExit(startMs), 0) << door.output;
    // The line is the door's terminal: the notice is in the log.
    const std::string messages = readFile(folder.path / "onel.log");
    EXPECT_EQ(countOf(messages, "onel: the door uses COM2, which has no line, so it sees no "
                                "carrier (set ONEL_COM2 to attach one)"),
              1u)
        << messages;
}

// A listing of a short ONEL.DAT on the sysop's terminal: the error names the host path and both
// sizes, and stands on the terminal once.
TEST(DoorEndToEnd, RuntimeErrorNamesTheHostPathAndSizesOnceOnTheTerminal) {
    fake::ScratchFolder folder{"onel-door-e2e"};
    std::ofstream(folder.path / "onel.dat", std::ios::binary) << std::string(100, 'x');
    e2e::PtyProcess door(doorLaunch(folder.path, {}, ""));
    ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.screen.text();
    door.settle(200, 2000);
    door.type("r");
    EXPECT_EQ(door.waitExit(promptMs), 100) << door.screen.text();
    door.settle(200, 1000);
    std::string text;
    for (int row = 0; row < door.screen.rows(); ++row) {
        text += door.screen.rowCp437(row);
    }
    std::erase(text, ' ');
    const std::string expected = "Runtime error 100 (disk read error) on file ONEL.DAT (" +
                                 (folder.path / "onel.dat").string() +
                                 "): the file is 100 bytes; 12200 expected";
    std::string squeezed = expected;
    std::erase(squeezed, ' ');
    EXPECT_EQ(countOf(text, squeezed), 1u) << door.screen.text();
}

// Runs the door with the arguments; answers its exit code, standard output in out.
int runDoorCapturing(const std::string& arguments, std::string& out) {
    const std::string command = std::string(ONEL_BINARY) + " " + arguments + " 2>/dev/null";
    out.clear();
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[512];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.append(chunk, got);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Arguments beginning with "--" are the machine's: help and version on standard output, any
// other refused before the door starts.
TEST(DoorEndToEnd, MachineArgumentsHelpVersionAndRefusal) {
    std::string out;
    EXPECT_EQ(runDoorCapturing("--help", out), 0);
    for (const char* mentioned : {"usage: onel", "/T:n", "ONEL_COM1..ONEL_COM4", "ONEL_CONSOLE",
                                  "ONEL_CLOCK_START", "Exit codes", "255"}) {
        EXPECT_NE(out.find(mentioned), std::string::npos) << mentioned << "\n" << out;
    }
    EXPECT_EQ(runDoorCapturing("/L --version", out), 0);
    EXPECT_EQ(out.rfind("onel ", 0), 0u) << out;
    EXPECT_EQ(countOf(out, "\n"), 1u) << out;
    EXPECT_EQ(runDoorCapturing("--quiet", out), 64);
    EXPECT_EQ(out, "");
}

} // namespace
