// Fuzz target of line input from the caller: the first byte is the limit, the rest (up to 32
// bytes more than the limit) is what the caller sends, then Enter. The line holds at most one
// character past the limit, only characters 32 to 254, and what went back to the caller is
// exactly the line as typed with its rubbed-out characters.
#include "comm/uart.h"
#include "console/ansi.h"
#include "door/settings.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"
#include "term/input.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A line holds at most one character past its limit (and 255 at most): 32 typed bytes more reach
// past it with room for rub-outs and keys it ignores, within the receive ring. Every key more is
// one more trip through the machine and reaches nothing new.
constexpr size_t typingPastTheLimit = 32;

struct Run {
    uint8_t limit = 0;
    term::Text line;
};
Run run;

// The line as the caller's screen shows it after the echo: each echoed character, each
// backspace-space-backspace taking one off again.
std::string replayEcho(std::string_view echoed) {
    std::string shown;
    shown.reserve(echoed.size());
    for (size_t at = 0; at < echoed.size(); ++at) {
        if (echoed.substr(at, 3) == "\b \b") {
            if (shown.empty()) {
                std::abort(); // a rub-out of nothing went out
            }
            shown.pop_back();
            at += 2;
        } else {
            shown.push_back(echoed[at]);
        }
    }
    return shown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fake::FakeHost host;
    if (size == 0) {
        return 0;
    }
    run = {};
    run.limit = data[0];
    static std::string typed; // kept from input to input, with its room
    typed.assign(reinterpret_cast<const char*>(data + 1),
                 std::min(size - 1, run.limit + typingPastTheLimit));
    typed.push_back('\r');

    host.idledMicros = 0; // the host serves every input: each one idles on its own
    fake::Wire& wire = host.reattachWire(0);
    fake::startMachine(host);
    fake::resetDoorModules();
    door::doorSettings.localMode = false;
    wire.send(typed);

    const int code = pc::runProgram([] {
        console::initLocalConsole();
        comm::openSerialLine(door::lineSettings());
        term::inputLine(run.line, run.limit);
    });
    if (code != 0) {
        std::abort();
    }
    const std::string line(run.line.view());
    if (line.size() > run.limit + 1u || line.size() > term::Text::capacity) {
        std::abort();
    }
    for (char c : line) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 32 || byte == 255) {
            std::abort();
        }
    }
    // The echo, then CR LF of the line's end.
    const std::string_view sent = wire.sent();
    if (sent.size() < 2 || sent.substr(sent.size() - 2) != "\r\n" ||
        replayEcho(sent.substr(0, sent.size() - 2)) != line) {
        std::abort();
    }
    return 0;
}
