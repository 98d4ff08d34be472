// Fuzz target of the drop and configuration file readers: the input makes a drop file and a
// configuration file (of any length, to reach the short-record error too) in an empty folder (in
// memory); the door starts on them with a line on every COM port, its fields are read the way the
// other modules read them, and the program ends. A whole drop record comes back with at most its
// minutes-left bytes changed, and the serial line never takes over the timer's vector.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr uint8_t flagConfigFile = 0x01;
constexpr uint8_t flagWholeConfig = 0x02; // the configuration file gets its full 10521 bytes
constexpr uint8_t flagNoDropFile = 0x04;

// Where the tail of the input lands in a whole configuration record: the four pipe strings, then
// the two chat colours.
constexpr size_t pipeStringsAt = 1863;
constexpr size_t pipeStringsSize = 44;
constexpr size_t chatColoursAt = 8843;
constexpr size_t chatColoursSize = 22;
constexpr size_t minutesLeftAt = 355;

void readEveryField() {
    size_t total = door::userName().length + door::pageLength() + door::sysopChatColour().length +
                   door::callerChatColour().length;
    for (int number = 0; number <= 5; ++number) {
        total += door::pipeString(number).length;
    }
    if (door::userName().length > 30 || door::sysopChatColour().length > 10 || total > 1u << 20) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fake::FakeHost host;
    static fake::MemoryFileSystem files;
    host.fileSystem = &files;
    if (size < 3) {
        return 0;
    }
    uint8_t flags = data[0];
    size_t dropLength = std::min<size_t>(data[1] | (data[2] & 0x03) << 8, size - 3);
    std::string drop(reinterpret_cast<const char*>(data + 3), dropLength);
    std::string rest(reinterpret_cast<const char*>(data + 3 + dropLength), size - 3 - dropLength);
    // Most inputs are shorter than a record: pad them to its size unless the length is exact.
    if ((data[2] & 0x04) != 0) {
        drop.resize(door::dropRecordSize, '\0');
    }

    files.opens.clear(); // a program that ends with a file open leaves it so: each input has none
    if ((flags & flagNoDropFile) == 0) {
        files.putFile("HLXDOOR.DA0", drop);
    } else {
        files.removeFile("HLXDOOR.DA0");
    }
    if ((flags & flagConfigFile) == 0) {
        files.removeFile("HALCYON.CF0");
    }
    if ((flags & flagConfigFile) != 0) {
        static std::string config; // kept between inputs: a whole record costs no allocation
        config = rest;
        if ((flags & flagWholeConfig) != 0) {
            config.assign(door::bbsConfigRecordSize, '\0');
            std::copy_n(rest.begin(), std::min(rest.size(), pipeStringsSize),
                        config.begin() + pipeStringsAt);
            if (rest.size() > pipeStringsSize) {
                std::copy_n(rest.begin() + pipeStringsSize,
                            std::min(rest.size() - pipeStringsSize, chatColoursSize),
                            config.begin() + chatColoursAt);
            }
        }
        files.putFile("HALCYON.CF0", config);
    }

    pc::MachineConfig config;
    config.environment.push_back("HALCYONIX=.");
    for (int port = 0; port < 4; ++port) {
        host.reattachWire(port);
    }
    fake::startMachine(host, config);
    fake::resetDoorModules();
    pc::FarPointer timerVector = pc::getVector(0x08);

    int code = pc::runProgram([] {
        console::initLocalConsole();
        door::startDoor();
        readEveryField();
        if (door::doorSettings.irqVector == 0x08 || door::doorSettings.picMask == 0xFE) {
            std::abort();
        }
    });
    if (pc::getVector(0x08) != timerVector) {
        std::abort();
    }
    if ((flags & flagNoDropFile) == 0 && drop.size() == door::dropRecordSize && code == 0) {
        const std::string& after = *files.fileBytes("HLXDOOR.DA0");
        if (after.size() != drop.size() ||
            !std::equal(after.begin(), after.begin() + minutesLeftAt, drop.begin()) ||
            !std::equal(after.begin() + minutesLeftAt + 2, after.end(),
                        drop.begin() + minutesLeftAt + 2)) {
            std::abort();
        }
    }
    return 0;
}
