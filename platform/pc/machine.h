// The emulated PC as a whole: its configuration, start and the program run. Every operation of
// the emulated PC (platform/board, platform/devices, platform/pc) is a "call into the machine": it
// services pending interrupts first, the way an emulator checks for interrupts between
// instructions, and polls the host at a bounded rate.
#pragma once

#include "platform/board/host.h"
#include "platform/devices/crt.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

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

// Resets the machine's hardware (memory, BIOS data, ports, vectors, console) to a freshly booted
// PC wired to host; each device takes its part of config here. The DOS layer's startMachine does
// this first and then resets DOS.
void bootHardware(Host& host, const MachineConfig& config);
// How the machine ends the running program itself (Ctrl-Break, a local call that could never
// end): the DOS layer installs its halt, which runs the exit chain, when it starts the machine.
using ProgramEnd = void (*)(int code);
void installProgramEnd(ProgramEnd end);
Host& machineHost();

// A call into the machine with no other effect: dispatches pending interrupts and polls the host
// when due. Every other operation of the emulated PC does this first.
void service();

// Takes waiting input from the host's lines now instead of at the next due poll (a host that knows
// input has arrived may call it; the fake host's wire does).
void pollLines();
// Hands the bytes the UARTs collected to their lines now instead of at the next poll (a host about
// to look at what the program sent may call it; the fake host's wire does).
void handOverLineOutput();

// The program starts a call that uses no line. With a line attached the sysop is told why, in
// outcome (one line); without a local keyboard nothing could ever end the call, so the machine
// says so and ends the program with machineRefusedCode instead.
void startLocalCall(std::string_view outcome);

// One line for the sysop about how the program found its setup, which the screen does not show:
// it goes the host's way for such lines (standard error in production).
void notice(std::string_view message);

// The program knows its caller's name (code page 437): the host is told, for the sysop's views.
void nameCaller(std::string_view name);

// The program has ended with code: the last picture is presented and the host told, with whether
// the program got as far as installing its exit procedure.
void endProgram(int code, bool startupComplete);

} // namespace pc
