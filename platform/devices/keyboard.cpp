// The BIOS keyboard: the keyboard buffer that the host's keystrokes are moved into, as the keyboard
// interrupt would have put them, and the reads of the CRT console. Keeps the buffer and the scan
// code of an extended key whose first half was read.
#include "platform/devices/keyboard.h"

#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/internal.h"

#include <deque>

namespace pc {

namespace {

constexpr size_t keyBufferSize = 16; // the BIOS keyboard buffer
constexpr uint64_t keyWaitMicros = 20000;
// INT 16h AH=00h answers the grey keys of an enhanced keyboard (character E0h) as extended keys.
constexpr uint8_t enhancedKeyPrefix = 0xE0;

struct KeyboardState {
    std::deque<Keystroke> keyBuffer;
    bool scanCodePending = false;
    uint8_t pendingScanCode = 0;
};

KeyboardState keyboardState;

bool isExtended(const Keystroke& key) {
    return key.character == 0 || (key.character == enhancedKeyPrefix && key.scanCode != 0);
}

// Moves keys the host has into the BIOS buffer, as the keyboard interrupt would have; true when
// it moved any.
bool fillKeyBuffer() {
    Keystroke key;
    bool moved = false;
    while (keyboardState.keyBuffer.size() < keyBufferSize && detail::host().readKeystroke(key)) {
        keyboardState.keyBuffer.push_back(key);
        moved = true;
    }
    return moved;
}

} // namespace

namespace detail {

bool takeHostKeys() {
    return fillKeyBuffer();
}

void resetKeyboard() {
    keyboardState = {};
}

} // namespace detail

bool crtKeyPressed() {
    detail::checkBreak();
    detail::callIntoMachine();
    if (keyboardState.scanCodePending) {
        return true;
    }
    fillKeyBuffer();
    if (!keyboardState.keyBuffer.empty()) {
        detail::noteActivity();
        return true;
    }
    detail::noteIdlePoll();
    return false;
}

uint8_t crtReadKey() {
    detail::checkBreak();
    detail::callIntoMachine();
    if (keyboardState.scanCodePending) {
        keyboardState.scanCodePending = false;
        return keyboardState.pendingScanCode;
    }
    fillKeyBuffer();
    while (keyboardState.keyBuffer.empty()) {
        detail::waitForHost(keyWaitMicros);
        detail::checkBreak();
        detail::callIntoMachine();
        fillKeyBuffer();
    }
    Keystroke key = keyboardState.keyBuffer.front();
    keyboardState.keyBuffer.pop_front();
    detail::setRawByte(biosDataSegment, biosShiftFlags, key.shiftFlags);
    detail::noteActivity();
    if (isExtended(key)) {
        keyboardState.scanCodePending = true;
        keyboardState.pendingScanCode = key.scanCode;
        return 0;
    }
    return key.character;
}

} // namespace pc
