// The terminal check: the question goes out below the UTF-8 filter, the answers are read straight
// from the descriptor through telnet and taken out by the report parser, and the caller's typing
// meanwhile is kept within a bound and handed up once the character set is known.
#include "platform/lines/line_charset_check.h"

#include "platform/lines/line_filter.h"

#include <algorithm>
#include <poll.h>
#include <string>

namespace host {

namespace {

// What the caller types during the check is kept for the door up to this much; the rest waits in
// the socket as the ordinary reads leave it, and the check ends, since answers would come behind
// it.
constexpr size_t probeTypedLimit = 4096;

// One read of at most room bytes, through telnet where the line speaks it, into the report parser.
void readAnswers(LineChain& chain, size_t room, CharsetProbe& probe, std::vector<uint8_t>& typed) {
    uint8_t chunk[readChunkSize];
    const size_t got = readDescriptor(chain.descriptor, chunk, room);
    if (got == 0)
        return;
    if (!chain.telnet) {
        probeReceive(probe, chunk, got, typed);
        return;
    }
    std::vector<uint8_t>& data = chain.between[0];
    data.clear();
    chain.telnet->toPeerLimit = chain.descriptor.outputStart + lineOutputCapacity;
    receiveUp(*chain.telnet, chunk, got, data);
    probeReceive(probe, data.data(), data.size(), typed);
}

bool telnetCharsetIs(const LineChain& chain, CharsetNegotiation state) {
    return chain.telnet && chain.telnet->charsetNegotiation == state;
}

} // namespace

void checkCharset(LineChain& chain) {
    LineDescriptor& line = chain.descriptor;
    if (chain.telnet)
        askTelnetCharset(*chain.telnet);
    sendBelowUtf8(chain, reinterpret_cast<const uint8_t*>(charsetProbeRequest.data()),
                  charsetProbeRequest.size());
    CharsetProbe probe;
    std::vector<uint8_t> typed;
    const uint64_t deadline = lineMillis() + charsetProbeMillis;
    for (;;) {
        flushDescriptor(line);
        // A client that takes up CHARSET says WILL before its terminal answers the first
        // question; one that has said it is waited for.
        const bool charsetOpen = telnetCharsetIs(chain, CharsetNegotiation::willing);
        const uint64_t now = lineMillis();
        if (!line.connected || (probeAnswered(probe) && !charsetOpen) || now >= deadline ||
            typed.size() >= probeTypedLimit)
            break;
        // As in the ordinary reads, no more than the queue has room to answer.
        const size_t room = std::min(readRoom(chain), probeTypedLimit - typed.size());
        pollfd waitFor[2] = {{line.inputFd, static_cast<short>(room > 0 ? POLLIN : 0), 0},
                             {line.outputFd, POLLOUT, 0}};
        poll(waitFor, queuedBytes(line) > 0 ? 2 : 1, static_cast<int>(deadline - now));
        if (room > 0)
            readAnswers(chain, room, probe, typed);
        else if ((waitFor[0].revents & (POLLHUP | POLLERR)) != 0)
            loseLine(line);
    }
    const bool agreed = telnetCharsetIs(chain, CharsetNegotiation::agreed);
    if (chain.telnet)
        endTelnetCharset(*chain.telnet);
    LateReports late;
    if (line.connected)
        holdCutAnswer(late, probe);
    const std::string erase = endProbe(probe, typed);
    sendBelowUtf8(chain, reinterpret_cast<const uint8_t*>(erase.data()), erase.size());
    flushDescriptor(line);
    const bool utf8 =
        agreed ? chain.telnet->agreedCharset == LineCharset::utf8 : probeSaysUtf8(probe);
    if (line.connected)
        oweReports(late, probe);
    chain.lateReports = late;
    if (utf8)
        startUtf8Filter(chain.utf8.emplace(), LineCharset::utf8);
    receiveFrom(chain, ChainStage::deleteToBackspace, typed.data(), typed.size());
}

} // namespace host
