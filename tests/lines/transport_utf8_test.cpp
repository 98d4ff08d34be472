// Lines to UTF-8 callers over socket pairs: the UTF-8 layer on telnet and raw lines, and the check
// at the start of the call with the terminal's answers (and a telnet client's CHARSET) already
// waiting on the socket, or no answer at all.
#include "platform/lines/transport.h"
#include "tests/lines/line_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using linepeer::drain;
using linepeer::receiveAll;
using linepeer::transmitByte;

using namespace std::string_literals;

// A socket pair with the door's transport on one end; the caller's answers may be written
// before the transport is made, as a terminal's would be waiting when the door reads.
struct Utf8Line {
    int ours = -1;
    int peer = -1;
    std::unique_ptr<host::Transport> line;
    double madeInSeconds = 0;
    Utf8Line(host::LineCharset charset, bool telnet, std::string_view waiting = "") {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ours = pair[0];
        peer = pair[1];
        EXPECT_EQ(write(peer, waiting.data(), waiting.size()),
                  static_cast<ssize_t>(waiting.size()));
        host::LineSetup setup;
        setup.inputFd = setup.outputFd = ours;
        setup.kind = host::LineKind::socket;
        setup.telnet = telnet;
        setup.owned = true;
        setup.charset = charset;
        const auto start = std::chrono::steady_clock::now();
        line = host::makeTransport(setup);
        madeInSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ~Utf8Line() {
        line.reset();
        close(peer);
    }
    void send(std::string_view door) const {
        line->transmit(reinterpret_cast<const uint8_t*>(door.data()), door.size());
        line->flush();
    }
    void callerSends(std::string_view bytes) const {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

TEST(Utf8Transport, TelnetBeneathTheLayerBothWays) {
    Utf8Line socket(host::LineCharset::utf8, true);
    socket.send("\xDA\xAF ok\r\n");
    transmitByte(*socket.line, 0xDB);
    socket.line->flush();
    EXPECT_EQ(drain(socket.peer), "\u250C\u00BB ok\r\n\u2588");
    // A character split by a read and by a telnet command; CR NUL is CR; IAC IAC is FFh to the
    // layer, which no UTF-8 holds.
    socket.callerSends("Gr\xC3");
    EXPECT_EQ(receiveAll(*socket.line), "Gr");
    socket.callerSends("\xBC\xC3\xff\xf1\x9F"
                       "e\r\0\xff\xff"
                       "x"s);
    EXPECT_EQ(receiveAll(*socket.line), "\x81\xE1"
                                        "e\r?x");
    // The filter still answers options.
    socket.callerSends("\xff\xfd\x03");
    EXPECT_EQ(receiveAll(*socket.line), "");
    socket.line->flush();
    EXPECT_EQ(drain(socket.peer), "\xff\xfb\x03");
}

TEST(Utf8Transport, RawLineAndItsRoomForThreeBytesEach) {
    const std::vector<uint8_t> block(host::lineOutputCapacity, 0xC4);
    EXPECT_EQ(Utf8Line(host::LineCharset::utf8, false).line->transmit(block.data(), block.size()),
              host::lineOutputCapacity / host::utf8PerByte);
    Utf8Line socket(host::LineCharset::utf8, false);
    socket.send("\xC0\xC4\xFF");
    EXPECT_EQ(drain(socket.peer), "\u2514\u2500\u00A0");
    socket.callerSends("\u2500\xE2\x94");
    EXPECT_EQ(receiveAll(*socket.line), "\xC4");
    socket.callerSends("A");
    EXPECT_EQ(receiveAll(*socket.line), "?A");
}

// Backspace from a UTF-8 terminal is the byte DEL and erases; the glyph "⌂" typed (code page 437
// shows 7Fh so) is no DEL, nor is "♪" an Enter.
TEST(Utf8Transport, DelErasesAndTypedGlyphsOfControlsAreNone) {
    Utf8Line socket(host::LineCharset::utf8, true);
    socket.callerSends("ab\x7f\u2302\u266A\r");
    EXPECT_EQ(receiveAll(*socket.line), "ab\b??\r");
}

// On a ,utf8in line a byte that may start a UTF-8 character waits for the next read, and for a
// moment when none comes: then it is the code page 437 character it also is.
TEST(Utf8Transport, Utf8InputLineSettlesAnUnfinishedCharacterAsCodePage437) {
    Utf8Line socket(host::LineCharset::utf8Input, true);
    socket.callerSends("caf\xC3");
    EXPECT_EQ(receiveAll(*socket.line), "caf");
    socket.callerSends("\xA9 \xC3");
    EXPECT_EQ(receiveAll(*socket.line), "\x82 ");
    EXPECT_GE(socket.line->heldInputDueMillis(), 0);
    poll(nullptr, 0, socket.line->heldInputDueMillis() + 10);
    EXPECT_EQ(receiveAll(*socket.line), "\xC3");
    EXPECT_EQ(socket.line->heldInputDueMillis(), -1);
    socket.send("\xC4\xFF");
    EXPECT_EQ(drain(socket.peer), "\xC4\xFF\xFF");
}

TEST(Utf8Transport, AutomaticLineDecidesByTheTerminalsAnswers) {
    const struct {
        const char* name;
        bool telnet;
        std::string answers;
        bool utf8;
        std::string erase;
        std::string typed; // by the caller meanwhile, as the door gets it
    } cases[] = {
        {"UTF-8 terminal", false, "\x1b[3;1R\x1b[3;2Rx\xC3\xA9", true, "\x1b[3;1H \x1b[3;1H",
         "x\x82"},
        {"code page 437 terminal", false, "\x1b[3;1R\x1b[3;3R\x82", false, "\x1b[3;1H  \x1b[3;1H",
         "\x82"},
        {"over telnet", true, "\xff\xfc\x2a\x1b[1;5R\x1b[1;6R", true, "\x1b[1;5H \x1b[1;5H", ""},
        // CHARSET's answer goes before the terminal's.
        {"CHARSET UTF-8", true, "\xff\xfb\x2a\xff\xfa\x2a\x01;UTF-8\xff\xf0\x1b[1;5R\x1b[1;7R",
         true, "\xff\xfa\x2a\x02UTF-8\xff\xf0\x1b[1;5H  \x1b[1;5H", ""},
    };
    for (const auto& c : cases) {
        Utf8Line socket(host::LineCharset::automatic, c.telnet, c.answers);
        EXPECT_LT(socket.madeInSeconds, 0.5) << c.name;
        const std::string asked = (c.telnet ? "\xff\xfd\x2a"s : ""s) + "\x1b[6n\xC3\xA9\x1b[6n";
        EXPECT_EQ(drain(socket.peer), asked + c.erase) << c.name;
        EXPECT_EQ(receiveAll(*socket.line), c.typed) << c.name;
        socket.send("\xC4");
        EXPECT_EQ(drain(socket.peer), c.utf8 ? "\u2500" : "\xC4") << c.name;
    }
}

TEST(Utf8Transport, AutomaticLineWithoutAnswerIsCodePage437AfterTheBound) {
    Utf8Line socket(host::LineCharset::automatic, true, "\xff\xfb\x2a");
    EXPECT_GE(socket.madeInSeconds, host::charsetProbeMillis / 1000.0 - 0.01);
    EXPECT_LT(socket.madeInSeconds, host::charsetProbeMillis / 1000.0 + 0.5);
    EXPECT_EQ(drain(socket.peer), "\xff\xfd\x2a\x1b[6n\xC3\xA9\x1b[6n\b\b  \b\b");
    socket.send("\xC4");
    EXPECT_EQ(drain(socket.peer), "\xC4");
    // The terminal's answers coming late are no keys, and then what follows is.
    socket.callerSends("\x1b[3;1Rk\x1b[3;3R\x1b");
    EXPECT_EQ(receiveAll(*socket.line), "k\x1b");
    socket.callerSends("\x1b[3;4R");
    EXPECT_EQ(receiveAll(*socket.line), "\x1b[3;4R");
    // The choice is made: a late request is refused.
    socket.callerSends("\xff\xfa\x2a\x01;UTF-8\xff\xf0");
    EXPECT_EQ(receiveAll(*socket.line), "");
    socket.line->flush();
    EXPECT_EQ(drain(socket.peer), "\xff\xfa\x2a\x03\xff\xf0");
}

// Within the time for late answers, a report whose bytes come in several reads is still no key;
// a lone ESC is held no longer than a report's pieces may be apart, and an ESC followed by anything
// but a report goes at once.
TEST(Utf8Transport, LateReportsSplitAcrossReadsAreNoKeys) {
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::string typed;
    } cases[] = {
        {"ESC, then the rest", {"\x1b", "[5;1R", "\x1b[5", ";2R", "x"}, "x"},
        {"cut in the numbers", {"\x1b[5", ";1Rk"}, "k"},
        {"ESC and a key", {"\x1b", "x"}, "\x1bx"},
    };
    for (const auto& c : cases) {
        Utf8Line socket(host::LineCharset::automatic, false);
        drain(socket.peer);
        std::string got;
        for (const std::string& read : c.reads) {
            socket.callerSends(read);
            got += receiveAll(*socket.line);
        }
        EXPECT_EQ(got, c.typed) << c.name;
    }
    // Esc pressed alone: held a moment, then the door's key; the wait of the host ends by then.
    Utf8Line socket(host::LineCharset::automatic, false);
    socket.callerSends("\x1b");
    EXPECT_EQ(receiveAll(*socket.line), "");
    EXPECT_GE(socket.line->heldInputDueMillis(), 0);
    poll(nullptr, 0, socket.line->heldInputDueMillis() + 10);
    EXPECT_EQ(receiveAll(*socket.line), "\x1b");
    EXPECT_EQ(socket.line->heldInputDueMillis(), -1);
}

// A caller who floods during the check: the check keeps a few kilobytes of it and leaves the rest
// in the socket for the ordinary reads, and the door gets every byte in order.
TEST(Utf8Transport, FloodDuringTheCheckStaysInTheSocket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    std::string flood;
    for (int i = 0; flood.size() < 256 * 1024; ++i)
        flood += std::to_string(i) + " ";
    const ssize_t written = write(pair[1], flood.data(), flood.size());
    ASSERT_GT(written, 64 * 1024);
    flood.resize(static_cast<size_t>(written));
    host::LineSetup setup;
    setup.inputFd = setup.outputFd = pair[0];
    setup.owned = true;
    setup.charset = host::LineCharset::automatic;
    const std::unique_ptr<host::Transport> line = host::makeTransport(setup);
    int unread = 0;
    ASSERT_EQ(ioctl(pair[0], FIONREAD, &unread), 0);
    EXPECT_GT(unread, written - 8 * 1024);
    std::string got;
    for (int tries = 0; got.size() < flood.size() && tries < 1000; ++tries) {
        uint8_t buffer[65536];
        got.append(reinterpret_cast<char*>(buffer), line->receive(buffer, sizeof buffer));
    }
    EXPECT_EQ(got, flood);
    close(pair[1]);
}

TEST(Utf8Transport, CallerGoneDuringTheCheckEndsItAtOnce) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    host::LineSetup setup;
    setup.inputFd = setup.outputFd = pair[0];
    setup.owned = true;
    setup.charset = host::LineCharset::automatic;
    const auto start = std::chrono::steady_clock::now();
    const std::unique_ptr<host::Transport> line = host::makeTransport(setup);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
    EXPECT_FALSE(line->modemLines().carrierDetect);
}

} // namespace
