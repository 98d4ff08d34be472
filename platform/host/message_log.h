// Where the machine's messages go (its start-up errors, notices, the runtime errors and the last
// picture of a headless door): standard error, or the log the sysop names (ONEL_LOG). Standard
// error that is the caller's line (a BBS that runs the door on its pseudo-terminal) never gets
// them: they go to onel.log in the door's folder then, since nothing but the door's own output
// may reach the caller.
#pragma once

#include "platform/lines/lines.h"

#include <string>

namespace host {

// The log file when standard error is the caller's line and ONEL_LOG is not set.
constexpr const char* defaultLogName = "onel.log";

// The two descriptors are the same file, or the same terminal or device however it was opened.
bool sameFile(int first, int second);
// Standard error is the line of a port in settings: a stdio line's standard input or output, or
// the descriptor of an fd:N line.
bool standardErrorIsLine(const EnvironmentLookup& settings);
// Points standard error at the log when ONEL_LOG is set (a relative path from the door's folder),
// or at onel.log when standard error is a line; a log that cannot be opened is said on standard
// error when that is no line, and otherwise its messages are dropped. Answers false with error set
// only for an ONEL_LOG that cannot be opened.
bool directMessages(const EnvironmentLookup& settings, std::string& error);

} // namespace host
