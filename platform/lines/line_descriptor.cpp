// The raw descriptor I/O under every line: non-blocking reads and writes, the output queue
// flushed as far as the far end takes it, the hang-up, and a terminal device's raw mode and modem
// lines, with what was found at the start given back at the end.
#include "platform/lines/line_descriptor.h"

#include "platform/lines/line_filter.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {

namespace {

// At the end, queued output still goes out while the far end keeps taking it; a far end that
// takes nothing for this long gets no more.
constexpr int finalFlushStallMillis = 2000;

// Raw mode on the flags only, as cfmakeraw does, but with CLOCAL off so that DCD counts; the
// speed stays what the BBS set.
void makeRaw(termios& settings) {
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB | CLOCAL);
    settings.c_cflag |= CS8 | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

// Answers the flags before; the open file may be shared with the BBS, which gets them back.
int setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

void restoreTerminal(LineDescriptor& line) {
    if (!line.terminalSaved)
        return;
    termios restored = line.savedTerminal;
    // A device closed with HUPCL would drop DTR; with DTR up the caller stays online.
    if (line.connected && line.dtr && line.hasModemLines)
        restored.c_cflag &= ~HUPCL;
    tcsetattr(line.inputFd, TCSANOW, &restored);
    line.terminalSaved = false;
}

void restoreFlags(const LineDescriptor& line) {
    if (line.inputFlags >= 0)
        fcntl(line.inputFd, F_SETFL, line.inputFlags);
    if (line.outputFlags >= 0)
        fcntl(line.outputFd, F_SETFL, line.outputFlags);
}

void finalFlush(LineDescriptor& line) {
    uint64_t lastProgress = lineMillis();
    while (line.connected && queuedBytes(line) > 0) {
        const size_t before = queuedBytes(line);
        flushDescriptor(line);
        const size_t after = queuedBytes(line);
        const uint64_t now = lineMillis();
        if (after < before)
            lastProgress = now;
        if (!line.connected || after == 0 || now - lastProgress >= finalFlushStallMillis)
            break;
        pollfd waitFor{line.outputFd, POLLOUT, 0};
        poll(&waitFor, 1, static_cast<int>(finalFlushStallMillis - (now - lastProgress)));
    }
}

void closeOne(int fd) {
    if (fd > STDERR_FILENO) {
        close(fd);
        return;
    }
    const int nothing = open("/dev/null", O_RDWR);
    if (nothing >= 0) {
        dup2(nothing, fd);
        close(nothing);
    }
}

// Our side of the connection goes; the standard descriptors are pointed at /dev/null rather
// than closed so that no later file takes their numbers.
void closeDescriptors(LineDescriptor& line) {
    restoreTerminal(line);
    line.closed = true;
    if (line.kind == LineKind::socket)
        shutdown(line.inputFd, SHUT_RDWR);
    closeOne(line.inputFd);
    if (line.outputFd != line.inputFd)
        closeOne(line.outputFd);
}

} // namespace

void openDescriptor(LineDescriptor& line, const LineSetup& setup) {
    line.inputFd = setup.inputFd;
    line.outputFd = setup.outputFd;
    line.kind = setup.kind;
    line.owned = setup.owned;
    line.inputFlags = setNonBlocking(line.inputFd);
    if (line.outputFd != line.inputFd)
        line.outputFlags = setNonBlocking(line.outputFd);
    if (line.kind == LineKind::terminal) {
        if (tcgetattr(line.inputFd, &line.savedTerminal) == 0) {
            line.terminalSaved = true;
            termios raw = line.savedTerminal;
            makeRaw(raw);
            tcsetattr(line.inputFd, TCSANOW, &raw);
        }
        int modemLines = 0;
        line.hasModemLines = ioctl(line.inputFd, TIOCMGET, &modemLines) == 0;
    }
    line.output.reserve(lineOutputCapacity);
}

void closeDescriptor(LineDescriptor& line) {
    finalFlush(line);
    restoreTerminal(line);
    if (line.owned && !line.closed)
        closeDescriptors(line);
    else if (!line.closed)
        restoreFlags(line);
}

size_t readDescriptor(LineDescriptor& line, uint8_t* chunk, size_t room) {
    const ssize_t got = read(line.inputFd, chunk, room);
    if (got > 0)
        return static_cast<size_t>(got);
    // The end of input, a reset connection or a hung-up terminal (which then reads 0 forever):
    // the caller is gone. Nothing there yet is EAGAIN.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        loseLine(line);
    return 0;
}

size_t readWhenDue(LineDescriptor& line, uint8_t* chunk, size_t room) {
    if (line.quietReceives >= 0 && line.quietReceives < line.receivesPerRead) {
        ++line.quietReceives;
        return 0;
    }
    const size_t got = readDescriptor(line, chunk, room);
    if (got > 0)
        line.receivesPerRead = firstQuietReceives;
    else if (line.quietReceives >= 0)
        line.receivesPerRead = std::min(line.receivesPerRead * 2, lastQuietReceives);
    line.quietReceives = got > 0 ? -1 : 0;
    return got;
}

void readAfterWait(LineDescriptor& line) {
    line.quietReceives = -1;
    line.receivesPerRead = firstQuietReceives;
}

void flushDescriptor(LineDescriptor& line) {
    while (line.connected && line.outputStart < line.output.size()) {
        const uint8_t* from = line.output.data() + line.outputStart;
        const size_t size = line.output.size() - line.outputStart;
        const ssize_t sent = line.kind == LineKind::socket
                                 ? send(line.outputFd, from, size, MSG_NOSIGNAL)
                                 : write(line.outputFd, from, size);
        if (sent > 0) {
            line.outputStart += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        loseLine(line);
    }
    if (line.outputStart == line.output.size()) {
        line.output.clear();
        line.outputStart = 0;
    } else if (line.outputStart >= lineOutputCapacity / 2) {
        line.output.erase(line.output.begin(),
                          line.output.begin() + static_cast<ptrdiff_t>(line.outputStart));
        line.outputStart = 0;
    }
}

void loseLine(LineDescriptor& line) {
    line.connected = false;
    line.output.clear();
    line.outputStart = 0;
}

// One device query for both lines.
pc::ModemLines descriptorModemLines(LineDescriptor& line) {
    pc::ModemLines lines{.carrierDetect = line.connected, .clearToSend = true};
    int device = 0;
    if (line.connected && line.hasModemLines) {
        if (ioctl(line.inputFd, TIOCMGET, &device) != 0)
            device = 0;
        lines.carrierDetect = (device & TIOCM_CD) != 0;
        lines.clearToSend = (device & TIOCM_CTS) != 0;
    }
    return lines;
}

void setDescriptorModemControl(LineDescriptor& line, bool dtr, bool rts) {
    const bool dtrFalls = line.dtr && !dtr;
    if (line.hasModemLines && line.connected) {
        int raise = 0;
        int lower = 0;
        (dtr ? raise : lower) |= dtr != line.dtr ? TIOCM_DTR : 0;
        (rts ? raise : lower) |= rts != line.rts ? TIOCM_RTS : 0;
        if (raise != 0)
            ioctl(line.inputFd, TIOCMBIS, &raise);
        if (lower != 0)
            ioctl(line.inputFd, TIOCMBIC, &lower);
    } else if (dtrFalls && line.connected) {
        flushDescriptor(line);
        closeDescriptors(line);
        loseLine(line);
    }
    line.dtr = dtr;
    line.rts = rts;
}

} // namespace host
