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
#include <pty.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "console-probe: %s\n", what.c_str());
    std::exit(1);
}

// Takes what fd has within timeoutMs into text; false at end of file.
bool take(int fd, std::string& text, int timeoutMs) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, timeoutMs) <= 0) {
        return true;
    }
    char chunk[65536];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) {
        return false;
    }
    text.append(chunk, static_cast<size_t>(got));
    return true;
}

// Reads into text until it holds wanted at or after from.
bool waitFor(int fd, std::string& text, const std::string& wanted, int timeoutMs, size_t from = 0) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find(wanted, from) == std::string::npos) {
        if (Clock::now() > deadline || !take(fd, text, 50)) {
            return false;
        }
    }
    return true;
}

// Reads until fd has been quiet for quietMs.
void drain(int fd, int quietMs) {
    std::string ignored;
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, quietMs) <= 0) {
            return;
        }
        char chunk[65536];
        if (read(fd, chunk, sizeof chunk) <= 0) {
            return;
        }
    }
}

int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("cannot connect to port " + std::to_string(port));
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

struct Process {
    pid_t pid = -1;
    int output = -1; // the pty's master, or the read end of the door's standard error
};

// Runs program in a new 80x25 pseudo-terminal (pty set) or with its standard streams on a pipe.
Process start(const std::vector<std::string>& command, const std::vector<std::string>& environment,
              const std::string& folder, bool pty) {
    Process process;
    int pipeEnds[2] = {-1, -1};
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (pty) {
        process.pid = forkpty(&process.output, nullptr, nullptr, &size);
    } else {
        if (pipe(pipeEnds) != 0) {
            fail("no pipe");
        }
        process.pid = fork();
        process.output = pipeEnds[0];
    }
    if (process.pid < 0) {
        fail("cannot start " + command[0]);
    }
    if (process.pid == 0) {
        if (!pty) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(pipeEnds[1], STDOUT_FILENO);
            dup2(pipeEnds[1], STDERR_FILENO);
            setsid(); // no controlling terminal: the door is headless
        }
        for (const std::string& entry : environment) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        if (!folder.empty() && chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (!pty) {
        close(pipeEnds[1]);
    }
    return process;
}

void stop(Process& process) {
    if (process.pid > 0) {
        kill(process.pid, SIGTERM);
        waitpid(process.pid, nullptr, 0);
        close(process.output);
        process.pid = -1;
    }
}

// A door with a caller at its posting prompt; the sysop's terminal is the door's own (frontEnd)
// or onel-console on the door's socket.
struct Setup {
    const char* name = "";
    Process door;
    Process viewer;
    int caller = -1;
    int sysop = -1;            // the master of the sysop's terminal
    VTerm* terminal = nullptr; // what the sysop's terminal shows
    VTermScreen* screen = nullptr;
    VTermPos typing{}; // where the posting prompt's first character goes
};

// Reads what the sysop's terminal has within timeoutMs into its screen; false at end of file.
bool show(Setup& setup, int timeoutMs) {
    std::string bytes;
    if (!take(setup.sysop, bytes, timeoutMs)) {
        return false;
    }
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        vterm_input_write(setup.terminal, bytes.data() + at,
                          std::min<size_t>(4096, bytes.size() - at));
    }
    return true;
}

uint32_t shownAt(const Setup& setup, VTermPos position) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(setup.screen, position, &cell);
    return cell.chars[0] == 0 ? ' ' : cell.chars[0];
}

Setup startSetup(const std::string& build, const std::string& work, bool frontEnd, bool posting) {
    Setup setup;
    setup.name = frontEnd ? "the door's own front end" : "onel-console";
    const std::string socketPath = work + "/node1";
    std::vector<std::string> environment = {"HALCYONIX=" + work, "ONEL_COM1=listen:127.0.0.1:0",
                                            "TERM=xterm-256color"};
    environment.push_back(frontEnd ? "ONEL_CONSOLE=tty" : "ONEL_CONSOLE=listen:" + socketPath);
    setup.door = start({build + "/onel"}, environment, work, frontEnd);
    std::string said;
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch found;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!std::regex_search(said, found, listening)) {
        if (Clock::now() > deadline || !take(setup.door.output, said, 50)) {
            fail("the door did not listen: " + said);
        }
    }
    setup.caller = connectLoopback(std::stoi(found[1]));
    std::string received;
    if (!waitFor(setup.caller, received, "UiT >", 10000)) {
        fail("no menu prompt at the caller");
    }
    if (frontEnd) {
        setup.sysop = setup.door.output;
    } else {
        setup.viewer =
            start({build + "/onel-console", socketPath}, {"TERM=xterm-256color"}, "", true);
        setup.sysop = setup.viewer.output;
    }
    std::string shown;
    if (!waitFor(setup.sysop, shown, "UiT >", 10000)) {
        fail("no menu prompt at the sysop's terminal");
    }
    setup.terminal = vterm_new(25, 80);
    vterm_set_utf8(setup.terminal, 1);
    setup.screen = vterm_obtain_screen(setup.terminal);
    vterm_screen_reset(setup.screen, 1);
    for (size_t at = 0; at < shown.size(); at += 4096) {
        vterm_input_write(setup.terminal, shown.data() + at,
                          std::min<size_t>(4096, shown.size() - at));
    }
    if (posting) {
        const size_t from = received.size();
        if (write(setup.caller, "e", 1) != 1 || !waitFor(setup.caller, received, ">", 5000, from)) {
            fail("no posting prompt");
        }
    }
    const auto settled = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settled) {
        show(setup, 20);
    }
    vterm_state_get_cursorpos(vterm_obtain_state(setup.terminal), &setup.typing);
    drain(setup.caller, 10);
    return setup;
}

void stopSetup(Setup& setup) {
    if (setup.terminal != nullptr) {
        vterm_free(setup.terminal);
    }
    stop(setup.viewer);
    close(setup.caller);
    stop(setup.door);
}

// Types keys at the sysop's terminal, alternately a letter and a backspace so that the line
// never fills, each timed until the terminal shows its echo at the prompt.
std::vector<double> measureKeys(Setup& setup, int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const bool letter = i % 2 == 0;
        const char key = letter ? 'a' : 0x7F;
        const auto begin = Clock::now();
        if (write(setup.sysop, &key, 1) != 1) {
            fail("cannot type at the sysop's terminal");
        }
        const auto deadline = begin + std::chrono::seconds(5);
        while (shownAt(setup, setup.typing) != (letter ? U'a' : U' ')) {
            if (Clock::now() > deadline || !show(setup, 50)) {
                fail(std::string("no echo at ") + setup.name + " of key " + std::to_string(i));
            }
        }
        samples.push_back(microsSince(begin));
        drain(setup.caller, 0);
    }
    return samples;
}

void printPercentiles(const char* name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    std::printf("%s_p50_us %.1f\n%s_p90_us %.1f\n%s_p99_us %.1f\n%s_max_us %.1f\n", name, at(0.50),
                name, at(0.90), name, at(0.99), name, samples.back());
}

int latencyCommand(const std::string& build, const std::string& work, int count) {
    Setup frontEnd = startSetup(build, work, true, true);
    Setup viewer = startSetup(build, work, false, true);
    constexpr int block = 100;
    std::vector<double> frontEndSamples;
    std::vector<double> viewerSamples;
    for (int done = 0; done < count; done += block) {
        const std::vector<double> f = measureKeys(frontEnd, block);
        const std::vector<double> v = measureKeys(viewer, block);
        frontEndSamples.insert(frontEndSamples.end(), f.begin(), f.end());
        viewerSamples.insert(viewerSamples.end(), v.begin(), v.end());
    }
    printPercentiles("viewer", viewerSamples);
    printPercentiles("frontend", frontEndSamples);
    stopSetup(viewer);
    stopSetup(frontEnd);
    return 0;
}

// CPU time of a process from /proc/PID/schedstat (nanoseconds), exact where /proc/PID/stat
// counts whole clock ticks.
double cpuSeconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long nanos = 0;
    if (!(schedstat >> nanos)) {
        fail("cannot read /proc/" + std::to_string(pid) + "/schedstat");
    }
    return static_cast<double>(nanos) / 1e9;
}

int idleCommand(const std::string& build, const std::string& work, double seconds) {
    Setup setup = startSetup(build, work, false, false);
    usleep(500000);
    drain(setup.sysop, 0);
    const double doorBefore = cpuSeconds(setup.door.pid);
    const double viewerBefore = cpuSeconds(setup.viewer.pid);
    const auto begin = Clock::now();
    // The sysop's terminal is read as a terminal would, without adding wake-ups of its own.
    const auto end = begin + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        drain(setup.sysop, 100);
    }
    const double wall = microsSince(begin) / 1e6;
    std::printf("idle_cpu_seconds %.6f\nviewer_cpu_seconds %.6f\nidle_wall_seconds %.3f\n",
                cpuSeconds(setup.door.pid) - doorBefore,
                cpuSeconds(setup.viewer.pid) - viewerBefore, wall);
    stopSetup(setup);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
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
