// A line's chain: the raw descriptor at the bottom and above it the filters the line's options
// ask for, in a fixed order (telnet, late reports, DEL as BS, UTF-8), each there or not. Received
// bytes go up through the stages into the door's input; the door's go down into the queue.
#pragma once

#include "platform/lines/line_delete_filter.h"
#include "platform/lines/line_descriptor.h"
#include "platform/lines/line_late_reports.h"
#include "platform/lines/line_setup.h"
#include "platform/lines/line_utf8_filter.h"
#include "platform/lines/telnet.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace host {

// The stages from the bottom up, as where received bytes enter.
enum class ChainStage : uint8_t { telnet, lateReports, deleteToBackspace, utf8 };

// The telnet session points into descriptor.output and libtelnet at the session: a chain stays
// where it was opened.
struct LineChain {
    LineDescriptor descriptor;
    std::optional<TelnetSession> telnet;
    std::optional<LateReports> lateReports; // on a line that checks its terminal
    std::optional<DeleteToBackspace> deleteToBackspace;
    std::optional<Utf8Filter> utf8;
    std::vector<uint8_t> input; // received and filtered, handed out from inputStart on
    size_t inputStart = 0;
    std::vector<uint8_t> between[2]; // what one stage gave the next, in turn
};

// Opens the descriptor and composes the stages; a line whose charset is automatic checks the
// caller's terminal here, waiting at most charsetProbeMillis.
void openChain(LineChain& chain, const LineSetup& setup);
void closeChain(LineChain& chain);

// What the next read may take: a telnet line reads nothing while its queue has no room for the
// answers.
size_t readRoom(const LineChain& chain);
// Received bytes through the stages from the given one up, into the door's input.
void receiveFrom(LineChain& chain, ChainStage stage, const uint8_t* bytes, size_t count);
// Reads what has come (less often while nothing does) and hands out held input whose time is up.
void receiveMore(LineChain& chain);
int heldInputDueMillis(const LineChain& chain);

// Takes what fits in the queue of the door's count bytes, through the stages down; a lost line
// takes everything (and drops it).
size_t sendFromDoor(LineChain& chain, const uint8_t* bytes, size_t count);
// Bytes for the far end below the UTF-8 filter: through telnet where the line speaks it.
void sendBelowUtf8(LineChain& chain, const uint8_t* bytes, size_t count);

} // namespace host
