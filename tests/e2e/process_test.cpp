// The built door as a process under a BBS: the exit code it decided is the one the BBS sees, even
// when the BBS sends SIGHUP as soon as it sees the line close (after a quit, a throw-out, a sysop
// hang-up, the caller's hang-up: a lost carrier); on a BBS's pseudo-terminal as its standard
// streams, the caller's line, the machine's messages go to the log and the caller sees only the
// door.
#include "tests/e2e/support/caller.h"
#include "tests/e2e/support/door_folder.h"
#include "tests/e2e/support/terminal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int startMs = 10000;
constexpr int promptMs = 5000;
constexpr int endMs = 15000;
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

using e2e::readFile;

// A door folder with a drop file for a remote ANSI caller on COM1.
class ProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = e2e::makeDoorFolder("onel-process");
        ASSERT_FALSE(dir.empty());
        e2e::dropTool("drop " + (dir / "HLXDOOR.DA0").string() +
                      " 'userName=Test Caller' comPort=1 ansiFlag=1 localFlag=0 pageLength=24 "
                      "minutesLeft=30");
    }
    void TearDown() override { fs::remove_all(dir); }

    e2e::Launch launch(std::vector<std::string> environment = {}) {
        return e2e::listeningDoor(dir, dir, environment);
    }

    fs::path dir;
};

TEST_F(ProcessTest, ASigHupWhenTheLineClosesLeavesTheExitCodeTheDoorDecided) {
    const struct {
        const char* what;
        std::string callerKeys; // or
        std::string sysopKeys;
        int code;
    } cases[] = {
        {"quit", "q", "", 0},
        {"thrown out (Alt-Q)", "", "\033q", 1},
        {"hung up (Alt-H)", "", "\033h", 2},
        {"the caller hung up", "", "", 0},
    };
    constexpr int runsEach = 3;
    for (const auto& c : cases) {
        for (int run = 0; run < runsEach; ++run) {
            e2e::PtyProcess door(launch());
            const int port = e2e::waitForListeningPort(door, startMs);
            ASSERT_GT(port, 0) << door.output;
            e2e::Caller caller(port);
            ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
            ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.screen.text();
            caller.type(c.callerKeys);
            door.type(c.sysopKeys);
            // The BBS: the line closed, so it hangs the door up.
            if (c.callerKeys.empty() && c.sysopKeys.empty()) {
                caller.hangUp();
            } else {
                ASSERT_TRUE(caller.waitForClose(endMs)) << c.what;
            }
            kill(door.pid(), SIGHUP);
            EXPECT_EQ(door.waitExit(endMs), c.code) << c.what << ", run " << run;
        }
    }
}

// The BBS runs the door on its pseudo-terminal: standard input, output and error are the
// caller's line. A machine message (here about a misspelt variable) goes to onel.log in the door's
// folder, or to the log named, never to the caller.
TEST_F(ProcessTest, MessagesOfADoorOnTheCallersTerminalGoToTheLog) {
    const struct {
        std::vector<std::string> arguments;
        std::string log;
    } cases[] = {
        {{}, "onel.log"},
        {{"--log=messages.txt"}, "messages.txt"},
    };
    for (const auto& c : cases) {
        e2e::Launch launch = this->launch({"ONEL_COM1=stdio", "ONEL_VIDOE=mda"});
        launch.arguments = c.arguments;
        e2e::PtyProcess door(launch);
        ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.output;
        door.settle(200, promptMs);
        door.type("q");
        EXPECT_EQ(door.waitExit(promptMs), 0) << door.output;
        EXPECT_EQ(door.output.find("onel:"), std::string::npos) << door.output;
        EXPECT_EQ(door.output.find("ONEL_VIDOE"), std::string::npos) << door.output;
        EXPECT_NE(readFile(dir / c.log).find("onel: ONEL_VIDOE is not a machine variable"),
                  std::string::npos)
            << c.log;
    }
}

// A FIFO where the door expects a file never holds the door: HLXDOOR.DA0 as a FIFO is no drop
// file (the call is local, and said so), ONEL_DROPFILE naming one stops onel with 64, and
// ONEL.DAT as a FIFO holds no one-liners and cannot be written (error 5).
TEST_F(ProcessTest, AFifoWhereAFileShouldBeNeverHoldsTheDoor) {
    fs::remove(dir / "HLXDOOR.DA0");
    ASSERT_EQ(mkfifo((dir / "HLXDOOR.DA0").c_str(), 0600), 0);
    {
        e2e::PtyProcess door(launch({"ONEL_CONSOLE=tty"}));
        e2e::Caller caller(e2e::waitForListeningPort(door, startMs));
        ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.output;
        door.settle(200, promptMs);
        door.type("q");
        EXPECT_EQ(door.waitExit(promptMs), 0) << door.output;
        EXPECT_NE(door.output.find("no drop file " + (dir / "HLXDOOR.DA0").string() +
                                   ": the call is local"),
                  std::string::npos)
            << door.output;
    }
    ASSERT_EQ(mkfifo((dir / "door32.sys").c_str(), 0600), 0);
    {
        e2e::PtyProcess door(launch({"ONEL_DROPFILE=" + (dir / "door32.sys").string()}));
        EXPECT_EQ(door.waitExit(promptMs), 64) << door.output;
        EXPECT_NE(door.output.find("is not a regular file"), std::string::npos) << door.output;
    }
    fs::remove(dir / "HLXDOOR.DA0");
    ASSERT_EQ(mkfifo((dir / "ONEL.DAT").c_str(), 0600), 0);
    {
        e2e::PtyProcess door(launch({"ONEL_CONSOLE=tty", "ONEL_COM1"}));
        ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.output;
        door.settle(200, promptMs);
        door.type("r"); // no one-liners: the FIFO is no file
        ASSERT_TRUE(door.waitForCp437("No oNELiNERS YET", promptMs)) << door.screen.text();
        door.settle(200, promptMs);
        door.type("e");
        door.type("posted into a FIFO\r");
        ASSERT_TRUE(door.waitForCp437("iNCoGNiTo? [y/N] >", promptMs)) << door.screen.text();
        door.type("n"); // the one-liner cannot be written: DOS "access denied"
        EXPECT_EQ(door.waitExit(promptMs), 5) << door.screen.text();
    }
}

// Descriptors the door is told to use but was never handed (the BBS's shell closed 3 and 4), or
// that are no line (/dev/zero handed over as a DOOR32.SYS telnet handle): refused with 64, named,
// before the door makes any descriptor of its own that could take their numbers.
TEST_F(ProcessTest, ADescriptorThatIsNoLineIsRefusedBeforeTheDoorMakesItsOwn) {
    const std::string door32 = (dir / "door32.sys").string();
    const auto write = [&](const std::string& handle) {
        std::ofstream(door32, std::ios::binary)
            << "2\r\n" + handle + "\r\n38400\r\nBBS\r\n1\r\nAnn\r\nAnnie\r\n10\r\n30\r\n1\r\n1\r\n";
    };
    const struct {
        const char* what;
        std::string handle;  // in the DOOR32.SYS; empty: none
        std::string com1;    // ONEL_COM1
        std::string shell;   // what the BBS's shell does before it starts the door
        std::string message; // after "onel: "
    } cases[] = {
        {"fd:3 never handed over", "", "fd:3", "exec 3>&- 4>&-",
         "ONEL_COM1: descriptor 3 is not open in the door: Bad file descriptor"},
        {"fd:4,raw never handed over", "", "fd:4,raw", "exec 3>&- 4>&-",
         "ONEL_COM1: descriptor 4 is not open in the door: Bad file descriptor"},
        {"handle 3 never handed over", "3", "", "exec 3>&- 4>&-",
         "ONEL_DROPFILE: " + door32 +
             " line 2: the handle 3 is not open in the door: Bad file descriptor"},
        {"/dev/zero as the telnet handle", "3", "", "exec 3</dev/zero 4>&-",
         "ONEL_DROPFILE: " + door32 +
             " line 2: the handle 3 is not a connected stream socket, which a telnet line is"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> environment = {"ONEL_CONSOLE=none"};
        if (!c.handle.empty()) {
            write(c.handle);
            environment.push_back("ONEL_DROPFILE=" + door32);
            environment.push_back("ONEL_COM1");
        } else {
            environment.push_back("ONEL_COM1=" + c.com1);
        }
        e2e::Launch launch = this->launch(environment);
        launch.arguments = {"-c", c.shell + "; exec \"$0\"", launch.program};
        launch.program = "/bin/sh";
        e2e::PtyProcess door(launch);
        EXPECT_EQ(door.waitExit(promptMs), 64) << c.what << ": " << door.output;
        EXPECT_EQ(door.output, "onel: " + c.message + "\r\n") << c.what;
    }
}

// A signal whose default would end the door (and leave the sysop's terminal raw, on the alternate
// screen) ends it through its normal exit instead: 255, the terminal back on its normal screen and
// in cooked mode. A fault of the program puts the terminal back too.
TEST_F(ProcessTest, EverySignalThatWouldEndTheDoorPutsTheTerminalBack) {
    for (int number : {SIGQUIT, SIGUSR1, SIGALRM, SIGTERM}) {
        e2e::Launch launch = this->launch({"ONEL_COM1"});
        launch.arguments = {"/L"};
        e2e::PtyProcess door(launch);
        ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.output;
        termios raw{};
        ASSERT_EQ(tcgetattr(door.master(), &raw), 0);
        EXPECT_EQ(raw.c_lflag & ICANON, 0u);
        kill(door.pid(), number);
        EXPECT_EQ(door.waitExit(promptMs), 255) << strsignal(number);
        termios after{};
        ASSERT_EQ(tcgetattr(door.master(), &after), 0);
        EXPECT_NE(after.c_lflag & ICANON, 0u) << strsignal(number);
        EXPECT_NE(after.c_lflag & ECHO, 0u) << strsignal(number);
        EXPECT_GT(door.output.rfind("\x1b[?1049l"), door.output.rfind("\x1b[?1049h"))
            << strsignal(number);
    }
    // A fault takes its course (the default action, or the sanitizer's report), the terminal put
    // back first.
    for (int number : {SIGSEGV, SIGABRT, SIGBUS}) {
        e2e::Launch launch = this->launch({"ONEL_COM1"});
        launch.arguments = {"/L"};
        e2e::PtyProcess door(launch);
        ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.output;
        const size_t drawn = door.output.size();
        kill(door.pid(), number);
        const int code = door.waitExit(promptMs);
        EXPECT_NE(code, 255) << strsignal(number);
        EXPECT_NE(code, 0) << strsignal(number);
        termios after{};
        ASSERT_EQ(tcgetattr(door.master(), &after), 0);
        EXPECT_NE(after.c_lflag & ICANON, 0u) << strsignal(number);
        EXPECT_NE(door.output.find("\x1b[?1049l", drawn), std::string::npos) << strsignal(number);
    }
}

} // namespace
