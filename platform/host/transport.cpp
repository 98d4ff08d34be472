// The descriptor transport behind every kind of line: a non-blocking descriptor (or the pair of
// standard input and output), an output queue flushed as far as the far end takes it, received
// bytes read in large chunks and filtered by telnet where the line speaks it, the UTF-8 layer
// above that for a caller whose terminal speaks UTF-8, and the modem lines of a terminal device.
#include "platform/host/transport.h"

#include "platform/host/telnet.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace host {

namespace {

constexpr size_t readChunkSize = 16 * 1024;
// IAC, a command and an option: what libtelnet answers to one request.
constexpr size_t longestTelnetAnswer = 3;
constexpr uint8_t deleteCharacter = 0x7F;
constexpr uint8_t backspaceCharacter = 0x08;
// A busy machine asks for input far more often than a caller types: once a read found nothing,
// the receives skipped before the next read double with every read that finds nothing, from the
// first to the last of these, until a read finds data or the host has waited on the descriptor
// (then something may have come and the next receive reads at once). At the machine's poll rate
// the longest gap is well under a millisecond of busy work.
constexpr int firstQuietReceives = 16;
constexpr int lastQuietReceives = 1024;
// At the end, queued output still goes out while the far end keeps taking it; a far end that
// takes nothing for this long gets no more.
constexpr int finalFlushStallMillis = 2000;
// What the caller types during the check of the terminal is kept for the door up to this much;
// the rest waits in the socket as the ordinary reads leave it, and the check ends, since answers
// would come behind it.
constexpr size_t probeTypedLimit = 4096;
// The start of a late report at the end of a read is held while the rest may still come, and so
// is the start of a UTF-8 character on a line that reads code page 437 too: a terminal writes
// either at once, but a client may send it in pieces a round trip apart (Nagle). A lone ESC, or a
// code page 437 byte that could start a UTF-8 character, typed meanwhile reaches the door this
// much later.
constexpr int pieceHoldMillis = 300;

uint64_t monotonicMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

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

struct DescriptorTransport final : Transport {
    LineSetup setup;
    bool connected = true;
    bool closed = false;        // our side has been closed (hang-up)
    bool hasModemLines = false; // TIOCMGET works: DCD and CTS are real
    bool terminalSaved = false;
    termios savedTerminal{};
    int inputFlags = -1; // descriptor flags found at the start
    int outputFlags = -1;
    bool dtr = false; // last modem-control outputs of the UART
    bool rts = false;
    TelnetSession telnet;
    bool utf8 = false;       // the caller's terminal speaks UTF-8
    bool utf8Typing = false; // the caller's typing is read as UTF-8 (also on a utf8Input line)
    Utf8Receiver utf8Receiver;
    uint64_t partialHeldUntil = 0; // when a character begun on a utf8Input line is settled
    std::vector<uint8_t> layered;  // data between the telnet filter and the UTF-8 layer
    // Cursor reports still owed by a terminal that answered the check too late: taken out of
    // what arrives for a while, so that they never reach the door as keys (ESC ends the menu).
    // The start of one held between reads waits in late.pending until lateHeldUntil.
    int reportsOwed = 0;
    uint64_t reportsOwedUntil = 0;
    CharsetProbe late;
    uint64_t lateHeldUntil = 0;
    std::vector<uint8_t> output; // queued for the far end from outputStart on
    size_t outputStart = 0;
    std::vector<uint8_t> input; // received and filtered, handed out from inputStart on
    size_t inputStart = 0;
    int quietReceives = -1; // receives since a read found nothing; -1: read at the next one
    int receivesPerRead = firstQuietReceives; // receives skipped after a read found nothing

    explicit DescriptorTransport(const LineSetup& lineSetup) : setup(lineSetup) {
        inputFlags = setNonBlocking(setup.inputFd);
        if (setup.outputFd != setup.inputFd)
            outputFlags = setNonBlocking(setup.outputFd);
        if (setup.kind == LineKind::terminal) {
            if (tcgetattr(setup.inputFd, &savedTerminal) == 0) {
                terminalSaved = true;
                termios raw = savedTerminal;
                makeRaw(raw);
                tcsetattr(setup.inputFd, TCSANOW, &raw);
            }
            int modemLines = 0;
            hasModemLines = ioctl(setup.inputFd, TIOCMGET, &modemLines) == 0;
        }
        output.reserve(lineOutputCapacity);
        if (setup.telnet)
            startTelnet(telnet, output, setup.offerCharacterMode);
        utf8 = setup.charset == LineCharset::utf8;
        utf8Typing = utf8 || setup.charset == LineCharset::utf8Input;
        utf8Receiver.orCp437 = setup.charset == LineCharset::utf8Input;
        if (setup.charset == LineCharset::automatic)
            detectCharset();
    }

    // Bytes for the far end below the UTF-8 layer: through telnet where the line speaks it.
    void queue(const uint8_t* bytes, size_t count) {
        if (setup.telnet)
            telnetSendBytes(telnet, bytes, count);
        else
            output.insert(output.end(), bytes, bytes + count);
    }

    // The door's bytes for the far end: the UTF-8 layer where the caller needs it, then telnet.
    void sendData(const uint8_t* bytes, size_t count) {
        if (!utf8) {
            queue(bytes, count);
        } else if (!setup.telnet) {
            utf8Send(bytes, count, output);
        } else {
            layered.clear();
            utf8Send(bytes, count, layered);
            telnetSendBytes(telnet, layered.data(), layered.size());
        }
    }

    // Bytes read from the far end: the telnet filter, DEL as BS, then the UTF-8 layer, into what
    // the door receives. The erase is the byte the terminal sent, so a UTF-8 caller's "⌂" (the
    // glyph of 7Fh) erases nothing.
    void takeReceived(const uint8_t* bytes, size_t count) {
        if (reportsOwed > 0 && monotonicMillis() >= reportsOwedUntil)
            reportsOwed = 0;
        if (!utf8Typing && reportsOwed == 0 && late.pending.empty()) {
            const size_t before = input.size();
            if (setup.telnet)
                telnetReceive(telnet, bytes, count, input);
            else
                input.insert(input.end(), bytes, bytes + count);
            backspaceForDelete(input, before);
            return;
        }
        layered.clear();
        if (setup.telnet)
            telnetReceive(telnet, bytes, count, layered);
        else
            layered.assign(bytes, bytes + count);
        if (reportsOwed > 0 || !late.pending.empty())
            dropLateReports();
        deliverLayered();
    }

    // The data in layered, past telnet and the late reports, into what the door receives.
    void deliverLayered() {
        backspaceForDelete(layered, 0);
        if (!utf8Typing) {
            input.insert(input.end(), layered.begin(), layered.end());
            return;
        }
        const bool wasPartial = utf8Receiver.needed > 0;
        utf8Receive(utf8Receiver, layered.data(), layered.size(), input);
        if (utf8Receiver.orCp437 && !wasPartial && utf8Receiver.needed > 0)
            partialHeldUntil = monotonicMillis() + pieceHoldMillis;
    }

    // A character begun on a utf8Input line that has not gone on for a while was code page 437.
    bool partialHeld() const { return utf8Receiver.orCp437 && utf8Receiver.needed > 0; }

    // Linux terminals and clients send DEL for Backspace; the door erases on BS.
    void backspaceForDelete(std::vector<uint8_t>& bytes, size_t from) const {
        if (!setup.keepDelete)
            std::replace(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end(), deleteCharacter,
                         backspaceCharacter);
    }

    // Reports are taken out also when their bytes come in several reads; once the time for late
    // ones is over, a start of one still held is the caller's.
    void dropLateReports() {
        std::vector<uint8_t> kept;
        if (reportsOwed == 0) {
            kept.assign(late.pending.begin(), late.pending.end());
            late.pending.clear();
            kept.insert(kept.end(), layered.begin(), layered.end());
            layered.swap(kept);
            return;
        }
        const bool wasHeld = !late.pending.empty();
        late.reportCount = 2 - reportsOwed;
        probeReceive(late, layered.data(), layered.size(), kept);
        reportsOwed = 2 - late.reportCount;
        if (!wasHeld && !late.pending.empty())
            lateHeldUntil = monotonicMillis() + pieceHoldMillis;
        layered.swap(kept);
    }

    // Held bytes whose time is up go to the door: the start of a report was a key (Esc) after
    // all, and a character begun on a utf8Input line was code page 437.
    void releaseHeld() {
        if (!late.pending.empty() && monotonicMillis() >= lateHeldUntil) {
            layered.assign(late.pending.begin(), late.pending.end());
            late.pending.clear();
            deliverLayered();
        }
        if (partialHeld() && monotonicMillis() >= partialHeldUntil)
            utf8Settle(utf8Receiver, input);
    }

    // Asks the terminal where its cursor is around one UTF-8 character (and a telnet client for
    // its character set) and waits for the answers, at most charsetProbeMillis; what the caller
    // typed meanwhile stays for the door, in the character set found.
    void detectCharset() {
        if (setup.telnet)
            askTelnetCharset(telnet);
        const auto* request = reinterpret_cast<const uint8_t*>(charsetProbeRequest.data());
        queue(request, charsetProbeRequest.size());
        CharsetProbe probe;
        std::vector<uint8_t> typed;
        const uint64_t deadline = monotonicMillis() + charsetProbeMillis;
        for (;;) {
            flush();
            // A client that takes up CHARSET says WILL before its terminal answers the first
            // question; one that has said it is waited for.
            const bool charsetOpen = telnet.charsetNegotiation == CharsetNegotiation::willing;
            const uint64_t now = monotonicMillis();
            if (!connected || (probeAnswered(probe) && !charsetOpen) || now >= deadline ||
                typed.size() >= probeTypedLimit)
                break;
            // As in the ordinary reads, no more than the queue has room to answer.
            const size_t room = std::min(readRoom(), probeTypedLimit - typed.size());
            pollfd waitFor[2] = {{setup.inputFd, static_cast<short>(room > 0 ? POLLIN : 0), 0},
                                 {setup.outputFd, POLLOUT, 0}};
            poll(waitFor, outputPending() ? 2 : 1, static_cast<int>(deadline - now));
            if (room == 0) {
                if ((waitFor[0].revents & (POLLHUP | POLLERR)) != 0)
                    lose();
                continue;
            }
            uint8_t chunk[readChunkSize];
            const ssize_t got = read(setup.inputFd, chunk, room);
            if (got > 0) {
                telnet.toPeerLimit = outputStart + lineOutputCapacity;
                layered.clear();
                if (setup.telnet)
                    telnetReceive(telnet, chunk, static_cast<size_t>(got), layered);
                else
                    layered.assign(chunk, chunk + got);
                probeReceive(probe, layered.data(), layered.size(), typed);
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                lose();
            }
        }
        const bool agreed = telnet.charsetNegotiation == CharsetNegotiation::agreed;
        if (setup.telnet)
            endTelnetCharset(telnet);
        // The start of an answer cut off by the end of the check may be completed by the next
        // read, as a late one.
        if (connected && !probeAnswered(probe) && !probe.pending.empty()) {
            late.pending.swap(probe.pending);
            lateHeldUntil = monotonicMillis() + pieceHoldMillis;
        }
        const std::string erase = endProbe(probe, typed);
        queue(reinterpret_cast<const uint8_t*>(erase.data()), erase.size());
        flush();
        utf8 = agreed ? telnet.agreedCharset == LineCharset::utf8 : probeSaysUtf8(probe);
        if (connected && !probeAnswered(probe)) {
            reportsOwed = 2 - probe.reportCount;
            reportsOwedUntil = monotonicMillis() + lateReportMillis;
        }
        utf8Typing = utf8;
        layered.swap(typed);
        deliverLayered();
    }

    ~DescriptorTransport() override {
        finalFlush();
        restoreTerminal();
        if (setup.telnet)
            stopTelnet(telnet);
        if (setup.owned && !closed)
            closeDescriptors();
        else if (!closed)
            restoreFlags();
    }

    void restoreTerminal() {
        if (!terminalSaved)
            return;
        termios restored = savedTerminal;
        // A device closed with HUPCL would drop DTR; with DTR up the caller stays online.
        if (connected && dtr && hasModemLines)
            restored.c_cflag &= ~HUPCL;
        tcsetattr(setup.inputFd, TCSANOW, &restored);
        terminalSaved = false;
    }

    // Answers the flags before; the open file may be shared with the BBS, which gets them back.
    static int setNonBlocking(int fd) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        return flags;
    }

    void restoreFlags() {
        if (inputFlags >= 0)
            fcntl(setup.inputFd, F_SETFL, inputFlags);
        if (outputFlags >= 0)
            fcntl(setup.outputFd, F_SETFL, outputFlags);
    }

    void finalFlush() {
        uint64_t lastProgress = monotonicMillis();
        while (outputPending()) {
            const size_t before = output.size() - outputStart;
            flush();
            const size_t after = output.size() - outputStart;
            const uint64_t now = monotonicMillis();
            if (after < before)
                lastProgress = now;
            if (!outputPending() || now - lastProgress >= finalFlushStallMillis)
                break;
            pollfd waitFor{setup.outputFd, POLLOUT, 0};
            poll(&waitFor, 1, static_cast<int>(finalFlushStallMillis - (now - lastProgress)));
        }
    }

    // Our side of the connection goes; the standard descriptors are pointed at /dev/null rather
    // than closed so that no later file takes their numbers.
    void closeDescriptors() {
        restoreTerminal();
        closed = true;
        if (setup.kind == LineKind::socket)
            shutdown(setup.inputFd, SHUT_RDWR);
        closeOne(setup.inputFd);
        if (setup.outputFd != setup.inputFd)
            closeOne(setup.outputFd);
    }

    static void closeOne(int fd) {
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

    void lose() {
        connected = false;
        output.clear();
        outputStart = 0;
    }

    // A telnet line reads no more than its queue has room for, as no answer is longer than the
    // request it answers: a caller who sends requests and never reads fills the queue and then
    // stalls the door like one who only stops reading, and the queue stays within its capacity.
    size_t readRoom() const {
        if (!setup.telnet)
            return readChunkSize;
        const size_t queued = output.size() - outputStart;
        const size_t room = queued < lineOutputCapacity ? lineOutputCapacity - queued : 0;
        return room < longestTelnetAnswer ? 0 : std::min(readChunkSize, room);
    }
    bool inputHeld() const { return readRoom() == 0; }

    void readMore() {
        if (inputHeld())
            return;
        if (quietReceives >= 0 && quietReceives < receivesPerRead) {
            ++quietReceives;
            return;
        }
        uint8_t chunk[readChunkSize];
        const ssize_t got = read(setup.inputFd, chunk, readRoom());
        if (got > 0) {
            receivesPerRead = firstQuietReceives;
        } else if (quietReceives >= 0) {
            receivesPerRead = std::min(receivesPerRead * 2, lastQuietReceives);
        }
        quietReceives = got > 0 ? -1 : 0;
        if (got > 0) {
            telnet.toPeerLimit = outputStart + lineOutputCapacity;
            takeReceived(chunk, static_cast<size_t>(got));
            return;
        }
        // The end of input, a reset connection or a hung-up terminal (which then reads 0
        // forever): the caller is gone. Nothing there yet is EAGAIN.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            lose();
    }

    size_t receive(uint8_t* buffer, size_t capacity) override {
        if (inputStart == input.size() && connected) {
            input.clear();
            inputStart = 0;
            readMore();
            releaseHeld();
        }
        size_t taken = 0;
        while (taken < capacity && inputStart < input.size())
            buffer[taken++] = input[inputStart++];
        return taken;
    }

    // Takes what fits in the queue; on telnet every byte may go out doubled, in UTF-8 as three
    // bytes (which are never FFh). A lost line takes everything (and drops it).
    size_t transmit(const uint8_t* bytes, size_t count) override {
        if (!connected)
            return count;
        const size_t queued = output.size() - outputStart;
        const size_t freeBytes = queued < lineOutputCapacity ? lineOutputCapacity - queued : 0;
        const size_t room = utf8           ? freeBytes / utf8PerByte
                            : setup.telnet ? (freeBytes + 1) / 2
                                           : freeBytes;
        const size_t taken = std::min(count, room);
        sendData(bytes, taken);
        return taken;
    }

    void flush() override {
        while (connected && outputStart < output.size()) {
            const uint8_t* from = output.data() + outputStart;
            const size_t size = output.size() - outputStart;
            const ssize_t sent = setup.kind == LineKind::socket
                                     ? send(setup.outputFd, from, size, MSG_NOSIGNAL)
                                     : write(setup.outputFd, from, size);
            if (sent > 0) {
                outputStart += static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            lose();
        }
        if (outputStart == output.size()) {
            output.clear();
            outputStart = 0;
        } else if (outputStart >= lineOutputCapacity / 2) {
            output.erase(output.begin(), output.begin() + static_cast<ptrdiff_t>(outputStart));
            outputStart = 0;
        }
    }

    int deviceModemLines() {
        int lines = 0;
        if (ioctl(setup.inputFd, TIOCMGET, &lines) != 0)
            return 0;
        return lines;
    }

    // One device query for both lines; a line without real ones has carrier while connected
    // and CTS always.
    pc::ModemLines modemLines() override {
        pc::ModemLines lines{.carrierDetect = connected, .clearToSend = true};
        if (connected && hasModemLines) {
            const int device = deviceModemLines();
            lines.carrierDetect = (device & TIOCM_CD) != 0;
            lines.clearToSend = (device & TIOCM_CTS) != 0;
        }
        return lines;
    }

    void setModemControl(bool newDtr, bool newRts) override {
        const bool dtrFalls = dtr && !newDtr;
        if (hasModemLines && connected) {
            int raise = 0;
            int lower = 0;
            (newDtr ? raise : lower) |= newDtr != dtr ? TIOCM_DTR : 0;
            (newRts ? raise : lower) |= newRts != rts ? TIOCM_RTS : 0;
            if (raise != 0)
                ioctl(setup.inputFd, TIOCMBIS, &raise);
            if (lower != 0)
                ioctl(setup.inputFd, TIOCMBIC, &lower);
        } else if (dtrFalls && connected) {
            flush();
            closeDescriptors();
            lose();
        }
        dtr = newDtr;
        rts = newRts;
    }

    int descriptor() override {
        // The host is about to wait for input: look again after it.
        quietReceives = -1;
        receivesPerRead = firstQuietReceives;
        return connected && !inputHeld() ? setup.inputFd : -1;
    }

    int outputDescriptor() override { return connected ? setup.outputFd : -1; }

    bool outputPending() override { return connected && outputStart < output.size(); }

    bool inputPending() override { return inputStart < input.size(); }

    int heldInputDueMillis() override {
        const bool reportHeld = !late.pending.empty();
        if (!reportHeld && !partialHeld())
            return -1;
        const uint64_t due = reportHeld && partialHeld() ? std::min(lateHeldUntil, partialHeldUntil)
                             : reportHeld                ? lateHeldUntil
                                                         : partialHeldUntil;
        const uint64_t now = monotonicMillis();
        return now < due ? static_cast<int>(due - now) : 0;
    }
};

} // namespace

std::unique_ptr<Transport> makeTransport(const LineSetup& setup) {
    return std::make_unique<DescriptorTransport>(setup);
}

} // namespace host
