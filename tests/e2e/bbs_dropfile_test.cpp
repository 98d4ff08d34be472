// The built door under a BBS that writes DOOR32.SYS or DOOR.SYS: the test is the BBS, which
// accepts a telnet caller, writes a DOOR32.SYS naming the accepted socket and starts the door with
// nothing but ONEL_DROPFILE; or writes a DOOR.SYS for a local call. The caller posts under the
// alias, the socket is the BBS's again afterwards, the drop file is left as it was and the door's
// temporary folder is gone. A faulty file stops the door before anything starts.
#include "tests/e2e/support/caller.h"
#include "tests/e2e/support/door_folder.h"
#include "tests/e2e/support/terminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int startMs = 10000;
constexpr int promptMs = 5000;
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";
// Where the author's name of the newest one-liner sits in ONEL.DAT.
constexpr size_t authorAt = 81;
constexpr size_t authorSize = 41;

using e2e::readFile;

std::string lines(const std::vector<std::string>& each) {
    std::string text;
    for (const std::string& line : each) {
        text += line + "\r\n";
    }
    return text;
}

// The 52 lines of a DOOR.SYS; the COM port, the names and the graphics as given.
std::string doorSys(const std::string& comPort, const std::string& fullName,
                    const std::string& alias) {
    std::vector<std::string> each = {
        comPort,  "0",    "8",        "1",        "0",        "Y",  "N",        "Y",        "Y",
        fullName, "Here", "555-0100", "555-0100", "SECRET",   "20", "12",       "12/01/26", "3600",
        "60",     "GR",   "24",       "N",        "",         "",   "01/01/30", "5",        "Z",
        "0",      "0",    "0",        "9999",     "01/01/80", "",   "",         "Sysop",    alias,
        "none",   "Y",    "N",        "Y",        "7",        "0",  "12/01/26", "10:00",    "09:00",
        "99",     "0",    "0",        "0",        "",         "1",  "0"};
    return lines(each);
}

// A folder with the demo's logo and help, the door's working folder, and the TMPDIR it is given.
class BbsDropFile : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/onel-bbs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory(dir / "tmp");
        for (const char* name : {"ONELLOGO.ANS", "ONELLOGO.ASC", "ONELHELP"})
            fs::copy_file(fs::path(ONEL_SOURCE_DIR) / "demo" / name, dir / name);
    }
    void TearDown() override {
        if (accepted >= 0)
            close(accepted);
        fs::remove_all(dir);
    }

    // The door with only ONEL_DROPFILE among the BBS's settings.
    e2e::Launch launch(const fs::path& dropFile, std::vector<std::string> more = {}) {
        e2e::Launch launch;
        launch.program = ONEL_BINARY;
        launch.workingDirectory = dir.string();
        launch.environment = {"ONEL_DROPFILE=" + dropFile.string(),
                              "TMPDIR=" + (dir / "tmp").string(),
                              "HALCYONIX",
                              "ONEL_COM1",
                              "ONEL_COM2",
                              "ONEL_COM3",
                              "ONEL_COM4",
                              "ONEL_CONSOLE",
                              "ONEL_CLOCK_RATE"};
        launch.environment.insert(launch.environment.end(), more.begin(), more.end());
        return launch;
    }

    // Listens on a free loopback port; answers the port.
    int listenForCaller() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // Takes the caller in as a BBS does: a descriptor the door inherits.
    int acceptCaller() {
        accepted = accept(listener, nullptr, nullptr);
        close(listener);
        return accepted;
    }

    std::string author() { return readFile(dir / "ONEL.DAT").substr(authorAt, authorSize); }

    fs::path dir;
    int listener = -1;
    int accepted = -1;
};

TEST_F(BbsDropFile, Door32SysHandsTheDoorTheCallersSocket) {
    e2e::Caller caller(listenForCaller());
    const int handle = acceptCaller();
    ASSERT_GE(handle, 0);
    const fs::path dropFile = dir / "door32.sys";
    const std::string written = lines({"2", std::to_string(handle), "38400", "Test BBS", "12",
                                       "Ann Tester", "Annie", "50", "30", "1", "1"});
    std::ofstream(dropFile, std::ios::binary) << written;

    e2e::PtyProcess door(launch(dropFile));
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text() << door.output;
    int promptRow = -1;
    for (int row = 0; row < caller.screen.rows(); ++row)
        if (caller.screen.rowCp437(row).find(menuPrompt) != std::string::npos)
            promptRow = row;
    ASSERT_GE(promptRow, 0);
    const int promptColumn = static_cast<int>(caller.screen.rowCp437(promptRow).find(menuPrompt));
    EXPECT_EQ(caller.screen.cell(promptRow, promptColumn).foreground, 4); // |09: bright blue
    EXPECT_TRUE(caller.screen.cell(promptRow, promptColumn).bold);
    EXPECT_EQ(caller.screen.cell(promptRow, promptColumn + 1).foreground, 7); // |15: bright white
    EXPECT_NE(caller.screen.text().find("\u2588"), std::string::npos)         // the logo's blocks
        << caller.screen.text();

    caller.type("e");
    ASSERT_TRUE(caller.waitForData(">", promptMs));
    caller.type("posted through door32.sys\r\n");
    ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
    caller.type("n");
    caller.settle(200, promptMs);
    caller.type("r");
    ASSERT_TRUE(caller.waitForCp437("posted through door32.sys", promptMs)) << caller.screen.text();
    ASSERT_TRUE(caller.waitForCp437("Annie", promptMs)) << caller.screen.text();
    caller.settle(200, promptMs);
    caller.type("q");
    EXPECT_EQ(door.waitExit(promptMs), 0) << door.output;
    EXPECT_NE(author().find("Annie"), std::string::npos);

    // The connection is the BBS's again: the caller is still on and hears it.
    caller.pump(200);
    EXPECT_FALSE(caller.closed());
    const std::string back = "\r\nback at the BBS\r\n";
    ASSERT_EQ(write(handle, back.data(), back.size()), static_cast<ssize_t>(back.size()));
    EXPECT_TRUE(caller.waitForData("back at the BBS", promptMs));

    EXPECT_EQ(readFile(dropFile), written);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(BbsDropFile, DoorSysLocalCallPostsUnderTheAlias) {
    const fs::path dropFile = dir / "DOOR.SYS";
    const std::string written = doorSys("COM0:", "Rick Greer", "Stud");
    std::ofstream(dropFile, std::ios::binary) << written;

    e2e::PtyProcess door(launch(dropFile));
    ASSERT_TRUE(door.waitForCp437(menuPrompt, startMs)) << door.screen.text() << door.output;
    door.settle(200, 2000);
    door.type("e");
    door.type("posted through door.sys\r");
    ASSERT_TRUE(door.waitForCp437("iNCoGNiTo? [y/N] >", promptMs)) << door.screen.text();
    door.type("n");
    door.settle(300, promptMs);
    door.type("r");
    ASSERT_TRUE(door.waitForCp437("[ Stud ]", promptMs)) << door.screen.text();
    door.settle(300, promptMs);
    door.type("q");
    EXPECT_EQ(door.waitExit(10000), 0) << door.screen.text();
    EXPECT_NE(author().find("Stud"), std::string::npos);

    EXPECT_EQ(readFile(dropFile), written);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// A BBS that shares no socket writes -1 as the handle and fills in its per-call values only in
// the door's arguments, starting the door in a folder of its own: the arguments win over the
// environment, the drop file's relative path is taken from where the door was started, and
// ONEL.DAT is in the door's folder.
TEST_F(BbsDropFile, SettingsAsArgumentsAndAHandleOfNoSocket) {
    fs::create_directory(dir / "node1");
    std::ofstream(dir / "node1" / "DOOR32.SYS", std::ios::binary) << lines(
        {"2", "-1", "38400", "Test BBS", "12", "Ann Tester", "Annie", "50", "30", "1", "1"});
    e2e::Launch launch = this->launch(dir / "missing" / "door32.sys", {"ONEL_COM1=stdio"});
    launch.workingDirectory = (dir / "node1").string();
    launch.arguments = {"--folder=" + dir.string(), "--dropfile=DOOR32.SYS",
                        "--com1=listen:127.0.0.1:0", "--console=none", "/Q"};
    e2e::PtyProcess door(launch);
    const int port = e2e::waitForListeningPort(door, startMs);
    ASSERT_GT(port, 0) << door.output;
    e2e::Caller caller(port);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text() << door.output;
    caller.type("e");
    ASSERT_TRUE(caller.waitForData(">", promptMs));
    caller.type("posted with arguments\r\n");
    ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
    caller.type("n");
    caller.settle(200, promptMs);
    caller.type("q");
    EXPECT_EQ(door.waitExit(promptMs), 0) << door.output;
    EXPECT_NE(author().find("Annie"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "node1" / "ONEL.DAT"));
}

TEST_F(BbsDropFile, AFaultyFileStopsTheDoorBeforeAnythingStarts) {
    const struct {
        const char* name;
        std::string text;
        std::string message; // after the file's path
    } cases[] = {
        {"door32.sys", lines({"2", "987", "38400", "BBS", "1", "A", "B", "10", "30", "1", "1"}),
         " line 2: the handle 987 is not open in the door: Bad file descriptor"},
        {"door.sys", doorSys("COM9:", "Rick Greer", "Stud"),
         " line 1: the COM port \"COM9:\" is not COM0: (local) or COM1: to COM4:"},
    };
    for (const auto& c : cases) {
        const fs::path dropFile = dir / c.name;
        std::ofstream(dropFile, std::ios::binary) << c.text;
        // A listening line would announce itself: it must not come up.
        e2e::PtyProcess door(launch(dropFile, {"ONEL_COM2=listen:127.0.0.1:0"}));
        EXPECT_EQ(door.waitExit(promptMs), 64) << c.name;
        EXPECT_EQ(door.output, "onel: ONEL_DROPFILE: " + dropFile.string() + c.message + "\r\n")
            << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "ONEL.DAT"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

} // namespace
