// The check of the caller's terminal on a ,utf8=auto line, run once at the opening of its chain:
// it tells a UTF-8 terminal from a code page 437 one and sets the chain's UTF-8 and late-report
// filters by what it found.
#pragma once

#include "platform/lines/line_chain.h"

namespace host {

// Asks the terminal where its cursor is around one UTF-8 character (and a telnet client for its
// character set) and waits for the answers, at most charsetProbeMillis; what the caller typed
// meanwhile stays for the door, in the character set found.
void checkCharset(LineChain& chain);

} // namespace host
