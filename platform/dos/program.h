// A program's life on the emulated PC: the machine booted and DOS reset for it, then its run to the
// end through the exit-procedure chain.
#pragma once

#include "platform/board/host.h"
#include "platform/pc/machine.h"

#include <functional>

namespace pc {

// Resets every part of the machine (memory, BIOS data, ports, vectors, console, DOS state, heap)
// to a freshly booted PC wired to host, ready to run a program with config's arguments and
// environment. Tests call it before each case.
void startMachine(Host& host, const MachineConfig& config);

// Runs program and then the exit-procedure chain; answers the exit code. A halt anywhere below
// unwinds to here. Tells the host that the program has ended.
int runProgram(const std::function<void()>& program);

} // namespace pc
