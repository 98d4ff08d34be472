// Measuring tool of the served-console benchmarks (bench/console-*.sh): starts doors with a
// caller over loopback and the sysop's terminal in a pseudo-terminal, either the door's own front
// end or onel-console attached to the door's socket, and prints one "name value" line per figure.
//
//   console-probe latency BUILD WORK KEYS   a key typed at the sysop's terminal until the
//                                           terminal (libvterm) shows its echo, in microseconds:
//                                           at onel-console and at the door's own front end,
//                                           in turns of 100 keys
//   console-probe idle BUILD WORK SECONDS   CPU of a headless door waiting at its menu for the
//                                           caller's key while onel-console is attached
#include "tests/e2e/support/caller.h"
#include "tests/e2e/support/telnet_peer.h"
#include "tests/e2e/support/terminal.h"
#include "tests/e2e/support/timing.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Clock;
using e2e::microsSince;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "console-probe: %s\n", what.c_str());
    std::exit(1);
}

// Ends a program the probe started, by its own id, and waits for it.
void stop(e2e::PtyProcess& process) {
    if (!process.exited()) {
        kill(process.pid(), SIGTERM);
        process.waitExit(5000);
    }
}

// A door with a caller at its posting prompt; the sysop's terminal is the door's own (frontEnd)
// or onel-console on the door's socket.
struct Setup {
    const char* name = "";
    std::unique_ptr<e2e::PtyProcess> door;
    std::unique_ptr<e2e::PtyProcess> viewer;
    std::unique_ptr<e2e::TelnetPeer> caller;
    e2e::PtyProcess* sysop = nullptr; // the sysop's terminal, with what it shows
    int typingRow = 0;                // where the posting prompt's first character goes
    int typingColumn = 0;
};

std::unique_ptr<Setup> startSetup(const std::string& build, const std::string& work, bool frontEnd,
                                  bool posting) {
    auto setup = std::make_unique<Setup>();
    setup->name = frontEnd ? "the door's own front end" : "onel-console";
    const std::string socketPath = work + "/node1";
    e2e::Launch door;
    door.program = build + "/onel";
    door.workingDirectory = work;
    door.environment = {"HALCYONIX=" + work, "ONEL_COM1=listen:127.0.0.1:0",
                        frontEnd ? "ONEL_CONSOLE=tty" : "ONEL_CONSOLE=listen:" + socketPath};
    setup->door = std::make_unique<e2e::PtyProcess>(door);
    const int port = e2e::waitForListeningPort(*setup->door, 10000);
    if (port < 0) {
        fail("the door did not listen: " + setup->door->output);
    }
    setup->caller = std::make_unique<e2e::TelnetPeer>(port);
    if (!setup->caller->waitForData("UiT >", 10000)) {
        fail("no menu prompt at the caller");
    }
    if (frontEnd) {
        setup->sysop = setup->door.get();
    } else {
        e2e::Launch viewer;
        viewer.program = build + "/onel-console";
        viewer.arguments = {socketPath};
        setup->viewer = std::make_unique<e2e::PtyProcess>(viewer);
        setup->sysop = setup->viewer.get();
    }
    if (!setup->sysop->waitForCp437("UiT >", 10000)) {
        fail("no menu prompt at the sysop's terminal");
    }
    if (posting) {
        const size_t from = setup->caller->data.size();
        setup->caller->type("e");
        if (!setup->caller->waitForData(">", 5000, from)) {
            fail("no posting prompt");
        }
    }
    const auto settled = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settled) {
        setup->sysop->read(20);
    }
    setup->typingRow = setup->sysop->screen.cursorRow();
    setup->typingColumn = setup->sysop->screen.cursorColumn();
    setup->caller->pump(10);
    return setup;
}

void stopSetup(Setup& setup) {
    if (setup.viewer) {
        stop(*setup.viewer);
    }
    setup.caller->hangUp();
    stop(*setup.door);
}

// Types keys at the sysop's terminal, alternately a letter and a backspace so that the line
// never fills, each timed until the terminal shows its echo at the prompt.
std::vector<double> measureKeys(Setup& setup, int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const bool letter = i % 2 == 0;
        const char key = letter ? 'a' : 0x7F;
        const auto begin = Clock::now();
        setup.sysop->type(std::string(1, key));
        const auto deadline = begin + std::chrono::seconds(5);
        while (setup.sysop->screen.cell(setup.typingRow, setup.typingColumn).character !=
               (letter ? U'a' : U' ')) {
            if (Clock::now() > deadline || setup.sysop->exited()) {
                fail(std::string("no echo at ") + setup.name + " of key " + std::to_string(i));
            }
            setup.sysop->read(50);
        }
        samples.push_back(microsSince(begin));
        setup.caller->pump(0);
    }
    return samples;
}

int latencyCommand(const std::string& build, const std::string& work, int count) {
    std::unique_ptr<Setup> frontEnd = startSetup(build, work, true, true);
    std::unique_ptr<Setup> viewer = startSetup(build, work, false, true);
    constexpr int block = 100;
    std::vector<double> frontEndSamples;
    std::vector<double> viewerSamples;
    for (int done = 0; done < count; done += block) {
        const std::vector<double> f = measureKeys(*frontEnd, block);
        const std::vector<double> v = measureKeys(*viewer, block);
        frontEndSamples.insert(frontEndSamples.end(), f.begin(), f.end());
        viewerSamples.insert(viewerSamples.end(), v.begin(), v.end());
    }
    e2e::printPercentiles("viewer", viewerSamples);
    e2e::printPercentiles("frontend", frontEndSamples);
    stopSetup(*viewer);
    stopSetup(*frontEnd);
    return 0;
}

// Reads what the sysop's terminal shows for quietMs at a time, as a terminal would, adding no
// wake-ups of its own, until the end.
void watch(e2e::PtyProcess& terminal, Clock::time_point end, int quietMs) {
    do {
        terminal.read(quietMs);
    } while (Clock::now() < end);
}

int idleCommand(const std::string& build, const std::string& work, double seconds) {
    std::unique_ptr<Setup> setup = startSetup(build, work, false, false);
    usleep(500000);
    setup->sysop->read(0);
    const double doorBefore = e2e::schedStat(setup->door->pid()).cpuSeconds;
    const double viewerBefore = e2e::schedStat(setup->viewer->pid()).cpuSeconds;
    const auto begin = Clock::now();
    watch(*setup->sysop,
          begin +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
          100);
    const double wall = microsSince(begin) / 1e6;
    std::printf("idle_cpu_seconds %.6f\nviewer_cpu_seconds %.6f\nidle_wall_seconds %.3f\n",
                e2e::schedStat(setup->door->pid()).cpuSeconds - doorBefore,
                e2e::schedStat(setup->viewer->pid()).cpuSeconds - viewerBefore, wall);
    stopSetup(*setup);
    return 0;
}

int probe(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "latency" && argc == 5) {
        return latencyCommand(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (command == "idle" && argc == 5) {
        return idleCommand(argv[2], argv[3], std::atof(argv[4]));
    }
    std::fprintf(stderr,
                 "usage: console-probe latency BUILD WORK KEYS | idle BUILD WORK SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    return e2e::runProbe("console-probe", probe, argc, argv);
}
