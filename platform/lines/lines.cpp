// ONEL_COM1..ONEL_COM4: parsing the line a sysop wires to each COM port and opening it. All four
// values are checked before anything is opened, so a bad COM2 never leaves a caller accepted on
// COM1 hanging. Words and options are read in any case; a device path is taken as written.
#include "platform/lines/lines.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <vector>

namespace host {

namespace {

constexpr const char* accepted =
    "stdio, fd:N, tcp:HOST:PORT, listen:[HOST:]PORT, pty or a device path (/dev/ttyS0), "
    "optionally followed by ,telnet ,raw ,utf8 ,utf8=auto ,utf8in ,del ,irq=N (N 0..15)";

// A listening port without an address is reachable from this machine only.
constexpr const char* defaultListenAddress = "127.0.0.1";
// How often a pseudo-terminal nobody has opened yet is looked at again.
constexpr int openerPollMillis = 50;

enum class Wiring { none, stdio, fd, tcp, listen, pty, device };

struct LineChoice {
    Wiring wiring = Wiring::none;
    int fd = -1;
    std::string host; // tcp, listen (empty: 127.0.0.1), device path
    int port = 0;
    std::optional<bool> telnet; // unset: the wiring's default
    std::optional<uint8_t> irq;
    std::optional<LineCharset> charset; // unset: code page 437
    bool keepDelete = false;            // DEL reaches the door as DEL, not as BS
};

bool sameWord(std::string_view text, std::string_view word) {
    if (text.size() != word.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c =
            text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != word[i])
            return false;
    }
    return true;
}

bool startsWithWord(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && sameWord(text.substr(0, word.size()), word);
}

std::string variableName(int comIndex) {
    return "ONEL_COM" + std::to_string(comIndex + 1);
}

std::optional<int> parseNumber(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// HOST:PORT, with an IPv6 address in brackets; without a colon the whole text is the port when
// hostOptional.
bool parseHostPort(std::string_view text, bool hostOptional, int lowestPort, LineChoice& choice) {
    const size_t colon = text.rfind(':');
    std::string_view host;
    std::string_view port = text;
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty())
            return false;
    } else if (!hostOptional) {
        return false;
    }
    const std::optional<int> number = parseNumber(port, lowestPort, 65535);
    if (!number)
        return false;
    choice.host = std::string(host);
    choice.port = *number;
    return true;
}

bool parseWiring(std::string_view text, LineChoice& choice) {
    if (sameWord(text, "stdio")) {
        choice.wiring = Wiring::stdio;
        return true;
    }
    if (sameWord(text, "pty")) {
        choice.wiring = Wiring::pty;
        return true;
    }
    if (startsWithWord(text, "fd:")) {
        const std::optional<int> fd = parseNumber(text.substr(3), 0, 1 << 20);
        choice.wiring = Wiring::fd;
        choice.fd = fd.value_or(-1);
        return fd.has_value();
    }
    if (startsWithWord(text, "tcp:")) {
        choice.wiring = Wiring::tcp;
        return parseHostPort(text.substr(4), false, 1, choice);
    }
    if (startsWithWord(text, "listen:")) {
        choice.wiring = Wiring::listen;
        return parseHostPort(text.substr(7), true, 0, choice);
    }
    if (text.starts_with("/") && text.size() > 1) {
        choice.wiring = Wiring::device;
        choice.host = std::string(text);
        return true;
    }
    return false;
}

bool parseOption(std::string_view option, LineChoice& choice) {
    if (sameWord(option, "telnet") || sameWord(option, "raw")) {
        const bool telnet = sameWord(option, "telnet");
        if (choice.telnet && *choice.telnet != telnet)
            return false; // both: the sysop meant one of them
        choice.telnet = telnet;
        return true;
    }
    if (sameWord(option, "utf8") || sameWord(option, "utf8=auto") || sameWord(option, "utf8in")) {
        const LineCharset charset = sameWord(option, "utf8")     ? LineCharset::utf8
                                    : sameWord(option, "utf8in") ? LineCharset::utf8Input
                                                                 : LineCharset::automatic;
        if (choice.charset && *choice.charset != charset)
            return false; // both: the sysop meant one of them
        choice.charset = charset;
        return true;
    }
    if (sameWord(option, "del")) {
        choice.keepDelete = true;
        return true;
    }
    if (startsWithWord(option, "irq=")) {
        const std::optional<int> irq = parseNumber(option.substr(4), 0, 15);
        if (irq)
            choice.irq = static_cast<uint8_t>(*irq);
        return irq.has_value();
    }
    return false;
}

bool parseChoice(std::string_view value, LineChoice& choice) {
    size_t comma = value.find(',');
    if (!parseWiring(value.substr(0, comma), choice))
        return false;
    while (comma != std::string_view::npos) {
        value = value.substr(comma + 1);
        comma = value.find(',');
        if (!parseOption(value.substr(0, comma), choice))
            return false;
    }
    return true;
}

std::string systemError(const std::string& variable, const std::string& what) {
    return variable + ": " + what + ": " + std::strerror(errno);
}

LineKind kindOf(int fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode))
        return LineKind::socket;
    if (isatty(fd))
        return LineKind::terminal;
    return LineKind::stream;
}

// The descriptor is the terminal the door was started from (one of the standard descriptors').
bool isOwnTerminal(int fd) {
    struct stat line {};
    if (!isatty(fd) || fstat(fd, &line) != 0)
        return false;
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        struct stat other {};
        if (isatty(standard) && fstat(standard, &other) == 0 && other.st_rdev == line.st_rdev)
            return true;
    }
    return false;
}

void tuneSocket(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string numericAddress(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    getnameinfo(address, length, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    std::string text;
    if (address->sa_family == AF_INET6) {
        text.append("[").append(host).append("]:");
    } else {
        text.append(host).append(":");
    }
    return text.append(port);
}

addrinfo* resolve(const LineChoice& choice, bool passive, std::string& error,
                  const std::string& variable) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const std::string port = std::to_string(choice.port);
    const char* host =
        choice.host.empty() ? (passive ? defaultListenAddress : nullptr) : choice.host.c_str();
    addrinfo* found = nullptr;
    const int failure = getaddrinfo(host, port.c_str(), &hints, &found);
    if (failure != 0) {
        error = variable + ": cannot resolve " + (host ? host : "") + ": " + gai_strerror(failure);
        return nullptr;
    }
    return found;
}

int connectTo(const LineChoice& choice, const std::string& variable, std::string& error) {
    addrinfo* found = resolve(choice, false, error, variable);
    if (found == nullptr)
        return -1;
    int fd = -1;
    for (addrinfo* each = found; each != nullptr && fd < 0; each = each->ai_next) {
        fd = socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC, each->ai_protocol);
        if (fd >= 0 && connect(fd, each->ai_addr, each->ai_addrlen) != 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        error = systemError(variable,
                            "cannot connect to " + choice.host + ":" + std::to_string(choice.port));
    return fd;
}

// Listens, tells the sysop where, and waits for one caller; the listening socket goes once the
// caller is in.
int acceptCaller(const LineChoice& choice, const std::string& variable,
                 const CallerWaitEnd& waitEnd, std::string& error) {
    addrinfo* found = resolve(choice, true, error, variable);
    if (found == nullptr)
        return -1;
    int listener = -1;
    for (addrinfo* each = found; each != nullptr && listener < 0; each = each->ai_next) {
        listener = socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC, each->ai_protocol);
        const int on = 1;
        if (listener >= 0)
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (listener >= 0 &&
            (bind(listener, each->ai_addr, each->ai_addrlen) != 0 || listen(listener, 1) != 0)) {
            const int saved = errno;
            close(listener);
            errno = saved;
            listener = -1;
        }
    }
    freeaddrinfo(found);
    if (listener < 0) {
        error = systemError(variable, "cannot listen on port " + std::to_string(choice.port));
        return -1;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    std::fprintf(stderr, "onel: COM%c listening on %s\n", variable.back(),
                 numericAddress(reinterpret_cast<sockaddr*>(&local), length).c_str());
    std::fflush(stderr);
    // A signal that ends the door ends the wait too (the handler's flag says which came; the
    // pipe only wakes the poll).
    const auto ending = [&waitEnd] {
        return waitEnd.endingArrived != nullptr && waitEnd.endingArrived();
    };
    pollfd sources[] = {{listener, POLLIN, 0}, {waitEnd.wakeDescriptor, POLLIN, 0}};
    while (!ending() && !(sources[0].revents & POLLIN)) {
        if (poll(sources, 2, -1) > 0 && (sources[1].revents & POLLIN)) {
            unsigned char numbers[64];
            while (read(sources[1].fd, numbers, sizeof numbers) > 0) {
            }
        }
    }
    int caller = -1;
    if (ending()) {
        error = variable + ": a signal ended the wait for a caller";
    } else {
        caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0)
            error = systemError(variable, "no caller accepted");
    }
    close(listener);
    return caller;
}

// Makes the pseudo-terminal, names it and waits until a terminal program opens it, as a listening
// port waits for its caller. Until the far side has been opened once the master shows nothing, so
// it is opened and closed here first: from then on the master reports a hang-up until a program
// has the far side open.
int openPseudoTerminal(const std::string& variable, std::string& error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = systemError(variable, "cannot make a pseudo-terminal");
        if (master >= 0)
            close(master);
        return -1;
    }
    const std::string name = ptsname(master);
    const int slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0)
        close(slave);
    std::fprintf(stderr, "onel: COM%c on pseudo-terminal %s (waiting for a program to open it)\n",
                 variable.back(), name.c_str());
    std::fflush(stderr);
    for (;;) {
        pollfd state{master, POLLIN, 0};
        if (poll(&state, 1, 0) < 0 && errno != EINTR) {
            error = systemError(variable, "cannot wait on " + name);
            close(master);
            return -1;
        }
        if (!(state.revents & POLLHUP))
            return master;
        poll(nullptr, 0, openerPollMillis);
    }
}

// The four values parsed; false with error set on the first that does not parse.
bool parseChoices(const EnvironmentLookup& environment, std::array<LineChoice, 4>& choices,
                  std::string& error) {
    for (int comIndex = 0; comIndex < 4; ++comIndex) {
        const std::string variable = variableName(comIndex);
        const char* value = environment(variable.c_str());
        if (value == nullptr || *value == '\0')
            continue;
        if (!parseChoice(value, choices[comIndex])) {
            error = variable + ": cannot use \"" + value + "\"; it accepts " + accepted;
            return false;
        }
    }
    return true;
}

bool checkChoice(const LineChoice& choice, const std::string& variable, std::string& error) {
    if (choice.wiring != Wiring::fd)
        return true;
    const std::string fault = descriptorFault(choice.fd, choice.telnet.value_or(false));
    if (fault.empty())
        return true;
    error = variable + ": descriptor " + std::to_string(choice.fd) + " " + fault;
    return false;
}

bool openChoice(const LineChoice& choice, const std::string& variable, Lines& lines, int comIndex,
                const CallerWaitEnd& waitEnd, std::string& error) {
    LineSetup setup;
    bool defaultTelnet = false;
    switch (choice.wiring) {
    case Wiring::none:
        return true;
    case Wiring::stdio:
        setup.inputFd = STDIN_FILENO;
        setup.outputFd = STDOUT_FILENO;
        setup.kind = kindOf(STDIN_FILENO);
        lines.usesStandardStreams = true;
        break;
    case Wiring::fd:
        if (!checkChoice(choice, variable, error))
            return false;
        setup.inputFd = setup.outputFd = choice.fd;
        setup.kind = kindOf(choice.fd);
        defaultTelnet = setup.kind == LineKind::socket;
        if (isOwnTerminal(choice.fd))
            lines.usesStandardStreams = true;
        break;
    case Wiring::tcp:
        setup.inputFd = setup.outputFd = connectTo(choice, variable, error);
        setup.owned = true;
        defaultTelnet = true;
        break;
    case Wiring::listen:
        setup.inputFd = setup.outputFd = acceptCaller(choice, variable, waitEnd, error);
        setup.owned = true;
        setup.offerCharacterMode = true;
        defaultTelnet = true;
        break;
    case Wiring::pty:
        setup.inputFd = setup.outputFd = openPseudoTerminal(variable, error);
        setup.kind = LineKind::terminal;
        setup.owned = true;
        break;
    case Wiring::device:
        setup.inputFd = setup.outputFd =
            open(choice.host.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (setup.inputFd < 0) {
            error = systemError(variable, "cannot open " + choice.host);
            return false;
        }
        if (!isatty(setup.inputFd)) {
            close(setup.inputFd);
            error = variable + ": " + choice.host + " is not a terminal device";
            return false;
        }
        setup.kind = LineKind::terminal;
        setup.owned = true;
        break;
    }
    if (setup.inputFd < 0)
        return false;
    if (setup.kind == LineKind::socket)
        tuneSocket(setup.inputFd);
    setup.telnet = choice.telnet.value_or(defaultTelnet);
    setup.charset = choice.charset.value_or(LineCharset::cp437);
    setup.keepDelete = choice.keepDelete;
    lines.transports[comIndex] = makeTransport(setup);
    return true;
}

} // namespace

std::string descriptorFault(int fd, bool telnet) {
    struct stat status {};
    if (fcntl(fd, F_GETFD) < 0 || fstat(fd, &status) != 0)
        return "is not open in the door: " + std::string(std::strerror(errno));
    if (S_ISSOCK(status.st_mode)) {
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            return "is a socket but not a stream socket";
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            return "is a socket that is not connected";
        return {};
    }
    if (telnet)
        return "is not a connected stream socket, which a telnet line is";
    if (S_ISCHR(status.st_mode))
        return isatty(fd) ? std::string() : "is a device that is not a terminal";
    if (S_ISFIFO(status.st_mode))
        return {};
    return S_ISDIR(status.st_mode) ? "is a folder, not a line" : "is a file, not a line";
}

bool checkLineDescriptors(const EnvironmentLookup& environment, std::string& error) {
    std::array<LineChoice, 4> choices;
    if (!parseChoices(environment, choices, error))
        return false;
    for (int comIndex = 0; comIndex < 4; ++comIndex) {
        if (!checkChoice(choices[comIndex], variableName(comIndex), error))
            return false;
    }
    return true;
}

bool openLines(const EnvironmentLookup& environment, Lines& lines, std::string& error,
               const CallerWaitEnd& waitEnd) {
    std::array<LineChoice, 4> choices;
    if (!parseChoices(environment, choices, error))
        return false;
    for (int comIndex = 0; comIndex < 4; ++comIndex) {
        if (choices[comIndex].irq)
            lines.irq[comIndex] = *choices[comIndex].irq;
    }
    for (int comIndex = 0; comIndex < 4; ++comIndex) {
        if (!openChoice(choices[comIndex], variableName(comIndex), lines, comIndex, waitEnd, error))
            return false;
    }
    // A reader of a pipe that goes away is carrier loss, seen in the write's result, not a signal.
    for (const std::unique_ptr<Transport>& transport : lines.transports) {
        if (transport)
            std::signal(SIGPIPE, SIG_IGN);
    }
    return true;
}

} // namespace host
