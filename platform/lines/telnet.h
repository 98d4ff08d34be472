// The telnet side of a socket line: libtelnet takes the protocol out of the received bytes and
// answers the peer's option requests; what is left is the caller's data, with the network's line
// ends (CR NUL, CR LF) turned back into the CR a modem caller sends. A line that finds out the
// caller's character set also asks the client for it with the CHARSET option. A guard in front of
// libtelnet lets through only the subnegotiations the door reads.
#pragma once

#include "platform/lines/utf8line.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct telnet_t;

namespace host {

// Where the CHARSET option stands: not asked, asked (DO sent), the client is willing (WILL came),
// a character set agreed, or over (the client's requests are refused from now on).
enum class CharsetNegotiation : uint8_t { none, asked, willing, agreed, over };

// Where the received protocol stands for the guard in front of libtelnet, which follows the
// commands as libtelnet does: in data, after IAC, after a negotiation command (the option comes
// next), after IAC SB (the option comes next), in a subnegotiation, after IAC in one.
enum class TelnetScan : uint8_t { data, command, negotiation, subOption, sub, subCommand };

struct TelnetSession {
    telnet_t* telnet = nullptr;
    std::vector<uint8_t>* toPeer = nullptr;   // protocol output and doubled data go here
    std::vector<uint8_t>* received = nullptr; // data of the receive in progress
    bool afterCr = false;                     // the last data byte was CR: drop a NUL or LF next
    CharsetNegotiation charsetNegotiation = CharsetNegotiation::none;
    LineCharset agreedCharset = LineCharset::cp437; // once agreed
    // Protocol output is appended only while toPeer stays within this size: a peer that sends
    // requests and never reads their answers gets no more once the line's queue is full.
    size_t toPeerLimit = SIZE_MAX;
    TelnetScan scan = TelnetScan::data;
    uint8_t command = 0;       // the negotiation command whose option comes next
    bool subPassed = false;    // the subnegotiation in progress goes to libtelnet
    size_t subPassedBytes = 0; // of its content so far
};

// Starts the protocol; everything it sends goes to toPeer, which must outlive the session. A
// server that wants an ordinary telnet client in character mode offers WILL ECHO and WILL SGA.
void startTelnet(TelnetSession& session, std::vector<uint8_t>& toPeer, bool offerCharacterMode);
void stopTelnet(TelnetSession& session);

// Asks the client to choose a character set (DO CHARSET); a client that agrees sends its list,
// which is answered with UTF-8 or code page 437 when it holds one of them, and refused otherwise.
void askTelnetCharset(TelnetSession& session);
// The choice is over: requests that come later are refused.
void endTelnetCharset(TelnetSession& session);

// Filters bytes from the network: the caller's data is appended to received, answers to option
// requests to toPeer (within toPeerLimit). A command split across calls is completed by the next
// call. A request for an option already in the state asked for gets no answer (RFC 1143), and no
// answer is longer than the request it answers. A subnegotiation of an option the door has not
// agreed to is dropped unread (libtelnet would act on some: COMPRESS2 from the peer would make it
// inflate all that follows), so the cost of input is what was received.
void telnetReceive(TelnetSession& session, const uint8_t* bytes, size_t count,
                   std::vector<uint8_t>& received);

// Appends one data byte for the network to toPeer (FFh goes out as IAC IAC). Data needs no
// protocol state, so this is done here for every byte sent, and libtelnet is left to negotiate.
inline void telnetSend(TelnetSession& session, uint8_t byte) {
    constexpr uint8_t interpretAsCommand = 0xFF;
    session.toPeer->push_back(byte);
    if (byte == interpretAsCommand) {
        session.toPeer->push_back(byte);
    }
}

// The same for count bytes: the runs between FFh bytes are appended whole.
inline void telnetSendBytes(TelnetSession& session, const uint8_t* bytes, size_t count) {
    constexpr uint8_t interpretAsCommand = 0xFF;
    const uint8_t* end = bytes + count;
    while (bytes < end) {
        const void* found =
            std::memchr(bytes, interpretAsCommand, static_cast<size_t>(end - bytes));
        const uint8_t* runEnd = found != nullptr ? static_cast<const uint8_t*>(found) + 1 : end;
        session.toPeer->insert(session.toPeer->end(), bytes, runEnd);
        if (found != nullptr) {
            session.toPeer->push_back(interpretAsCommand);
        }
        bytes = runEnd;
    }
}

// The telnet filter as a stage of a line's chain, on the queue it was started on.
inline void receiveUp(TelnetSession& session, const uint8_t* bytes, size_t count,
                      std::vector<uint8_t>& up) {
    telnetReceive(session, bytes, count, up);
}
inline void sendDown(TelnetSession& session, const uint8_t* bytes, size_t count) {
    telnetSendBytes(session, bytes, count);
}
// IAC, a command and an option: what libtelnet answers to one request.
constexpr size_t longestTelnetAnswer = 3;
// A telnet line reads no more than its queue has room for, as no answer is longer than the
// request it answers: a caller who sends requests and never reads fills the queue and then
// stalls the door like one who only stops reading, and the queue stays within its capacity.
inline size_t telnetReadRoom(size_t queueRoom) {
    return queueRoom < longestTelnetAnswer ? 0 : queueRoom;
}
// Door bytes that fit in room bytes of the queue: every one may go out doubled.
inline size_t telnetSendRoom(size_t room) {
    return (room + 1) / 2;
}

} // namespace host
