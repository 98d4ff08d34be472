// The messages' way: standard error compared with the lines' descriptors, and the log put in its
// place with dup2, so that every message of every module follows.
#include "platform/host/message_log.h"

#include "platform/host/settings_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// The log holds callers' names and addresses: for the door's user alone.
constexpr mode_t logMode = 0600;
constexpr int comPorts = 4;

// The descriptor of an "fd:N" wiring, or -1.
int wiredDescriptor(const std::string& wiring) {
    constexpr std::string_view prefix = "fd:";
    if (wiring.compare(0, prefix.size(), prefix) != 0 || wiring.size() == prefix.size()) {
        return -1;
    }
    int number = 0;
    for (char c : std::string_view(wiring).substr(prefix.size())) {
        if (c < '0' || c > '9' || number > (1 << 20)) {
            return -1;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

// Opens path for appending without waiting on it (a FIFO without a reader is refused) and puts
// it in the place of standard error.
bool becomeStandardError(const char* path, std::string& error) {
    const int fd =
        open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, logMode);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // With standard error closed the log took its number and is in place already.
    if (fd == STDERR_FILENO) {
        return true;
    }
    const bool placed = dup2(fd, STDERR_FILENO) == STDERR_FILENO;
    if (!placed) {
        error = std::strerror(errno);
    }
    close(fd);
    return placed;
}

} // namespace

bool sameFile(int first, int second) {
    struct stat one {};
    struct stat other {};
    if (fstat(first, &one) != 0 || fstat(second, &other) != 0) {
        return false;
    }
    if (S_ISCHR(one.st_mode) && S_ISCHR(other.st_mode)) {
        return one.st_rdev == other.st_rdev;
    }
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool standardErrorIsLine(const EnvironmentLookup& settings) {
    for (int port = 1; port <= comPorts; ++port) {
        const std::string name = "ONEL_COM" + std::to_string(port);
        const char* value = settings(name.c_str());
        if (value == nullptr) {
            continue;
        }
        const std::string line = lowerCase(value);
        const std::string wiring = line.substr(0, line.find(','));
        if (wiring == "stdio" &&
            (sameFile(STDERR_FILENO, STDIN_FILENO) || sameFile(STDERR_FILENO, STDOUT_FILENO))) {
            return true;
        }
        const int fd = wiredDescriptor(wiring);
        if (fd >= 0 && sameFile(STDERR_FILENO, fd)) {
            return true;
        }
    }
    return false;
}

bool directMessages(const EnvironmentLookup& settings, std::string& error) {
    const bool onLine = standardErrorIsLine(settings);
    const char* log = settings("ONEL_LOG");
    if (log != nullptr && *log != '\0') {
        std::string why;
        if (becomeStandardError(log, why)) {
            return true;
        }
        error = std::string("ONEL_LOG=\"") + log + "\": cannot open the log: " + why;
    } else if (onLine) {
        std::string why;
        if (becomeStandardError(defaultLogName, why)) {
            return true;
        }
    } else {
        return true;
    }
    // Nothing but the door's output goes to the caller's line.
    if (onLine) {
        std::string ignored;
        becomeStandardError("/dev/null", ignored);
    }
    return error.empty();
}

} // namespace host
