// Start-up in its fixed order (display state noted, sharing mode, both switch passes around the BBS
// files, FOSSIL requirement, serial line) and the exit procedure that runs once on every end after
// it: write-back, line released, sharing mode and display restored, end banner.
#include "door/startup.h"

#include "comm/uart.h"
#include "console/primitives.h"
#include "door/dropfile.h"
#include "door/settings.h"
#include "door/switches.h"
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/dos/dos.h"
#include "platform/dos/textstream.h"
#include "platform/pc/machine.h"

#include <string>

namespace door {

StartupState startupState;

namespace {

// Video modes whose text memory lies at B000h.
constexpr uint8_t monochromeModeBw40 = 1;
constexpr uint8_t monochromeModeMono = 7;

constexpr uint8_t errorNoFossil = 9;

constexpr size_t bannerRuleLength = 40;
constexpr char bannerRuleCharacter = '\xC4'; // "─"

uint8_t biosVideoMode() {
    return pc::peekByte(pc::biosDataSegment, pc::biosVideoMode);
}

void writeLine(std::string_view text) {
    pc::writeText(pc::consoleOutput, text);
    pc::writeLineEnd(pc::consoleOutput);
}

void flushPendingInput() {
    if (startupState.flushInput != nullptr) {
        startupState.flushInput();
    }
}

void printEndBanner() {
    std::string rule(bannerRuleLength, bannerRuleCharacter);
    pc::writeLineEnd(pc::consoleOutput);
    writeLine(rule);
    writeLine("\xFE END oF RiDE...THANKS 4 USiNG GaLLoP :)");
    writeLine(rule);
}

} // namespace

void startDoor() {
    StartupState& state = startupState;
    uint8_t mode = biosVideoMode();
    if (mode == monochromeModeBw40 || mode == monochromeModeMono) {
        state.monochromeVideo = true;
    }
    state.savedVideoMode = mode;
    state.savedTextAttribute = console::currentAttribute();
    pc::setFileMode(pc::modeReadWriteDenyWrite);
    readSwitchesFirstPass();
    readSwitchesSecondPass();
    pc::nameCaller(userName().view());
    if (doorSettings.localMode) {
        pc::startLocalCall(localCallOutcome());
    }
    if (doorSettings.fossilCheck && !doorSettings.localMode && !comm::fossilPresent()) {
        fatalError(errorNoFossil, "No Fossil driver installed.");
    }
    if (!doorSettings.localMode) {
        comm::openSerialLine(lineSettings());
        flushPendingInput();
    }
    state.previousExitProcedure = pc::exitProcedure();
    pc::setExitProcedure(doorExitProcedure);
}

void doorExitProcedure() {
    StartupState& state = startupState;
    // The previous procedure goes back at once, so the chain hands over to it even if a step
    // below ends the program a second time.
    pc::setExitProcedure(state.previousExitProcedure);

    // A failed write-back (a read-only or vanished drop file, a full disk) has already reported
    // its runtime error; the line, the display and the banner are still looked after, and the
    // program then ends with that error's code.
    int writeBackError = 0;
    try {
        writeBackDropFile();
    } catch (const pc::Halt& failure) {
        writeBackError = failure.code;
    }
    if (!doorSettings.localMode) {
        flushPendingInput();
        comm::closeSerialLine();
    }
    pc::setFileMode(pc::modeReadWriteCompatible);
    if (biosVideoMode() != state.savedVideoMode) {
        console::setTextModeKeepAttribute(state.savedVideoMode);
    }
    console::setAttribute(state.savedTextAttribute);
    printEndBanner();
    if (writeBackError != 0) {
        pc::setExitCode(writeBackError);
    }
}

} // namespace door
