// Fuzz target of the command-line switches: the input, cut at line feeds, is the HALCYONIX value
// and then the arguments; the door starts in an empty folder (in memory) on a fake host with a line
// on every COM port. Whatever the command line, start-up either ends with a fatal error or leaves
// settings that the tables can index, and the serial line never takes a vector it was not given.
#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "door/startup.h"
#include "platform/board/interrupts.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"
#include "term/input.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/memory_file_system.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t mostArguments = 12;

void checkSettings() {
    const door::DoorSettings& s = door::doorSettings;
    if (s.nodeChar < '0' || s.nodeChar > '9' || s.portIndex > 3 || s.irqNumber > 15 ||
        s.dropPath.length > 79 || s.bbsPath.length > 79 || s.timeLimitMinutes > 60 ||
        s.timeLimitMinutes < 0) {
        std::abort();
    }
    if (s.localSwitchGiven && !s.localMode) {
        std::abort();
    }
    if (!s.localMode && !s.irqSwitchGiven && s.irqVector != 0x0C) {
        std::abort(); // no drop file: only /I moves the line off its COM1 default
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fake::FakeHost host;
    static fake::MemoryFileSystem files; // an empty folder: nothing the door looks for is there
    host.fileSystem = &files;

    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            if (pieces.size() > mostArguments) {
                break;
            }
            pieces.emplace_back();
        } else {
            pieces.back().push_back(static_cast<char>(data[i]));
        }
    }
    pc::MachineConfig config;
    config.environment.push_back("HALCYONIX=" + pieces.front());
    config.arguments.assign(pieces.begin() + 1, pieces.end());
    for (int port = 0; port < 4; ++port) {
        host.reattachWire(port);
    }
    fake::startMachine(host, config);
    fake::resetDoorModules();
    pc::FarPointer timerVector = pc::getVector(0x08);

    pc::runProgram([] {
        console::initLocalConsole();
        door::startDoor();
        checkSettings();
    });
    if (pc::getVector(0x08) != timerVector && door::doorSettings.irqNumber != 0) {
        std::abort();
    }
    return 0;
}
