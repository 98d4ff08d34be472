// The telnet demo as a new sysop tries it: demo/run.sh telnet (what make telnet runs) prints the
// telnet line to type, takes one caller on 127.0.0.1 with a remote drop file, and leaves nothing
// in demo/ afterwards but ONEL.DAT.
#include "tests/e2e/support/caller.h"
#include "tests/e2e/support/terminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

// A loopback port nobody listens on just now.
int freePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(probe);
        return -1;
    }
    close(probe);
    return ntohs(address.sin_port);
}

std::set<std::string> namesIn(const fs::path& folder, const std::string& prefix = "") {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            names.insert(name);
        }
    }
    return names;
}

TEST(TelnetDemo, OneCallerOnLoopbackAndNothingLeftButTheWall) {
    char pattern[] = "/tmp/onel-demo-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path checkout = pattern;
    const fs::path demo = checkout / "demo";
    fs::create_directories(demo);
    for (const char* name : {"run.sh", "ONELLOGO.ANS", "ONELLOGO.ASC", "ONELHELP"}) {
        fs::copy_file(fs::path(ONEL_SOURCE_DIR) / "demo" / name, demo / name);
    }
    const std::set<std::string> before = namesIn(demo);
    // Where run.sh keeps its drop file; its folder goes at the end.
    const std::set<std::string> dropFoldersBefore = namesIn("/tmp", "onel-demo-");
    const int port = freePort();
    ASSERT_GT(port, 0);

    e2e::Launch launch;
    launch.program = "/bin/sh";
    launch.arguments = {(demo / "run.sh").string(), "telnet", std::to_string(port)};
    launch.environment = {"ONEL_BUILD_DIR=" + fs::path(ONEL_BINARY).parent_path().string(),
                          "HALCYONIX",
                          "ONEL_COM1",
                          "ONEL_COM2",
                          "ONEL_COM3",
                          "ONEL_COM4",
                          "ONEL_CONSOLE",
                          "ONEL_CLOCK_RATE",
                          "ONEL_VIDEO",
                          "ONEL_CLOCK_START"};
    e2e::PtyProcess sysop(launch);
    const std::string telnetLine = "telnet 127.0.0.1 " + std::to_string(port);
    ASSERT_TRUE(sysop.waitForText(telnetLine, 10000)) << sysop.output;
    ASSERT_EQ(e2e::waitForListeningPort(sysop, 10000), port) << sysop.output;

    e2e::Caller caller(port);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, 10000)) << caller.screen.text();
    EXPECT_TRUE(sysop.waitForCp437(menuPrompt, 5000)) << sysop.screen.text();
    caller.type("e");
    ASSERT_TRUE(caller.waitForData(">", 5000));
    caller.type("hello from the demo\r");
    ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", 5000)) << caller.screen.text();
    caller.type("n");
    caller.settle(200, 5000);
    caller.type("q");
    EXPECT_TRUE(caller.waitForClose(5000));
    EXPECT_EQ(sysop.waitExit(10000), 0) << sysop.output;

    std::set<std::string> expected = before;
    expected.insert("ONEL.DAT");
    expected.insert("ONEL.JNL"); // the wall's journal, kept between posts
    expected.insert("ONEL.QUE"); // the queue of posts waiting for the wall's lock
    EXPECT_EQ(namesIn(demo), expected);
    EXPECT_EQ(namesIn(checkout), std::set<std::string>{"demo"});
    for (const std::string& folder : namesIn("/tmp", "onel-demo-")) {
        EXPECT_TRUE(dropFoldersBefore.count(folder) == 1 || folder.starts_with("onel-demo-e2e-"))
            << folder << " was left behind";
    }
    fs::remove_all(checkout);
}

} // namespace
