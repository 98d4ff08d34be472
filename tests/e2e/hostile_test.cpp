// The built door against what a hostile caller, another program or the machine does to it: a
// telnet caller who floods option requests and never reads, one who turns on compression the door
// never offered, one who floods the check of the terminal, typed glyphs of control codes, a signal
// while the door waits for its caller, the one-liner file locked by another process, and a file
// system that fills up on the first post.
#include "tests/e2e/support/caller.h"
#include "tests/e2e/support/door_folder.h"
#include "tests/e2e/support/terminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int startMs = 10000;
constexpr int promptMs = 5000;
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

// A field of /proc/PID/status in kB ("VmHWM"), or -1.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

int connectTo(int port, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// A door folder of its own with a drop file for a remote ANSI caller on COM1.
class HostileTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/onel-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string command = std::string(ONEL_DROP_TOOL) + " drop " +
                                    (dir / "HLXDOOR.DA0").string() +
                                    " 'userName=Test Caller' comPort=1 ansiFlag=1 localFlag=0 "
                                    "pageLength=24 minutesLeft=30 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override { fs::remove_all(dir); }

    e2e::Launch launchIn(const fs::path& folder, std::vector<std::string> environment) {
        return e2e::listeningDoor(folder, dir, environment);
    }
    // Starts the door listening on a free loopback port; answers the port.
    int startDoor(std::vector<std::string> environment = {}) {
        door = std::make_unique<e2e::PtyProcess>(launchIn(dir, std::move(environment)));
        const int port = e2e::waitForListeningPort(*door, startMs);
        EXPECT_GT(port, 0) << door->output;
        return port;
    }

    fs::path dir;
    std::unique_ptr<e2e::PtyProcess> door;
};

// The caller floods option requests from the start, never reads, and the logo is larger than
// every buffer on the way: the answers and the logo fill the line's queue, the line stalls, and
// the send rule ends the call while the door's memory stays where it was.
TEST_F(HostileTest, NegotiationStormFromACallerWhoNeverReadsKeepsMemoryFlatAndEndsTheCall) {
    std::string logo;
    while (logo.size() < 8 * 1024 * 1024)
        logo += "\x1b[1;33m\xDB\xDB\xDB filler line of the endless logo \xDB\xDB\xDB\r\n";
    std::ofstream(dir / "ONELLOGO.ANS", std::ios::binary) << logo;
    // 50 times faster: the minute of the send rule passes in 1.2 seconds.
    const int port = startDoor({"ONEL_CLOCK_RATE=50"});
    const long startKb = statusKb(door->pid(), "VmRSS");
    const int caller = connectTo(port, 4096);
    fcntl(caller, F_SETFL, O_NONBLOCK);
    std::string storm;
    while (storm.size() < 64 * 1024) {
        storm += "\xff\xfd\x01\xff\xfe\x01"; // DO ECHO, DONT ECHO: every one changes the state
        storm += "\xff\xfb\x99\xff\xfe\x99"; // WILL 99h (refused), DONT 99h
    }
    long peakKb = 0;
    int code = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (code < 0 && std::chrono::steady_clock::now() < end) {
        if (send(caller, storm.data(), storm.size(), MSG_NOSIGNAL) < 0) {
            pollfd room{caller, POLLOUT, 0};
            poll(&room, 1, 1);
        }
        peakKb = std::max(peakKb, statusKb(door->pid(), "VmRSS"));
        code = door->waitExit(0);
    }
    close(caller);
    EXPECT_EQ(code, 0) << door->screen.text();
    EXPECT_TRUE(door->waitForText("Line stalled for 60 seconds...", 10)) << door->screen.text();
    // Measured on the test build, whose sanitizers start it at about 16 MB and hold freed memory
    // in quarantine for a while (its growth here is 1..4 MB); the release door starts at under
    // 4 MB, so a growth under 12 MB keeps it under 16 MB. Without the bound the queue grew by
    // over a hundred megabytes a second.
    EXPECT_LT(peakKb - startKb, 12 * 1024) << "from " << startKb << " kB";
}

// The zlib stream of text.
std::string deflated(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9);
    out.resize(size);
    return out;
}

// A zlib stream (unfinished) of text repeated until the stream is compressedSize long (one of 127
// KB holds some 130 MB).
std::string deflatedRepeats(const std::string& text, size_t compressedSize) {
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::string input;
    while (input.size() < 1024 * 1024)
        input += text;
    std::string out;
    std::vector<unsigned char> chunk(64 * 1024);
    while (out.size() < compressedSize) {
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, Z_NO_FLUSH);
            out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - stream.avail_out);
        } while (stream.avail_in > 0);
    }
    deflateEnd(&stream);
    return out;
}

// What a flood costs the door: the growth of its memory while the caller sends, and the time from
// the caller's hang-up until the door has ended.
struct FloodCost {
    long peakGrowthKb = 0;
    double secondsToEnd = 0;
    int exitCode = -1;
};

// Sends the flood for floodMs (as much as the door takes, over and over when repeated, else once),
// then hangs up.
FloodCost floodAndHangUp(e2e::PtyProcess& door, int port, const std::string& flood, bool repeated,
                         int floodMs) {
    FloodCost cost;
    const long startKb = statusKb(door.pid(), "VmRSS");
    const int caller = connectTo(port, 4096);
    fcntl(caller, F_SETFL, O_NONBLOCK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(floodMs);
    size_t at = 0;
    while (std::chrono::steady_clock::now() < end && !door.exited() && at < flood.size()) {
        const ssize_t sent = send(caller, flood.data() + at, flood.size() - at, MSG_NOSIGNAL);
        if (sent > 0)
            at += static_cast<size_t>(sent);
        if (repeated && at == flood.size())
            at = 0;
        pollfd room{caller, POLLOUT, 0};
        poll(&room, 1, 1);
        cost.peakGrowthKb = std::max(cost.peakGrowthKb, statusKb(door.pid(), "VmRSS") - startKb);
    }
    close(caller);
    const auto hungUp = std::chrono::steady_clock::now();
    while (cost.exitCode < 0 &&
           std::chrono::steady_clock::now() - hungUp < std::chrono::seconds(120)) {
        cost.peakGrowthKb = std::max(cost.peakGrowthKb, statusKb(door.pid(), "VmRSS") - startKb);
        cost.exitCode = door.waitExit(10);
    }
    cost.secondsToEnd =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - hungUp).count();
    return cost;
}

// COMPRESS2 from a caller that the door never offered: what follows stays bytes (the zlib stream
// of "q\r" quits nothing), and a bomb of 127 KB that would inflate to some 130 MB costs no more
// than any 127 KB: the node is free at once after the hang-up, its memory where it was.
TEST_F(HostileTest, CompressionTheDoorNeverOfferedIsNotTurnedOn) {
    const std::string startCompressing = "\xff\xfa\x56\xff\xf0";
    {
        e2e::Caller caller(startDoor());
        ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
        // Its bytes are none of the menu's keys.
        caller.sendRaw(startCompressing + deflated("q\r"));
        EXPECT_FALSE(caller.waitForClose(1000)) << caller.screen.text();
        caller.type("q");
        EXPECT_EQ(door->waitExit(promptMs), 0) << caller.screen.text();
    }
    const int port = startDoor();
    const FloodCost cost = floodAndHangUp(
        *door, port, startCompressing + deflatedRepeats("x", 127 * 1024), false, 5000);
    EXPECT_EQ(cost.exitCode, 0);
    // The test build (sanitizers) frees the node within a second or two; before, inflating the
    // bomb kept it busy for a minute or more. The growth bound is that of the storm above.
    EXPECT_LT(cost.secondsToEnd, 15);
    EXPECT_LT(cost.peakGrowthKb, 12 * 1024);
}

// A caller who floods while a ,utf8=auto line checks the terminal: the check keeps a few KB, the
// rest waits in the socket, so memory stays where it was and the node is free soon after the
// hang-up (before, everything sent during the second was kept: hundreds of megabytes).
TEST_F(HostileTest, FloodDuringTheTerminalCheckIsBounded) {
    const int port = startDoor({"ONEL_COM1=listen:127.0.0.1:0,utf8=auto"});
    const FloodCost cost = floodAndHangUp(*door, port, std::string(1024 * 1024, 'x'), true, 1500);
    EXPECT_EQ(cost.exitCode, 0);
    EXPECT_LT(cost.secondsToEnd, 15);
    EXPECT_LT(cost.peakGrowthKb, 12 * 1024);
}

// A terminal that answers the check too late, its report's ESC and the rest in two packets: the
// report is no key, the menu goes on.
TEST_F(HostileTest, LateCursorReportInTwoPiecesIsNoKey) {
    e2e::Caller caller(startDoor({"ONEL_COM1=listen:127.0.0.1:0,utf8=auto"}));
    caller.answersQueries = false;
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    caller.sendRaw("\x1b");
    caller.settle(50, promptMs);
    caller.sendRaw("[5;1R");
    EXPECT_FALSE(caller.waitForClose(1000)) << caller.screen.text();
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0) << caller.screen.text();
}

// A UTF-8 caller's "←" is the glyph of 1Bh, not Esc: the menu goes on; "♪" is no Enter.
TEST_F(HostileTest, TypedGlyphsOfControlsAreNoControls) {
    e2e::Caller caller(startDoor({"ONEL_COM1=listen:127.0.0.1:0,utf8"}));
    caller.utf8 = true;
    ASSERT_TRUE(caller.waitForText(menuPrompt, startMs)) << caller.screen.text();
    caller.type("\u2190");
    EXPECT_FALSE(caller.waitForClose(1000)) << caller.screen.text();
    caller.type("\u266A");
    EXPECT_FALSE(caller.waitForClose(300)) << caller.screen.text();
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0) << caller.screen.text();
}

// Before the machine runs, the door waits for its caller: a signal then ends it through the
// normal way out (255, a message), not by the signal's default action.
TEST_F(HostileTest, SignalWhileWaitingForTheCallerEndsWith255) {
    for (int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        startDoor();
        kill(door->pid(), number);
        EXPECT_EQ(door->waitExit(promptMs), 255) << door->output;
        EXPECT_NE(door->output.find("a signal ended the wait for a caller"), std::string::npos)
            << door->output;
    }
}

// Another process holds the lock of "ONEL.DAT" while the caller posts: the door waits with the
// call guarded, the caller hangs up, and the call ends with 0 and the file as it was.
TEST_F(HostileTest, CallerHangingUpWhileAnotherProcessHoldsTheLockLeavesTheFile) {
    const std::string before(12200, '\0');
    std::ofstream(dir / "ONEL.DAT", std::ios::binary) << before;
    const int holder = open((dir / "ONEL.DAT").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
    {
        e2e::Caller caller(startDoor());
        ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
        caller.type("e");
        ASSERT_TRUE(caller.waitForData(">", promptMs));
        caller.type("never stored\r");
        ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
        caller.type("n");
        caller.settle(300, promptMs); // the door waits for the lock now
        EXPECT_FALSE(door->exited());
        caller.hangUp();
    }
    EXPECT_EQ(door->waitExit(promptMs), 0) << door->screen.text();
    close(holder);
    std::ifstream in(dir / "ONEL.DAT", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

// A file system of its own, 16 KiB, in a mount namespace of the test; false when the test may not
// make one (then the test is skipped).
bool mountSmallFileSystem(const fs::path& at, std::string& why) {
    if (unshare(CLONE_NEWNS) != 0) {
        why = std::string("no mount namespace: ") + std::strerror(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", at.c_str(), "tmpfs", 0, "size=20k") != 0) {
        why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// A first post with 8 KiB free (room for the queue of waiting posts, less than the journal needs):
// the write fails (101) and leaves an empty file, not a short one; the listing shows that as an
// empty wall; with the space back, the next post makes the table.
TEST_F(HostileTest, FirstPostOnAFullFileSystemLeavesNoShortFile) {
    const fs::path small = dir / "small";
    fs::create_directory(small);
    std::string why;
    if (!mountSmallFileSystem(small, why))
        GTEST_SKIP() << why;
    std::ofstream(small / "FILLER", std::ios::binary) << std::string(12 * 1024, 'f');
    auto runLocal = [&](const std::string& keys) {
        e2e::Launch launch = launchIn(small, {"HALCYONIX", "ONEL_COM1"});
        e2e::PtyProcess local(launch);
        EXPECT_TRUE(local.waitForCp437(menuPrompt, startMs)) << local.screen.text();
        local.type(keys);
        const int code = local.waitExit(startMs);
        if (code != 0)
            local.settle(100, 1000);
        return std::make_pair(code, local.screen.text());
    };
    auto [code, screen] = runLocal("efirst\rn");
    EXPECT_EQ(code, 101) << screen;
    EXPECT_NE(screen.find("Runtime error 101"), std::string::npos) << screen;
    EXPECT_EQ(fs::file_size(small / "ONEL.DAT"), 0u);
    std::tie(code, screen) = runLocal("rq");
    EXPECT_EQ(code, 0) << screen;
    fs::remove(small / "FILLER");
    std::tie(code, screen) = runLocal("esecond\rnq");
    EXPECT_EQ(code, 0) << screen;
    EXPECT_EQ(fs::file_size(small / "ONEL.DAT"), 12200u);
    umount(small.c_str());
}

} // namespace
