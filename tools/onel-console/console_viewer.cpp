// The viewer: connecting to a door's socket (checking that the door runs as this user or root),
// the list of running doors from their hellos, and the attached loop over the socket, the
// terminal's keys and the signals (a resize redraws; SIGTERM, SIGHUP and SIGINT detach).
#include "tools/onel-console/console_viewer.h"

#include "platform/host/signals.h"
#include "platform/served_console/console_link.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

constexpr int helloTimeoutMs = 2000;
constexpr int listTimeoutMs = 1000;
constexpr size_t readChunk = 16384;
// Keys typed faster than the door takes them wait here, up to this many bytes.
constexpr size_t maxQueuedKeys = 16384;

constexpr char usage[] =
    "usage: onel-console [PATH]\n"
    "  onel-console PATH     attach to the door that serves its console at PATH\n"
    "  onel-console          attach to the only running door in the default folder,\n"
    "                        or list them when there are several\n"
    "  onel-console --list   list the running doors: socket, start time, node, line,\n"
    "                        caller\n"
    "  onel-console --help   this text (also -h, -?)\n"
    "Keys go to the door as its local keyboard's; Ctrl-] detaches and the door goes on.\n"
    "Exit codes: 0 detached, the door ended or the list shown; 1 no door to attach to;\n"
    "2 arguments it does not take; 3 no terminal. See onel-console(1).\n";

void say(const std::string& line) {
    std::fprintf(stderr, "onel-console: %s\n", line.c_str());
}

uint64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

struct Link {
    int fd = -1;
    DoorReader reader;
    DoorView view;
    std::string queued; // keys the socket has not taken yet
};

// Connects to the door at path; its process must run as this user or root.
bool connectDoor(const std::string& path, Link& link, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = path + ": not a socket path";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    link.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (link.fd < 0 ||
        connect(link.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = path + ": " +
                (errno == ECONNREFUSED ? std::string("no door serves its console there")
                                       : std::string(std::strerror(errno)));
        return false;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(link.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        (credentials.uid != geteuid() && credentials.uid != 0)) {
        error = path + ": served by another user's process, not attaching";
        return false;
    }
    return true;
}

// Takes what the socket holds now; false when the link ended or broke.
bool receiveNow(Link& link, std::string& error) {
    uint8_t bytes[readChunk];
    const ssize_t got = recv(link.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        error = link.view.refused ? "the door refused: " + link.view.refusal : "the door has ended";
        return false;
    }
    if (got > 0 && !readDoorBytes(link.reader, bytes, static_cast<size_t>(got), link.view)) {
        error = "the door sent what a door does not send; detached";
        return false;
    }
    return true;
}

// Takes what the door sent within timeoutMs; false when the link ended or broke.
bool receive(Link& link, int timeoutMs, std::string& error) {
    pollfd readable{link.fd, POLLIN, 0};
    if (poll(&readable, 1, timeoutMs) <= 0) {
        return true;
    }
    return receiveNow(link, error);
}

bool awaitHello(Link& link, int timeoutMs, std::string& error) {
    const uint64_t deadline = monotonicMicros() + static_cast<uint64_t>(timeoutMs) * 1000;
    while (!link.view.helloSeen && !link.view.refused) {
        const uint64_t now = monotonicMicros();
        if (now >= deadline) {
            error = "the door did not answer";
            return false;
        }
        if (!receive(link, static_cast<int>((deadline - now) / 1000) + 1, error)) {
            return false;
        }
    }
    if (link.view.refused) {
        error = "the door refused: " + link.view.refusal;
        return false;
    }
    return true;
}

struct RunningDoor {
    std::string path;
    DoorHello hello;
};

std::vector<RunningDoor> runningDoors(const std::string& folder) {
    std::vector<RunningDoor> doors;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return doors;
    }
    while (const dirent* entry = readdir(directory)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat status {};
        if (entry->d_name[0] == '.' || lstat(path.c_str(), &status) != 0 ||
            !S_ISSOCK(status.st_mode)) {
            continue;
        }
        Link link;
        std::string error;
        if (connectDoor(path, link, error) && awaitHello(link, listTimeoutMs, error)) {
            doors.push_back(RunningDoor{path, link.view.hello});
        }
        if (link.fd >= 0) {
            close(link.fd);
        }
    }
    closedir(directory);
    std::sort(doors.begin(), doors.end(), [](const RunningDoor& a, const RunningDoor& b) {
        return a.hello.startSeconds < b.hello.startSeconds;
    });
    return doors;
}

std::string callerText(const std::string& cp437) {
    std::string text;
    for (char c : cp437) {
        appendUtf8(text, cp437ToUnicode(static_cast<uint8_t>(c)));
    }
    return text.empty() ? "-" : text;
}

// The line as the door named it: printable ASCII only, whatever a door sent.
std::string lineText(const std::string& line) {
    std::string text;
    for (char c : line) {
        text += c >= ' ' && c <= '~' ? c : '?';
    }
    return text.empty() ? "-" : text;
}

void listDoors(const std::vector<RunningDoor>& doors) {
    int pathWidth = 6;
    int lineWidth = 4;
    for (const RunningDoor& door : doors) {
        pathWidth = std::max(pathWidth, static_cast<int>(door.path.size()));
        lineWidth = std::max(lineWidth, static_cast<int>(lineText(door.hello.line).size()));
    }
    std::printf("%-*s  %-19s  %4s  %-*s  %s\n", pathWidth, "SOCKET", "STARTED", "NODE", lineWidth,
                "LINE", "CALLER");
    for (const RunningDoor& door : doors) {
        const auto start = static_cast<time_t>(door.hello.startSeconds);
        tm local{};
        localtime_r(&start, &local);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        const std::string node =
            door.hello.node == unknownNode ? "-" : std::to_string(door.hello.node);
        std::printf("%-*s  %-19s  %4s  %-*s  %s\n", pathWidth, door.path.c_str(), when,
                    node.c_str(), lineWidth, lineText(door.hello.line).c_str(),
                    callerText(door.hello.callerName).c_str());
    }
    std::fflush(stdout);
}

void sendQueued(Link& link) {
    while (!link.queued.empty()) {
        const ssize_t sent =
            send(link.fd, link.queued.data(), link.queued.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        link.queued.erase(0, static_cast<size_t>(sent));
    }
}

void queueInput(Link& link, const DecodedInput& input) {
    for (const pc::Keystroke& key : input.keys) {
        if (link.queued.size() < maxQueuedKeys) {
            appendKey(link.queued, key);
        }
    }
    for (int i = 0; i < input.ctrlBreaks; ++i) {
        appendBreak(link.queued);
    }
}

// Shows the door's screen until the sysop detaches or the door ends; answers what to say then.
std::string attached(Terminal& terminal, Link& link, const std::string& path) {
    KeyDecoder decoder;
    int screensShown = 0;
    int bellsRung = link.view.bells;
    const int terminalFd = terminalInputDescriptor(terminal);
    for (;;) {
        if (link.view.screens != screensShown) {
            screensShown = link.view.screens;
            showPicture(terminal, viewPicture(link.view));
        }
        if (link.view.bells != bellsRung) {
            bellsRung = link.view.bells;
            terminalBell(terminal);
        }
        pollfd sources[3] = {
            {link.fd, static_cast<short>(POLLIN | (link.queued.empty() ? 0 : POLLOUT)), 0},
            {terminalFd, POLLIN, 0},
            {signalPipe.readFd, POLLIN, 0},
        };
        int timeoutMs = -1;
        if (const uint64_t deadline = decoderDeadline(decoder); deadline != 0) {
            const uint64_t now = monotonicMicros();
            timeoutMs = deadline > now ? static_cast<int>((deadline - now) / 1000) + 1 : 0;
        }
        poll(sources, 3, timeoutMs);
        if (sources[2].revents & POLLIN) {
            drainSignalPipe();
        }
        if (signalPipe.resized) {
            signalPipe.resized = 0;
            terminalResized(terminal);
        }
        if (signalPipe.ending) {
            return "detached from " + path + " by a signal; the door goes on";
        }
        // Only what the wait saw ready is read: a key costs one read and one send, a screen one
        // receive before it is drawn.
        DecodedInput input;
        const uint64_t now = monotonicMicros();
        if (sources[1].revents != 0) {
            char bytes[256];
            const ssize_t got = read(terminalFd, bytes, sizeof bytes);
            if (got > 0) {
                const std::string_view typed(bytes, static_cast<size_t>(got));
                const size_t detach = typed.find(detachKey);
                decodeInput(decoder, typed.substr(0, detach), now, input);
                queueInput(link, input);
                if (detach != std::string_view::npos) {
                    sendQueued(link);
                    return "detached from " + path + "; the door goes on";
                }
            } else if (got == 0 || (sources[1].revents & (POLLHUP | POLLERR)) != 0) {
                return "the terminal has gone; detached from " + path + ", the door goes on";
            }
        } else if (decoderDeadline(decoder) != 0) {
            decodeTimeout(decoder, now, input);
            queueInput(link, input);
        }
        sendQueued(link);
        std::string error;
        if ((sources[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receiveNow(link, error)) {
            return error;
        }
    }
}

int attach(const std::string& path) {
    Link link;
    std::string error;
    if (!connectDoor(path, link, error) || !awaitHello(link, helloTimeoutMs, error)) {
        say(error);
        return viewerExitNoDoor;
    }
    Terminal terminal;
    if (!openTerminal(terminal, error)) {
        say(error);
        return viewerExitNoTerminal;
    }
    installSignals();
    const std::string farewell = attached(terminal, link, path);
    closeTerminal(terminal, false);
    close(link.fd);
    say(farewell);
    return viewerExitDone;
}

} // namespace

int runConsoleViewer(int argc, char** argv) {
    const EnvironmentLookup environment = [](const char* name) { return std::getenv(name); };
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc > 2 || first == "-h" || first == "--help" || first == "-?") {
        std::fputs(usage, argc > 2 ? stderr : stdout);
        return argc > 2 ? viewerExitUsage : viewerExitDone;
    }
    if (!first.empty() && first != "--list") {
        if (first[0] == '-') {
            std::fputs(usage, stderr);
            return viewerExitUsage;
        }
        return attach(first);
    }
    const std::string folder = defaultConsoleFolder(environment);
    const std::vector<RunningDoor> doors = runningDoors(folder);
    if (doors.empty()) {
        say("no running door serves its console in " + folder);
        return viewerExitNoDoor;
    }
    if (doors.size() == 1 && first.empty()) {
        return attach(doors.front().path);
    }
    listDoors(doors);
    return viewerExitDone;
}

} // namespace host
