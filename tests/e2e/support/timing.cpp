// Deadlines, step times, /proc/PID/schedstat and percentiles for the tests and the benchmarks.
#include "tests/e2e/support/timing.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace e2e {

int millisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

SchedStat schedStat(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long nanos = 0;
    unsigned long long waiting = 0;
    SchedStat stat;
    if (!(schedstat >> nanos >> waiting >> stat.runs))
        throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/schedstat");
    stat.cpuSeconds = static_cast<double>(nanos) / 1e9;
    return stat;
}

void printPercentiles(const char* name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    std::printf("%s_p50_us %.1f\n%s_p90_us %.1f\n%s_p99_us %.1f\n%s_max_us %.1f\n", name, at(0.50),
                name, at(0.90), name, at(0.99), name, samples.back());
}

int runProbe(const char* name, int (*probe)(int, char**), int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return probe(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", name, failure.what());
        return 1;
    }
}

} // namespace e2e
