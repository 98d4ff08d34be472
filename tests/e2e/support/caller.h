// End-to-end test support: a caller on a TCP connection to the door, with a small telnet client
// (commands taken out, FFh undoubled, ECHO and SGA accepted, everything else refused) and the
// received text rendered by libvterm as an ANSI BBS terminal shows code page 437, or as a UTF-8
// terminal shows its UTF-8 (caller.utf8 = true).
//
//   e2e::Caller caller(port);               // telnet; Caller(port, false) for a raw line
//   ASSERT_TRUE(caller.waitForCp437("QUiT >", 5000));
//   caller.type("e");
//   EXPECT_EQ(caller.screen.cell(0, 0).foreground, 4);
//   caller.hangUp();
#pragma once

#include "tests/e2e/support/terminal.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The port in a door's "onel: COMn listening on HOST:PORT" line, waiting up to timeoutMs for it
// to appear in the output of the door's terminal; -1 when it does not.
int waitForListeningPort(PtyProcess& door, int timeoutMs);

// One telnet command the door sent: TELNET_WILL..TELNET_DONT and the option.
struct Negotiation {
    uint8_t command = 0;
    uint8_t option = 0;
    bool operator==(const Negotiation&) const = default;
};

class Caller {
  public:
    // Connects to 127.0.0.1:port.
    explicit Caller(int port, bool telnet = true, int rows = 25, int columns = 80);
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Keys as typed (FFh doubled on a telnet line).
    void type(std::string_view keys);
    // Exactly these bytes on the wire.
    void sendRaw(std::string_view bytes);
    // Takes what arrives within timeoutMs; false once the door has closed the connection.
    bool pump(int timeoutMs);
    bool waitForText(std::string_view utf8, int timeoutMs);
    bool waitForCp437(std::string_view text, int timeoutMs);
    // Waits until the received data (after telnet) holds these bytes.
    bool waitForData(std::string_view bytes, int timeoutMs);
    // Reads until the door has been quiet for quietMs (at most timeoutMs in all).
    void settle(int quietMs, int timeoutMs);
    // Waits for the door to close the connection, reading what comes before.
    bool waitForClose(int timeoutMs);
    // Closes the connection: the caller hangs up.
    void hangUp();
    int descriptor() const { return fd_; }
    bool closed() const { return closed_; }

    VtScreen screen;
    std::string wire; // every byte received, as it came
    std::string data; // the received bytes with the telnet protocol taken out
    std::vector<Negotiation> negotiations;
    // The caller's terminal speaks UTF-8: the data goes to the screen as it came.
    bool utf8 = false;
    // The screen's answers to the door's queries (where the cursor is) go back, as a terminal's.
    bool answersQueries = true;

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
