// Fuzz target of the UTF-8 layer: any bytes from a caller, cut into reads at any points, decode
// to the same code page 437 as in one read and never to more bytes than came; any door bytes
// sent as UTF-8 decode back to themselves; the terminal check keeps or takes every byte.
#include "platform/host/utf8line.h"

#include <algorithm>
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
    // The buffers keep their room from input to input; each starts empty.
    static std::vector<uint8_t> whole, pieces, typed, sent, back;
    for (std::vector<uint8_t>* buffer : {&whole, &pieces, &typed, &sent, &back}) {
        buffer->clear();
    }
    host::Utf8Receiver oneRead;
    host::utf8Receive(oneRead, data, size, whole);
    host::Utf8Receiver manyReads;
    host::CharsetProbe probe;
    for (size_t at = 0; at < size; at += readSize) {
        const size_t count = size - at < readSize ? size - at : readSize;
        host::utf8Receive(manyReads, data + at, count, pieces);
        host::probeReceive(probe, data + at, count, typed);
    }
    host::endProbe(probe, typed);
    if (whole != pieces || whole.size() > size || typed.size() > size)
        std::abort();
    host::utf8Send(data, size, sent);
    host::Utf8Receiver receiver;
    host::utf8Receive(receiver, sent.data(), sent.size(), back);
    if (!std::equal(back.begin(), back.end(), data, data + size) ||
        sent.size() > size * host::utf8PerByte)
        std::abort();
    return 0;
}
