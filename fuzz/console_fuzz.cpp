// Fuzz target of the door's reading of what viewers of its served console send: any bytes, cut
// into reads at any points, come through without a fault; each key or break taken costs at least
// the bytes of its message, and the same bytes read at once give the same keys.
#include "platform/served_console/console_link.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses where reads end: every (n + 1)th byte, at least one byte a read.
    const size_t readSize = static_cast<size_t>(data[0] % 16) + 1;
    ++data;
    --size;
    host::ViewerReader pieces;
    host::DecodedInput inPieces;
    bool accepted = true;
    for (size_t at = 0; at < size; at += readSize) {
        const size_t count = size - at < readSize ? size - at : readSize;
        accepted = host::readViewerBytes(pieces, data + at, count, inPieces) && accepted;
    }
    host::ViewerReader whole;
    host::DecodedInput atOnce;
    const bool acceptedAtOnce = host::readViewerBytes(whole, data, size, atOnce);
    const size_t taken = inPieces.keys.size() * 6 + static_cast<size_t>(inPieces.ctrlBreaks) * 3;
    if (taken > size || accepted != acceptedAtOnce || inPieces.keys.size() != atOnce.keys.size() ||
        inPieces.ctrlBreaks != atOnce.ctrlBreaks)
        std::abort();
    for (size_t i = 0; i < atOnce.keys.size(); ++i) {
        if (inPieces.keys[i].scanCode != atOnce.keys[i].scanCode ||
            (atOnce.keys[i].shiftFlags & ~host::viewerShiftBits) != 0)
            std::abort();
    }
    return 0;
}
