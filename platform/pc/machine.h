// The emulated PC as a whole: its configuration, start and the program run. Every operation of
// platform/pc is a "call into the machine": it services pending interrupts first, the way an
// emulator checks for interrupts between instructions, and polls the host at a bounded rate.
#pragma once

#include "platform/pc/host.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

enum class VideoAdapter { vga, ega, cga, mda };

// The machine cannot run the program as it is set up; no exit code of the door uses it.
constexpr int machineRefusedCode = 64;

struct MachineConfig {
    VideoAdapter video = VideoAdapter::vga;
    // Interrupt request line of COM1..COM4.
    std::array<uint8_t, 4> comIrq = {4, 3, 4, 3};
    // The program's command line without the program name (what ParamStr(1..) answers).
    std::vector<std::string> arguments;
    // The DOS environment, "NAME=value" each.
    std::vector<std::string> environment;
};

// Resets every part of the machine (memory, BIOS data, ports, vectors, console, DOS state, heap)
// to a freshly booted PC wired to host. Tests call it before each case.
void startMachine(Host& host, const MachineConfig& config);
Host& machineHost();
const MachineConfig& machineConfig();

namespace detail {

// What decides whether a call into the machine has work to do: most calls have none, and they
// cost a decrement and a test.
struct ServiceGate {
    uint32_t callsToService = 1; // calls until serviceDue; 1 while something needs attention
    uint32_t budget = 1;         // what callsToService was counting down from
    uint32_t callsToPoll = 0;    // calls left until the next regular poll of the lines
};
extern ServiceGate serviceGate;
void serviceDue();
// Counts calls into the machine made without each counting itself (quick UART accesses).
inline void chargeServiceCalls(uint32_t calls) {
    if (calls != 0) {
        serviceGate.callsToService =
            serviceGate.callsToService > calls ? serviceGate.callsToService - calls : 1;
    }
}
// Withdraws what the UARTs granted to quick accesses, counting what was used (uart.cpp).
void revokeQuickAccess();
// Bytes were staged or an interrupt request may be pending: the next call into the machine
// services them.
inline void requestService() {
    revokeQuickAccess();
    if (serviceGate.callsToService > 1) {
        serviceGate.budget -= serviceGate.callsToService - 1; // the calls that did pass count
        serviceGate.callsToService = 1;
    }
}

// Idle detection, asked on every byte sent: kept where a poll that finds nothing costs a test.
struct IdleState {
    int polls = 0;             // polls in a row that found nothing
    uint32_t waits = 0;        // waits in the host so far
    bool clockWatched = false; // the tick count was read since the last wait
};
extern IdleState idleState;
constexpr int idlePollsBeforeWait = 8; // polls in a row that found nothing before a wait
void idleWait();

} // namespace detail

// A call into the machine with no other effect: dispatches pending interrupts and polls the host
// when due. Every other operation of platform/pc does this first.
inline void service() {
    if (--detail::serviceGate.callsToService == 0) {
        detail::serviceDue();
    }
}

// Takes waiting input from the host's lines now instead of at the next due poll (a host that knows
// input has arrived may call it; the fake host's wire does).
void pollLines();

// Idle detection: the program polled (keyboard or line status) and found nothing. After a run of
// such polls the machine presents the screen and blocks in the host's wait for a short while.
void noteIdlePoll();
// Something happened (a key, a byte, output): the next poll is not idle.
inline void noteActivity() {
    detail::idleState.polls = 0;
}

// The program starts a call that uses no line. With a line attached the sysop is told why, in
// outcome (one line); without a local keyboard nothing could ever end the call, so the machine
// says so and ends the program with machineRefusedCode instead.
void startLocalCall(std::string_view outcome);

// Runs program and then the exit-procedure chain; answers the exit code. A halt anywhere below
// unwinds to here. Tells the host that the program has ended.
int runProgram(void (*program)());

} // namespace pc
