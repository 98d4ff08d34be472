// Line transports: what a COM port of the emulated PC is wired to in the real world (a socket, the
// standard streams, a pseudo-terminal, a serial device). A transport is a pc::Line that also tells
// the host what to wait on.
#pragma once

#include "platform/host/utf8line.h"
#include "platform/pc/host.h"

#include <memory>

namespace host {

struct Transport : pc::Line {
    // The descriptor to wait on for input, or -1.
    virtual int descriptor() = 0;
    // The descriptor to wait on for room while outputPending (the output half of a pair such as
    // standard input and output), or -1.
    virtual int outputDescriptor() { return descriptor(); }
    // Bytes are queued that the far end has not taken yet.
    virtual bool outputPending() = 0;
    // Bytes were read and not handed out yet: the next receive answers them without waiting, so
    // a wait must not wake for the descriptor's input meanwhile.
    virtual bool inputPending() { return false; }
    // Bytes are held back (the start of what may be a late cursor report) until this many
    // milliseconds from now, when a receive hands them out: the wait ends no later. -1: none.
    virtual int heldInputDueMillis() { return -1; }
};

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

// Wraps ready descriptors into a transport: makes them non-blocking and a terminal raw (its speed
// untouched, CLOCAL off so that DCD counts); its settings come back at the end. A line whose
// charset is automatic checks the caller's terminal here, waiting at most charsetProbeMillis.
std::unique_ptr<Transport> makeTransport(const LineSetup& setup);

} // namespace host
