// What `onel --help` and `onel --version` print: the door's switches, the machine variables and the
// exit codes, as the README's sysop guide and the manual page onel.1 give them.
#pragma once

#include <string>

namespace host {

constexpr const char* onelVersion = "1.0";

std::string machineHelp();

} // namespace host
