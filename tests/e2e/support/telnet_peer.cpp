// The caller's end of a connection to the door: the telnet client and the waits on what it took.
#include "tests/e2e/support/telnet_peer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

} // namespace

int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

TelnetPeer::TelnetPeer(int port, bool telnet) : fd_(connectLoopback(port)), telnet_(telnet) {}

TelnetPeer::~TelnetPeer() {
    if (fd_ >= 0)
        close(fd_);
}

void TelnetPeer::type(std::string_view keys) {
    std::string bytes;
    for (char key : keys) {
        bytes += key;
        if (telnet_ && static_cast<uint8_t>(key) == iac)
            bytes += key;
    }
    sendRaw(bytes);
}

void TelnetPeer::sendRaw(std::string_view bytes) {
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

void TelnetPeer::answer(uint8_t command, uint8_t option) {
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

void TelnetPeer::take(const char* bytes, size_t size) {
    wire.append(bytes, size);
    const size_t before = data.size();
    size_t i = 0;
    while (i < size) {
        if (!telnet_ || state_ == State::data) {
            // Plain data up to the next IAC goes in as one block.
            const void* command = telnet_ ? std::memchr(bytes + i, iac, size - i) : nullptr;
            const size_t end = command != nullptr
                                   ? static_cast<size_t>(static_cast<const char*>(command) - bytes)
                                   : size;
            data.append(bytes + i, end - i);
            i = end;
            if (i < size) {
                state_ = State::iac;
                ++i;
            }
            continue;
        }
        const uint8_t byte = static_cast<uint8_t>(bytes[i++]);
        switch (state_) {
        case State::iac:
            if (byte == iac) {
                data += static_cast<char>(byte);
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
        case State::data:
            break;
        }
    }
    if (onData && data.size() > before)
        onData(std::string_view(data).substr(before));
}

bool TelnetPeer::pump(int timeoutMs) {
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

bool TelnetPeer::waitForData(std::string_view bytes, int timeoutMs, size_t from) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // What was searched is not searched again, but for a tail that may hold the start of bytes.
    while (data.find(bytes, from) == std::string::npos) {
        if (data.size() >= bytes.size())
            from = std::max(from, data.size() - bytes.size() + 1);
        const int left = millisLeft(deadline);
        if (left == 0 || !pump(left))
            return data.find(bytes, from) != std::string::npos;
    }
    return true;
}

void TelnetPeer::settle(int quietMs, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (millisLeft(deadline) > 0) {
        const size_t before = wire.size();
        if (!pump(quietMs) || wire.size() == before)
            return;
    }
}

bool TelnetPeer::waitForClose(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && millisLeft(deadline) > 0)
        pump(millisLeft(deadline) < 50 ? millisLeft(deadline) : 50);
    return closed_;
}

void TelnetPeer::hangUp() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    closed_ = true;
}

} // namespace e2e
