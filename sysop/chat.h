// The sysop's chat with the caller, and a file the sysop names shown to the caller; both run inside
// key input, started from the hot keys.
#pragma once

#include "platform/dos/counted_string.h"

namespace sysop {

struct SysopChat {
    bool inChat = false;
    bool chatEndRequested = false; // the sysop pressed ESC
};

extern SysopChat sysopChatState;

// A chat until the sysop presses ESC; each side's keys in its own colour at both ends.
void sysopChat();
// Asks the sysop for a path on the bar and shows that file to both ends with page pauses.
void typeFileToCaller();

} // namespace sysop
