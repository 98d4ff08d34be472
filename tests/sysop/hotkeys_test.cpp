// Tests of the sysop's hot keys, typed at the local keyboard and read through key input: what each
// key changes in the caller's record, the time and the bar, the sound it makes, the keys that need
// Shift, the access-level limits, the kill-flag sweep, the throw-out, the hang-up and the garbage.
#include "sysop/hotkeys.h"

#include "door/settings.h"
#include "sysop/chat.h"
#include "sysop/screenlines.h"
#include "sysop/statusbar.h"
#include "tests/sysop/sysop_fixture.h"

#include "platform/devices/bios.h"
#include "platform/dos/dos.h"
#include "term/input.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using sysoptest::readBar;
using sysoptest::at::accessLevel;
using sysoptest::at::conferenceFlags;
using sysoptest::at::killUserFlag;
using sysoptest::at::vipFlag;

constexpr uint8_t noShift = 0;
constexpr uint8_t leftShift = pc::shiftLeft;
constexpr uint8_t rightShift = pc::shiftRight;

// Expected contents of host.tones after a beep: one 200 followed by a closing 0. Comparing the
// whole vector also catches a second beep or a missing end.
const std::vector<uint16_t> beepTones = {200, 0};
const std::vector<uint16_t> noTones = {};

// Builds the kill-flag sweep as 2001 values one apart plus a closing 0. Rising runs from 2000 to
// 4000 and goes with clearing the flag; falling runs from 4000 to 2000 and goes with setting it.
std::vector<uint16_t> sweepTones(bool rising) {
    std::vector<uint16_t> tones;
    for (int step = 0; step <= 2000; ++step) {
        tones.push_back(static_cast<uint16_t>(rising ? 2000 + step : 4000 - step));
    }
    tones.push_back(0);
    return tones;
}

// Fixture that sends keys through the simulated host and term::getKey, so a test takes the same
// path as a real key press. The helpers then read the results back from the caller's record and
// from the bar in screen memory.
class HotKeysTest : public sysoptest::SysopTest {
  protected:
    // The key as key input hands it to the application after the hot keys saw it.
    term::KeyCode press(uint8_t scanCode, uint8_t shift = noShift) {
        // Stamping the key with the present simulated time makes it due at once, so getKey does
        // not have to wait and the minutes used stay as they were.
        host.typeExtended(scanCode, shift, host.nowMicros);
        return term::getKey();
    }
    uint8_t flag(size_t offset) { return sysoptest::record()[offset]; }
    // Columns count from 1 as in the bar code, so column 24 reads from index 23. Any row other
    // than 1 selects the second row.
    std::string barAt(int column, int row, size_t length) {
        sysoptest::Bar bar = readBar();
        return (row == 1 ? bar.row1 : bar.row2).substr(column - 1, length);
    }
    // The attribute strings hold two hex digits per cell, so column 78 starts at index (78 - 1) *
    // 2 = 154.
    std::string attributeAt(int column, int row) {
        sysoptest::Bar bar = readBar();
        return (row == 1 ? bar.attributes1 : bar.attributes2).substr((column - 1) * 2, 2);
    }
};

TEST_F(HotKeysTest, FunctionKeysShowThePagesWithoutLookingAtShift) {
    for (uint8_t page = 1; page <= 9; ++page) {
        // F1 to F9 have the scan codes 0x3B to 0x43, so 0x3A + page selects the key. Odd pages are
        // pressed with Shift held and even ones without, which shows that the state makes no
        // difference. A result of 0 means the hot keys took the key.
        EXPECT_EQ(press(static_cast<uint8_t>(0x3A + page), page % 2 ? leftShift : noShift), 0);
        EXPECT_EQ(sysop::statusBar.currentPage, page);
        EXPECT_FALSE(term::keyInput.extendedKeyFlag);
    }
    EXPECT_EQ(press(0x44), 0); // F10
    EXPECT_FALSE(sysop::statusBar.barShown);
    // Removing the bar is recorded as page 10 and not as page 0, the value before a page was ever
    // shown.
    EXPECT_EQ(sysop::statusBar.currentPage, 10);
    EXPECT_EQ(host.tones, noTones);
    // Shift+F1 has a code of its own and is no hot key.
    EXPECT_EQ(press(0x54, leftShift), 212);
    // A key that no hot key claims comes back as its scan code plus 128, here 84 + 128 = 212, with
    // the extended flag set.
    EXPECT_TRUE(term::keyInput.extendedKeyFlag);
}

// One row per key that changes the record or the time: the key, Shift, the value before and
// after, the sound, and the field the bar shows when its page is up.
TEST_F(HotKeysTest, EachKeyChangesTheRecordWithItsSoundAndBarField) {
    struct Case {
        const char* what;
        uint8_t scanCode, shift;
        // The offset also selects how the value is accessed: SIZE_MAX can never be a real record
        // offset, so it is free to stand for the time limit. With a real offset, the word member
        // decides between a 16-bit and an 8-bit access.
        size_t offset; // the record's word or byte; SIZE_MAX for the time limit
        bool word;
        int before, after;
        std::vector<uint16_t> tones;
        uint8_t page;
        int column, row;
        std::string shown, attribute;
    };
    const size_t time = SIZE_MAX;
    // Access level moves by 5 within 0 to 255: 253 goes to 255, 3 goes to 0, and a stored 1000 is
    // brought down to 255 even by the raising key. Time has no stop at zero, so 3 becomes -2. A
    // flag byte counts as set when it is not zero, so 9 clears to 0. Alt-1 to Alt-9 flip bits 0 to
    // 8. Alt-0 clears the whole word if any bit is set, even bit 9 which the bar does not show,
    // and otherwise sets all nine, 0x01FF.
    const Case cases[] = {
        {"Shift+Insert sets VIP", 0x52, leftShift, vipFlag, false, 0, 1, beepTones, 1, 78, 1,
         "\x04", "9A"},
        {"Shift+Insert clears VIP", 0x52, rightShift, vipFlag, false, 9, 0, beepTones, 1, 78, 1,
         " ", "17"},
        {"Shift+Delete sets kill", 0x53, leftShift, killUserFlag, false, 0, 1, sweepTones(false), 2,
         78, 2, "\x04", "9C"},
        {"Shift+Delete clears kill", 0x53, leftShift, killUserFlag, false, 1, 0, sweepTones(true),
         2, 78, 2, " ", "17"},
        {"Shift+PgUp", 0x49, leftShift, accessLevel, true, 10, 15, beepTones, 2, 24, 1, " 15",
         "1F"},
        {"Shift+PgUp to the top", 0x49, leftShift, accessLevel, true, 253, 255, beepTones, 2, 24, 1,
         "255", "1F"},
        {"Shift+PgUp at the top", 0x49, leftShift, accessLevel, true, 255, 255, beepTones, 2, 24, 1,
         "255", "1F"},
        {"Shift+PgUp above the top", 0x49, leftShift, accessLevel, true, 1000, 255, beepTones, 2,
         24, 1, "255", "1F"},
        {"Shift+PgDn", 0x51, leftShift, accessLevel, true, 3, 0, beepTones, 2, 24, 1, "  0", "1F"},
        {"Shift+PgDn at 0", 0x51, leftShift, accessLevel, true, 0, 0, beepTones, 2, 24, 1, "  0",
         "1F"},
        {"Shift+Up", 0x48, leftShift, time, false, 10, 11, beepTones, 2, 24, 2, " 11", "1F"},
        {"Shift+Down", 0x50, leftShift, time, false, 10, 9, beepTones, 2, 24, 2, "  9", "1F"},
        {"Shift+Right", 0x4D, leftShift, time, false, 10, 15, beepTones, 2, 24, 2, " 15", "1F"},
        {"Shift+Left", 0x4B, leftShift, time, false, 3, -2, beepTones, 2, 24, 2, " -2", "1F"},
        {"Alt-1", 0x78, noShift, conferenceFlags, true, 0x0000, 0x0001, beepTones, 2, 7, 2,
         "\xFE        ", "1F"},
        {"Alt-8", 0x7F, noShift, conferenceFlags, true, 0x0080, 0x0000, beepTones, 2, 7, 2,
         "         ", "1F"},
        {"Alt-9", 0x80, noShift, conferenceFlags, true, 0x0000, 0x0100, beepTones, 2, 7, 2,
         "        \xFE", "1F"},
        {"Alt-0 with one set", 0x81, noShift, conferenceFlags, true, 0x0004, 0x0000, beepTones, 2,
         7, 2, "         ", "1F"},
        {"Alt-0 with none set", 0x81, noShift, conferenceFlags, true, 0x0000, 0x01FF, beepTones, 2,
         7, 2, std::string(9, '\xFE'), "1F"},
        {"Alt-0 with a hidden bit", 0x81, noShift, conferenceFlags, true, 0x0200, 0x0000, beepTones,
         2, 7, 2, "         ", "1F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh boot per row empties the tone record, so the comparison below sees this key's
        // sound alone.
        boot();
        // This switches the time limit on, without which the minutes field stays blank. The time
        // rows then overwrite the 0 through set.
        limitTime(0);
        auto set = [&](int value) {
            if (c.offset == time) {
                door::doorSettings.timeLimitMinutes = static_cast<int16_t>(value);
            } else if (c.word) {
                sysoptest::putWord(c.offset, static_cast<uint16_t>(value));
            } else {
                sysoptest::record()[c.offset] = static_cast<uint8_t>(value);
            }
        };
        // For the time rows this reads the minutes left and not the limit itself. The two agree
        // here because no simulated minute passes between boot and the key.
        auto value = [&]() -> int {
            if (c.offset == time) {
                return door::currentMinutesLeft();
            }
            return c.word ? sysoptest::wordOf(c.offset) : flag(c.offset);
        };
        set(c.before);
        // The page is drawn from the old value first, so the new text found afterwards must come
        // from the key's own update of the field.
        sysop::showStatusPage(c.page);
        EXPECT_EQ(press(c.scanCode, c.shift), 0);
        EXPECT_EQ(value(), c.after);
        EXPECT_EQ(host.tones, c.tones);
        EXPECT_EQ(barAt(c.column, c.row, c.shown.size()), c.shown);
        EXPECT_EQ(attributeAt(c.column, c.row), c.attribute);

        // On another page, or with the bar removed, the key acts the same and draws nothing.
        for (uint8_t page : {3, 10}) {
            // The first press has already changed the value, so the state is built again before
            // the same key is tried off its page.
            boot();
            limitTime(0);
            set(c.before);
            // The field's own page is shown and then left. A key that went by an outdated page
            // number would write its field over the other page, and the comparison of both rows
            // would show it.
            sysop::showStatusPage(c.page);
            sysop::showStatusPage(page);
            sysoptest::Bar before = readBar();
            EXPECT_EQ(press(c.scanCode, c.shift), 0);
            EXPECT_EQ(value(), c.after);
            EXPECT_EQ(readBar().row1 + readBar().row2, before.row1 + before.row2) << int(page);
        }
    }
}

TEST_F(HotKeysTest, KeysThatNeedShiftPassWithoutIt) {
    // Insert, Delete, Home, End, PgUp, PgDn, Up, Down, Right and Left, in that order. Without
    // Shift these belong to the application.
    const uint8_t scanCodes[] = {0x52, 0x53, 0x47, 0x4F, 0x49, 0x51, 0x48, 0x50, 0x4D, 0x4B};
    limitTime(10);
    sysop::showStatusPage(2);
    sysoptest::Bar before = readBar();
    for (uint8_t scanCode : scanCodes) {
        SCOPED_TRACE(int(scanCode));
        // For example Insert, 0x52 or 82, comes back as 210.
        EXPECT_EQ(press(scanCode), scanCode + 128);
        EXPECT_TRUE(term::keyInput.extendedKeyFlag);
    }
    EXPECT_EQ(host.tones, noTones);
    EXPECT_EQ(host.bells, 0);
    EXPECT_EQ(door::doorSettings.timeLimitMinutes, 10);
    EXPECT_EQ(readBar().row1 + readBar().row2, before.row1 + before.row2);
    EXPECT_FALSE(sysop::screenLines.tallMode);
}

TEST_F(HotKeysTest, ShiftIsTheStateOfTheKeyBeingHandled) {
    // Shift held for the first key and not for the second: only the first is a hot key.
    host.typeExtended(0x48, leftShift);
    // Both keys are queued before the first read, so the Shift state has to travel with each key.
    // A handler that looked at the latest state would miss the first one. The second comes through
    // as 72 + 128 = 200.
    host.typeExtended(0x48, noShift);
    limitTime(10);
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_EQ(term::getKey(), 200);
    EXPECT_EQ(door::doorSettings.timeLimitMinutes, 11);
}

// No limitTime call here, so the limit is inactive. The key still counts the stored minutes from 0
// to 1 and beeps, but the bar field stays blank.
TEST_F(HotKeysTest, WithoutATimeLimitTheTimeKeysShowNoMinutes) {
    sysop::showStatusPage(2);
    EXPECT_EQ(press(0x48, leftShift), 0);
    EXPECT_EQ(door::doorSettings.timeLimitMinutes, 1);
    EXPECT_EQ(host.tones, beepTones);
    EXPECT_EQ(barAt(24, 2, 3), "   ");
}

TEST_F(HotKeysTest, ShiftInsertOffThePageShowsItsMarkerLater) {
    sysoptest::record()[vipFlag] = 0;
    sysop::showStatusPage(10);
    EXPECT_EQ(press(0x52, leftShift), 0);
    EXPECT_EQ(flag(vipFlag), 1);
    EXPECT_EQ(host.tones, beepTones);
    // F1 draws page 1 from the record, which is how a flag changed while the bar was away becomes
    // visible.
    EXPECT_EQ(press(0x3B), 0);
    EXPECT_EQ(barAt(78, 1, 1), "\x04");
}

TEST_F(HotKeysTest, LoweringTheTimeBelowWhatIsUsedEndsTheCallAtTheNextKey) {
    // The second argument connects a caller, so that the text sent at the end of the call can be
    // read from the wire.
    boot(pc::VideoAdapter::vga, true);
    limitTime(3);
    host.advanceSeconds(60);
    // The press itself still returns 0 although it takes the limit to -2. The time check runs
    // before a key is handled, so the new limit takes effect at the following getKey.
    EXPECT_EQ(press(0x4B, leftShift), 0); // 3 - 5 minutes, one used
    EXPECT_EQ(door::currentMinutesLeft(), -3);
    // haltCode runs the call and returns the code the program ended with. Running out of time ends
    // with 0, unlike the throw-out with 1 and the hang-up with 2.
    EXPECT_EQ(fake::haltCode([] { term::getKey(); }), 0);
    EXPECT_NE(wire->sent().find("TiMeS UP 4 ToDAY... HANGiNG UPP PHoNE!"), std::string::npos);
}

// The minutes are a signed 16-bit field: each time key stops at its ends instead of wrapping to
// the other one, and the minutes left that the call counts down and hands back to the BBS stay
// within the field once minutes are used.
TEST_F(HotKeysTest, TheTimeKeysStopAtTheEndsOfTheField) {
    struct Case {
        const char* what;
        uint8_t scanCode;
        int before, after;
    };
    // The steps of 5 are tried landing exactly on the end and passing it: 32762 + 5 is just 32767,
    // while 32765 + 5 = 32770 would wrap to -32766 in 16 bits and must stop at 32767. The lower
    // end mirrors this.
    const Case cases[] = {
        {"Shift+Up at the top", 0x48, 32767, 32767},
        {"Shift+Up to the top", 0x48, 32766, 32767},
        {"Shift+Right at the top", 0x4D, 32767, 32767},
        {"Shift+Right past the top", 0x4D, 32765, 32767},
        {"Shift+Right to the top", 0x4D, 32762, 32767},
        {"Shift+Down at the bottom", 0x50, -32768, -32768},
        {"Shift+Down to the bottom", 0x50, -32767, -32768},
        {"Shift+Left at the bottom", 0x4B, -32768, -32768},
        {"Shift+Left past the bottom", 0x4B, -32766, -32768},
        {"Shift+Left to the bottom", 0x4B, -32763, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot(pc::VideoAdapter::vga, true);
        limitTime(static_cast<int16_t>(c.before));
        // A limit below zero ends the call at the next key before the key is handled.
        door::doorSettings.timeLimitActive = false;
        EXPECT_EQ(press(c.scanCode, leftShift), 0);
        // The limit has to be active again before the minutes left are read and counted down.
        door::doorSettings.timeLimitActive = true;
        EXPECT_EQ(door::doorSettings.timeLimitMinutes, c.after);
        EXPECT_EQ(door::currentMinutesLeft(), c.after);
        // Two minutes are used now. From the top that leaves 32765. From the bottom, -32768 - 2
        // does not fit the field, so the result must stay at -32768 and not turn into a large
        // positive time.
        host.advanceSeconds(120);
        const int left = door::currentMinutesLeft();
        if (c.after > 0) {
            EXPECT_EQ(left, c.after - 2);
            // The call goes on: the caller's key comes through.
            wire->send("x");
            EXPECT_EQ(term::getKey(), 'x');
        } else {
            EXPECT_EQ(left, -32768);
            EXPECT_EQ(fake::haltCode([] { term::getKey(); }), 0);
        }
    }
}

TEST_F(HotKeysTest, ShiftHomeRingsTheCallerAndTheLocalBellUnlessQuiet) {
    boot(pc::VideoAdapter::vga, true);
    EXPECT_EQ(press(0x47, leftShift), 0);
    EXPECT_EQ(wire->sent(), "\a");
    EXPECT_EQ(host.bells, 1);
    // Quiet mode silences the local bell only. The wire collects a second bell character while
    // host.bells stays at 1.
    door::doorSettings.quietMode = true;
    EXPECT_EQ(press(0x47, leftShift), 0);
    EXPECT_EQ(wire->sent(), "\a\a");
    EXPECT_EQ(host.bells, 1);
    EXPECT_EQ(host.tones, noTones);
}

TEST_F(HotKeysTest, AltSClearsTheLocalWindowOnly) {
    boot(pc::VideoAdapter::vga, true);
    sysop::showStatusPage(1);
    term::print("caller text");
    sysoptest::Bar before = readBar();
    EXPECT_EQ(press(0x1F), 0);
    EXPECT_FALSE(fake::screenShows("caller text"));
    EXPECT_EQ(readBar().row1, before.row1);
    // The wire still holds just the printed text, so no clear-screen sequence reached the caller.
    EXPECT_EQ(wire->sent(), "caller text");
    // The window starts below the two bar rows, so its home position is row 3 of the screen.
    EXPECT_EQ(sysoptest::cursorOnScreen(), (sysoptest::ScreenPlace{1, 3}));
}

TEST_F(HotKeysTest, ThrowOutCountsDownForASecondThenEndsWithOne) {
    boot(pc::VideoAdapter::vga, true);
    host.typeExtended(0x10);
    uint64_t start = host.nowMicros;
    uint64_t poffAt = 0;
    int code = fake::haltCode([&] { term::getKey(); });
    // Read after haltCode has returned, so it is the simulated time at which the program ended.
    poffAt = host.nowMicros;
    EXPECT_EQ(code, 1);
    EXPECT_EQ(wire->sent(), "\x1B[2J\x1B[H\a\r\nTHe SYSoP iS THRoWiNG YoU OUT THe DOOR!\r\n"
                            "STANDBY AS CoNTRoL ReTURNS To THe BBS.\r\n 5 4 3 2 1 PoFF!");
    EXPECT_GE(poffAt - start, 1000000u);
    // The upper limit leaves a tenth of a second for the polling steps of the simulated clock,
    // while the countdown may not be shorter than a full second.
    EXPECT_LT(poffAt - start, 1100000u);
    EXPECT_TRUE(fake::screenShows(" 5 4 3 2 1 PoFF!"));
}

TEST_F(HotKeysTest, AltHDropsTheLineAndEndsWithTwoPrintingNothing) {
    boot(pc::VideoAdapter::vga, true);
    // The count is taken after boot, so only a drop caused by the key itself can satisfy the test.
    int drops = wire->dtrDrops;
    host.typeExtended(0x23);
    EXPECT_EQ(fake::haltCode([] { term::getKey(); }), 2);
    EXPECT_GT(wire->dtrDrops, drops);
    EXPECT_FALSE(wire->dtr);
    EXPECT_EQ(wire->sent(), "");
}

TEST_F(HotKeysTest, GarbageIsEightToTwentyTwoCharactersFrom33To254) {
    boot(pc::VideoAdapter::vga, true);
    std::vector<size_t> counts;
    for (uint32_t seed : {1u, 2u, 77u, 1000u, 0xFFFFFFFFu}) {
        // The wire keeps adding to what was sent, so it is emptied before each burst to make the
        // size that of one burst.
        wire->forgetSent();
        // Assigning the whole state puts the generator at a known start. The seeds include both
        // ends of what is tried: 1 and the largest 32-bit value.
        sysop::hotKeys = {true, seed};
        EXPECT_EQ(press(0x22), 0);
        std::string sent = wire->sent();
        EXPECT_GE(sent.size(), 8u);
        EXPECT_LE(sent.size(), 22u);
        for (char c : sent) {
            // The cast matters where char is signed: codes above 127 would otherwise compare as
            // negative numbers and fail the lower limit.
            EXPECT_GE(static_cast<uint8_t>(c), 33);
            EXPECT_LE(static_cast<uint8_t>(c), 254);
        }
        counts.push_back(sent.size());
        // The same seed sends the same garbage again.
        wire->forgetSent();
        sysop::hotKeys = {true, seed};
        EXPECT_EQ(press(0x22), 0);
        EXPECT_EQ(wire->sent(), sent);
    }
    EXPECT_EQ(host.tones, noTones);
}

// Checks the generator directly, without the fixture, since a burst of at most 22 characters is
// too short to show whether the ends of the ranges are reached.
TEST(GarbageGenerator, CoversItsRanges) {
    sysop::hotKeys = {true, 12345};
    // One counter for each of the 222 codes from 33 to 254, that is 254 - 33 + 1. Indexing with
    // the result relies on randomBelow(222) staying within 0 to 221.
    std::vector<int> seen(222, 0);
    int fewest = 99, most = 0;
    // With 20000 draws each value is expected about 90 times, so a zero count points to a gap in
    // the range. The fixed seed keeps the outcome the same on every run.
    for (int i = 0; i < 20000; ++i) {
        ++seen[sysop::randomBelow(222)];
        // randomBelow(15) gives 0 to 14, so adding 8 gives lengths of 8 to 22.
        int count = sysop::randomBelow(15) + 8;
        fewest = std::min(fewest, count);
        most = std::max(most, count);
    }
    EXPECT_EQ(fewest, 8);
    EXPECT_EQ(most, 22);
    for (int code = 0; code < 222; ++code) {
        EXPECT_GT(seen[code], 0) << code;
    }
}

} // namespace
