// Line transports: what a COM port of the emulated PC is wired to in the real world (a socket, the
// standard streams, a pseudo-terminal, a serial device). A transport is a pc::Line that also tells
// the host what to wait on.
#pragma once

#include "platform/pc/host.h"

namespace host {

struct Transport : pc::Line {
    // The descriptor to wait on for input (and for output while outputPending), or -1.
    virtual int descriptor() = 0;
    // Bytes are queued that the far end has not taken yet.
    virtual bool outputPending() = 0;
};

} // namespace host
