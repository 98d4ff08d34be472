// Descriptor transports against a real far end: socket pairs, pipes and pseudo-terminals. Bytes
// both ways, telnet on the wire, carrier loss, the hang-up, the stall of a caller who stops
// reading, and what is left open at the end.
#include "platform/lines/transport.h"
#include "tests/lines/line_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using linepeer::drain;
using linepeer::receiveAll;
using linepeer::transmitByte;

using namespace std::string_literals;

void send(host::Transport& line, std::string_view bytes) {
    for (char byte : bytes)
        transmitByte(line, static_cast<uint8_t>(byte));
    line.flush();
}

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

struct SocketLine {
    int ours = -1;
    int peer = -1;
    std::unique_ptr<host::Transport> line;
    explicit SocketLine(bool telnet, bool owned = true, bool offer = false,
                        bool keepDelete = false) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ours = pair[0];
        peer = pair[1];
        host::LineSetup setup;
        setup.inputFd = setup.outputFd = ours;
        setup.kind = host::LineKind::socket;
        setup.telnet = telnet;
        setup.offerCharacterMode = offer;
        setup.owned = owned;
        setup.keepDelete = keepDelete;
        line = host::makeTransport(setup);
    }
    ~SocketLine() {
        line.reset();
        if (peer >= 0)
            close(peer);
        if (isOpen(ours))
            close(ours);
    }
    void callerSends(std::string_view bytes) const {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

TEST(SocketTransport, RawBytesPassUnchangedBothWaysWhenDelIsKept) {
    SocketLine socket(false, true, false, true);
    const std::string everyByte = [] {
        std::string all;
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>(b);
        return all;
    }();
    socket.callerSends(everyByte);
    EXPECT_EQ(receiveAll(*socket.line), everyByte);
    send(*socket.line, everyByte);
    EXPECT_EQ(drain(socket.peer), everyByte);
    EXPECT_TRUE(socket.line->modemLines().carrierDetect);
    EXPECT_TRUE(socket.line->modemLines().clearToSend);
}

// Linux clients send DEL for Backspace; the door erases on BS. Only received bytes change.
TEST(SocketTransport, DelArrivesAsBackspaceUnlessKept) {
    const struct {
        bool telnet;
        bool keepDelete;
        std::string received;
    } cases[] = {
        {false, false, "ab\b\b\bc"},
        {true, false, "ab\b\b\bc"},
        {false, true,
         "ab\x7f\b\x7f"
         "c"},
        {true, true,
         "ab\x7f\b\x7f"
         "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.telnet) + " " + std::to_string(c.keepDelete));
        SocketLine socket(c.telnet, true, false, c.keepDelete);
        socket.callerSends("ab\x7f\b\x7f"
                           "c");
        EXPECT_EQ(receiveAll(*socket.line), c.received);
        send(*socket.line, "\x7f");
        EXPECT_EQ(drain(socket.peer), "\x7f");
    }
}

TEST(SocketTransport, TelnetIsFilteredAcrossReadsAndFfDoubledOnTheWire) {
    SocketLine socket(true);
    socket.callerSends("a\xff");
    EXPECT_EQ(receiveAll(*socket.line), "a");
    socket.callerSends("\xfd\x03"
                       "b\xff\xff\r\0"s);
    EXPECT_EQ(receiveAll(*socket.line), "b\xff\r");
    send(*socket.line, "\xff"
                       "x");
    // The answer to DO SGA goes out first, then the data with FFh doubled.
    EXPECT_EQ(drain(socket.peer), "\xff\xfb\x03\xff\xff"
                                  "x");
}

TEST(SocketTransport, OfferOfCharacterModeGoesOutWithTheFirstFlush) {
    SocketLine socket(true, true, true);
    EXPECT_TRUE(socket.line->outputPending());
    socket.line->flush();
    EXPECT_EQ(drain(socket.peer), "\xff\xfb\x01\xff\xfb\x03");
}

TEST(SocketTransport, InputAfterAQuietSpellIsSeenOnceTheHostWaitsOrSoonAfter) {
    SocketLine socket(false);
    uint8_t byte = 0;
    EXPECT_EQ(socket.line->receive(&byte, 1), 0u); // nothing there: the line goes quiet
    socket.callerSends("k");
    socket.line->descriptor(); // the host waits on the line
    EXPECT_EQ(socket.line->receive(&byte, 1), 1u);
    EXPECT_EQ(byte, 'k');
    EXPECT_EQ(socket.line->receive(&byte, 1), 0u);
    socket.callerSends("m");
    // A busy machine never waits; the byte still comes within a few receives.
    int receives = 1;
    while (socket.line->receive(&byte, 1) == 0 && receives < 100)
        ++receives;
    EXPECT_EQ(byte, 'm');
    EXPECT_LE(receives, 17);
    // A long quiet spell of busy work reads ever less often, up to a bound; a wait resets that.
    for (int i = 0; i < 100000; ++i)
        socket.line->receive(&byte, 1);
    socket.callerSends("n");
    receives = 1;
    while (socket.line->receive(&byte, 1) == 0 && receives < 5000)
        ++receives;
    EXPECT_EQ(byte, 'n');
    EXPECT_LE(receives, 1025);
    for (int i = 0; i < 100000; ++i)
        socket.line->receive(&byte, 1);
    socket.callerSends("o");
    socket.line->descriptor();
    EXPECT_EQ(socket.line->receive(&byte, 1), 1u);
    EXPECT_EQ(byte, 'o');
}

TEST(SocketTransport, CallerClosingIsCarrierLoss) {
    SocketLine socket(true);
    socket.callerSends("bye");
    close(socket.peer);
    socket.peer = -1;
    EXPECT_TRUE(socket.line->modemLines().carrierDetect);
    EXPECT_EQ(receiveAll(*socket.line), "bye");
    EXPECT_FALSE(socket.line->modemLines().carrierDetect);
    EXPECT_EQ(socket.line->descriptor(), -1);
    // Output to a gone caller is dropped and never stalls the door.
    send(*socket.line, "lost");
    EXPECT_EQ(transmitByte(*socket.line, 'x'), 1u);
    EXPECT_FALSE(socket.line->outputPending());
}

TEST(SocketTransport, WriteToAClosedConnectionIsCarrierLoss) {
    SocketLine socket(false);
    close(socket.peer);
    socket.peer = -1;
    send(*socket.line, "hello");
    EXPECT_FALSE(socket.line->modemLines().carrierDetect);
}

TEST(SocketTransport, DtrFallingHangsUpAfterSendingWhatWasQueued) {
    SocketLine socket(false, false);
    socket.line->setModemControl(true, true);
    transmitByte(*socket.line, 'Z');
    socket.line->setModemControl(false, false);
    EXPECT_FALSE(socket.line->modemLines().carrierDetect);
    EXPECT_EQ(drain(socket.peer), "Z"); // then the end of the connection
    char byte = 0;
    EXPECT_EQ(read(socket.peer, &byte, 1), 0);
    EXPECT_FALSE(isOpen(socket.ours));
}

TEST(SocketTransport, DtrNeverRaisedIsNoHangUp) {
    SocketLine socket(false);
    socket.line->setModemControl(false, false);
    EXPECT_TRUE(socket.line->modemLines().carrierDetect);
}

TEST(SocketTransport, InheritedConnectionStaysOpenWithDtrUp) {
    SocketLine socket(false, false);
    socket.line->setModemControl(true, true);
    transmitByte(*socket.line, 'Q'); // queued, not flushed: the end still sends it
    socket.line.reset();
    EXPECT_TRUE(isOpen(socket.ours));
    EXPECT_EQ(drain(socket.peer), "Q");
    ASSERT_EQ(write(socket.ours, "!", 1), 1); // the BBS can go on using it
    EXPECT_EQ(drain(socket.peer), "!");
}

TEST(SocketTransport, OwnConnectionClosesAtTheEnd) {
    SocketLine socket(false, true);
    socket.line->setModemControl(true, true);
    socket.line.reset();
    EXPECT_FALSE(isOpen(socket.ours));
    char byte = 0;
    EXPECT_EQ(read(socket.peer, &byte, 1), 0);
}

TEST(SocketTransport, CallerWhoStopsReadingStallsTheTransmitter) {
    SocketLine socket(false);
    size_t queued = 0;
    while (transmitByte(*socket.line, 'x') == 1 && queued < 16 * 1024 * 1024) {
        ++queued;
        if (queued % 4096 == 0)
            socket.line->flush();
    }
    ASSERT_EQ(transmitByte(*socket.line, 'x'), 0u);
    EXPECT_GE(queued, host::lineOutputCapacity);
    socket.line->flush();
    EXPECT_EQ(transmitByte(*socket.line, 'x'), 0u);
    EXPECT_TRUE(socket.line->outputPending());
    EXPECT_TRUE(socket.line->modemLines().carrierDetect);
    // The caller reads again: the queue drains and the transmitter is ready.
    std::string got;
    while (got.size() < queued) {
        got += drain(socket.peer, 100);
        socket.line->flush();
    }
    EXPECT_EQ(got.size(), queued);
    EXPECT_EQ(transmitByte(*socket.line, 'x'), 1u);
    socket.line->flush();
    EXPECT_EQ(drain(socket.peer), "x");
    EXPECT_FALSE(socket.line->outputPending());
}

// A caller who sends option requests and never reads: the answers fill the queue up to its
// capacity and no further, the line then reads nothing more (the caller's sending stalls), and
// the sender finds no room, as with a caller who only stops reading. Once the caller reads, all
// goes on.
TEST(SocketTransport, NegotiationStormFillsTheQueueAndStallsTheLine) {
    SocketLine socket(true);
    fcntl(socket.peer, F_SETFL, O_NONBLOCK);
    std::string storm;
    while (storm.size() < 16 * 1024)
        storm += "\xff\xfd\x01\xff\xfe\x01\xff\xfb\x99\xff\xfe\x99";
    size_t stormSent = 0;
    size_t sentAtStall = 0;
    for (int round = 0; round < 4000; ++round) {
        const ssize_t sent = write(socket.peer, storm.data(), storm.size());
        stormSent += sent > 0 ? static_cast<size_t>(sent) : 0;
        uint8_t buffer[256];
        EXPECT_EQ(socket.line->receive(buffer, sizeof buffer), 0u);
        socket.line->flush();
        if (round == 3000)
            sentAtStall = stormSent;
    }
    EXPECT_EQ(stormSent, sentAtStall) << "the line went on reading";
    EXPECT_EQ(socket.line->descriptor(), -1) << "a wait would wake for input it does not read";
    EXPECT_TRUE(socket.line->outputPending());
    // Less than one answer's room is left: the sender's next byte or two fill it.
    const uint8_t letters[3] = {'x', 'y', 'z'};
    size_t taken = 0;
    for (int i = 0; i < 3; ++i)
        taken += socket.line->transmit(letters, sizeof letters);
    EXPECT_LE(taken, 2u);
    EXPECT_EQ(socket.line->transmit(letters, sizeof letters), 0u);
    // What came back is answers only, within the kernel's buffers and the queue.
    std::string answers;
    for (int round = 0; round < 2000 && answers.size() < stormSent * 3 / 4 - 3; ++round) {
        answers += drain(socket.peer, 5);
        uint8_t buffer[256];
        socket.line->receive(buffer, sizeof buffer);
        socket.line->flush();
    }
    EXPECT_EQ(answers.substr(0, 9), "\xff\xfb\x01\xff\xfc\x01\xff\xfe\x99");
    EXPECT_EQ(socket.line->transmit(letters, 1), 1u);
}

// A line takes what fits its queue (on telnet, as if every byte went out doubled) and then no
// more until it is flushed.
TEST(SocketTransport, ALineTakesWhatFitsItsQueueAndTheModemLinesComeTogether) {
    for (bool telnet : {false, true}) {
        SCOPED_TRACE(telnet);
        SocketLine socket(telnet);
        const size_t fits = telnet ? (host::lineOutputCapacity + 1) / 2 : host::lineOutputCapacity;
        const std::vector<uint8_t> block(host::lineOutputCapacity + 10, 0xFF);
        EXPECT_EQ(socket.line->transmit(block.data(), 10), 10u);
        EXPECT_EQ(socket.line->transmit(block.data(), block.size()), fits - 10);
        EXPECT_EQ(socket.line->transmit(block.data(), block.size()), 0u);
        const pc::ModemLines lines = socket.line->modemLines();
        EXPECT_TRUE(lines.carrierDetect);
        EXPECT_TRUE(lines.clearToSend);
    }
}

TEST(SocketTransport, BytesHandedOverTogetherGoOutAsOneByOneWould) {
    for (bool telnet : {false, true}) {
        SCOPED_TRACE(telnet);
        SocketLine socket(telnet);
        const std::string data = "\xff"
                                 "a\xff\xff"
                                 "b\xff";
        socket.line->transmit(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        transmitByte(*socket.line, 'c');
        socket.line->flush();
        EXPECT_EQ(drain(socket.peer), telnet ? "\xff\xff"
                                               "a\xff\xff\xff\xff"
                                               "b\xff\xff"
                                               "c"
                                             : data + "c");
    }
}

TEST(StreamTransport, EndOfInputIsCarrierLoss) {
    int toDoor[2];
    int fromDoor[2];
    ASSERT_EQ(pipe(toDoor), 0);
    ASSERT_EQ(pipe(fromDoor), 0);
    host::LineSetup setup;
    setup.inputFd = toDoor[0];
    setup.outputFd = fromDoor[1];
    setup.kind = host::LineKind::stream;
    setup.owned = true;
    auto line = host::makeTransport(setup);
    ASSERT_EQ(write(toDoor[1], "k", 1), 1);
    close(toDoor[1]);
    send(*line, "out");
    EXPECT_EQ(drain(fromDoor[0]), "out");
    EXPECT_EQ(receiveAll(*line), "k");
    EXPECT_FALSE(line->modemLines().carrierDetect);
    line.reset();
    close(fromDoor[0]);
}

struct PseudoTerminal {
    int master = -1;
    std::string slaveName;
    PseudoTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        slaveName = ptsname(master);
    }
    ~PseudoTerminal() {
        if (master >= 0)
            close(master);
    }
};

TEST(TerminalTransport, DeviceIsRawWithoutModemLinesAndHangsUpWithItsFarEnd) {
    PseudoTerminal pty;
    const int slave = open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    host::LineSetup setup;
    setup.inputFd = setup.outputFd = slave;
    setup.kind = host::LineKind::terminal;
    setup.owned = true;
    auto line = host::makeTransport(setup);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_cflag & CLOCAL, 0u);
    // CR stays CR, nothing echoes, LF goes out without a CR in front.
    ASSERT_EQ(write(pty.master, "a\r\x03", 3), 3);
    EXPECT_EQ(receiveAll(*line), "a\r\x03");
    send(*line, "b\n");
    EXPECT_EQ(drain(pty.master), "b\n");
    // A pseudo-terminal has no modem lines: carrier is the far end being there.
    EXPECT_TRUE(line->modemLines().carrierDetect);
    EXPECT_TRUE(line->modemLines().clearToSend);
    close(pty.master);
    pty.master = -1;
    receiveAll(*line);
    EXPECT_FALSE(line->modemLines().carrierDetect);
}

TEST(TerminalTransport, SettingsComeBackAtTheEnd) {
    PseudoTerminal pty;
    const int slave = open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    tcgetattr(slave, &before);
    host::LineSetup setup;
    setup.inputFd = setup.outputFd = slave;
    setup.kind = host::LineKind::terminal;
    host::makeTransport(setup).reset();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    close(slave);
}

} // namespace
