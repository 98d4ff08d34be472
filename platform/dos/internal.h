// What the DOS layer shares among its modules and with the machine's start and run, and nothing
// else uses: the reset of its state at a machine start and the program's end through the
// exit-procedure chain.
#pragma once

#include <string>
#include <vector>

namespace pc::detail {

// The DOS state of a freshly booted PC running a program with these arguments (without the
// program's name) and this environment ("NAME=value" each).
void resetDos(const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment);
void resetTextStreams();
// The program's end at a halt or at the return of its body: sets the exit code and runs the
// exit-procedure chain (once), and answers the code it leaves.
int runExitChain(int code);

} // namespace pc::detail
