// The telnet filter of socket lines on libtelnet. The door does its own echo and wants single
// keys, so it agrees to ECHO and SGA on its side and to BINARY and SGA both ways; libtelnet
// refuses every other option but CHARSET on a line that asks the client for it.
#include "platform/host/telnet.h"

#include <libtelnet.h>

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
        // Negotiation is answered by libtelnet itself; other commands (AYT, IP, subnegotiation
        // of options we refused, protocol warnings) carry nothing for the door.
        break;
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
    telnet_recv(session.telnet, reinterpret_cast<const char*>(bytes), count);
    session.received = nullptr;
}

} // namespace host
