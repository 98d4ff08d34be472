// The POSIX host: a monotonic clock scaled by the configured rate, a self-pipe that turns signals
// into input the wait sees, key bytes read from the terminal through the key decoder, and the
// wait on the terminal, every line and the self-pipe with ppoll().
#include "platform/host/posix_host.h"

#include "platform/host/filesystem.h"
#include "platform/host/signals.h"
#include "platform/served_console/console_server.h"
#include "platform/terminal/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

// A terminal key that ends the program (Ctrl-C) is seen within this time while the machine asks.
constexpr uint64_t terminalReadMicros = 2000;
// Viewers' keys are read only while fewer than this many keys wait here; the rest wait in their
// sockets.
constexpr size_t maxWaitingViewerKeys = 64;

uint64_t clockMicros(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

uint64_t localTimeOfDayMicros() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const uint64_t seconds =
        static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
    return (seconds * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000) % microsPerDay;
}

// What the wait watches, in one array for ppoll(), and where each source's descriptors sit in it.
struct PollSet {
    std::vector<pollfd> sources;
    // The served console's listening socket and viewers: [consoleFirst, consoleEnd).
    size_t consoleFirst = 0;
    size_t consoleEnd = 0;
    std::optional<size_t> signalPipeAt; // the self-pipe's place, when there is one
};

PollSet pollSet(const SysopViews& views, const Lines& lines) {
    PollSet watched;
    std::vector<pollfd>& sources = watched.sources;
    const int terminalFd = terminalInputDescriptor(views.terminal);
    if (terminalFd >= 0) {
        sources.push_back(pollfd{terminalFd, POLLIN, 0});
    }
    watched.consoleFirst = sources.size();
    addConsoleSources(views.console, sources);
    watched.consoleEnd = sources.size();
    if (signalPipe.readFd >= 0) {
        watched.signalPipeAt = sources.size();
        sources.push_back(pollfd{signalPipe.readFd, POLLIN, 0});
    }
    for (auto& transport : lines.transports) {
        if (!transport) {
            continue;
        }
        // The machine has flushed the lines before it waits. Input already read waits for the
        // machine's next poll of the lines, whatever the descriptor says; output waits for room
        // on the descriptor it is written to.
        const int inputFd = transport->inputPending() ? -1 : transport->descriptor();
        const int outputFd = transport->outputPending() ? transport->outputDescriptor() : -1;
        if (inputFd >= 0 && inputFd == outputFd) {
            sources.push_back(pollfd{inputFd, POLLIN | POLLOUT, 0});
            continue;
        }
        if (inputFd >= 0) {
            sources.push_back(pollfd{inputFd, POLLIN, 0});
        }
        if (outputFd >= 0) {
            sources.push_back(pollfd{outputFd, POLLOUT, 0});
        }
    }
    return watched;
}

} // namespace

uint64_t emulatedMicros(const ClockSettings& clock, uint64_t realElapsedMicros) {
    return static_cast<uint64_t>(static_cast<double>(realElapsedMicros) * clock.rate);
}

uint64_t emulatedTimeOfDay(const ClockSettings& clock, uint64_t startOfDayMicros,
                           uint64_t realElapsedMicros) {
    return (startOfDayMicros + emulatedMicros(clock, realElapsedMicros) % microsPerDay) %
           microsPerDay;
}

SysopViews::~SysopViews() {
    closeTerminal(terminal, false);
    closeConsoleServer(console);
}

PosixHost::PosixHost(const ClockSettings& clockSettings, Lines& attachedLines,
                     SysopViews& sysopViews)
    : clock(clockSettings), lines(attachedLines), views(sysopViews) {
    realStartMicros = clockMicros(CLOCK_MONOTONIC);
    startOfDayMicros = clock.startGiven ? clock.startOfDayMicros : localTimeOfDayMicros();
    installSignals();
}

uint64_t PosixHost::realMicros() {
    return clockMicros(CLOCK_MONOTONIC) - realStartMicros;
}

uint64_t PosixHost::monotonicMicros() {
    return emulatedMicros(clock, realMicros());
}

uint64_t PosixHost::microsSinceMidnight() {
    return emulatedTimeOfDay(clock, startOfDayMicros, realMicros());
}

// The flags say what came; the pipe is drained only when the wait saw it readable.
void PosixHost::takeSignals() {
    if (signalPipe.ending) {
        signalPipe.ending = 0;
        // Read after the clearing: a signal between the two counts at the next look too.
        const bool hangUpOnly = signalPipe.hangUpOnly != 0;
        // A BBS sends SIGHUP when it sees the line close: once no line has carrier (the door hung
        // up itself, or the caller has gone) the door already knows and ends the call with its
        // own exit code; as Ctrl-Break it would end with 255 instead.
        if (!hangUpOnly || !linesWithoutCarrier()) {
            breakPending = true;
        }
    }
    if (signalPipe.resized) {
        signalPipe.resized = 0;
        terminalResized(views.terminal);
    }
}

bool PosixHost::linesWithoutCarrier() {
    bool attached = false;
    for (auto& transport : lines.transports) {
        if (!transport) {
            continue;
        }
        attached = true;
        if (!transport->modemLines().carrierDetect) {
            continue;
        }
        // The far end may have gone before the line has read its end: a socket whose caller
        // hung up, a pseudo-terminal the BBS closed.
        pollfd line{transport->outputDescriptor(), POLLRDHUP, 0};
        if (line.fd < 0 || poll(&line, 1, 0) != 1 ||
            (line.revents & (POLLHUP | POLLRDHUP | POLLERR)) == 0) {
            return false;
        }
    }
    return attached;
}

void PosixHost::takeInput() {
    takeSignals();
    const uint64_t now = realMicros();
    lastTerminalReadMicros = now;
    const int fd = terminalInputDescriptor(views.terminal);
    if (fd < 0 && !consoleServed(views.console)) {
        return;
    }
    DecodedInput decoded;
    if (fd >= 0) {
        char bytes[256];
        ssize_t got = read(fd, bytes, sizeof bytes);
        if (got > 0) {
            decodeInput(decoder, std::string_view(bytes, static_cast<size_t>(got)), now, decoded);
        } else {
            decodeTimeout(decoder, now, decoded);
        }
    }
    // A served console's viewers are local keyboards too; they are looked at on the terminal's
    // bounded rate, or at once when the wait saw them.
    if (consoleServed(views.console) && now - lastConsoleMicros >= terminalReadMicros) {
        lastConsoleMicros = now;
        serveConsole(views.console, decoded, keys.size() < maxWaitingViewerKeys);
    }
    keys.insert(keys.end(), decoded.keys.begin(), decoded.keys.end());
    if (decoded.ctrlBreaks > 0) {
        breakPending = true;
    }
}

bool PosixHost::readKeystroke(pc::Keystroke& key) {
    if (keys.empty()) {
        takeInput();
    }
    if (keys.empty()) {
        return false;
    }
    key = keys.front();
    keys.pop_front();
    return true;
}

// Asked often by a busy machine: a signal is a flag to test, the terminal is read at a bounded
// rate.
bool PosixHost::breakRequested() {
    if (signalPipe.ending) {
        takeSignals();
    }
    if (realMicros() - lastTerminalReadMicros >= terminalReadMicros) {
        takeInput();
    }
    const bool requested = breakPending;
    breakPending = false;
    return requested;
}

// The machine has flushed the lines before it presents: the caller sees a text no later than the
// sysop.
void PosixHost::present(const pc::ScreenPicture& picture) {
    showPicture(views.terminal, picture);
    showConsolePicture(views.console, picture);
}

void PosixHost::bell() {
    terminalBell(views.terminal);
    consoleBell(views.console);
}

void PosixHost::tone(uint16_t hertz) {
    // A terminal has no speaker: a tone that starts sounds as the bell.
    if (hertz != 0 && toneHertz == 0) {
        terminalBell(views.terminal);
        consoleBell(views.console);
    }
    toneHertz = hertz;
}

pc::Line* PosixHost::line(int comIndex) {
    if (comIndex < 0 || comIndex >= static_cast<int>(lines.transports.size())) {
        return nullptr;
    }
    return lines.transports[static_cast<size_t>(comIndex)].get();
}

pc::FileSystem& PosixHost::files() {
    return posixFileSystem();
}

void PosixHost::wait(uint64_t timeoutMicros) {
    if (!keys.empty() || breakPending) {
        return;
    }
    PollSet watched = pollSet(views, lines);
    // The time-out is in emulated time; a lone ESC waiting to be settled (from the terminal or held
    // by a line) shortens it.
    uint64_t realTimeout =
        clock.rate > 0 ? static_cast<uint64_t>(static_cast<double>(timeoutMicros) / clock.rate)
                       : timeoutMicros;
    const uint64_t deadline = decoderDeadline(decoder);
    if (deadline != 0) {
        const uint64_t now = realMicros();
        const uint64_t untilDeadline = deadline > now ? deadline - now : 0;
        if (untilDeadline < realTimeout) {
            realTimeout = untilDeadline;
        }
    }
    for (auto& transport : lines.transports) {
        const int due = transport ? transport->heldInputDueMillis() : -1;
        if (due >= 0 && static_cast<uint64_t>(due) * 1000 < realTimeout) {
            realTimeout = static_cast<uint64_t>(due) * 1000;
        }
    }
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(realTimeout / 1000000);
    timeout.tv_nsec = static_cast<long>(realTimeout % 1000000) * 1000;
    ppoll(watched.sources.data(), watched.sources.size(), &timeout, nullptr);
    // Viewers that the wait saw quiet need no look until the next bounded one.
    const bool consoleReady =
        consoleWaitSaw(views.console, watched.sources.data() + watched.consoleFirst,
                       watched.consoleEnd - watched.consoleFirst);
    lastConsoleMicros = consoleReady ? 0 : realMicros();
    if (watched.signalPipeAt && (watched.sources[*watched.signalPipeAt].revents & POLLIN)) {
        drainSignalPipe();
    }
    takeInput();
}

// On the terminal the screen is on, the machine's screen already shows the error and stays there
// at the end: the line is not written a second time.
void PosixHost::reportError(std::string_view message) {
    if (!onTerminal(views.terminal, STDERR_FILENO)) {
        writeLine(std::string(message));
    }
}

void PosixHost::notice(std::string_view message) {
    writeLine("onel: " + std::string(message));
}

// On the terminal the screen is on, a line would be drawn over: it waits for the end.
void PosixHost::writeLine(std::string line) {
    line += '\n';
    if (onTerminal(views.terminal, STDERR_FILENO)) {
        heldErrors += line;
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The terminal's keys or a served console's viewers; the one place that decides whether the
// sysop can type at the door.
bool PosixHost::localKeyboard() {
    return terminalOpen(views.terminal) || consoleServed(views.console);
}

void PosixHost::lineMissing(int comIndex) {
    const std::string port = "COM" + std::to_string(comIndex + 1);
    notice("the door uses " + port + ", which has no line, so it sees no carrier (set ONEL_" +
           port + " to attach one)");
}

void PosixHost::callerNamed(std::string_view name) {
    nameConsoleCaller(views.console, name);
}

// The machine has flushed the lines at the program's end; what they could not send yet goes when
// they close.
void PosixHost::finish(int exitCode, bool startupComplete) {
    closeTerminal(views.terminal, exitCode != 0 || !startupComplete);
    closeConsoleServer(views.console);
    if (!heldErrors.empty()) {
        std::fwrite(heldErrors.data(), 1, heldErrors.size(), stderr);
        std::fflush(stderr);
        heldErrors.clear();
    }
}

} // namespace host
