// The sysop's hot keys, tried in a fixed order; the first that matches acts, and a key that needs
// Shift matches only while either Shift key is down as the key is handled.
#include "sysop/hotkeys.h"

#include "comm/uart.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "platform/dos/dos.h"
#include "sysop/chat.h"
#include "sysop/screenlines.h"
#include "sysop/statusbar.h"
#include "term/output.h"
#include "timing/clock.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace sysop {

HotKeys hotKeys;

namespace {

// Key codes of the local extended keys.
constexpr term::KeyCode keyF1 = 187;
constexpr term::KeyCode keyF9 = 195;
constexpr term::KeyCode keyF10 = 196;
constexpr term::KeyCode keyInsert = 210;
constexpr term::KeyCode keyDelete = 211;
constexpr term::KeyCode keyHome = 199;
constexpr term::KeyCode keyEnd = 207;
constexpr term::KeyCode keyPageUp = 201;
constexpr term::KeyCode keyPageDown = 209;
constexpr term::KeyCode keyUp = 200;
constexpr term::KeyCode keyDown = 208;
constexpr term::KeyCode keyRight = 205;
constexpr term::KeyCode keyLeft = 203;
constexpr term::KeyCode keyAlt1 = 248;
constexpr term::KeyCode keyAlt8 = 255;
constexpr term::KeyCode keyAlt9 = 134;
constexpr term::KeyCode keyAlt0 = 135;
constexpr term::KeyCode keyAltC = 174;
constexpr term::KeyCode keyAltQ = 144;
constexpr term::KeyCode keyAltH = 163;
constexpr term::KeyCode keyAltG = 162;
constexpr term::KeyCode keyAltT = 148;
constexpr term::KeyCode keyAltS = 159;

constexpr uint8_t conferenceOfAlt1 = 1;
constexpr uint8_t conferenceOfAlt9 = 9;
constexpr uint16_t allConferences = 511;

constexpr uint16_t beepHertz = 200;
constexpr uint16_t beepMs = 5;
constexpr uint16_t sweepLowHertz = 2000;
constexpr uint16_t sweepHighHertz = 4000;
constexpr uint16_t sweepStepMs = 1;

constexpr int accessStep = 5;
constexpr int highestAccess = 255;
constexpr int16_t timeStepSmall = 1;
constexpr int16_t timeStepLarge = 5;

constexpr uint8_t vipMarkerColour = 138;  // blinking light green
constexpr uint8_t killMarkerColour = 140; // blinking light red
constexpr char markerText[] = "\x04";
constexpr char clearText[] = " ";

constexpr int countdownFrom = 5;
constexpr uint16_t countdownStepMs = 200;
constexpr int thrownOutCode = 1;
constexpr int hungUpCode = 2;

constexpr uint16_t fewestGarbage = 8;
constexpr uint16_t garbageCountRange = 15; // 8..22 characters
constexpr uint16_t garbageFirstCode = 33;
constexpr uint16_t garbageCodeRange = 222; // 33..254

// The linear congruential generator of the classic Pascal runtime.
constexpr uint32_t randomMultiplier = 134775813;
constexpr uint32_t randomIncrement = 1;

uint8_t* record() {
    return door::bbsFiles.dropRecord.bytes.data();
}

bool barPageShown(uint8_t page) {
    return statusBar.barShown && statusBar.currentPage == page;
}

void showFlagMarker(uint8_t colour, uint8_t row, bool set) {
    if (set) {
        putBarText(colour, barBackground, markerColumn, row, markerText);
    } else {
        putBarText(barForeground, barBackground, markerColumn, row, clearText);
    }
}

bool toggleFlagByte(size_t offset) {
    bool set = door::byteAt(record(), offset) == 0;
    door::setByteAt(record(), offset, set ? 1 : 0);
    return set;
}

void toggleVip() {
    bool set = toggleFlagByte(door::drop::vipFlag);
    beep();
    if (barPageShown(callerPage)) {
        showFlagMarker(vipMarkerColour, 1, set);
    }
}

void sweep(bool rising) {
    for (int step = 0; step <= sweepHighHertz - sweepLowHertz; ++step) {
        int hertz = rising ? sweepLowHertz + step : sweepHighHertz - step;
        console::startTone(static_cast<uint16_t>(hertz));
        console::pauseMs(sweepStepMs);
    }
    console::stopTone();
}

void toggleKillFlag() {
    bool wasSet = door::byteAt(record(), door::drop::killUserFlag) != 0;
    sweep(wasSet);
    toggleFlagByte(door::drop::killUserFlag);
    if (barPageShown(countersPage)) {
        showFlagMarker(killMarkerColour, 2, !wasSet);
    }
}

void showConferenceFlags() {
    putBarText(barHighlight, barBackground, conferenceColumn, conferenceRow,
               term::Text(conferenceFlagCells()));
}

void changeAccessLevel(int step) {
    int level = door::wordAt(record(), door::drop::accessLevel) + step;
    level = level < 0 ? 0 : level > highestAccess ? highestAccess : level;
    door::setWordAt(record(), door::drop::accessLevel, static_cast<uint16_t>(level));
    beep();
    if (barPageShown(countersPage)) {
        putBarText(barHighlight, barBackground, accessColumn, accessRow,
                   term::formatNumber(level, accessWidth));
    }
}

// The minutes stop at the ends of their signed 16-bit field: a wrap would turn the most time into
// none (the call ends as time up) or the least into the most.
void changeTime(int16_t minutes) {
    int16_t& limit = door::doorSettings.timeLimitMinutes;
    limit = static_cast<int16_t>(std::clamp<int32_t>(limit + minutes, INT16_MIN, INT16_MAX));
    beep();
    // Without a time limit there are no minutes left to show: the field stays blank.
    if (barPageShown(countersPage) && door::doorSettings.timeLimitActive) {
        putBarText(barHighlight, barBackground, minutesColumn, minutesRow,
                   term::formatNumber(door::currentMinutesLeft(), minutesWidth));
    }
}

void toggleAllConferences() {
    uint16_t flags = door::wordAt(record(), door::drop::conferenceFlags);
    door::setWordAt(record(), door::drop::conferenceFlags, flags != 0 ? 0 : allConferences);
    beep();
    if (statusBar.currentPage == countersPage) {
        showConferenceFlags();
    }
}

[[noreturn]] void throwOut() {
    term::clearScreen();
    term::printLine("\a");
    term::printLine("THe SYSoP iS THRoWiNG YoU OUT THe DOOR!");
    term::printLine("STANDBY AS CoNTRoL ReTURNS To THe BBS.");
    for (int i = countdownFrom; i >= 1; --i) {
        term::print(term::formatNumber(i, 2));
        console::pauseMs(countdownStepMs);
    }
    term::print(" PoFF!");
    pc::halt(thrownOutCode);
}

[[noreturn]] void hangUpAndEnd() {
    comm::hangUp();
    pc::halt(hungUpCode);
}

void sendGarbage() {
    uint16_t count = randomBelow(garbageCountRange) + fewestGarbage;
    for (uint16_t i = 0; i < count; ++i) {
        auto code = static_cast<char>(randomBelow(garbageCodeRange) + garbageFirstCode);
        term::print(std::string(1, code));
    }
}

// The actions of the keys that need no Shift; false when the key is none of them.
bool handlePlainKey(term::KeyCode key) {
    if (key >= keyF1 && key <= keyF9) {
        showStatusPage(static_cast<uint8_t>(key - keyF1 + 1));
    } else if (key == keyF10) {
        showStatusPage(removedPage);
    } else if (key >= keyAlt1 && key <= keyAlt8) {
        toggleConferenceFlag(static_cast<uint8_t>(key - keyAlt1 + conferenceOfAlt1));
        beep();
    } else if (key == keyAlt9) {
        toggleConferenceFlag(conferenceOfAlt9);
        beep();
    } else if (key == keyAlt0) {
        toggleAllConferences();
    } else if (key == keyAltC) {
        if (!sysopChatState.inChat) {
            sysopChat();
        }
    } else if (key == keyAltQ) {
        throwOut();
    } else if (key == keyAltH) {
        hangUpAndEnd();
    } else if (key == keyAltG) {
        sendGarbage();
    } else if (key == keyAltT) {
        typeFileToCaller();
    } else if (key == keyAltS) {
        console::clearWindow();
    } else {
        return false;
    }
    return true;
}

// The actions of the keys that act only with Shift held; false when the key is none of them.
bool handleShiftKey(term::KeyCode key) {
    switch (key) {
    case keyInsert:
        toggleVip();
        break;
    case keyDelete:
        toggleKillFlag();
        break;
    case keyHome:
        term::print("\a");
        break;
    case keyEnd:
        toggleScreenLines();
        break;
    case keyPageUp:
        changeAccessLevel(accessStep);
        break;
    case keyPageDown:
        changeAccessLevel(-accessStep);
        break;
    case keyUp:
        changeTime(timeStepSmall);
        break;
    case keyDown:
        changeTime(-timeStepSmall);
        break;
    case keyRight:
        changeTime(timeStepLarge);
        break;
    case keyLeft:
        changeTime(-timeStepLarge);
        break;
    default:
        return false;
    }
    return true;
}

bool isShiftKey(term::KeyCode key) {
    switch (key) {
    case keyInsert:
    case keyDelete:
    case keyHome:
    case keyEnd:
    case keyPageUp:
    case keyPageDown:
    case keyUp:
    case keyDown:
    case keyRight:
    case keyLeft:
        return true;
    default:
        return false;
    }
}

} // namespace

void handleSysopKey(term::KeyCode& key) {
    bool handled = false;
    if (isShiftKey(key)) {
        handled = console::shiftPressed() && handleShiftKey(key);
    } else {
        handled = handlePlainKey(key);
    }
    if (handled) {
        key = 0;
        term::keyInput.extendedKeyFlag = false;
    }
}

void beep() {
    console::startTone(beepHertz);
    console::pauseMs(beepMs);
    console::stopTone();
}

void toggleConferenceFlag(uint8_t conference) {
    uint16_t flags = door::wordAt(record(), door::drop::conferenceFlags);
    flags ^= static_cast<uint16_t>(1u << (conference - 1));
    door::setWordAt(record(), door::drop::conferenceFlags, flags);
    if (statusBar.currentPage == countersPage) {
        showConferenceFlags();
    }
}

uint16_t randomBelow(uint16_t range) {
    if (!hotKeys.randomSeeded) {
        hotKeys.randomSeed = timing::tickStamp();
        hotKeys.randomSeeded = true;
    }
    hotKeys.randomSeed = hotKeys.randomSeed * randomMultiplier + randomIncrement;
    // The high half of the state is the better-mixed one.
    return static_cast<uint16_t>((static_cast<uint64_t>(hotKeys.randomSeed) * range) >> 32);
}

void installSysopHooks() {
    term::keyInput.hooks = {.sysopKey = handleSysopKey, .waiting = refreshMinutesLeft};
}

} // namespace sysop
