// Fuzz target of the local ANSI interpreter: the machine starts on a fake host, the first byte
// picks the adapter, a window and the text mode, and the rest is written to consoleOutput in
// chunks whose lengths come from the input. The cursor must stay inside the window throughout.
#include "console/ansi.h"
#include "console/primitives.h"
#include "platform/devices/crt.h"
#include "platform/dos/textstream.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr pc::VideoAdapter adapters[] = {pc::VideoAdapter::vga, pc::VideoAdapter::ega,
                                         pc::VideoAdapter::cga, pc::VideoAdapter::mda};
// Chunks up to a little more than the stream's buffer, so that it also fills and hands over.
constexpr size_t longestChunk = 160;

void checkCursorInsideWindow() {
    pc::WindowCorners window = pc::crtWindow();
    int column = console::cursorColumn();
    int row = console::cursorRow();
    if (column < 1 || column > window.right - window.left + 1 || row < 1 ||
        row > window.bottom - window.top + 1) {
        std::abort();
    }
    if (console::ansiInterpreter.parser.parameterCount > console::maxAnsiParameters) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The machine keeps a reference to its host, so one host serves every input.
    static fake::FakeHost host;
    const uint8_t setup = data[0];
    ++data;
    --size;

    fake::resetDoorModules();
    pc::MachineConfig config;
    config.video = adapters[setup & 3];
    fake::startMachine(host, config);
    if ((setup & 4) != 0) {
        console::setTextModeKeepAttribute(pc::crtMode() | pc::font8x8);
    }
    if ((setup & 8) != 0) {
        console::setWindow(5, 3, 60, 20); // a window that does not start at the screen's corner
    }
    console::setAttribute(setup & 0xF0);
    console::initLocalConsole();

    size_t at = 0;
    while (at < size) {
        size_t chunk = data[at++] % longestChunk + 1;
        if (chunk > size - at) {
            chunk = size - at;
        }
        pc::writeText(pc::consoleOutput, data + at, chunk);
        at += chunk;
        checkCursorInsideWindow();
    }
    return 0;
}
