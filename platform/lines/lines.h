// The machine's COM ports as the sysop wires them: ONEL_COM1..ONEL_COM4 name a line transport
// each (stdio, fd:N, tcp:HOST:PORT, listen:[HOST:]PORT, pty, or a device path, with the options
// telnet, raw, utf8, utf8=auto, utf8in, del and irq=N after commas). Opening them is part of the
// machine's start.
#pragma once

#include "platform/lines/transport.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace host {

using EnvironmentLookup = std::function<const char*(const char* name)>;

struct Lines {
    std::array<std::unique_ptr<Transport>, 4> transports; // nullptr: no line on that port
    std::array<uint8_t, 4> irq = {4, 3, 4, 3};
    // A port uses the standard streams (stdio, or an fd that is the terminal): the sysop's
    // terminal then is the line, not a console.
    bool usesStandardStreams = false;
};

// What is wrong with a descriptor handed to the door as a line, or empty when it can be one: it
// must be open; a socket must be a connected stream socket, and a telnet line must be one; a
// device must be a terminal; a regular file or a folder is no line.
std::string descriptorFault(int fd, bool telnet);
// Checks the descriptor of every fd:N line, before the door makes any descriptor of its own (one
// of those could take the number of a descriptor that was never handed over). On a value that
// does not parse or a descriptor that cannot be a line, answers false with one line naming the
// variable and the descriptor.
bool checkLineDescriptors(const EnvironmentLookup& environment, std::string& error);

// What ends a listen port's wait for its caller early: a descriptor that becomes readable when a
// signal comes, and whether one that ends the door has come (the host's signals give both). Left
// as they are, only a caller ends the wait.
struct CallerWaitEnd {
    int wakeDescriptor = -1;
    bool (*endingArrived)() = nullptr;
};

// Parses the four variables and opens their transports (a listen port waits for its caller here,
// saying on standard error where it listens, until waitEnd ends the wait; a pty prints the name of
// its slave). On a value that does not parse or a transport that cannot be opened, answers false
// with a one-line message that names the variable and what it accepts.
bool openLines(const EnvironmentLookup& environment, Lines& lines, std::string& error,
               const CallerWaitEnd& waitEnd = {});

} // namespace host
