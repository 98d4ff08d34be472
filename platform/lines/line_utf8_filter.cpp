// The UTF-8 filter: the decoder of the caller's UTF-8 and, on a ,utf8in line, the time after
// which a character begun and not gone on is settled as code page 437.
#include "platform/lines/line_utf8_filter.h"

#include "platform/lines/line_filter.h"

namespace host {

namespace {

bool partialHeld(const Utf8Filter& filter) {
    return filter.receiver.orCp437 && filter.receiver.needed > 0;
}

} // namespace

bool startUtf8Filter(Utf8Filter& filter, LineCharset charset) {
    filter = {};
    filter.sending = charset == LineCharset::utf8;
    filter.receiver.orCp437 = charset == LineCharset::utf8Input;
    return filter.sending || filter.receiver.orCp437;
}

void receiveUp(Utf8Filter& filter, const uint8_t* bytes, size_t count, std::vector<uint8_t>& up) {
    const bool wasPartial = filter.receiver.needed > 0;
    utf8Receive(filter.receiver, bytes, count, up);
    if (!wasPartial && partialHeld(filter))
        filter.partialHeldUntil = lineMillis() + pieceHoldMillis;
}

void releaseHeld(Utf8Filter& filter, std::vector<uint8_t>& up) {
    if (partialHeld(filter) && lineMillis() >= filter.partialHeldUntil)
        utf8Settle(filter.receiver, up);
}

int heldInputDueMillis(const Utf8Filter& filter) {
    return partialHeld(filter) ? millisUntil(filter.partialHeldUntil) : -1;
}

} // namespace host
