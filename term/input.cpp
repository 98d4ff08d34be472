// Key input from both ends with the call guards (carrier, inactivity, time limit) and the sysop
// console's hooks, the line editor and endCall. Keeps the extended-key and last-key-source flags,
// the flag that endCall is already under way and the installed hooks.
#include "term/input.h"

#include "comm/uart.h"
#include "console/primitives.h"
#include "door/settings.h"
#include "door/startup.h"
#include "platform/dos/dos.h"
#include "platform/dos/textstream.h"
#include "timing/clock.h"

#include <cstdint>

namespace term {

KeyInput keyInput;

namespace {

constexpr KeyCode firstPrintable = 32;
constexpr KeyCode lastPrintable = 254; // 255 is never taken into a line
constexpr char bellText[] = "\a";

constexpr uint16_t warningSeconds = 180; // no key for more than this: "HiT Me!"
constexpr uint16_t finalSeconds = 120;   // and no key for more than this after it: the end

// Scan-code ranges that map to scan code + 128; the range after them maps to scan code + 6.
struct ScanRange {
    uint8_t first;
    uint8_t last;
};
constexpr ScanRange highRanges[] = {
    {0x0F, 0x19}, // Shift-Tab, Alt-Q .. Alt-P
    {0x1E, 0x26}, // Alt-A .. Alt-L
    {0x2C, 0x32}, // Alt-Z .. Alt-M
    {0x3B, 0x44}, // F1 .. F10
    {0x47, 0x49}, // Home, Up, PgUp
    {0x4B, 0x4B}, // Left
    {0x4D, 0x4D}, // Right
    {0x4F, 0x7F}, // End .. Del, the shifted function keys, Ctrl keys, Alt-1 .. Alt-8
};
constexpr uint8_t highOffset = 128;
// Alt-9 .. Alt-F12: their codes land on 134..146, partly on those of Shift-Tab and Alt-Q .. Alt-E.
constexpr ScanRange lowRange = {0x80, 0x8C};
constexpr uint8_t lowOffset = 6;

bool remoteByteOrLocalKeyWaiting() {
    return comm::byteAvailable() || console::localKeyPressed();
}

// Polls until a key is waiting at either end, the time is up or the carrier is gone.
void waitWithLimit(uint32_t stamp, uint16_t limit) {
    while (true) {
        if (keyInput.hooks.waiting != nullptr) {
            keyInput.hooks.waiting();
        }
        if (comm::byteAvailable() || console::localKeyPressed() ||
            timing::secondsPassed(stamp, limit) || !comm::carrierPresent()) {
            return;
        }
    }
}

KeyCode localKeyWithHotKeys() {
    keyInput.lastKeyFromRemote = false;
    KeyCode key = readLocalKeyCode();
    if (keyInput.extendedKeyFlag && keyInput.hooks.sysopKey != nullptr) {
        keyInput.hooks.sysopKey(key);
    }
    return key;
}

void endCallOnLostLine() {
    endCall(false);
}

} // namespace

void installKeyInputHooks() {
    comm::serialLine.lineLost = endCallOnLostLine;
    door::startupState.flushInput = flushInput;
}

KeyCode mapExtendedKey(uint8_t scanCode) {
    for (const ScanRange& range : highRanges) {
        if (scanCode >= range.first && scanCode <= range.last) {
            return static_cast<KeyCode>(scanCode + highOffset);
        }
    }
    if (scanCode >= lowRange.first && scanCode <= lowRange.last) {
        return static_cast<KeyCode>(scanCode + lowOffset);
    }
    return scanCode;
}

KeyCode readLocalKeyCode() {
    keyInput.extendedKeyFlag = false;
    uint8_t character = console::readLocalKey();
    if (character != 0) {
        return character;
    }
    uint8_t scanCode = console::readLocalKey();
    keyInput.extendedKeyFlag = true;
    return mapExtendedKey(scanCode);
}

KeyCode getKey() {
    if (door::doorSettings.localMode) {
        return localKeyWithHotKeys();
    }

    if (door::doorSettings.timeLimitActive && door::currentMinutesLeft() < 0) {
        printLine("");
        print("TiMeS UP 4 ToDAY... HANGiNG UPP PHoNE!");
        endCall(true);
    }

    uint32_t stamp = timing::tickStamp();
    waitWithLimit(stamp, warningSeconds);
    if (!remoteByteOrLocalKeyWaiting() && comm::carrierPresent() &&
        timing::secondsPassed(stamp, warningSeconds)) {
        print("HiT Me!\a");
        stamp = timing::tickStamp();
        waitWithLimit(stamp, finalSeconds);
    }
    if (!comm::carrierPresent()) {
        endCall(false);
    }
    if (!remoteByteOrLocalKeyWaiting() && timing::secondsPassed(stamp, finalSeconds)) {
        endCall(true);
    }

    // The caller's byte wins; a local key waiting beside it stays for the next call.
    if (comm::byteAvailable()) {
        keyInput.lastKeyFromRemote = true;
        keyInput.extendedKeyFlag = false;
        return comm::takeByte();
    }
    return localKeyWithHotKeys();
}

bool keyWaiting() {
    if (door::doorSettings.localMode) {
        return console::localKeyPressed();
    }
    return remoteByteOrLocalKeyWaiting();
}

void flushInput() {
    while (console::localKeyPressed()) {
        readLocalKeyCode(); // dropped, hot keys included
    }
    if (!door::doorSettings.localMode) {
        comm::clearReceiveRing();
    }
}

void inputLine(Text& line, uint8_t limit) {
    line.clear();
    KeyCode key = 0;
    do {
        key = getKey();
        // One character past the limit gets in (78 for a limit of 77); never past the text's size.
        if (key >= firstPrintable && key <= lastPrintable && line.length <= limit &&
            line.length < Text::capacity) {
            line.append(key);
            printCharacter(key);
        } else if (key == keyBackspace && !line.empty()) {
            line.cut(line.length - 1u);
            print("\b \b");
        }
    } while (key != keyEnter);
    newLine();
}

uint16_t smallerWord(uint16_t a, uint16_t b) {
    return a < b ? a : b;
}

void endCall(bool bell) {
    // Asked again while its own message goes out (a stalled or dropped line in sendByte): the
    // line is released and the program ends here, sending nothing more.
    if (keyInput.endingCall) {
        if (!door::doorSettings.localMode) {
            comm::closeSerialLine();
        }
        pc::halt(0);
    }
    keyInput.endingCall = true;

    // The sysop learns why first: the message below may not get through the stalled line.
    if (comm::serialLine.sendTimedOut) {
        pc::writeText(pc::consoleOutput,
                      "Line stalled for 60 seconds... Returning control to BBS.");
        pc::writeLineEnd(pc::consoleOutput);
    }
    if (bell) {
        printLine(bellText);
    }
    if (comm::carrierPresent() && door::currentMinutesLeft() > 0) {
        print("MoRE THAN 5 MiNUTES iNACTiViTY... TERMiNATiNG CALL!");
    } else {
        pc::writeText(pc::consoleOutput,
                      "No carrier or carrier dropped... Returning control to BBS.");
        pc::writeLineEnd(pc::consoleOutput);
    }
    if (!door::doorSettings.localMode) {
        comm::closeSerialLine();
    }
    pc::halt(0);
}

} // namespace term
