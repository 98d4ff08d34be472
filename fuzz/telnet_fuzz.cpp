// Fuzz target of the telnet filter: any bytes from the network, cut into reads at any points,
// must come through without a fault, and the data out is never longer than what came in (an
// inflated stream would be). A subnegotiation of an option the door never agreed to, put in
// front, changes nothing: neither the data nor the answers.
#include "platform/lines/telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint8_t charsetOption = 42;

struct Outcome {
    std::vector<uint8_t> toPeer;
    std::vector<uint8_t> received;
};

void filter(const uint8_t* data, size_t size, size_t readSize, bool offer, bool askCharset,
            Outcome& outcome) {
    host::TelnetSession session;
    host::startTelnet(session, outcome.toPeer, offer);
    if (askCharset)
        host::askTelnetCharset(session);
    for (size_t at = 0; at < size; at += readSize) {
        const size_t count = size - at < readSize ? size - at : readSize;
        host::telnetReceive(session, data + at, count, outcome.received);
    }
    host::stopTelnet(session);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte chooses where reads end (every (n + 1)th byte, at least one byte a read),
    // whether the session offers character mode and whether it asks for CHARSET; the second the
    // option of the subnegotiation put in front.
    const size_t readSize = static_cast<size_t>(data[0] % 16) + 1;
    const bool offer = (data[0] & 0x10) != 0;
    const bool askCharset = (data[0] & 0x20) != 0;
    const uint8_t option = data[1] == charsetOption ? 86 : data[1];
    data += 2;
    size -= 2;
    static std::vector<uint8_t> prefixed;
    prefixed.assign({0xFF, 0xFA, option, 0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xF0});
    prefixed.insert(prefixed.end(), data, data + size);
    Outcome plain;
    filter(data, size, readSize, offer, askCharset, plain);
    Outcome withPrefix;
    filter(prefixed.data(), prefixed.size(), readSize, offer, askCharset, withPrefix);
    if (plain.received.size() > size || withPrefix.received.size() > size ||
        plain.received != withPrefix.received || plain.toPeer != withPrefix.toPeer)
        std::abort();
    return 0;
}
