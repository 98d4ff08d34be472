// End-to-end test and benchmark support: the caller's end of a TCP connection to the door, with a
// small telnet client (commands taken out, FFh undoubled, ECHO and SGA accepted, everything else
// refused). It is light on purpose: plain data between commands is taken in blocks, and a wait
// searches each read once, so that a benchmark's caller never becomes the slow end it measures.
//
//   e2e::TelnetPeer peer(port);                 // telnet; TelnetPeer(port, false) for a raw line
//   ASSERT_TRUE(peer.waitForData("UiT >", 5000));
//   size_t from = peer.data.size();
//   peer.type("h");
//   ASSERT_TRUE(peer.waitForData("PRESS ANY KEY", 5000, from));
#pragma once

#include "tests/e2e/support/timing.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A TCP connection to 127.0.0.1:port with Nagle's delay off; throws when it cannot connect.
int connectLoopback(int port);

// One telnet command the door sent: TELNET_WILL..TELNET_DONT and the option.
struct Negotiation {
    uint8_t command = 0;
    uint8_t option = 0;
    bool operator==(const Negotiation&) const = default;
};

class TelnetPeer {
  public:
    // Connects to 127.0.0.1:port.
    explicit TelnetPeer(int port, bool telnet = true);
    ~TelnetPeer();
    TelnetPeer(const TelnetPeer&) = delete;
    TelnetPeer& operator=(const TelnetPeer&) = delete;

    // Keys as typed (FFh doubled on a telnet line).
    void type(std::string_view keys);
    // Exactly these bytes on the wire.
    void sendRaw(std::string_view bytes);
    // Takes what arrives within timeoutMs; false once the door has closed the connection.
    bool pump(int timeoutMs);
    // Waits until the received data (after telnet), at or after from, holds these bytes.
    bool waitForData(std::string_view bytes, int timeoutMs, size_t from = 0);
    // Reads until the door has been quiet for quietMs (at most timeoutMs in all).
    void settle(int quietMs, int timeoutMs);
    // Waits for the door to close the connection, reading what comes before.
    bool waitForClose(int timeoutMs);
    // Closes the connection: the caller hangs up.
    void hangUp();
    int descriptor() const { return fd_; }
    bool closed() const { return closed_; }

    std::string wire; // every byte received, as it came
    std::string data; // the received bytes with the telnet protocol taken out
    std::vector<Negotiation> negotiations;
    // Called with each piece of data as it arrives (a terminal's screen, say).
    std::function<void(std::string_view)> onData;

  private:
    void take(const char* bytes, size_t size);
    void answer(uint8_t command, uint8_t option);

    int fd_ = -1;
    bool telnet_ = true;
    bool closed_ = false;
    // Telnet parser state across reads.
    enum class State { data, iac, option, subnegotiation, subnegotiationIac };
    State state_ = State::data;
    uint8_t command_ = 0;
};

} // namespace e2e
