// Fuzz target of the UTF-8 layer: any bytes from a caller, cut into reads at any points, decode
// to the same code page 437 as in one read and never to more bytes than came, also when what is
// not UTF-8 is read as code page 437 (,utf8in); any door bytes sent as UTF-8 decode back to
// themselves but the glyphs of control codes ("?"); the terminal check keeps or takes every byte.
#include "platform/lines/utf8line.h"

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
    static std::vector<uint8_t> whole, pieces, wholeOr437, piecesOr437, typed, sent, back;
    for (std::vector<uint8_t>* buffer :
         {&whole, &pieces, &wholeOr437, &piecesOr437, &typed, &sent, &back}) {
        buffer->clear();
    }
    host::Utf8Receiver oneRead;
    host::utf8Receive(oneRead, data, size, whole);
    host::Utf8Receiver oneReadOr437;
    oneReadOr437.orCp437 = true;
    host::utf8Receive(oneReadOr437, data, size, wholeOr437);
    host::utf8Settle(oneReadOr437, wholeOr437);
    host::Utf8Receiver manyReads;
    host::Utf8Receiver manyReadsOr437;
    manyReadsOr437.orCp437 = true;
    host::CharsetProbe probe;
    for (size_t at = 0; at < size; at += readSize) {
        const size_t count = size - at < readSize ? size - at : readSize;
        host::utf8Receive(manyReads, data + at, count, pieces);
        host::utf8Receive(manyReadsOr437, data + at, count, piecesOr437);
        host::probeReceive(probe, data + at, count, typed);
    }
    host::utf8Settle(manyReadsOr437, piecesOr437);
    host::endProbe(probe, typed);
    if (whole != pieces || whole.size() > size || typed.size() > size ||
        wholeOr437 != piecesOr437 || wholeOr437.size() > size)
        std::abort();
    host::utf8Send(data, size, sent);
    host::Utf8Receiver receiver;
    host::utf8Receive(receiver, sent.data(), sent.size(), back);
    const auto sameOrGlyphOfControl = [](uint8_t got, uint8_t door) {
        const bool asGlyph = (door >= 0x01 && door < 0x20 && door != 0x07 && door != 0x08 &&
                              door != 0x0A && door != 0x0D && door != 0x1B) ||
                             door == 0x7F;
        return got == (asGlyph ? '?' : door);
    };
    if (!std::equal(back.begin(), back.end(), data, data + size, sameOrGlyphOfControl) ||
        sent.size() > size * host::utf8PerByte)
        std::abort();
    return 0;
}
