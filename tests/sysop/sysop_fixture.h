// The sysop console's test fixture: a booted emulated PC on the fake host with the local console
// up, every module at its start, a caller's drop record with known fields, and readers of the two
// bar rows (characters and attributes) of either video segment.
#pragma once

#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "door/startup.h"
#include "platform/board/memory.h"
#include "platform/devices/crt.h"
#include "platform/pc/machine.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace sysoptest {

// Offsets of the drop record, written out here so the tests do not lean on the code's table.
namespace at {
constexpr size_t userName = 0, userInfo = 31, lastTime = 94, lastDate = 103, firstDate = 112,
                 birthDate = 121, postedCount = 175, receivedCount = 177, accessLevel = 179,
                 conferenceFlags = 181, callCount = 185, uploadCount = 187, downloadCount = 189,
                 uploadBytes = 211, downloadBytes = 215, killUserFlag = 222, vipFlag = 231,
                 comment = 243, uploadWeek = 289, downloadWeek = 293, topUploadCps = 298,
                 topDownloadCps = 300, byteCredits = 302, fileCredits = 306, uploadMonth = 310,
                 downloadMonth = 314, chatRequestFlag = 323, baudRate = 345, lockRate = 349;
} // namespace at

inline uint8_t* record() {
    return door::bbsFiles.dropRecord.bytes.data();
}
inline void putWord(size_t offset, uint16_t value) {
    record()[offset] = static_cast<uint8_t>(value);
    record()[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void putLong(size_t offset, int32_t value) {
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        record()[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}
inline void putText(size_t offset, const std::string& text) {
    record()[offset] = static_cast<uint8_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        record()[offset + 1 + i] = static_cast<uint8_t>(text[i]);
    }
}
inline uint16_t wordOf(size_t offset) {
    return static_cast<uint16_t>(record()[offset] | record()[offset + 1] << 8);
}

// The two bar rows: 80 characters each, and their attributes as hexadecimal pairs.
struct Bar {
    std::string row1, row2;
    std::string attributes1, attributes2;
};

inline Bar readBar(uint16_t segment = pc::colourTextSegment) {
    std::array<uint8_t, 320> cells{};
    pc::copyFromMemory(segment, 0, cells.data(), cells.size());
    Bar bar;
    for (int cell = 0; cell < 160; ++cell) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", cells[cell * 2 + 1]);
        (cell < 80 ? bar.row1 : bar.row2) += static_cast<char>(cells[cell * 2]);
        (cell < 80 ? bar.attributes1 : bar.attributes2) += pair;
    }
    return bar;
}

// The cursor on the screen, 1-based and absolute.
struct ScreenPlace {
    int column, row;
    bool operator==(const ScreenPlace&) const = default;
};

inline ScreenPlace cursorOnScreen() {
    pc::WindowCorners window = pc::crtWindow();
    return {pc::crtColumn() + window.left, pc::crtRow() + window.top};
}

// The fake host keeping every presented picture, to see the screen in the middle of an action.
struct PictureHost : fake::FakeHost {
    struct Shot {
        std::vector<uint8_t> cells;
        int cursorColumn = 0, cursorRow = 0; // 0-based
        std::string row(int row) const {     // 1-based
            std::string text;
            for (int column = 0; column < 80; ++column) {
                text += static_cast<char>(cells[((row - 1) * 80 + column) * 2]);
            }
            return text;
        }
        uint8_t attribute(int column, int row) const {
            return cells[((row - 1) * 80 + column - 1) * 2 + 1];
        }
    };
    std::vector<Shot> shots;
    void present(const pc::ScreenPicture& picture) override {
        FakeHost::present(picture);
        shots.push_back({lastPicture, picture.cursorColumn, picture.cursorRow});
    }
};

class SysopTest : public ::testing::Test {
  protected:
    PictureHost host;
    fake::Wire* wire = nullptr;

    void SetUp() override { boot(); }

    // A fresh PC with the local console up; remote puts a caller on COM1 and opens the line.
    void boot(pc::VideoAdapter video = pc::VideoAdapter::vga, bool remote = false) {
        fake::resetDoorModules();
        host.wires = {};
        host.keys.clear();
        host.tones.clear();
        host.bells = 0;
        host.shots.clear();
        host.nowMicros = 0;
        wire = remote ? &host.attachWire(0) : nullptr;
        pc::MachineConfig config;
        config.video = video;
        fake::startMachine(host, config);
        host.setTimeOfDay(12, 0);
        console::initLocalConsole();
        door::startupState.monochromeVideo = video == pc::VideoAdapter::mda;
        if (remote) {
            door::doorSettings.localMode = false;
            comm::openSerialLine(door::lineSettings());
        }
        knownCaller();
    }

    // A caller whose fields each show something particular on the bar.
    void knownCaller() {
        putText(at::userName, "Jane Caller");
        putText(at::userInfo, "Springfield");
        putText(at::comment, "Likes one-liners");
        putText(at::lastDate, "12-20-26");
        putText(at::lastTime, "23:59");
        putText(at::firstDate, "01-01-90");
        putText(at::birthDate, "07-04-76");
        record()[at::vipFlag] = 1;
        record()[at::chatRequestFlag] = 0;
        record()[at::killUserFlag] = 1;
        putWord(at::conferenceFlags, 0x0141); // conferences 1, 7 and 9
        putWord(at::accessLevel, 0);
        putWord(at::uploadCount, 12);
        putLong(at::uploadBytes, 999999);
        putWord(at::downloadCount, 3);
        putLong(at::downloadBytes, 1000000);
        putWord(at::postedCount, 7);
        putWord(at::receivedCount, 250);
        putWord(at::callCount, 65535);
        putLong(at::uploadWeek, 123456);
        putLong(at::downloadWeek, -5);
        putLong(at::uploadMonth, 2147483647);
        putLong(at::downloadMonth, 0);
        putLong(at::byteCredits, -2147483647 - 1);
        putWord(at::fileCredits, 0xFFFF); // -1 as a signed word
        putLong(at::baudRate, 115200);
        putLong(at::lockRate, 38400);
        putWord(at::topUploadCps, 3500);
        putWord(at::topDownloadCps, 65535);
    }

    void limitTime(int16_t minutes) {
        door::doorSettings.timeLimitActive = true;
        door::doorSettings.timeLimitMinutes = minutes;
        door::doorSettings.startHour = 12;
        door::doorSettings.startMinute = 0;
    }
};

} // namespace sysoptest
