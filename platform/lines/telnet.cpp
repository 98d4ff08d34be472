// The telnet filter of socket lines on libtelnet. The door does its own echo and wants single
// keys, so it agrees to ECHO and SGA on its side and to BINARY and SGA both ways; libtelnet
// refuses every other option but CHARSET on a line that asks the client for it. The guard in front
// of libtelnet hands it no subnegotiation but that of CHARSET on such a line.
#include "platform/lines/telnet.h"

#include <libtelnet.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

namespace host {

namespace {

constexpr uint8_t carriageReturn = 0x0D;
constexpr uint8_t lineFeed = 0x0A;
// The CHARSET option and its subnegotiation codes (libtelnet has no names for them).
constexpr uint8_t telnetOptionCharset = 42;
constexpr char charsetRequest = 1;
constexpr char charsetAccepted = 2;
constexpr char charsetRejected = 3;
// A subnegotiation handed to libtelnet is cut to this much content, far below libtelnet's own
// bound, past which it would take the rest as data while the guard still sees a subnegotiation.
constexpr size_t longestPassedSubnegotiation = 1024;

// What we do when asked (DO -> WILL) and what we let the peer do (WILL -> DO).
const telnet_telopt_t supportedOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, // one side echoes: ours
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void appendData(TelnetSession& session, const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = static_cast<uint8_t>(data[i]);
        if (session.afterCr && (byte == 0 || byte == lineFeed)) {
            session.afterCr = false;
            continue;
        }
        session.afterCr = byte == carriageReturn;
        session.received->push_back(byte);
    }
}

// The client's REQUEST: the first of UTF-8 and code page 437 in its list is accepted, while the
// choice is open; anything else is rejected.
void answerCharsetRequest(TelnetSession& session, std::string_view request) {
    LineCharset charset = LineCharset::cp437;
    std::string name;
    const bool open = session.charsetNegotiation == CharsetNegotiation::asked ||
                      session.charsetNegotiation == CharsetNegotiation::willing;
    if (open && chooseTelnetCharset(request, charset, name)) {
        const std::string answer = charsetAccepted + name;
        telnet_subnegotiation(session.telnet, telnetOptionCharset, answer.data(), answer.size());
        session.charsetNegotiation = CharsetNegotiation::agreed;
        session.agreedCharset = charset;
        return;
    }
    telnet_subnegotiation(session.telnet, telnetOptionCharset, &charsetRejected, 1);
    if (open)
        session.charsetNegotiation = CharsetNegotiation::over;
}

void onEvent(telnet_t*, telnet_event_t* event, void* userData) {
    TelnetSession& session = *static_cast<TelnetSession*>(userData);
    switch (event->type) {
    case TELNET_EV_DATA:
        if (session.received != nullptr)
            appendData(session, event->data.buffer, event->data.size);
        break;
    case TELNET_EV_SEND:
        if (session.toPeer->size() + event->data.size <= session.toPeerLimit)
            session.toPeer->insert(session.toPeer->end(), event->data.buffer,
                                   event->data.buffer + event->data.size);
        break;
    case TELNET_EV_WILL:
        if (event->neg.telopt == telnetOptionCharset &&
            session.charsetNegotiation == CharsetNegotiation::asked)
            session.charsetNegotiation = CharsetNegotiation::willing;
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event->sub.telopt == telnetOptionCharset && event->sub.size > 0 &&
            event->sub.buffer[0] == charsetRequest &&
            session.charsetNegotiation != CharsetNegotiation::none)
            answerCharsetRequest(session,
                                 std::string_view(event->sub.buffer + 1, event->sub.size - 1));
        break;
    default:
        // Negotiation is answered by libtelnet itself; other commands (AYT, IP, protocol
        // warnings) carry nothing for the door.
        break;
    }
}

// The only subnegotiation the door reads; libtelnet never sees any other.
bool readsSubnegotiation(const TelnetSession& session, uint8_t option) {
    return option == telnetOptionCharset && session.charsetNegotiation != CharsetNegotiation::none;
}

void pass(TelnetSession& session, const uint8_t* bytes, size_t count) {
    if (count > 0)
        telnet_recv(session.telnet, reinterpret_cast<const char*>(bytes), count);
}

void passCommand(TelnetSession& session, std::initializer_list<uint8_t> bytes) {
    pass(session, bytes.begin(), bytes.size());
}

bool isNegotiation(uint8_t command) {
    return command == TELNET_WILL || command == TELNET_WONT || command == TELNET_DO ||
           command == TELNET_DONT;
}

// The guard: data goes to libtelnet in runs, each command whole once its last byte is here, a
// subnegotiation only when the door reads it (and then cut to its bound, and always ended with
// IAC SE). Any command but IAC and SE after IAC within a subnegotiation ends it and is taken as a
// command of its own, as libtelnet takes it.
void guardReceive(TelnetSession& session, const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count) {
        const uint8_t byte = bytes[at];
        switch (session.scan) {
        case TelnetScan::data: {
            const void* found = std::memchr(bytes + at, TELNET_IAC, count - at);
            const size_t end = found != nullptr
                                   ? static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes)
                                   : count;
            pass(session, bytes + at, end - at);
            at = end;
            if (found != nullptr) {
                session.scan = TelnetScan::command;
                ++at;
            }
            continue;
        }
        case TelnetScan::command:
            if (byte == TELNET_SB) {
                session.scan = TelnetScan::subOption;
            } else if (isNegotiation(byte)) {
                session.command = byte;
                session.scan = TelnetScan::negotiation;
            } else {
                passCommand(session, {TELNET_IAC, byte});
                session.scan = TelnetScan::data;
            }
            break;
        case TelnetScan::negotiation:
            passCommand(session, {TELNET_IAC, session.command, byte});
            session.scan = TelnetScan::data;
            break;
        case TelnetScan::subOption:
            session.subPassed = readsSubnegotiation(session, byte);
            session.subPassedBytes = 0;
            if (session.subPassed)
                passCommand(session, {TELNET_IAC, TELNET_SB, byte});
            session.scan = TelnetScan::sub;
            break;
        case TelnetScan::sub: {
            const void* found = std::memchr(bytes + at, TELNET_IAC, count - at);
            const size_t end = found != nullptr
                                   ? static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes)
                                   : count;
            if (session.subPassed) {
                const size_t room = longestPassedSubnegotiation - session.subPassedBytes;
                const size_t taken = std::min(room, end - at);
                pass(session, bytes + at, taken);
                session.subPassedBytes += taken;
            }
            at = end;
            if (found != nullptr) {
                session.scan = TelnetScan::subCommand;
                ++at;
            }
            continue;
        }
        case TelnetScan::subCommand:
            if (byte == TELNET_IAC) {
                if (session.subPassed && session.subPassedBytes < longestPassedSubnegotiation) {
                    passCommand(session, {TELNET_IAC, TELNET_IAC});
                    ++session.subPassedBytes;
                }
                session.scan = TelnetScan::sub;
                break;
            }
            if (session.subPassed)
                passCommand(session, {TELNET_IAC, TELNET_SE});
            session.subPassed = false;
            if (byte == TELNET_SE) {
                session.scan = TelnetScan::data;
                break;
            }
            session.scan = TelnetScan::command;
            continue; // the byte again, as the command after IAC
        }
        ++at;
    }
}

} // namespace

void startTelnet(TelnetSession& session, std::vector<uint8_t>& toPeer, bool offerCharacterMode) {
    session.toPeer = &toPeer;
    session.telnet = telnet_init(supportedOptions, onEvent, 0, &session);
    if (offerCharacterMode) {
        telnet_negotiate(session.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(session.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    }
}

void stopTelnet(TelnetSession& session) {
    if (session.telnet != nullptr)
        telnet_free(session.telnet);
    session = {};
}

void askTelnetCharset(TelnetSession& session) {
    session.charsetNegotiation = CharsetNegotiation::asked;
    telnet_negotiate(session.telnet, TELNET_DO, telnetOptionCharset);
}

void endTelnetCharset(TelnetSession& session) {
    if (session.charsetNegotiation != CharsetNegotiation::agreed)
        session.charsetNegotiation = CharsetNegotiation::over;
}

void telnetReceive(TelnetSession& session, const uint8_t* bytes, size_t count,
                   std::vector<uint8_t>& received) {
    session.received = &received;
    guardReceive(session, bytes, count);
    session.received = nullptr;
}

} // namespace host
