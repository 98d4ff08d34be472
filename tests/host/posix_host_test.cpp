// The POSIX host's clock (ONEL_CLOCK_RATE and ONEL_CLOCK_START applied, midnight wrap), its wait
// on a line's descriptor with the rate applied to the time-out, and signals as Ctrl-Break.
#include "platform/host/posix_host.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t second = 1000000;
constexpr uint64_t minute = 60 * second;
constexpr uint64_t hour = 60 * minute;

TEST(EmulatedClock, RateAndStartGiveTheTimeOfDayAndWrapAtMidnight) {
    struct Case {
        double rate;
        uint64_t start;
        uint64_t realElapsed;
        uint64_t expected;
    };
    const Case cases[] = {
        {1, 10 * hour, 90 * second, 10 * hour + 90 * second},
        {60, 23 * hour + 59 * minute, 2 * second, 1 * minute}, // past midnight
        {100, 0, 36 * second, 1 * hour},                       // guard tests' speed-up
        {1, 23 * hour + 59 * minute, 3 * 86400 * second, 23 * hour + 59 * minute}, // days later
        {0.5, 12 * hour, 2 * minute, 12 * hour + 1 * minute},
    };
    for (const Case& c : cases) {
        host::ClockSettings clock;
        clock.rate = c.rate;
        EXPECT_EQ(host::emulatedTimeOfDay(clock, c.start, c.realElapsed), c.expected)
            << "rate " << c.rate << " start " << c.start;
    }
}

// A line whose far end is a pipe the test writes to.
struct PipeLine : host::Transport {
    int readFd = -1;
    int writeFd = -1;
    PipeLine() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        readFd = fds[0];
        writeFd = fds[1];
    }
    ~PipeLine() override {
        close(readFd);
        close(writeFd);
    }
    size_t receive(uint8_t*, size_t) override { return 0; }
    size_t transmit(const uint8_t*, size_t count) override { return count; }
    void flush() override {}
    pc::ModemLines modemLines() override { return {.carrierDetect = carrier, .clearToSend = true}; }
    void setModemControl(bool, bool) override {}
    bool carrier = true;
    int descriptor() override { return readFd; }
    bool outputPending() override { return false; }
};

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(PosixHost, ClockStartAndRateApply) {
    host::Lines lines;
    host::ClockSettings clock;
    clock.rate = 1000;
    clock.startGiven = true;
    clock.startOfDayMicros = 23 * hour + 59 * minute + 59 * second;
    host::SysopViews views;
    host::PosixHost posixHost(clock, lines, views);
    const uint64_t before = posixHost.monotonicMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 20 ms of real time are at least 20 s of emulated time, and the day has turned.
    EXPECT_GE(posixHost.monotonicMicros() - before, 20 * second);
    EXPECT_LT(posixHost.microsSinceMidnight(), 23 * hour);
}

TEST(PosixHost, WaitEndsWhenALineHasInputAndTheRateShortensTheTimeOut) {
    host::Lines lines;
    auto pipeLine = std::make_unique<PipeLine>();
    const int writeFd = pipeLine->writeFd;
    lines.transports[1] = std::move(pipeLine);
    host::ClockSettings clock;
    clock.rate = 100;
    host::SysopViews views;
    host::PosixHost posixHost(clock, lines, views);
    EXPECT_NE(posixHost.line(1), nullptr);
    EXPECT_EQ(posixHost.line(0), nullptr);

    auto start = Clock::now();
    posixHost.wait(2 * second); // 2 emulated seconds are 20 ms
    const double waited = millisSince(start);
    EXPECT_GE(waited, 15.0);
    EXPECT_LT(waited, 1000.0);

    ASSERT_EQ(write(writeFd, "x", 1), 1);
    start = Clock::now();
    posixHost.wait(3600 * second);
    EXPECT_LT(millisSince(start), 1000.0);
}

TEST(PosixHost, EndingSignalsAreCtrlBreakOnceEach) {
    host::Lines lines;
    host::SysopViews views;
    host::PosixHost posixHost(host::ClockSettings{}, lines, views);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_FALSE(posixHost.breakRequested());
        raise(number);
        const auto start = Clock::now();
        posixHost.wait(10 * second); // the signal wakes the wait
        EXPECT_LT(millisSince(start), 1000.0);
        EXPECT_TRUE(posixHost.breakRequested()) << number;
        EXPECT_FALSE(posixHost.breakRequested()) << number;
    }
    raise(SIGPIPE); // ignored: the process goes on
    EXPECT_FALSE(posixHost.breakRequested());
}

// A BBS sends SIGHUP when it sees the line close: with no carrier left on any line (the door hung
// up, the caller has gone) it is no Ctrl-Break, so the door's own exit code stands. Any other
// ending signal, or a SIGHUP while a line has carrier or with no line at all, still is one.
TEST(PosixHost, ASigHupAfterTheLineClosedIsNoCtrlBreak) {
    host::Lines lines;
    auto line = std::make_unique<PipeLine>();
    PipeLine& far = *line;
    lines.transports[0] = std::move(line);
    host::SysopViews views;
    host::PosixHost posixHost(host::ClockSettings{}, lines, views);
    const struct {
        bool carrier;
        std::vector<int> signals;
        bool ctrlBreak;
    } cases[] = {
        {true, {SIGHUP}, true},           {false, {SIGHUP}, false},
        {false, {SIGHUP, SIGHUP}, false}, {false, {SIGHUP, SIGTERM}, true},
        {false, {SIGTERM, SIGHUP}, true}, {false, {SIGQUIT}, true},
        {false, {SIGUSR1}, true},         {false, {SIGALRM}, true},
    };
    for (const auto& c : cases) {
        far.carrier = c.carrier;
        for (int number : c.signals) {
            raise(number);
        }
        posixHost.wait(0);
        EXPECT_EQ(posixHost.breakRequested(), c.ctrlBreak) << c.signals.front() << c.carrier;
        EXPECT_FALSE(posixHost.breakRequested());
    }
    // The far end has gone though the line has not read its end yet: the carrier is as good as
    // lost, and the door will see it so.
    far.carrier = true;
    close(far.writeFd);
    far.writeFd = -1;
    raise(SIGHUP);
    posixHost.wait(0);
    EXPECT_FALSE(posixHost.breakRequested());
}

// The door's main() installs the handlers before anything else: a signal that comes before the
// host exists is kept, and the host, once up, takes it as Ctrl-Break.
TEST(PosixHost, ASignalBeforeTheHostStartsIsTakenWhenItIs) {
    host::installSignals();
    host::installSignals(); // a second call changes nothing
    raise(SIGTERM);
    EXPECT_TRUE(host::endingSignalArrived());
    pollfd woken{host::signalDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&woken, 1, 0), 1);
    host::Lines lines;
    host::SysopViews views;
    host::PosixHost posixHost(host::ClockSettings{}, lines, views);
    EXPECT_TRUE(posixHost.breakRequested());
    EXPECT_FALSE(host::endingSignalArrived());
}

} // namespace
