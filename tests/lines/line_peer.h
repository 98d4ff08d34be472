// The far end of a line transport in the host's tests: a byte handed to the line, what the far
// end's descriptor has within a short while, and what the line receives until it runs dry.
#pragma once

#include "platform/lines/transport.h"

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace linepeer {

// One byte handed to a line; answers how many it took.
inline size_t transmitByte(pc::Line& line, uint8_t byte) {
    return line.transmit(&byte, 1);
}

// Reads whatever fd has within waitMillis, and then whatever follows within 20 ms of each read.
inline std::string drain(int fd, int waitMillis = 200) {
    std::string got;
    pollfd readable{fd, POLLIN, 0};
    while (poll(&readable, 1, waitMillis) > 0) {
        char chunk[65536];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<size_t>(n));
        waitMillis = 20;
    }
    return got;
}

// Receives from the line until it has nothing and its descriptor stays quiet for 10 ms.
inline std::string receiveAll(host::Transport& line) {
    std::string got;
    for (int tries = 0; tries < 50; ++tries) {
        uint8_t buffer[4096];
        const size_t n = line.receive(buffer, sizeof buffer);
        got.append(reinterpret_cast<char*>(buffer), n);
        if (n == 0) {
            pollfd readable{line.descriptor(), POLLIN, 0};
            if (line.descriptor() < 0 || poll(&readable, 1, 10) <= 0)
                break;
        }
    }
    return got;
}

} // namespace linepeer
