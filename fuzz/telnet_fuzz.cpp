// Fuzz target of the telnet filter: any bytes from the network, cut into reads at any points,
// must come through without a fault, and the data out is never longer than what came in.
#include "platform/host/telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses where reads end: every (n + 1)th byte, at least one byte a read.
    const size_t readSize = static_cast<size_t>(data[0] % 16) + 1;
    ++data;
    --size;
    std::vector<uint8_t> toPeer;
    std::vector<uint8_t> received;
    host::TelnetSession session;
    host::startTelnet(session, toPeer, (readSize & 1) != 0);
    for (size_t at = 0; at < size; at += readSize) {
        const size_t count = size - at < readSize ? size - at : readSize;
        host::telnetReceive(session, data + at, count, received);
    }
    host::stopTelnet(session);
    if (received.size() > size)
        std::abort();
    return 0;
}
