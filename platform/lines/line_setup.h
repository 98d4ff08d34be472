// What a line is at its opening, as the COM port variables ask for it: its descriptors and what is
// on their far side, and which filters its chain has (telnet, DEL as BS, the character set).
#pragma once

#include "platform/lines/utf8line.h"

#include <cstddef>

namespace host {

// What is on the far side of a descriptor.
enum class LineKind {
    socket,   // a connection: carrier while it is open
    terminal, // a tty, pseudo-terminal or serial device: carrier from DCD where it has modem lines
    stream,   // pipes or files: carrier until the end of input
};

struct LineSetup {
    int inputFd = -1;
    int outputFd = -1; // the same as inputFd except for standard input and output
    LineKind kind = LineKind::socket;
    bool telnet = false;
    bool offerCharacterMode = false; // telnet: offer WILL ECHO and WILL SGA at once
    // Received DEL (7Fh) stays DEL; otherwise it becomes BS (08h), the erase a PC terminal sends,
    // since Linux terminals and clients send DEL for Backspace.
    bool keepDelete = false;
    // The descriptors are ours (closed at the end); an inherited connection is left open for
    // the BBS while DTR is up.
    bool owned = false;
    // What the caller's terminal speaks; automatic asks it before the door's first output.
    LineCharset charset = LineCharset::cp437;
};

// Output the transport queues before it takes no more: a caller who stops reading stalls the
// door once this much is waiting.
constexpr size_t lineOutputCapacity = 64 * 1024;

} // namespace host
