// The telnet filter of socket lines on libtelnet. The door does its own echo and wants single
// keys, so it agrees to ECHO and SGA on its side and to BINARY and SGA both ways; libtelnet
// refuses every other option.
#include "platform/host/telnet.h"

#include <libtelnet.h>

namespace host {

namespace {

constexpr uint8_t carriageReturn = 0x0D;
constexpr uint8_t lineFeed = 0x0A;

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

void telnetReceive(TelnetSession& session, const uint8_t* bytes, size_t count,
                   std::vector<uint8_t>& received) {
    session.received = &received;
    telnet_recv(session.telnet, reinterpret_cast<const char*>(bytes), count);
    session.received = nullptr;
}

} // namespace host
