// The bottom of a line's chain: the raw descriptor I/O of a socket, the standard streams, a
// pseudo-terminal or a serial device. It keeps the output queue, reads in large chunks (less
// often while nothing comes), and holds the terminal settings and modem lines of a device.
#pragma once

#include "platform/board/host.h"
#include "platform/lines/line_setup.h"

#include <cstddef>
#include <cstdint>
#include <termios.h>
#include <vector>

namespace host {

// The most one read takes.
constexpr size_t readChunkSize = 16 * 1024;
// A busy machine asks for input far more often than a caller types: once a read found nothing,
// the receives skipped before the next read double with every read that finds nothing, from the
// first to the last of these, until a read finds data or the host has waited on the descriptor
// (then something may have come and the next receive reads at once). At the machine's poll rate
// the longest gap is well under a millisecond of busy work.
constexpr int firstQuietReceives = 16;
constexpr int lastQuietReceives = 1024;

struct LineDescriptor {
    int inputFd = -1;
    int outputFd = -1;
    LineKind kind = LineKind::socket;
    bool owned = false;
    bool connected = true;
    bool closed = false;        // our side has been closed (hang-up)
    bool hasModemLines = false; // TIOCMGET works: DCD and CTS are real
    bool terminalSaved = false;
    termios savedTerminal{};
    int inputFlags = -1; // descriptor flags found at the start
    int outputFlags = -1;
    bool dtr = false; // last modem-control outputs of the UART
    bool rts = false;
    std::vector<uint8_t> output; // queued for the far end from outputStart on
    size_t outputStart = 0;
    int quietReceives = -1; // receives since a read found nothing; -1: read at the next one
    int receivesPerRead = firstQuietReceives; // receives skipped after a read found nothing
};

// Makes the descriptors non-blocking and a terminal raw (its speed untouched, CLOCAL off so that
// DCD counts).
void openDescriptor(LineDescriptor& line, const LineSetup& setup);
// Sends what is still queued while the far end takes it, gives back the terminal settings and
// the descriptor flags, and closes descriptors that are ours.
void closeDescriptor(LineDescriptor& line);

// Queued bytes the far end has not taken yet.
inline size_t queuedBytes(const LineDescriptor& line) {
    return line.output.size() - line.outputStart;
}
// Room left in the queue.
inline size_t queueRoom(const LineDescriptor& line) {
    const size_t queued = queuedBytes(line);
    return queued < lineOutputCapacity ? lineOutputCapacity - queued : 0;
}

// One read of at most room bytes into chunk; answers how many came. The end of input or an error
// loses the line.
size_t readDescriptor(LineDescriptor& line, uint8_t* chunk, size_t room);
// The same, but skipped on most receives while reads find nothing.
size_t readWhenDue(LineDescriptor& line, uint8_t* chunk, size_t room);
// The host is about to wait on the descriptor: the next receive reads at once.
void readAfterWait(LineDescriptor& line);

// Writes the queue as far as the far end takes it now.
void flushDescriptor(LineDescriptor& line);
// The caller is gone: nothing more goes out.
void loseLine(LineDescriptor& line);

// DCD and CTS; a line without real ones has carrier while connected and CTS always.
pc::ModemLines descriptorModemLines(LineDescriptor& line);
// DTR and RTS to the device; without modem lines DTR falling hangs the line up.
void setDescriptorModemControl(LineDescriptor& line, bool dtr, bool rts);

} // namespace host
