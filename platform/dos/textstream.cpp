// Text streams with the classic runtime's buffer and actions, and consoleOutput, whose default
// actions hand the buffered text to the CRT character writer.
#include "platform/dos/textstream.h"

#include "platform/board/internal.h"
#include "platform/devices/crt.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

constexpr std::string_view consoleName = "CON";

int writeToCrt(TextStream& stream) {
    crtWrite(stream.buffer.data(), stream.bufferPos);
    stream.bufferPos = 0;
    return 0;
}

int openConsole(TextStream& stream) {
    stream.bufferPos = 0;
    return 0;
}

TextStream defaultConsoleOutput() {
    TextStream stream;
    stream.openAction = openConsole;
    stream.writeAction = writeToCrt;
    stream.flushAction = writeToCrt;
    stream.closeAction = writeToCrt;
    return stream;
}

void run(TextStream& stream, TextAction action) {
    if (action == nullptr) {
        return;
    }
    int result = action(stream);
    if (result != 0) {
        ioError(result, consoleName);
    }
}

} // namespace

TextStream consoleOutput = defaultConsoleOutput();

namespace detail {

void resetTextStreams() {
    consoleOutput = defaultConsoleOutput();
}

} // namespace detail

void writeText(TextStream& stream, const uint8_t* text, size_t length) {
    while (length > 0) {
        const size_t part = std::min(length, TextStream::bufferSize - stream.bufferPos);
        std::memcpy(stream.buffer.data() + stream.bufferPos, text, part);
        stream.bufferPos += part;
        text += part;
        length -= part;
        if (stream.bufferPos >= TextStream::bufferSize) {
            run(stream, stream.writeAction);
            // An action that left the bytes in place has still been handed them.
            if (stream.bufferPos >= TextStream::bufferSize) {
                stream.bufferPos = 0;
            }
        }
    }
    if (stream.flushAction != nullptr) {
        run(stream, stream.flushAction);
    } else if (stream.bufferPos > 0) {
        run(stream, stream.writeAction);
    }
}

void writeText(TextStream& stream, std::string_view text) {
    writeText(stream, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void writeLineEnd(TextStream& stream) {
    writeText(stream, "\r\n");
}

void openText(TextStream& stream) {
    run(stream, stream.openAction);
}

void closeText(TextStream& stream) {
    run(stream, stream.closeAction);
}

} // namespace pc
