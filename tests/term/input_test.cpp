// Tests of key input and the call guards on the emulated PC: the extended-key table, the caller's
// byte against a local key, the inactivity warning and end on the virtual clock, carrier loss,
// the time limit across midnight, the line editor, the tick timing and endCall with its re-entry.
#include "term/input.h"

#include "comm/uart.h"
#include "console/ansi.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "platform/board/interrupts.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "sysop/hotkeys.h"
#include "sysop/statusbar.h"
#include "tests/fake/door_modules.h"
#include "tests/fake/fake_host.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t second = 1'000'000;

const char noCarrierText[] = "No carrier or carrier dropped... Returning control to BBS.";
const char inactivityText[] = "MoRE THAN 5 MiNUTES iNACTiViTY... TERMiNATiNG CALL!";
const char timeUpText[] = "TiMeS UP 4 ToDAY... HANGiNG UPP PHoNE!";

// The caller's end of COM1, noting when each byte went out, with a scripted carrier and a
// transmitter that takes only so many bytes.
struct CallerWire : fake::Wire {
    fake::FakeHost* host = nullptr;
    std::vector<uint64_t> sentAt;
    uint64_t carrierUntil = UINT64_MAX;
    size_t acceptBytes = SIZE_MAX;
    pc::ModemLines modemLines() override {
        return {.carrierDetect = dcd && host->nowMicros < carrierUntil, .clearToSend = cts};
    }
    size_t transmit(const uint8_t* bytes, size_t count) override {
        const size_t room = fromDoor.size() < acceptBytes ? acceptBytes - fromDoor.size() : 0;
        const size_t taken = Wire::transmit(bytes, std::min(count, room));
        sentAt.insert(sentAt.end(), taken, host->nowMicros);
        return taken;
    }
};

class InputTest : public ::testing::Test {
  protected:
    fake::FakeHost host;
    CallerWire* wire = nullptr;

    void SetUp() override { start(true); }

    void start(bool remote) {
        fake::resetDoorModules();
        host.wires = {};
        host.keys.clear();
        host.nowMicros = 0;
        auto caller = std::make_unique<CallerWire>();
        caller->host = &host;
        wire = caller.get();
        host.wires[0] = std::move(caller);
        fake::startMachine(host);
        host.setTimeOfDay(12, 0);
        console::initLocalConsole();
        if (remote) {
            door::doorSettings.localMode = false;
            comm::openSerialLine(door::lineSettings());
        }
    }
    void limitFrom(int hour, int minute, int16_t minutes) {
        door::doorSettings.timeLimitActive = true;
        door::doorSettings.timeLimitMinutes = minutes;
        door::doorSettings.startHour = static_cast<uint16_t>(hour);
        door::doorSettings.startMinute = static_cast<uint16_t>(minute);
    }
    // The caller's bytes, handed over by the UART into the receive ring.
    void receive(const std::string& bytes) {
        wire->send(bytes);
        for (size_t i = 0; i < 4 * bytes.size() + 200; ++i) {
            host.advance(1000); // bytes arrive at the line's rate
            pc::service();
        }
    }
    double secondsOf(uint64_t micros) const { return static_cast<double>(micros) / second; }
};

TEST(ExtendedKeys, MappedByScanCode) {
    struct Case {
        uint8_t scanCode;
        term::KeyCode key;
    };
    const Case cases[] = {
        {0x00, 0x00}, {0x0E, 0x0E}, {0x0F, 143}, // Shift-Tab
        {0x10, 144},  {0x19, 153},               // Alt-Q .. Alt-P
        {0x1A, 0x1A}, {0x1D, 0x1D},              // gaps keep the scan code
        {0x1E, 158},  {0x26, 166},               // Alt-A .. Alt-L
        {0x27, 0x27},                            // Alt-; : the code of the apostrophe
        {0x2B, 0x2B}, {0x2C, 172},  {0x2E, 174}, {0x32, 178},  {0x33, 0x33}, {0x3A, 0x3A},
        {0x3B, 187},  {0x44, 196}, // F1 .. F10
        {0x45, 0x45}, {0x46, 0x46}, {0x47, 199}, {0x48, 200},  {0x49, 201},  {0x4A, 0x4A},
        {0x4B, 203},  {0x4C, 0x4C}, {0x4D, 205}, {0x4E, 0x4E}, {0x4F, 207},  {0x53, 211},
        {0x54, 212},  {0x5D, 221},  {0x5E, 222}, {0x67, 231},  {0x68, 232},  {0x71, 241},
        {0x72, 242},  {0x77, 247},  {0x78, 248}, {0x7F, 255}, // Alt-1 .. Alt-8
        {0x80, 134},  {0x81, 135},                            // Alt-9, Alt-0
        {0x85, 139},                                          // F11
        {0x89, 143},  {0x8A, 144},  {0x8B, 145}, {0x8C, 146}, // on Shift-Tab, Alt-Q, Alt-W, Alt-E
        {0x8D, 0x8D}, {0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(term::mapExtendedKey(c.scanCode), c.key) << "scan code " << int(c.scanCode);
    }
}

TEST_F(InputTest, LocalKeyCodeSetsTheExtendedFlagOnlyForExtendedKeys) {
    struct Case {
        bool extended;
        uint8_t code; // character, or scan code when extended
        term::KeyCode key;
    };
    const Case cases[] = {
        {false, 'a', 'a'}, {true, 0x27, 39},    {false, 39, 39},
        {true, 0x89, 143}, {false, 0xE1, 0xE1}, {true, 0x3B, 187},
    };
    for (const Case& c : cases) {
        if (c.extended) {
            host.typeExtended(c.code);
        } else {
            host.type(std::string(1, static_cast<char>(c.code)));
        }
        EXPECT_EQ(term::readLocalKeyCode(), c.key);
        EXPECT_EQ(term::keyInput.extendedKeyFlag, c.extended) << int(c.code);
    }
}

TEST_F(InputTest, RemoteByteWinsAndTheLocalKeyWaits) {
    host.type("l");
    receive("r");
    EXPECT_EQ(term::getKey(), 'r');
    EXPECT_TRUE(term::keyInput.lastKeyFromRemote);
    EXPECT_EQ(term::getKey(), 'l');
    EXPECT_FALSE(term::keyInput.lastKeyFromRemote);
}

TEST_F(InputTest, RemoteF1CodeNeverReachesTheHotKeys) {
    receive("\xBB");
    term::keyInput.extendedKeyFlag = true;
    EXPECT_EQ(term::getKey(), 187);
    EXPECT_FALSE(term::keyInput.extendedKeyFlag);
    EXPECT_TRUE(term::keyInput.lastKeyFromRemote);
    EXPECT_EQ(sysop::statusBar.currentPage, 0); // F1 at the keyboard shows page 1
}

// Key input knows the sysop console only through the hooks it installs: without them a local F1
// is an ordinary key, and with them it is the sysop's.
TEST_F(InputTest, LocalExtendedKeysReachTheSysopOnlyThroughItsHook) {
    start(false);
    term::keyInput.hooks = {};
    host.typeExtended(0x3B); // F1
    EXPECT_EQ(term::getKey(), 187);
    EXPECT_EQ(sysop::statusBar.currentPage, 0);

    sysop::installSysopHooks();
    host.typeExtended(0x3B);
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_EQ(sysop::statusBar.currentPage, 1);
}

TEST_F(InputTest, LocalModeReadsOnlyTheKeyboard) {
    start(false);
    wire->send("r");         // nobody listens to the line
    host.typeExtended(0x54); // Shift-F1: no hot key
    host.type("x");
    EXPECT_EQ(term::getKey(), 212);
    EXPECT_TRUE(term::keyInput.extendedKeyFlag);
    host.type("y", 400 * second);
    EXPECT_EQ(term::getKey(), 'x');
    EXPECT_FALSE(term::keyInput.lastKeyFromRemote);
    EXPECT_EQ(term::getKey(), 'y'); // no inactivity guard either
    EXPECT_EQ(wire->sent(), "");
}

// While the caller types nothing the door sleeps: about one wake-up a second over the five minutes
// its guards take, which still end the call on time (the test above).
TEST_F(InputTest, AnIdleCallerWakesTheDoorAboutOnceASecond) {
    limitFrom(12, 0, 60);
    host.waits = 0;
    EXPECT_EQ(fake::haltCode([] { term::getKey(); }), 0);
    const double seconds = secondsOf(host.nowMicros);
    EXPECT_GT(seconds, 300);
    EXPECT_LT(host.waits, seconds * 1.1);
    EXPECT_GT(host.waits, seconds * 0.9);
}

TEST_F(InputTest, InactivityWarnsAfter180SecondsAndEnds120SecondsLater) {
    struct Case {
        bool limit;
        std::string afterWarning; // what the caller gets at the end
        bool localMessage;
    };
    const Case cases[] = {
        {true, std::string("\a\r\n") + inactivityText, false},
        // Without a time limit no minutes are left: the end message is the local one.
        {false, "\a\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        start(true);
        if (c.limit) {
            limitFrom(12, 0, 60);
        }
        EXPECT_EQ(fake::haltCode([] { term::getKey(); }), 0);
        EXPECT_EQ(wire->sent(), "HiT Me!\a" + c.afterWarning);
        ASSERT_FALSE(wire->sentAt.empty());
        double warnedAt = secondsOf(wire->sentAt.front());
        double endedAt = secondsOf(wire->sentAt.back());
        // 3295 and 2203 ticks of the real 18.2065 Hz timer.
        EXPECT_GT(warnedAt, 180.9);
        EXPECT_LT(warnedAt, 181.1);
        EXPECT_GT(endedAt - warnedAt, 120.9);
        EXPECT_LT(endedAt - warnedAt, 121.2);
        EXPECT_EQ(fake::screenShows(noCarrierText), c.localMessage);
        EXPECT_TRUE(fake::screenShows("HiT Me!"));
    }
}

TEST_F(InputTest, KeyAfterTheWarningIsReturned) {
    host.type("k", 200 * second);
    EXPECT_EQ(term::getKey(), 'k');
    EXPECT_EQ(wire->sent(), "HiT Me!\a");
    // The next wait starts afresh: no warning before another 180 seconds.
    host.type("j", 200 * second + 179 * second);
    EXPECT_EQ(term::getKey(), 'j');
    EXPECT_EQ(wire->sent(), "HiT Me!\a");
}

TEST_F(InputTest, CarrierLostWhileWaitingEndsTheCallAtOnce) {
    wire->carrierUntil = 30 * second;
    EXPECT_EQ(fake::haltCode([] { term::getKey(); }), 0);
    EXPECT_EQ(wire->sent(), ""); // no bell, no message to the caller
    EXPECT_TRUE(fake::screenShows(noCarrierText));
    EXPECT_LT(host.nowMicros, 31 * second);
    EXPECT_EQ(pc::getVector(0x0C), comm::serialLine.savedSerialVector);
}

TEST_F(InputTest, TimeUsedUpEndsTheCallAtTheNextKey) {
    limitFrom(10, 15, 30);
    host.setTimeOfDay(10, 45); // 0 minutes left: the caller may still type
    host.type("a");
    EXPECT_EQ(term::getKey(), 'a');
    host.setTimeOfDay(10, 46);
    host.type("b");
    EXPECT_EQ(fake::haltCode([] { term::getKey(); }), 0);
    EXPECT_EQ(wire->sent(), std::string("\r\n") + timeUpText + "\a\r\n");
    EXPECT_TRUE(fake::screenShows(timeUpText));
    EXPECT_TRUE(fake::screenShows(noCarrierText));
}

TEST_F(InputTest, MinutesLeft) {
    struct Case {
        int startHour, startMinute;
        int16_t limit;
        int hour, minute;
        int16_t left;
    };
    const Case cases[] = {
        {23, 50, 20, 0, 5, 5}, // 20 + 50 - 5 - (24 - 23) * 60
        {10, 15, 30, 10, 44, 1},
        {10, 15, 30, 10, 45, 0},
        {10, 15, 30, 10, 46, -1},
        {10, 15, 30, 10, 15, 30},
        {22, 50, 60, 0, 5, -15},        // across midnight from another hour
                                        // than 23
        {23, 30, 120, 1, 10, 20},       // and into the second hour of the next day
        {3, 10, 60, 2, 20, 110},        // a clock set back an hour is not taken as a day later
        {0, 0, 0, 10, 0, -600},         // no limit set: the zero values
        {0, 59, 32767, 0, 0, 32767},    // 32826 stops at the top of the 16-bit field
        {12, 0, -32768, 12, 5, -32768}, // and -32773 at its bottom
        {12, 0, -5, 12, 0, -5},         // the sysop took more than the caller had
    };
    for (const Case& c : cases) {
        limitFrom(c.startHour, c.startMinute, c.limit);
        host.setTimeOfDay(c.hour, c.minute, 59); // seconds do not count
        EXPECT_EQ(door::currentMinutesLeft(), c.left)
            << c.startHour << ":" << c.startMinute << " +" << c.limit << " at " << c.hour << ":"
            << c.minute;
    }
}

TEST_F(InputTest, SecondsPassedCountsWholeSecondsOfTicks) {
    struct Case {
        int32_t ticksAgo;
        uint16_t limit;
        bool passed;
    };
    const Case cases[] = {
        {2203, 120, true}, {2202, 120, false}, {3295, 180, true}, {3294, 180, false},
        {19, 0, true},     {18, 0, false},     {0, 0, false},     {-5, 0, false}, // before it
    };
    uint32_t now = timing::tickStamp();
    for (const Case& c : cases) {
        EXPECT_EQ(timing::secondsPassed(now - static_cast<uint32_t>(c.ticksAgo), c.limit), c.passed)
            << c.ticksAgo << " ticks, limit " << c.limit;
    }
}

TEST_F(InputTest, SecondsPassedAcrossMidnight) {
    host.setTimeOfDay(23, 59, 0);
    uint32_t stamp = timing::tickStamp();
    host.advanceSeconds(179);
    EXPECT_FALSE(timing::secondsPassed(stamp, 180));
    host.advanceSeconds(3);
    EXPECT_LT(timing::tickStamp(), stamp); // the count started again
    EXPECT_TRUE(timing::secondsPassed(stamp, 180));

    // A clock set back an hour is no time passed.
    host.setTimeOfDay(3, 0);
    stamp = timing::tickStamp();
    host.setTimeOfDay(2, 0);
    EXPECT_FALSE(timing::secondsPassed(stamp, 0));
}

TEST(SmallerWord, ComparesUnsigned) {
    struct Case {
        uint16_t a, b, smaller;
    };
    for (const Case& c : {Case{1, 2, 1}, Case{2, 1, 1}, Case{7, 7, 7}, Case{0xFFFF, 5, 5},
                          Case{0x8000, 0x7FFF, 0x7FFF}, Case{0, 0xFFFF, 0}}) {
        EXPECT_EQ(term::smallerWord(c.a, c.b), c.smaller) << c.a << " " << c.b;
    }
}

TEST_F(InputTest, InputLine) {
    struct Case {
        const char* name;
        std::string typed;
        uint8_t limit;
        std::string line;
        std::string echo; // what the caller sees
    };
    const std::string x79(79, 'x');
    const Case cases[] = {
        {"plain", "abc\r", 77, "abc", "abc\r\n"},
        {"enter alone", "\r", 77, "", "\r\n"},
        {"backspace on empty", "\b\b\r", 77, "", "\r\n"},
        {"backspace", "ab\b\bc\b\r", 77, "", "ab\b \b\b \bc\b \b\r\n"},
        {"limit plus one", x79 + "\r", 77, std::string(78, 'x'), std::string(78, 'x') + "\r\n"},
        {"limit 0", "ab\r", 0, "a", "a\r\n"},
        {"high characters", "\x80\xFE\xFF\r", 77, "\x80\xFE", "\x80\xFE\r\n"},
        {"control codes", "a\x01\x1B\x7F\n\tb\r", 77,
         "a\x7F"
         "b",
         "a\x7F"
         "b\r\n"},
        {"pipe codes as typed", "|09x\r", 77, "|09x", "|09x\r\n"},
        {"never past 255", std::string(300, 'y') + "\r", 255, std::string(255, 'y'),
         std::string(255, 'y') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(true);
        door::doorSettings.ansiEnabled = true;
        receive(c.typed);
        term::Text line("left over");
        term::inputLine(line, c.limit);
        EXPECT_EQ(line.str(), c.line);
        EXPECT_EQ(wire->sent(), c.echo);
    }
}

TEST_F(InputTest, InputLineTakesLocalExtendedKeysTheHotKeysLeave) {
    host.typeExtended(0x54); // Shift-F1: 212
    host.type("z\r");
    term::Text line;
    term::inputLine(line, 77);
    EXPECT_EQ(line.str(), "\xD4z");
    EXPECT_EQ(wire->sent(), "\xD4z\r\n");
}

TEST_F(InputTest, KeyWaiting) {
    struct Case {
        bool localMode;
        bool remoteByte;
        bool localKey;
        bool waiting;
    };
    const Case cases[] = {
        {false, false, false, false}, {false, true, false, true}, {false, false, true, true},
        {true, true, false, false},   {true, false, true, true},
    };
    for (const Case& c : cases) {
        start(true);
        if (c.remoteByte) {
            receive("r");
        }
        if (c.localKey) {
            host.type("l");
        }
        door::doorSettings.localMode = c.localMode;
        EXPECT_EQ(term::keyWaiting(), c.waiting) << c.localMode << c.remoteByte << c.localKey;
    }
}

TEST_F(InputTest, FlushInput) {
    for (bool localMode : {false, true}) {
        SCOPED_TRACE(localMode);
        start(true);
        receive("abc");
        host.typeExtended(0x3B); // F1: dropped, not offered to the hot keys
        host.type("xy");
        door::doorSettings.localMode = localMode;
        term::flushInput();
        EXPECT_FALSE(console::localKeyPressed());
        EXPECT_EQ(comm::byteAvailable(), localMode); // local mode leaves the ring alone
        EXPECT_EQ(sysop::statusBar.currentPage, 0);
    }
}

TEST_F(InputTest, WaitKeepsTheMinutesLeftOnStatusPage2) {
    struct Case {
        uint8_t page;
        bool limit;
        bool shown;
    };
    for (const Case c : {Case{2, true, true}, Case{1, true, false}, Case{2, false, false}}) {
        start(true);
        if (c.limit) {
            limitFrom(12, 0, 30);
        }
        sysop::statusBar.currentPage = c.page;
        host.type("k", 61 * second);
        EXPECT_EQ(term::getKey(), 'k');
        if (c.shown) {
            EXPECT_EQ(fake::screenRow(2).substr(23, 3), " 29");
            EXPECT_EQ(fake::cellAttribute(24, 2), 0x1F);
        } else {
            EXPECT_EQ(fake::screenRow(2), "");
        }
    }
}

TEST_F(InputTest, EndCallMessages) {
    struct Case {
        const char* name;
        bool localMode;
        bool carrier;
        bool minutesLeft;
        bool bell;
        std::string toCaller;
        bool localMessage;
    };
    const Case cases[] = {
        {"inactive caller", false, true, true, true, std::string("\a\r\n") + inactivityText, false},
        {"no minutes left", false, true, false, true, "\a\r\n", true},
        {"carrier gone", false, false, true, false, "", true},
        // The bell goes out on a ready line without any carrier test.
        {"carrier gone, bell", false, false, true, true, "\a\r\n", true},
        {"local", true, true, true, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(!c.localMode);
        if (c.minutesLeft) {
            limitFrom(12, 0, 30);
        }
        wire->dcd = c.carrier;
        pc::FarPointer before = pc::getVector(0x0C);
        EXPECT_EQ(fake::haltCode([&c] { term::endCall(c.bell); }), 0);
        EXPECT_EQ(wire->sent(), c.toCaller);
        EXPECT_EQ(fake::screenShows(noCarrierText), c.localMessage);
        EXPECT_EQ(fake::screenShows(inactivityText), !c.localMessage);
        if (!c.localMode) {
            EXPECT_EQ(pc::getVector(0x0C), comm::serialLine.savedSerialVector);
        } else {
            EXPECT_EQ(pc::getVector(0x0C), before);
        }
    }
}

TEST_F(InputTest, EndCallAskedAgainWhileItsMessageGoesOutEndsAtOnce) {
    struct Case {
        const char* name;
        bool carrierDrops; // else the line stays blocked for the 60 seconds
        size_t acceptBytes;
        const char* sent;
    };
    // A blocked line takes nothing: the message waits in the UART, which stops the sender at its
    // second byte. A line whose carrier drops takes BEL CR LF and "MoR".
    for (const Case c :
         {Case{"blocked line", false, 0, ""}, Case{"carrier drops", true, 6, "\a\r\nMoR"}}) {
        SCOPED_TRACE(c.name);
        start(true);
        limitFrom(12, 0, 30);
        wire->acceptBytes = c.acceptBytes;
        if (c.carrierDrops) {
            wire->carrierUntil = 10 * second;
        }
        EXPECT_EQ(fake::haltCode([] { term::endCall(true); }), 0);
        EXPECT_EQ(wire->sent(), c.sent);
        EXPECT_TRUE(term::keyInput.endingCall);
        EXPECT_FALSE(fake::screenShows(noCarrierText)); // the second request says nothing
        EXPECT_EQ(pc::getVector(0x0C), comm::serialLine.savedSerialVector);
        if (c.carrierDrops) {
            EXPECT_LT(host.nowMicros, 11 * second);
        } else {
            EXPECT_GT(host.nowMicros, 61 * second);
        }
    }
}

TEST_F(InputTest, EndCallRunsTheExitProcedureOnce) {
    static int runs = 0;
    runs = 0;
    pc::setExitProcedure([] { ++runs; });
    wire->dcd = false;
    EXPECT_EQ(fake::haltCode([] { term::endCall(false); }), 0);
    EXPECT_EQ(runs, 1);
}

} // namespace
