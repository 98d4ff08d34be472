// The idle-keyboard benchmark driver: runs the probe in a new pseudo-terminal, measures the CPU it
// uses over 10 seconds with no key arriving (from /proc/PID/schedstat), then types a few hundred
// keys and measures how long each takes to reach the probe's keyboard poll. Prints the figures;
// exits 1 when idle CPU is 1% of a core or more, or the 99th percentile latency is 5 ms or more.
#include "tests/e2e/support/terminal.h"
#include "tests/e2e/support/timing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int idleSeconds = 10;
constexpr int keyCount = 400;
constexpr double idleCpuLimitPercent = 1.0;
constexpr double latencyLimitMillis = 5.0;

uint64_t nowNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reads and drops the probe's screen output for the given time, or until a report arrives.
bool pump(int master, int reports, int millis, uint64_t* report) {
    const uint64_t end = nowNanos() + static_cast<uint64_t>(millis) * 1000000;
    for (;;) {
        const uint64_t now = nowNanos();
        if (now >= end) {
            return false;
        }
        pollfd sources[2] = {{master, POLLIN, 0}, {reports, POLLIN, 0}};
        const int timeout = static_cast<int>((end - now) / 1000000) + 1;
        if (poll(sources, report != nullptr ? 2 : 1, timeout) <= 0) {
            continue;
        }
        if (sources[0].revents & POLLIN) {
            char buffer[65536];
            if (read(master, buffer, sizeof buffer) <= 0) {
                return false;
            }
        }
        if (report != nullptr && (sources[1].revents & POLLIN)) {
            return read(reports, report, sizeof *report) == sizeof *report;
        }
    }
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROBE\n", argv[0]);
        return 2;
    }
    int reportPipe[2];
    if (pipe(reportPipe) != 0) {
        return 2;
    }
    e2e::Launch launch;
    launch.environment = {"ONEL_CONSOLE=tty"};
    const char* probe = argv[1];
    const int reportEnd = reportPipe[1];
    e2e::PtyProcess probeProcess(launch, [probe, reportEnd, &reportPipe] {
        close(reportPipe[0]);
        const std::string fd = std::to_string(reportEnd);
        execl(probe, probe, fd.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    const pid_t pid = probeProcess.pid();
    const int master = probeProcess.master();
    close(reportPipe[1]);
    pump(master, reportPipe[0], 1000, nullptr); // start-up and the first picture

    const double cpuBefore = e2e::schedStat(pid).cpuSeconds;
    const uint64_t idleStart = nowNanos();
    pump(master, reportPipe[0], idleSeconds * 1000, nullptr);
    const double cpuAfter = e2e::schedStat(pid).cpuSeconds;
    const double idleSecondsMeasured = static_cast<double>(nowNanos() - idleStart) / 1e9;
    const double idlePercent = 100.0 * (cpuAfter - cpuBefore) / idleSecondsMeasured;

    std::vector<double> latencies;
    for (int i = 0; i < keyCount; ++i) {
        pump(master, reportPipe[0], 5 + i % 11, nullptr); // the probe settles into its idle wait
        const uint64_t sent = nowNanos();
        if (write(master, "k", 1) != 1) {
            break;
        }
        uint64_t seen = 0;
        if (!pump(master, reportPipe[0], 2000, &seen)) {
            std::fprintf(stderr, "key %d not seen within 2 s\n", i);
            break;
        }
        latencies.push_back(static_cast<double>(seen - sent) / 1e6);
    }
    if (write(master, "q", 1) != 1) {
        kill(pid, SIGTERM);
    }
    uint64_t last = 0;
    pump(master, reportPipe[0], 2000, &last);
    probeProcess.waitExit(5000);

    std::printf("idle CPU: %.2f%% of one core over %.1f s (limit %.0f%%)\n", idlePercent,
                idleSecondsMeasured, idleCpuLimitPercent);
    if (latencies.empty()) {
        std::printf("key latency: no key was seen\n");
        return 1;
    }
    const double p50 = percentile(latencies, 0.5);
    const double p99 = percentile(latencies, 0.99);
    const double worst = *std::max_element(latencies.begin(), latencies.end());
    std::printf(
        "key latency over %zu keys: p50 %.3f ms, p99 %.3f ms, max %.3f ms (limit %.0f ms)\n",
        latencies.size(), p50, p99, worst, latencyLimitMillis);
    const bool good = idlePercent < idleCpuLimitPercent && p99 < latencyLimitMillis &&
                      latencies.size() == static_cast<size_t>(keyCount);
    std::printf("%s\n", good ? "PASS" : "FAIL");
    return good ? 0 : 1;
}
