// The test caller: a TCP client with just enough telnet to talk to the door as a terminal program
// does, and a libvterm screen fed with the data as code page 437.
#include "tests/e2e/support/caller.h"

#include "platform/host/cp437.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

namespace {

constexpr uint8_t iac = 255;
constexpr uint8_t dont = 254;
constexpr uint8_t doOption = 253;
constexpr uint8_t wont = 252;
constexpr uint8_t will = 251;
constexpr uint8_t subnegotiationBegin = 250;
constexpr uint8_t subnegotiationEnd = 240;
constexpr uint8_t optionEcho = 1;
constexpr uint8_t optionSga = 3;

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// ASCII and the control codes as they are (the terminal acts on them); the upper half as the
// PC's glyphs.
std::string toUtf8(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (byte < 0x80)
            text += c;
        else
            host::appendUtf8(text, host::cp437ToUnicode(byte));
    }
    return text;
}

} // namespace

int waitForListeningPort(PtyProcess& door, int timeoutMs) {
    static const std::regex said("listening on [^\\s]*:([0-9]+)");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::smatch found;
        if (std::regex_search(door.output, found, said))
            return std::stoi(found[1]);
        if (millisLeft(deadline) == 0 || door.exited())
            return -1;
        door.read(20);
    }
}

Caller::Caller(int port, bool telnet, int rows, int columns)
    : screen(rows, columns), telnet_(telnet) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("caller: cannot connect to port " + std::to_string(port));
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Caller::~Caller() {
    if (fd_ >= 0)
        close(fd_);
}

void Caller::type(std::string_view keys) {
    std::string bytes;
    for (char key : keys) {
        bytes += key;
        if (telnet_ && static_cast<uint8_t>(key) == iac)
            bytes += key;
    }
    sendRaw(bytes);
}

void Caller::sendRaw(std::string_view bytes) {
    if (closed_)
        return;
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        at += static_cast<size_t>(sent);
    }
}

void Caller::answer(uint8_t command, uint8_t option) {
    negotiations.push_back({command, option});
    const bool wanted = option == optionEcho || option == optionSga;
    std::string reply;
    if (command == will)
        reply = {static_cast<char>(iac), static_cast<char>(wanted ? doOption : dont),
                 static_cast<char>(option)};
    else if (command == doOption)
        reply = {static_cast<char>(iac), static_cast<char>(wanted ? will : wont),
                 static_cast<char>(option)};
    sendRaw(reply);
}

void Caller::take(const char* bytes, size_t size) {
    wire.append(bytes, size);
    std::string plain;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (!telnet_) {
            plain += static_cast<char>(byte);
            continue;
        }
        switch (state_) {
        case State::data:
            if (byte == iac)
                state_ = State::iac;
            else
                plain += static_cast<char>(byte);
            break;
        case State::iac:
            if (byte == iac) {
                plain += static_cast<char>(byte);
                state_ = State::data;
            } else if (byte >= will && byte <= dont) {
                command_ = byte;
                state_ = State::option;
            } else if (byte == subnegotiationBegin) {
                state_ = State::subnegotiation;
            } else {
                state_ = State::data;
            }
            break;
        case State::option:
            answer(command_, byte);
            state_ = State::data;
            break;
        case State::subnegotiation:
            if (byte == iac)
                state_ = State::subnegotiationIac;
            break;
        case State::subnegotiationIac:
            state_ = byte == subnegotiationEnd ? State::data : State::subnegotiation;
            break;
        }
    }
    data += plain;
    screen.feed(utf8 ? plain : toUtf8(plain));
    const std::string replies = screen.takeReplies();
    if (!replies.empty() && answersQueries)
        type(replies);
}

bool Caller::pump(int timeoutMs) {
    if (closed_)
        return false;
    pollfd waitFor{fd_, POLLIN, 0};
    if (poll(&waitFor, 1, timeoutMs) <= 0)
        return true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            take(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        closed_ = true;
        return false;
    }
}

bool Caller::waitForText(std::string_view utf8, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (screen.text().find(utf8) != std::string::npos)
            return true;
        const int left = millisLeft(deadline);
        if (left == 0 || !pump(left < 20 ? left : 20))
            return screen.text().find(utf8) != std::string::npos;
    }
}

bool Caller::waitForCp437(std::string_view text, int timeoutMs) {
    return waitForText(host::cp437ToUtf8(text), timeoutMs);
}

bool Caller::waitForData(std::string_view bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (data.find(bytes) != std::string::npos)
            return true;
        const int left = millisLeft(deadline);
        if (left == 0 || !pump(left < 20 ? left : 20))
            return data.find(bytes) != std::string::npos;
    }
}

void Caller::settle(int quietMs, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (millisLeft(deadline) > 0) {
        const size_t before = wire.size();
        if (!pump(quietMs) || wire.size() == before)
            return;
    }
}

bool Caller::waitForClose(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && millisLeft(deadline) > 0)
        pump(millisLeft(deadline) < 50 ? millisLeft(deadline) : 50);
    return closed_;
}

void Caller::hangUp() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    closed_ = true;
}

} // namespace e2e
