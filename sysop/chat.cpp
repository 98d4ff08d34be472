// The sysop's chat and the type-a-file prompt. The chat reads keys through key input, so the call
// guards and the other hot keys keep working during it; the prompt reads the local keyboard only,
// while the caller's bytes wait in the receive ring.
#include "sysop/chat.h"

#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/files.h"
#include "platform/dos/textstream.h"
#include "sysop/statusbar.h"
#include "term/display.h"
#include "term/input.h"
#include "term/output.h"

namespace sysop {

SysopChat sysopChatState;

namespace {

using term::keyBackspace;
using term::keyEnter;
using term::keyEscape;
constexpr term::KeyCode firstPrintable = 32;
constexpr term::KeyCode lastPathCharacter = 154;
constexpr uint8_t longestTypedPath = 76;
constexpr uint8_t pathColumn = 3;
constexpr uint8_t pathRow = 2;
constexpr char erase[] = "\b \b";

constexpr char promptRow1[] = "              ENTER PATH & FiLENAME oN FiLE To TYPE oR ESC To QUiT";
constexpr char promptRow2[] =
    " [                                                                            ]";

// The colour of the side a chat key came from, sent when the side changes. The first key of a
// chat sends its side's colour too, so the chat's first words are never in the opening text's
// white.
void switchSide(bool fromRemote, bool& sideKnown, bool& previousFromRemote) {
    if (!sideKnown || fromRemote != previousFromRemote) {
        term::print(term::Text(fromRemote ? door::callerChatColour() : door::sysopChatColour()));
    }
    sideKnown = true;
    previousFromRemote = fromRemote;
}

void chatKey(term::KeyCode key, bool fromRemote) {
    if (key == keyEnter) {
        term::newLine();
    } else if (key == keyEscape) {
        if (!fromRemote) {
            sysopChatState.chatEndRequested = true;
        }
    } else if (key == keyBackspace) {
        term::print(erase);
    } else if (key >= firstPrintable) {
        term::Text character;
        character.append(key);
        term::print(character);
    }
}

void echoLocally(std::string_view text) {
    pc::writeText(pc::consoleOutput, text);
}

pc::CountedString<79> readPath() {
    pc::CountedString<79> path;
    while (true) {
        uint8_t key = console::readLocalKey();
        if (key == keyEnter) {
            return path;
        }
        if (key == keyEscape) {
            return {};
        }
        if (key == keyBackspace) {
            if (!path.empty()) {
                path.cut(path.length - 1u);
                echoLocally(erase);
            }
        } else if (key >= firstPrintable && key <= lastPathCharacter &&
                   path.length < longestTypedPath) {
            path.append(key);
            echoLocally(std::string_view(reinterpret_cast<const char*>(&key), 1));
        }
    }
}

} // namespace

void sysopChat() {
    SysopChat& chat = sysopChatState;
    chat.inChat = true;
    term::clearScreen();
    term::printLine("|15SYSoP oNLiNe... BReAKiNG iN 4 A CHAT...");
    bool sideKnown = false;
    bool previousFromRemote = false;
    while (!chat.chatEndRequested) {
        term::KeyCode key = term::getKey();
        bool fromRemote = term::keyInput.lastKeyFromRemote;
        switchSide(fromRemote, sideKnown, previousFromRemote);
        chatKey(key, fromRemote);
    }
    chat.chatEndRequested = false;
    term::newLine();
    term::clearScreen();
    term::printLine("|15END oF CHAT... ReTURNiNG CoNTRoL To DooR...");
    chat.inChat = false;
}

void typeFileToCaller() {
    console::saveAttribute();
    uint8_t column = console::cursorColumn();
    uint8_t row = console::cursorRow();
    statusBar.barLines[0] = promptRow1;
    statusBar.barLines[1] = promptRow2;
    drawBarLines();
    console::setTextColour(barHighlight);
    console::setTextBackground(barBackground);
    // The first cell inside the bracket, on the bar above the text window.
    console::setHardwareCursor(pathColumn, pathRow);

    pc::CountedString<79> path = readPath();

    console::goToClamped(column, row);
    console::restoreAttribute();
    showStatusPage(statusBar.currentPage);
    // A bar that goes away again gives its rows back to the window, where the noted place lies.
    console::goToClamped(column, row);
    term::Text name(path);
    if (door::fileExists(name)) {
        term::showFile(name, true);
    }
}

} // namespace sysop
