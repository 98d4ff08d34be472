// The console of a headless door served on a Unix socket: the built door runs with
// ONEL_CONSOLE=listen:PATH and a caller over TCP, and build/onel-console attaches from an 80x25
// pseudo-terminal; libvterm renders both the caller's screen and the viewer's.
#include "tests/e2e/support/caller.h"
#include "tests/e2e/support/door_folder.h"
#include "tests/e2e/support/terminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using e2e::readFile;

constexpr int startMs = 10000;
constexpr int promptMs = 5000;
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

// Where the code page 437 text first shows on the screen: row, or -1.
int rowOf(const e2e::VtScreen& screen, const std::string& text) {
    for (int row = 0; row < screen.rows(); ++row) {
        if (screen.rowCp437(row).find(text) != std::string::npos) {
            return row;
        }
    }
    return -1;
}

// A door directory with the demo's display files and a drop file for a remote ANSI caller on
// COM1; the door serves its console at dir/node1.
class ConsoleTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = e2e::makeDoorFolder("onel-console");
        ASSERT_FALSE(dir.empty());
        e2e::dropTool("drop " + (dir / "HLXDOOR.DA0").string() +
                      " 'userName=Test Caller' comPort=1 ansiFlag=1 localFlag=0 pageLength=24 "
                      "minutesLeft=30");
        socketPath = (dir / "node1").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<e2e::PtyProcess> startDoor(const std::string& console, int& port,
                                               std::vector<std::string> environment = {}) {
        environment.insert(environment.begin(), "ONEL_CONSOLE=" + console);
        const e2e::Launch launch = e2e::listeningDoor(dir, dir, environment);
        auto door = std::make_unique<e2e::PtyProcess>(launch);
        port = e2e::waitForListeningPort(*door, startMs);
        EXPECT_GT(port, 0) << door->output;
        return door;
    }

    std::unique_ptr<e2e::PtyProcess> startViewer(std::vector<std::string> arguments,
                                                 std::vector<std::string> environment = {}) {
        e2e::Launch launch;
        launch.program = ONEL_CONSOLE_TOOL;
        launch.arguments = std::move(arguments);
        launch.environment = std::move(environment);
        return std::make_unique<e2e::PtyProcess>(launch);
    }

    fs::path dir;
    std::string socketPath;
};

// The caller's screen and keys reach the viewer, the viewer's keys reach the door as local ones;
// detaching, attaching again and a viewer killed outright leave the call as it was.
TEST_F(ConsoleTest, AViewerWatchesTypesDetachesAndAttachesAgain) {
    int port = 0;
    auto door = startDoor("listen:" + socketPath, port);
    e2e::Caller caller(port);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    EXPECT_TRUE(fs::is_socket(socketPath));
    EXPECT_EQ(fs::status(socketPath).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    auto viewer = startViewer({socketPath});
    ASSERT_TRUE(viewer->waitForCp437(menuPrompt, promptMs)) << viewer->screen.text();
    // A second viewer watches the whole time.
    auto watcher = startViewer({socketPath});
    ASSERT_TRUE(watcher->waitForCp437(menuPrompt, promptMs)) << watcher->screen.text();
    // The logo came with its glyphs and colours.
    const int block = rowOf(viewer->screen, "\xDB");
    ASSERT_GE(block, 0) << viewer->screen.text();
    const int blockColumn = static_cast<int>(viewer->screen.rowCp437(block).find("\xDB"));
    EXPECT_EQ(viewer->screen.cell(block, blockColumn).foreground,
              caller.screen.cell(rowOf(caller.screen, "\xDB"), blockColumn).foreground);

    caller.type("e");
    ASSERT_TRUE(caller.waitForData(">", promptMs));
    caller.type("typed by the caller");
    ASSERT_TRUE(viewer->waitForCp437("typed by the caller", promptMs)) << viewer->screen.text();
    viewer->type(" and the sysop");
    ASSERT_TRUE(caller.waitForCp437("typed by the caller and the sysop", promptMs))
        << caller.screen.text();
    viewer->type("\r");
    ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
    caller.type("n");
    ASSERT_TRUE(viewer->waitForCp437(menuPrompt, promptMs));

    // Ctrl-] detaches; the door never sees it and goes on.
    viewer->type("\x1d");
    EXPECT_EQ(viewer->waitExit(promptMs), 0);
    EXPECT_NE(viewer->output.find("detached"), std::string::npos) << viewer->output;
    caller.type("r");
    ASSERT_TRUE(caller.waitForCp437("typed by the caller and the sysop", promptMs))
        << caller.screen.text();
    caller.settle(300, promptMs);

    // Attaching again shows the screen as it is now, as the viewer that stayed shows it.
    auto again = startViewer({socketPath});
    ASSERT_TRUE(again->waitForCp437("typed by the caller and the sysop", promptMs))
        << again->screen.text();
    again->settle(200, promptMs);
    watcher->settle(200, promptMs);
    EXPECT_EQ(again->screen.text(), watcher->screen.text());
    EXPECT_EQ(again->screen.cursorRow(), watcher->screen.cursorRow());
    EXPECT_EQ(again->screen.cursorColumn(), watcher->screen.cursorColumn());

    // Killed outright: the caller goes on as before.
    kill(again->pid(), SIGKILL);
    EXPECT_EQ(again->waitExit(promptMs), 128 + SIGKILL);
    caller.type("n");
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, promptMs)) << caller.screen.text();
    caller.type("e");
    ASSERT_TRUE(caller.waitForData(">", promptMs));
    caller.type("still here");
    ASSERT_TRUE(watcher->waitForCp437("still here", promptMs)) << watcher->screen.text();
    caller.type("\r");
    ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
    caller.type("n");
    caller.settle(300, promptMs);
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
    EXPECT_FALSE(fs::exists(socketPath)) << "removed at the end";
    // The viewer that stayed is told that the door has ended.
    EXPECT_EQ(watcher->waitExit(promptMs), 0);
    EXPECT_NE(watcher->output.find("the door has ended"), std::string::npos);
}

// The sysop console through the viewer: the bar with the caller's name, F2's page 2, Shift+Up's
// minute and Alt-C's chat in which both sides' typing reaches both screens.
TEST_F(ConsoleTest, TheBarAndTheHotKeysWorkFromTheViewer) {
    int port = 0;
    auto door = startDoor("listen:" + socketPath, port);
    e2e::Caller caller(port);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    auto viewer = startViewer({socketPath});
    ASSERT_TRUE(viewer->waitForCp437("Test Caller", promptMs)) << viewer->screen.text();
    ASSERT_TRUE(viewer->waitForCp437(menuPrompt, promptMs)) << viewer->screen.text();
    EXPECT_EQ(viewer->screen.rowCp437(0).substr(7, 11), "Test Caller");
    const e2e::Cell name = viewer->screen.cell(0, 7);
    EXPECT_EQ(name.foreground, 15); // white
    EXPECT_EQ(name.background, 4);  // on blue
    EXPECT_EQ(rowOf(caller.screen, "Test Caller"), -1) << "the bar never reaches the caller";

    viewer->type("\x1bOQ"); // F2
    ASSERT_TRUE(viewer->waitForCp437("MiN [", promptMs)) << viewer->screen.text();
    viewer->settle(300, promptMs);
    const auto minutes = [&viewer] { return viewer->screen.rowCp437(1).substr(23, 3); };
    const int before = std::stoi(minutes());
    viewer->type("\x1b[1;2A"); // Shift+Up
    for (int round = 0; round < 50 && std::stoi(minutes()) == before; ++round) {
        viewer->read(100);
    }
    EXPECT_EQ(std::stoi(minutes()), before + 1) << viewer->screen.text();

    // A viewer's terminal made shorter than the screen keeps the bar and the cursor's row.
    viewer->resize(12, 80);
    viewer->settle(300, promptMs);
    EXPECT_EQ(viewer->screen.rowCp437(0).substr(0, 6), " CNF [") << viewer->screen.text();
    EXPECT_NE(viewer->screen.rowCp437(viewer->screen.cursorRow()).find(menuPrompt),
              std::string::npos)
        << viewer->screen.text();
    viewer->resize(25, 80);

    viewer->type("\x1b"
                 "c"); // Alt-C
    const std::string chatOpens = "SYSoP oNLiNe... BReAKiNG iN 4 A CHAT...";
    ASSERT_TRUE(caller.waitForCp437(chatOpens, promptMs)) << caller.screen.text();
    ASSERT_TRUE(viewer->waitForCp437(chatOpens, promptMs)) << viewer->screen.text();
    viewer->type("hello caller");
    ASSERT_TRUE(caller.waitForCp437("hello caller", promptMs)) << caller.screen.text();
    ASSERT_TRUE(viewer->waitForCp437("hello caller", promptMs)) << viewer->screen.text();
    caller.type("hello sysop");
    ASSERT_TRUE(viewer->waitForCp437("hello sysop", promptMs)) << viewer->screen.text();
    ASSERT_TRUE(caller.waitForCp437("hello sysop", promptMs)) << caller.screen.text();
    viewer->type("\x1b"); // the sysop's Esc ends the chat
    const std::string chatEnd = "END oF CHAT... ReTURNiNG CoNTRoL To DooR...";
    ASSERT_TRUE(viewer->waitForCp437(chatEnd, promptMs)) << viewer->screen.text();
    ASSERT_TRUE(caller.waitForCp437(chatEnd, promptMs)) << caller.screen.text();
    viewer->type("\x1d");
    EXPECT_EQ(viewer->waitExit(promptMs), 0);
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

// Bells at the door ring at the viewer (the idle caller's "HiT Me!" sounds the local speaker).
TEST_F(ConsoleTest, TheDoorsBellRingsAtTheViewer) {
    int port = 0;
    auto door = startDoor("listen:" + socketPath, port, {"ONEL_CLOCK_RATE=100"});
    e2e::Caller caller(port);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    auto viewer = startViewer({socketPath});
    ASSERT_TRUE(viewer->waitForCp437(menuPrompt, promptMs)) << viewer->screen.text();
    const size_t seen = viewer->output.size();
    ASSERT_TRUE(viewer->waitForCp437("HiT Me!", 10000)) << viewer->screen.text();
    viewer->settle(300, promptMs);
    EXPECT_NE(viewer->output.find('\a', seen), std::string::npos);
    viewer->type("\x1d");
    EXPECT_EQ(viewer->waitExit(promptMs), 0);
    caller.hangUp();
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

// A viewer of another user is refused at the door's peer check (the socket is opened to everyone
// here so that the check, not the file's mode, refuses it) and the call goes on.
// The built viewer copied into a fresh folder of mode 0711 under /tmp, as a program every user may
// run but none may replace; the folder goes with it.
struct ViewerCopy {
    fs::path folder;
    std::string program;
    ViewerCopy() {
        std::string pattern = "/tmp/onel-viewer-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder = pattern;
        const fs::path copy = folder / "onel-console";
        std::error_code error;
        fs::permissions(
            folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, error);
        if (!error) {
            fs::copy_file(ONEL_CONSOLE_TOOL, copy, error);
        }
        if (!error) {
            fs::permissions(copy,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            error);
        }
        if (!error) {
            program = copy.string();
        }
    }
    ~ViewerCopy() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
    ViewerCopy(const ViewerCopy&) = delete;
    ViewerCopy& operator=(const ViewerCopy&) = delete;
};

TEST_F(ConsoleTest, AViewerOfAnotherUserIsRefusedAndTheDoorGoesOn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the viewer as another user";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    int port = 0;
    auto door = startDoor("listen:" + socketPath, port);
    e2e::Caller caller(port);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    fs::permissions(dir, fs::perms::all);
    fs::permissions(socketPath, fs::perms::all);

    // The build may lie in a folder only its owner can enter (a checkout in a mode 0700 folder):
    // the stranger runs a copy of the viewer from a folder of its own that anyone may pass.
    const ViewerCopy copy;
    ASSERT_FALSE(copy.program.empty());
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const std::string path = socketPath;
    const std::string program = copy.program;
    e2e::Launch launch;
    e2e::PtyProcess stranger(launch, [uid, gid, path, program] {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            return 99;
        }
        execl(program.c_str(), "onel-console", path.c_str(), static_cast<char*>(nullptr));
        return 98;
    });
    EXPECT_EQ(stranger.waitExit(promptMs), 1);
    EXPECT_NE(stranger.output.find("refused"), std::string::npos) << stranger.output;

    caller.type("h");
    caller.settle(300, promptMs);
    caller.type(" ");
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, promptMs)) << caller.screen.text();
    auto viewer = startViewer({socketPath});
    EXPECT_TRUE(viewer->waitForCp437(menuPrompt, promptMs)) << viewer->screen.text();
    viewer->type("\x1d");
    EXPECT_EQ(viewer->waitExit(promptMs), 0);
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

// What may lie at the socket's path: a socket left by a door that died is replaced; a live door's
// socket, a file that is no socket and a folder that does not exist stop the door with 64.
TEST_F(ConsoleTest, AStaleSocketIsReplacedAndALiveOneRefused) {
    {
        // A socket that nobody listens on any more.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    int port = 0;
    auto door = startDoor("listen:" + socketPath, port);
    e2e::Caller caller(port);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();

    std::ofstream(dir / "plain") << "not a socket";
    struct Case {
        std::string path;
        std::string says;
    };
    const Case cases[] = {
        {socketPath, "already serves its console"},
        {(dir / "plain").string(), "is not a socket"},
        {(dir / "missing" / "node2").string(), "cannot serve the console"},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.path);
        e2e::Launch launch;
        launch.program = ONEL_BINARY;
        launch.workingDirectory = dir.string();
        launch.environment = {"HALCYONIX=" + dir.string(), "ONEL_COM1=listen:127.0.0.1:0",
                              "ONEL_CONSOLE=listen:" + refused.path};
        e2e::PtyProcess second(launch);
        EXPECT_EQ(second.waitExit(promptMs), 64);
        EXPECT_NE(second.output.find(refused.says), std::string::npos) << second.output;
        EXPECT_EQ(second.output.find("listening on"), std::string::npos) << "stopped first";
    }
    EXPECT_TRUE(fs::is_socket(socketPath)) << "the live door's socket stays";
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

// A local call with no terminal: the served console is the sysop's keyboard and screen, its
// Ctrl-C the local Ctrl-Break.
TEST_F(ConsoleTest, AServedConsoleIsTheKeyboardOfALocalCall) {
    fs::remove(dir / "HLXDOOR.DA0");
    e2e::Launch launch;
    launch.program = ONEL_BINARY;
    launch.workingDirectory = dir.string();
    launch.environment = {
        "HALCYONIX=" + dir.string(),        "ONEL_COM1", "ONEL_COM2", "ONEL_COM3", "ONEL_COM4",
        "ONEL_CONSOLE=listen:" + socketPath};
    e2e::PtyProcess door(launch);
    for (int round = 0; round < 100 && !fs::is_socket(socketPath); ++round) {
        door.read(50);
    }
    ASSERT_TRUE(fs::is_socket(socketPath)) << door.output;
    auto viewer = startViewer({socketPath});
    ASSERT_TRUE(viewer->waitForCp437(menuPrompt, startMs)) << viewer->screen.text();
    EXPECT_EQ(door.output.find(menuPrompt), std::string::npos) << "nothing on the door's terminal";
    viewer->type("\x03"); // Ctrl-C is Ctrl-Break here too
    EXPECT_EQ(door.waitExit(promptMs), 255);
    EXPECT_EQ(viewer->waitExit(promptMs), 0);
    EXPECT_NE(viewer->output.find("the door has ended"), std::string::npos) << viewer->output;
}

// The address a caller's connection has at its own end, as the door sees its peer.
std::string callerAddress(const e2e::Caller& caller) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(caller.descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Under a BBS the door's terminal is often a pseudo-terminal nobody sees: with a line attached the
// console is served in the default folder all the same, and the list tells two doors whose
// callers have one name apart by their nodes and lines.
TEST_F(ConsoleTest, ADoorOnATerminalWithALineServesByDefaultAndTheListNamesNodeAndLine) {
    const fs::path runtime = dir / "run";
    fs::create_directory(runtime);
    const std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime.string()};
    struct Node {
        std::unique_ptr<e2e::PtyProcess> door;
        std::unique_ptr<e2e::Caller> caller;
    };
    std::vector<Node> nodes;
    for (const char* node : {"3", "4"}) {
        e2e::dropTool("drop " + (dir / (std::string("HLXDOOR.DA") + node)).string() +
                      " 'userName=Test Caller' comPort=1 ansiFlag=1 localFlag=0 minutesLeft=30");
        e2e::Launch launch = e2e::listeningDoor(dir, dir, {"XDG_RUNTIME_DIR=" + runtime.string()});
        launch.arguments = {std::string("/N:") + node};
        Node each{std::make_unique<e2e::PtyProcess>(launch), nullptr};
        const int port = e2e::waitForListeningPort(*each.door, startMs);
        ASSERT_GT(port, 0) << each.door->output;
        each.caller = std::make_unique<e2e::Caller>(port);
        ASSERT_TRUE(each.caller->waitForCp437(menuPrompt, startMs)) << each.caller->screen.text();
        // The door's own terminal is its screen too.
        ASSERT_TRUE(each.door->waitForCp437(menuPrompt, startMs)) << each.door->screen.text();
        nodes.push_back(std::move(each));
    }
    auto list = startViewer({"--list"}, environment);
    EXPECT_EQ(list->waitExit(promptMs), 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::string socket =
            (runtime / "onel" / ("door-" + std::to_string(nodes[i].door->pid()))).string();
        const std::regex row(socket + " +[-0-9]+ [:0-9]+ +" + std::to_string(3 + i) + " +COM1 " +
                             callerAddress(*nodes[i].caller) + " +Test Caller\\r");
        EXPECT_TRUE(std::regex_search(list->output, row)) << list->output;
    }

    // A viewer attached to one of them is that door's keyboard as its terminal is.
    auto viewer = startViewer(
        {(runtime / "onel" / ("door-" + std::to_string(nodes[1].door->pid()))).string()},
        environment);
    ASSERT_TRUE(viewer->waitForCp437(menuPrompt, promptMs)) << viewer->screen.text();
    viewer->type("q");
    EXPECT_EQ(nodes[1].door->waitExit(promptMs), 0);
    EXPECT_EQ(viewer->waitExit(promptMs), 0);
    nodes[0].caller->type("q");
    EXPECT_EQ(nodes[0].door->waitExit(promptMs), 0);
    EXPECT_TRUE(fs::is_empty(runtime / "onel"));
}

// Headless with a line and no ONEL_CONSOLE: the console is served in the private default folder,
// and onel-console without an argument attaches to the only door there or lists several.
TEST_F(ConsoleTest, AHeadlessDoorServesByDefaultAndTheViewerFindsIt) {
    const fs::path runtime = dir / "run";
    fs::create_directory(runtime);
    const std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime.string()};
    // The line is the door's standard streams, so the door's terminal is no console.
    e2e::Launch launch;
    launch.program = ONEL_BINARY;
    launch.workingDirectory = dir.string();
    launch.environment = {"HALCYONIX=" + dir.string(), "ONEL_COM1=stdio", "ONEL_CONSOLE",
                          "XDG_RUNTIME_DIR=" + runtime.string()};
    e2e::PtyProcess first(launch);
    ASSERT_TRUE(first.waitForCp437(menuPrompt, startMs)) << first.screen.text();
    const fs::path folder = runtime / "onel";
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string firstSocket = (folder / ("door-" + std::to_string(first.pid()))).string();
    EXPECT_TRUE(fs::is_socket(firstSocket));

    auto viewer = startViewer({}, environment);
    ASSERT_TRUE(viewer->waitForCp437(menuPrompt, promptMs)) << viewer->screen.text();
    viewer->type("\x1d");
    EXPECT_EQ(viewer->waitExit(promptMs), 0);

    // A second door, named by its node: the viewer lists both with their callers.
    int port = 0;
    auto second = startDoor("listen:" + (folder / "node2").string(), port, environment);
    e2e::Caller caller(port);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    auto list = startViewer({}, environment);
    EXPECT_EQ(list->waitExit(promptMs), 0);
    EXPECT_NE(list->output.find(firstSocket), std::string::npos) << list->output;
    // The first door's line is its standard streams, the pseudo-terminal it runs on.
    EXPECT_TRUE(std::regex_search(
        list->output, std::regex(firstSocket + " .* 0 +COM1 stdio /dev/pts/[0-9]+ +Test Caller")))
        << list->output;
    EXPECT_NE(list->output.find((folder / "node2").string()), std::string::npos) << list->output;
    EXPECT_NE(list->output.find("Test Caller"), std::string::npos) << list->output;
    EXPECT_TRUE(std::regex_search(list->output, std::regex("20[0-9][0-9]-[01][0-9]-[0-3][0-9] ")))
        << list->output;

    first.type("q");
    EXPECT_EQ(first.waitExit(promptMs), 0);
    EXPECT_FALSE(fs::exists(firstSocket));
    caller.type("q");
    EXPECT_EQ(second->waitExit(promptMs), 0);
    auto none = startViewer({}, environment);
    EXPECT_EQ(none->waitExit(promptMs), 1);
    EXPECT_NE(none->output.find("no running door"), std::string::npos) << none->output;

    // A folder others may enter is not used; the door goes on without a served console.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    e2e::PtyProcess third(launch);
    ASSERT_TRUE(third.waitForCp437(menuPrompt, startMs)) << third.screen.text();
    // The door's terminal is the caller's line: the message is in the log.
    EXPECT_EQ(third.output.find("not private"), std::string::npos) << third.output;
    EXPECT_NE(readFile(dir / "onel.log").find("not private"), std::string::npos);
    third.type("q");
    EXPECT_EQ(third.waitExit(promptMs), 0);
}

} // namespace
