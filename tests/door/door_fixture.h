// The door's test fixture: the program fixture of the fake host (tests/fake) booted with the
// command line and environment a case gives; helpers for drop and configuration records as raw
// bytes.
#pragma once

#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "door/startup.h"
#include "door/switches.h"
#include "platform/devices/crt.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "term/input.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/program_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace doortest {

// Byte offsets of the drop record, written out here so the tests do not lean on the code's table.
constexpr size_t userNameAt = 0;
constexpr size_t comPortAt = 344;
constexpr size_t minutesLeftAt = 355;
constexpr size_t ansiFlagAt = 357;
constexpr size_t localFlagAt = 421;
constexpr size_t pipeString1At = 1863;
constexpr size_t sysopChatColourAt = 8843;

// A drop record whose every byte is distinct from its neighbours, so a byte that the door moves
// or loses shows; the fields a case names are then set on top.
inline std::string patternedDropRecord() {
    std::string record(742, '\0');
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<char>(i * 7 + 3);
    }
    return record;
}

inline void putByte(std::string& record, size_t at, uint8_t value) {
    record[at] = static_cast<char>(value);
}

inline void putInteger(std::string& record, size_t at, int16_t value) {
    uint16_t bits = static_cast<uint16_t>(value);
    record[at] = static_cast<char>(bits & 0xFF);
    record[at + 1] = static_cast<char>(bits >> 8);
}

inline void putString(std::string& record, size_t at, const std::string& text) {
    record[at] = static_cast<char>(text.size());
    record.replace(at + 1, text.size(), text);
}

// A drop record for a caller: name, COM port, flags and minutes left over the pattern.
inline std::string dropRecord(const std::string& name, uint8_t comPort, bool local, bool ansi,
                              int16_t minutesLeft) {
    std::string record = patternedDropRecord();
    putString(record, userNameAt, name);
    putByte(record, comPortAt, comPort);
    putByte(record, localFlagAt, local ? 1 : 0);
    putByte(record, ansiFlagAt, ansi ? 1 : 0);
    putInteger(record, minutesLeftAt, minutesLeft);
    return record;
}

using fake::readFile;
using fake::writeFile;

class DoorTest : public fake::ProgramTest {
  protected:
    DoorTest() : ProgramTest("onel-door") {}

    void SetUp() override {
        host.setTimeOfDay(10, 0);
        boot({});
    }

    // A freshly booted PC with this command line and environment, and every module at its start.
    void boot(std::vector<std::string> arguments, std::vector<std::string> environment = {},
              pc::VideoAdapter video = pc::VideoAdapter::vga) {
        pc::MachineConfig config;
        config.arguments = std::move(arguments);
        config.environment = std::move(environment);
        config.video = video;
        ProgramTest::boot(std::move(config));
    }

    // Runs body as the program after the local console came up; answers the exit code.
    int run(const std::function<void()>& body) { return runOnConsole(body); }

    // The door started and ended at once, as a caller who quits at the first prompt.
    int startAndQuit() {
        return run([] { door::startDoor(); });
    }

    // Both switch passes with the BBS files between them, nothing else of start-up.
    int readSwitches() {
        return run([] {
            door::readSwitchesFirstPass();
            door::readSwitchesSecondPass();
        });
    }

    std::string dropFileName(char node = '0') { return std::string("HLXDOOR.DA") + node; }
};

inline const std::string endBannerText = "\xFE END oF RiDE...THANKS 4 USiNG GaLLoP :)";
inline const std::string bannerRule(40, '\xC4');

} // namespace doortest
