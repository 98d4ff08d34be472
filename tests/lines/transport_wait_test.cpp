// The POSIX host's wait on real descriptor transports: input the transport has read but the
// machine has not taken does not wake the wait over and over, and output queued on a line whose
// output is a descriptor of its own (standard input and output) wakes it once there is room.
#include "platform/host/posix_host.h"
#include "platform/lines/transport.h"
#include "tests/lines/line_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using linepeer::transmitByte;

using Clock = std::chrono::steady_clock;
constexpr uint64_t second = 1000000;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void writeAll(int fd, size_t count) {
    const std::vector<char> bytes(count, 'x');
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes.data() + done, count - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

TEST(TransportWait, InputNotYetTakenLetsTheWaitWait) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    host::Lines lines;
    host::LineSetup setup;
    setup.inputFd = setup.outputFd = pair[0];
    setup.owned = true;
    lines.transports[0] = host::makeTransport(setup);
    host::Transport& line = *lines.transports[0];
    host::SysopViews views;
    host::PosixHost posixHost(host::ClockSettings{}, lines, views);

    // More than one read takes: after one byte is handed out, some is read and held, and the
    // descriptor still has more.
    writeAll(pair[1], 40000);
    uint8_t byte = 0;
    ASSERT_EQ(line.receive(&byte, 1), 1u);
    EXPECT_TRUE(line.inputPending());

    const auto start = Clock::now();
    posixHost.wait(second / 10);
    EXPECT_GE(millisSince(start), 80.0) << "the wait woke for input the machine already has";

    // Once everything held is taken, new input wakes the wait again.
    std::vector<uint8_t> rest(65536);
    while (line.receive(rest.data(), rest.size()) > 0) {
    }
    EXPECT_FALSE(line.inputPending());
    writeAll(pair[1], 1);
    const auto again = Clock::now();
    posixHost.wait(10 * second);
    EXPECT_LT(millisSince(again), 1000.0);
    close(pair[1]);
}

TEST(TransportWait, QueuedOutputWakesTheWaitOnTheOutputDescriptor) {
    int toDoor[2];
    int fromDoor[2];
    ASSERT_EQ(pipe(toDoor), 0);
    ASSERT_EQ(pipe(fromDoor), 0);
    const int pipeSize = fcntl(fromDoor[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(pipeSize, 0);
    host::Lines lines;
    host::LineSetup setup;
    setup.inputFd = toDoor[0];
    setup.outputFd = fromDoor[1];
    setup.kind = host::LineKind::stream;
    setup.owned = true;
    lines.transports[0] = host::makeTransport(setup);
    host::Transport& line = *lines.transports[0];
    EXPECT_EQ(line.outputDescriptor(), fromDoor[1]);
    host::SysopViews views;
    host::PosixHost posixHost(host::ClockSettings{}, lines, views);

    for (int i = 0; i < 3 * pipeSize; ++i) {
        transmitByte(line, 'y');
    }
    line.flush();
    ASSERT_TRUE(line.outputPending());

    // The far end reads a while later: the wait ends then, not at its time-out.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<char> chunk(static_cast<size_t>(pipeSize));
        EXPECT_GT(read(fromDoor[0], chunk.data(), chunk.size()), 0);
    });
    const auto start = Clock::now();
    posixHost.wait(5 * second);
    const double waited = millisSince(start);
    reader.join();
    EXPECT_GE(waited, 50.0);
    EXPECT_LT(waited, 2000.0);

    close(fromDoor[0]); // the rest is not wanted: the end goes quickly
    lines.transports[0].reset();
    close(toDoor[1]);
}

} // namespace
