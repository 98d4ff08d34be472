// The test caller: the telnet peer with a libvterm screen fed with the data as code page 437.
#include "tests/e2e/support/caller.h"

#include "platform/terminal/cp437.h"

#include <regex>

namespace e2e {

namespace {

// ASCII and the control codes as they are (the terminal acts on them); the upper half as the
// PC's glyphs.
std::string toUtf8(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (byte < 0x80)
            text += c;
        else
            host::appendUtf8(text, host::cp437ToUnicode(byte));
    }
    return text;
}

} // namespace

int waitForListeningPort(PtyProcess& door, int timeoutMs) {
    static const std::regex said("listening on [^\\s]*:([0-9]+)");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::smatch found;
        if (std::regex_search(door.output, found, said))
            return std::stoi(found[1]);
        if (millisLeft(deadline) == 0 || door.exited())
            return -1;
        door.read(20);
    }
}

Caller::Caller(int port, bool telnet, int rows, int columns)
    : TelnetPeer(port, telnet), screen(rows, columns) {
    onData = [this](std::string_view plain) {
        screen.feed(utf8 ? plain : toUtf8(plain));
        const std::string replies = screen.takeReplies();
        if (!replies.empty() && answersQueries)
            type(replies);
    };
}

bool Caller::waitForText(std::string_view utf8Text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (screen.text().find(utf8Text) != std::string::npos)
            return true;
        const int left = millisLeft(deadline);
        if (left == 0 || !pump(left < 20 ? left : 20))
            return screen.text().find(utf8Text) != std::string::npos;
    }
}

bool Caller::waitForCp437(std::string_view text, int timeoutMs) {
    return waitForText(host::cp437ToUtf8(text), timeoutMs);
}

} // namespace e2e
