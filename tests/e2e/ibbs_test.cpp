// Two BBSes on loopback, as demo/ibbs-demo.sh sets them up, with the real crashmail and binkd:
// one-liners posted at each door cross to the other wall through the echo and are listed at the
// door like its own, a second round of mail events doubles nothing, imports that run while the
// door posts lose nothing, a message written by crashwrite is taken and crashmail reads what the
// export writes as the lines the walls on the network expect.
#include "ibbs/ftn.h"
#include "ibbs/wall.h"
#include "tests/e2e/support/terminal.h"
#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";
const std::string crashmailProgram = "/usr/bin/crashmail";
const std::string crashwriteProgram = "/usr/bin/crashwrite";
const std::string binkdProgram = "/usr/sbin/binkd";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string script() {
    return quoted(std::string(ONEL_SOURCE_DIR) + "/demo/ibbs-demo.sh");
}

std::string buildDir() {
    return fs::path(ONEL_BINARY).parent_path().string();
}

std::vector<ibbs::WallEntry> wallOf(const fs::path& system) {
    const std::string bytes = fake::readFile(system / "bbs" / "ONEL.DAT");
    return ibbs::entriesOf(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

int countText(const std::vector<ibbs::WallEntry>& wall, const std::string& typed) {
    int count = 0;
    for (const ibbs::WallEntry& entry : wall) {
        count += entry.text == door::oneLinerMarker + typed;
    }
    return count;
}

class TwoSystems : public testing::Test {
  protected:
    void SetUp() override {
        for (const std::string& program : {crashmailProgram, crashwriteProgram, binkdProgram}) {
            if (access(program.c_str(), X_OK) != 0) {
                GTEST_SKIP() << program << " is missing: apt-get install crashmail binkd";
            }
        }
        out = folder.path / "demo";
        ASSERT_EQ(shell("sh " + script() + " setup " + quoted(out.string())), 0);
        for (const char* system : {"a", "b"}) {
            startServer(out / system / "binkd.conf");
        }
    }

    void TearDown() override {
        for (pid_t pid : servers) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }

    int shell(const std::string& command) {
        const std::string line = "ONEL_BUILD_DIR=" + quoted(buildDir()) + " " + command + " >>" +
                                 quoted((folder.path / "commands.log").string()) + " 2>&1";
        return std::system(line.c_str()) == 0 ? 0 : 1;
    }

    void startServer(const fs::path& config) {
        std::vector<std::string> words = {binkdProgram, "-s", config.string()};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, binkdProgram.c_str(), &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        servers.push_back(pid);
        // The server listens once it has written its pid file.
        const fs::path pidFile = config.parent_path() / "binkd.pid";
        for (int i = 0; i < 200 && !fs::exists(pidFile); ++i) {
            usleep(20000);
        }
    }

    void event(const char* system) {
        ASSERT_EQ(shell("sh " + script() + " event " + quoted(out.string()) + " " + system), 0)
            << fake::readFile(folder.path / "commands.log");
    }

    // A caller at the door: E, the text, N for the incognito question, then Q.
    void post(const char* system, const std::string& text) {
        e2e::PtyProcess door(doorLaunch(system));
        ASSERT_TRUE(door.waitForCp437(menuPrompt, 10000)) << door.screen.text();
        door.type("e");
        door.type(text + "\r");
        ASSERT_TRUE(door.waitForCp437("iNCoGNiTo? [y/N] >", 5000)) << door.screen.text();
        door.type("n");
        door.settle(200, 2000);
        door.type("q");
        EXPECT_EQ(door.waitExit(10000), 0) << door.screen.text();
    }

    e2e::Launch doorLaunch(const char* system) {
        e2e::Launch launch;
        launch.program = ONEL_BINARY;
        launch.workingDirectory = (out / system / "bbs").string();
        launch.environment = {"HALCYONIX=.", "ONEL_COM1",       "ONEL_COM2",
                              "ONEL_COM3",   "ONEL_COM4",       "ONEL_CONSOLE",
                              "ONEL_VIDEO",  "ONEL_CLOCK_RATE", "ONEL_CLOCK_START=09:05"};
        return launch;
    }

    fake::ScratchFolder folder{"onel-ibbs-e2e"};
    fs::path out;
    std::vector<pid_t> servers;
};

TEST_F(TwoSystems, PostsCrossBothWaysOnceAndAreListedAtTheDoor) {
    post("a", "hello from a");
    event("a");
    event("b");
    EXPECT_EQ(countText(wallOf(out / "b"), "hello from a"), 1);

    post("b", "hello back from b");
    event("b");
    event("a");
    EXPECT_EQ(countText(wallOf(out / "a"), "hello back from b"), 1);

    // A second round carries nothing more: no doubles, nothing sent back out.
    for (const char* system : {"a", "b", "a", "b"}) {
        event(system);
    }
    for (const char* system : {"a", "b"}) {
        const std::vector<ibbs::WallEntry> wall = wallOf(out / system);
        EXPECT_EQ(wall.size(), 2u) << system;
        EXPECT_EQ(countText(wall, "hello from a"), 1) << system;
        EXPECT_EQ(countText(wall, "hello back from b"), 1) << system;
    }
    EXPECT_EQ(wallOf(out / "b")[1].authorLine, "|09\xC0\xC4"
                                               "09:05\xC4[ |15Caller of a@Gallop|09 ]");

    e2e::PtyProcess door(doorLaunch("b"));
    ASSERT_TRUE(door.waitForCp437(menuPrompt, 10000)) << door.screen.text();
    door.type("r");
    ASSERT_TRUE(door.waitForCp437(menuPrompt, 5000)) << door.screen.text();
    door.settle(200, 2000);
    int row = -1;
    for (int r = 0; r < door.screen.rows(); ++r) {
        if (door.screen.rowCp437(r) == "\xDA\xAFhello from a") {
            row = r;
        }
    }
    ASSERT_GE(row, 1) << door.screen.text();
    EXPECT_EQ(door.screen.rowCp437(row - 2), "\xDA\xAFhello back from b");
    EXPECT_EQ(door.screen.rowCp437(row - 1), "\xC0\xC4"
                                             "09:05\xC4[ Caller of b ]");
    EXPECT_EQ(door.screen.rowCp437(row + 1), "\xC0\xC4"
                                             "09:05\xC4[ Caller of a@Gallop ]");
    // The imported entry is coloured as a local one: the marker blue, the text white.
    EXPECT_EQ(door.screen.cell(row, 0).foreground, door.screen.cell(row - 2, 0).foreground);
    EXPECT_EQ(door.screen.cell(row, 2).foreground, door.screen.cell(row - 2, 2).foreground);
    door.type("q");
    EXPECT_EQ(door.waitExit(10000), 0);
}

TEST_F(TwoSystems, ImportsWhileTheDoorPostsLoseNothing) {
    // Thirty one-liners of b in a's area, as b's tosser would have carried them.
    const fs::path a = out / "a";
    for (int i = 0; i < 30; ++i) {
        std::ofstream(folder.path / "message.txt", std::ios::binary)
            << "InterBBS Oneliner\r\rAuthor: Bob\r\rSource: Night Owl BBS\r\rOneliner: remote " << i
            << "\r\r";
        ASSERT_EQ(shell(crashwriteProgram + " DIR " + quoted((a / "inbound").string()) +
                        " FROMNAME Bob FROMADDR 21:1/2 TONAME IBBS1LINE SUBJECT 'InterBBS "
                        "Oneliner' AREA FSX_DAT ORIGIN 'Night Owl' TEXT " +
                        quoted((folder.path / "message.txt").string()) + " PKTTOADDR 21:1/1"),
                  0);
        usleep(1100000 / 30); // crashwrite names its packet from the clock
    }
    ASSERT_EQ(
        shell(crashmailProgram + " SETTINGS " + quoted((a / "crashmail.prefs").string()) + " TOSS"),
        0);
    // Imports run one after another, each with a new one-liner in the area, while a caller at
    // a's door posts two one-liners.
    std::atomic<bool> posted = false;
    auto importing = std::async(std::launch::async, [&] {
        int rounds = 0;
        for (; rounds < 60 && (!posted || rounds < 5); ++rounds) {
            ibbs::FtnMessage message;
            message.from = {21, 1, 2, 0};
            message.to = {21, 1, 1, 0};
            message.dateTime = "21 Dec 26  09:00:00";
            message.toName = "IBBS1LINE";
            message.fromName = "Carol";
            message.subject = "InterBBS Oneliner";
            message.body = "\x01MSGID: 21:1/2 " + std::to_string(1000 + rounds) +
                           "\rInterBBS Oneliner\rAuthor: Carol\rSource: Night Owl BBS\r"
                           "Oneliner: during " +
                           std::to_string(rounds) + "\r";
            const std::vector<uint8_t> bytes = ibbs::buildStoredMessage(message);
            fake::writeFile(a / "msg" / "FSX_DAT" / (std::to_string(1000 + rounds) + ".msg"),
                            std::string(bytes.begin(), bytes.end()));
            if (shell(quoted(buildDir() + "/onel-ibbs") + " -c " +
                      quoted((a / "bbs" / "onel-ibbs.conf").string()) + " import") != 0) {
                return -1;
            }
        }
        return rounds;
    });
    post("a", "local one");
    post("a", "local two");
    posted = true;
    const int rounds = importing.get();
    ASSERT_GT(rounds, 0);
    event("a"); // the two posts out

    const std::vector<ibbs::WallEntry> wall = wallOf(a);
    EXPECT_EQ(wall.size(), std::min<size_t>(100, 32u + size_t(rounds)));
    EXPECT_EQ(countText(wall, "local one"), 1);
    EXPECT_EQ(countText(wall, "local two"), 1);
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(countText(wall, "during " + std::to_string(i)), 1) << i;
    }
    for (int i = 0; i < 30 && 32 + rounds <= 100; ++i) {
        EXPECT_EQ(countText(wall, "remote " + std::to_string(i)), 1) << i;
    }
    // Only the two local ones went out; b takes them while a caller at b's door posts.
    auto eventAtB = std::async(std::launch::async, [&] { event("b"); });
    post("b", "b's own");
    eventAtB.get();
    event("b");
    const std::vector<ibbs::WallEntry> other = wallOf(out / "b");
    EXPECT_EQ(other.size(), 3u);
    EXPECT_EQ(countText(other, "local one"), 1);
    EXPECT_EQ(countText(other, "local two"), 1);
    EXPECT_EQ(countText(other, "b's own"), 1);
}

TEST_F(TwoSystems, CrashmailReadsTheExportAsTheLinesOfTheFormat) {
    post("a", "plain words \xC3\xBC"
              "ber"); // typed in UTF-8, kept in code page 437
    event("a");
    // crashmail tossed the export into a's own area too: the stored text, line by line.
    const fs::path area = out / "a" / "msg" / "FSX_DAT";
    std::vector<fs::path> stored;
    for (const auto& item : fs::directory_iterator(area)) {
        stored.push_back(item.path());
    }
    ASSERT_EQ(stored.size(), 1u);
    const std::string bytes = fake::readFile(stored[0]);
    std::string problem;
    const auto message =
        ibbs::readStoredMessage(std::vector<uint8_t>(bytes.begin(), bytes.end()), problem);
    ASSERT_TRUE(message) << problem;
    EXPECT_EQ(message->toName, "IBBS1LINE");
    EXPECT_EQ(message->subject, "InterBBS Oneliner");
    EXPECT_EQ(message->fromName, "Caller of a");
    std::string text;
    for (size_t start = 0; start < message->body.size();) {
        const size_t end = message->body.find('\r', start);
        const std::string line = message->body.substr(start, end - start);
        if (line.empty() || line[0] != '\x01') {
            text += line + "\n";
        }
        start = end == std::string::npos ? message->body.size() : end + 1;
    }
    EXPECT_EQ(text, "InterBBS Oneliner\n\nAuthor: Caller of a\n\nSource: Gallop Station\n\n"
                    "Oneliner: plain words \x81"
                    "ber\n\n--- onel-ibbs\n"
                    " * Origin: Gallop Station on loopback (21:1/1)\n");
    EXPECT_NE(message->body.find("\x01"
                                 "CHRS: CP437 2\r"),
              std::string::npos);
    // And b took it as it was typed.
    event("b");
    EXPECT_EQ(countText(wallOf(out / "b"), "plain words \x81"
                                           "ber"),
              1);
}

} // namespace

namespace {

TEST_F(TwoSystems, ImportsFromTheJamBaseCrashmailWrites) {
    const fs::path a = out / "a";
    std::string prefs = fake::readFile(a / "crashmail.prefs");
    const std::string msgArea = "MSG \"" + (a / "msg" / "FSX_DAT").string() + "\"";
    ASSERT_NE(prefs.find(msgArea), std::string::npos);
    prefs.replace(prefs.find(msgArea), msgArea.size(),
                  "JAM \"" + (a / "jam" / "FSX_DAT").string() + "\"");
    fake::writeFile(a / "crashmail.prefs", prefs);
    fs::create_directories(a / "jam");
    std::ofstream(a / "bbs" / "onel-ibbs.conf", std::ios::app)
        << "area-type = jam\narea-path = ../jam/FSX_DAT\n";

    // UTF-8, as its CHRS kludge says (crashmail keeps the kludge in a subfield of its own).
    const std::pair<std::string, std::string> texts[] = {
        {"\x01"
         "CHRS: UTF-8 4\r",
         "gr\xC3\xBC\xC3\x9F"
         "e aus der Ferne"},
        {"", "plain one"},
    };
    for (const auto& [kludge, text] : texts) {
        std::ofstream(folder.path / "message.txt", std::ios::binary)
            << kludge
            << "InterBBS Oneliner\r\rAuthor: Bob\r\rSource: Night Owl BBS\r\rOneliner: " << text
            << "\r\r";
        ASSERT_EQ(shell(crashwriteProgram + " DIR " + quoted((a / "inbound").string()) +
                        " FROMNAME Bob FROMADDR 21:1/2 TONAME IBBS1LINE SUBJECT 'InterBBS "
                        "Oneliner' AREA FSX_DAT ORIGIN 'Night Owl' TEXT " +
                        quoted((folder.path / "message.txt").string()) + " PKTTOADDR 21:1/1"),
                  0);
        usleep(1100000); // crashwrite names its packet from the clock
    }
    event("a");
    ASSERT_TRUE(fs::exists(a / "jam" / "FSX_DAT.jhr"));
    const std::vector<ibbs::WallEntry> wall = wallOf(a);
    ASSERT_EQ(wall.size(), 2u);
    EXPECT_EQ(countText(wall, "gr\x81\xE1"
                              "e aus der Ferne"),
              1);
    EXPECT_EQ(countText(wall, "plain one"), 1);
    event("a");
    EXPECT_EQ(wallOf(a).size(), 2u);
}

} // namespace
