// End-to-end test and benchmark support: deadlines of the waits, the time of a step, a process's
// CPU time and wake-ups, the percentiles a benchmark prints, and the frame of a benchmark program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Milliseconds until deadline, 0 once it has passed.
int millisLeft(Clock::time_point deadline);
double microsSince(Clock::time_point start);

// A process's CPU time and how often it was put on a CPU (its wake-ups), from /proc/PID/schedstat
// (its first and third figures), which is exact where /proc/PID/stat counts whole clock ticks.
// Throws when the process is gone.
struct SchedStat {
    double cpuSeconds = 0;
    unsigned long long runs = 0;
};
SchedStat schedStat(pid_t pid);

// Prints NAME_p50_us, NAME_p90_us, NAME_p99_us and NAME_max_us of samples, one "name value" line
// each.
void printPercentiles(const char* name, std::vector<double> samples);

// A benchmark program's main: SIGPIPE ignored (a door that hangs up is no crash), and a failure
// thrown from probe reported as "NAME: what" on standard error, with exit code 1.
int runProbe(const char* name, int (*probe)(int, char**), int argc, char** argv);

} // namespace e2e
