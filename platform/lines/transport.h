// Line transports: what a COM port of the emulated PC is wired to in the real world (a socket, the
// standard streams, a pseudo-terminal, a serial device). A transport is a pc::Line that also tells
// the host what to wait on.
#pragma once

#include "platform/board/host.h"
#include "platform/lines/line_setup.h"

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

// Wraps ready descriptors into a transport: makes them non-blocking and a terminal raw (its speed
// untouched, CLOCAL off so that DCD counts); its settings come back at the end. A line whose
// charset is automatic checks the caller's terminal here, waiting at most charsetProbeMillis.
std::unique_ptr<Transport> makeTransport(const LineSetup& setup);

} // namespace host
