// The machine as a whole: the board and the devices wired into one PC at its start, the per-call
// service (interrupt dispatch, line polling, presenting the screen at a bounded rate) and the waits
// in the host that end a run of idle polls, which the board reaches through the hooks installed
// here, and the program run with its end.
#include "platform/pc/machine.h"

#include "platform/board/interrupts.h"
#include "platform/board/memory.h"
#include "platform/devices/bios.h"
#include "platform/devices/crt.h"
#include "platform/devices/internal.h"
#include "platform/devices/uart.h"

#include <array>
#include <cstring>

namespace pc {

namespace {

// Lines are polled for input on every 1024th call into the machine (and at every idle poll), never
// a system call per port access: a display runs several port accesses per byte, and a caller's
// key is still taken within a fraction of a millisecond of busy work.
constexpr uint32_t linePollInterval = 1024;

constexpr uint32_t linePollsPerPresentCheck = 2;
constexpr uint64_t presentIntervalMicros = 16667; // about 60 pictures a second
// How long an idle machine waits. Keys and line data end a wait at once; the time-out only paces
// the clock. A program that waits for input and watches the clock (the call guards count whole
// seconds, the minutes left whole minutes) wakes at each whole second of the time of day once two
// waits in a row found nothing, so a minute is seen as it turns and a guard at most a second late.
// A loop that watches only the clock (a pause) wakes as the count moves, every other tick.
constexpr uint64_t idleWaitMicros = 100000;
constexpr uint32_t clockWatchWaitTicks = 2;
constexpr uint32_t quietWaitsBeforeSeconds = 2;
constexpr uint64_t second = 1000000;
// The host is asked for Ctrl-Break on every 16th check, and at the first check after a wait.
constexpr uint32_t breakCheckInterval = 16;

// INT 14h vector bytes of a FOSSIL driver's header: a short jump over the header, the signature
// 1954h at offset 6 and the highest function served (1Bh) at offset 8.
constexpr std::array<uint8_t, 10> fossilHeader = {0xEB, 0x08, 0x90, 0x90, 0x90,
                                                  0x90, 0x54, 0x19, 0x1B, 0x00};
constexpr uint8_t iretOpcode = 0xCF;
constexpr uint8_t serialVector = 0x14;

// Equipment word: serial port count in bits 9..11, initial video mode in bits 4..5.
constexpr uint16_t biosEquipment = 0x10;
constexpr uint16_t equipmentSerialShift = 9;
constexpr uint16_t equipmentVideoEgaVga = 0x00;
constexpr uint16_t equipmentVideoColour80 = 0x20;
constexpr uint16_t equipmentVideoMono = 0x30;

struct MachineState {
    uint32_t linePolls = 0;
    uint64_t lastPresentMicros = 0;
    bool presentedOnce = false;
    uint8_t presentedCursorColumn = 0;
    uint8_t presentedCursorRow = 0;
    bool breakTaken = false;
    // Ends the running program (its exit chain, then out to the run): the DOS layer's halt,
    // installed when it starts the machine.
    ProgramEnd programEnd = nullptr;
};

MachineState machineState;

bool screenChanged() {
    return !machineState.presentedOnce || detail::videoChanged() ||
           detail::cursorColumn() != machineState.presentedCursorColumn ||
           detail::cursorRow() != machineState.presentedCursorRow;
}

void presentScreen() {
    detail::flushLines();
    ScreenPicture picture;
    picture.cells = detail::memoryBytes() + detail::linearAddress(crtTextSegment(), 0);
    picture.columns = crtScreenColumns();
    picture.rows = crtScreenRows();
    picture.cursorColumn = detail::cursorColumn();
    picture.cursorRow = detail::cursorRow();
    picture.monochrome = crtTextSegment() == monochromeTextSegment;
    detail::host().present(picture);
    detail::clearVideoChanged();
    machineState.presentedOnce = true;
    machineState.presentedCursorColumn = detail::cursorColumn();
    machineState.presentedCursorRow = detail::cursorRow();
    machineState.lastPresentMicros = detail::host().monotonicMicros();
}

void presentWhenDue() {
    if (!screenChanged()) {
        return;
    }
    uint64_t now = detail::host().monotonicMicros();
    if (now - machineState.lastPresentMicros >= presentIntervalMicros) {
        presentScreen();
    }
}

void bootVector(int number, uint16_t segment, uint16_t offset) {
    detail::setRawWord(vectorTableSegment, static_cast<uint16_t>(number * 4), offset);
    detail::setRawWord(vectorTableSegment, static_cast<uint16_t>(number * 4 + 2), segment);
}

void bootVectors(bool lineAttached) {
    detail::setRawByte(detail::biosSegment, detail::biosIretOffset, iretOpcode);
    // Vector 0, then the filled part copied onto the rest: a machine start sets all 256.
    bootVector(0, detail::biosSegment, detail::biosIretOffset);
    uint8_t* table = detail::memoryBytes() + detail::linearAddress(vectorTableSegment, 0);
    for (size_t filled = 4; filled < 256 * 4; filled *= 2) {
        std::memcpy(table + filled, table, filled);
    }
    if (lineAttached) {
        for (size_t i = 0; i < fossilHeader.size(); ++i) {
            detail::setRawByte(detail::fossilSegment, static_cast<uint16_t>(i), fossilHeader[i]);
        }
        bootVector(serialVector, detail::fossilSegment, 0);
    } else {
        bootVector(serialVector, detail::biosSegment, detail::biosSerialServiceOffset);
    }
}

void bootBiosData(VideoAdapter adapter) {
    for (int i = 0; i < 4; ++i) {
        detail::setRawWord(biosDataSegment, static_cast<uint16_t>(i * 2), comBasePorts[i]);
    }
    uint16_t video = adapter == VideoAdapter::mda   ? equipmentVideoMono
                     : adapter == VideoAdapter::cga ? equipmentVideoColour80
                                                    : equipmentVideoEgaVga;
    detail::setRawWord(biosDataSegment, biosEquipment,
                       static_cast<uint16_t>(comBasePorts.size() << equipmentSerialShift | video));
    detail::setRawByte(biosDataSegment, biosShiftFlags, 0);
}

} // namespace

// The machine loop's part of the service and of the waits, which the board reaches through its
// hooks.
namespace detail {

namespace {

void askHostForBreak() {
    breakGate.checksToAsk = breakCheckInterval;
    breakGate.waitsAtCheck = idleState.waits;
    if (machineState.breakTaken || insideHandler()) {
        return;
    }
    if (host().breakRequested()) {
        machineState.breakTaken = true;
        machineState.programEnd(255);
    }
}

void waitInHost(uint64_t timeoutMicros) {
    if (insideHandler()) {
        return;
    }
    // A sender that waits for a full line to take more goes on at once when the flush made room.
    if (flushLines()) {
        return;
    }
    if (screenChanged()) {
        presentScreen();
    }
    // Keys typed while the program looks elsewhere go to the BIOS buffer first, so that the host
    // has nothing pending and really waits. A key that came just now is the program's to take
    // first: waiting with it in the buffer would hold its answer back for the whole wait.
    if (takeHostKeys()) {
        return;
    }
    // A byte the line's rate holds back ends the wait when it is due.
    const uint64_t untilByte = microsToNextReceivedByte();
    if (untilByte != 0 && untilByte < timeoutMicros) {
        timeoutMicros = untilByte;
    }
    host().wait(timeoutMicros);
    ++idleState.waits;
    pollUartLines();
}

void runService() {
    const uint32_t calls = serviceGate.budget;
    const bool pollDue = calls >= serviceGate.callsToPoll;
    serviceGate.callsToPoll = pollDue ? linePollInterval : serviceGate.callsToPoll - calls;
    // Counted from here: what runs below may ask for service again.
    serviceGate.budget = serviceGate.callsToService = serviceGate.callsToPoll;
    if (pollDue) {
        pollUartLines();
    }
    serviceUarts();
    dispatchInterrupts();
    if (interruptRequested()) {
        requestService();
    }
    // The clock is read for presenting at every other regular line poll.
    if (pollDue && machineState.linePolls++ % linePollsPerPresentCheck == 0 && !insideHandler()) {
        presentWhenDue();
    }
}

// The end of a run of idle polls.
void waitWhenIdle() {
    checkBreak();
    uint64_t timeout = idleWaitMicros;
    if (idleState.clockWatched && !idleState.inputPolled) {
        timeout = microsToTicks(clockWatchWaitTicks);
    } else if (idleState.clockWatched) {
        timeout = idleState.quietWaits < quietWaitsBeforeSeconds
                      ? microsToTicks(clockWatchWaitTicks)
                      : second - host().microsSinceMidnight() % second;
    }
    idleState.clockWatched = false;
    idleState.inputPolled = false;
    const uint32_t waits = idleState.waits;
    waitInHost(timeout);
    if (idleState.waits != waits) {
        ++idleState.quietWaits;
    }
    // What woke the machine is seen in the next few polls; only a new run of idle polls waits.
    idleState.polls = 0;
}

constexpr MachineHooks machineHooks = {runService, waitWhenIdle, askHostForBreak, waitInHost};

} // namespace

} // namespace detail

void service() {
    detail::callIntoMachine();
}

void bootHardware(Host& host, const MachineConfig& config) {
    machineState = {};
    detail::resetService(host, detail::machineHooks);
    detail::resetMemory();
    detail::resetTimer();
    detail::resetInterrupts();
    detail::resetPic();
    detail::resetUarts(config.comIrq);
    bool lineAttached = false;
    for (int i = 0; i < 4; ++i) {
        lineAttached = lineAttached || host.line(i) != nullptr;
    }
    bootVectors(lineAttached);
    bootBiosData(config.video);
    detail::resetCrt(config.video);
    detail::resetKeyboard();
    detail::clearVideoChanged();
}

void installProgramEnd(ProgramEnd end) {
    machineState.programEnd = end;
}

Host& machineHost() {
    return detail::host();
}

void pollLines() {
    detail::pollUartLines();
}

void handOverLineOutput() {
    detail::handUartBatches();
}

void startLocalCall(std::string_view outcome) {
    Host& host = detail::host();
    bool lineAttached = false;
    for (int i = 0; i < 4; ++i) {
        lineAttached = lineAttached || host.line(i) != nullptr;
    }
    if (lineAttached) {
        host.notice(outcome);
    }
    if (!host.localKeyboard()) {
        host.notice("a local call with no local keyboard could never end: give the door a "
                    "terminal (ONEL_CONSOLE=tty) or a served console (ONEL_CONSOLE=listen:PATH), "
                    "or a drop file for a remote call on its line");
        machineState.programEnd(machineRefusedCode);
    }
}

void notice(std::string_view message) {
    service();
    detail::host().notice(message);
}

void nameCaller(std::string_view name) {
    detail::host().callerNamed(name);
}

void endProgram(int code, bool startupComplete) {
    presentScreen();
    detail::host().finish(code, startupComplete);
}

} // namespace pc
