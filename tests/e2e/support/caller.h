// End-to-end test support: a caller on a TCP connection to the door (the telnet peer of
// telnet_peer.h) whose received text is rendered by libvterm as an ANSI BBS terminal shows code
// page 437, or as a UTF-8 terminal shows its UTF-8 (caller.utf8 = true).
//
//   e2e::Caller caller(port);               // telnet; Caller(port, false) for a raw line
//   ASSERT_TRUE(caller.waitForCp437("QUiT >", 5000));
//   caller.type("e");
//   EXPECT_EQ(caller.screen.cell(0, 0).foreground, 4);
//   caller.hangUp();
#pragma once

#include "tests/e2e/support/telnet_peer.h"
#include "tests/e2e/support/terminal.h"

#include <string_view>

namespace e2e {

// The port in a door's "onel: COMn listening on HOST:PORT" line, waiting up to timeoutMs for it
// to appear in the output of the door's terminal; -1 when it does not.
int waitForListeningPort(PtyProcess& door, int timeoutMs);

class Caller : public TelnetPeer {
  public:
    // Connects to 127.0.0.1:port.
    explicit Caller(int port, bool telnet = true, int rows = 25, int columns = 80);

    bool waitForText(std::string_view utf8, int timeoutMs);
    bool waitForCp437(std::string_view text, int timeoutMs);

    VtScreen screen;
    // The caller's terminal speaks UTF-8: the data goes to the screen as it came.
    bool utf8 = false;
    // The screen's answers to the door's queries (where the cursor is) go back, as a terminal's.
    bool answersQueries = true;
};

} // namespace e2e
