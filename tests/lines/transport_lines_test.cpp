// ONEL_COM1..ONEL_COM4 as the sysop writes them: what is accepted, what is refused and with which
// message, and that each wiring opens a working line.
#include "platform/lines/lines.h"
#include "tests/lines/environment_map.h"
#include "tests/lines/line_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using linepeer::transmitByte;

using linepeer::Environment;

// Standard error of the code under test, captured through a pipe.
struct CapturedStderr {
    int saved = dup(STDERR_FILENO);
    int pipeEnds[2] = {-1, -1};
    CapturedStderr() {
        EXPECT_EQ(pipe(pipeEnds), 0);
        dup2(pipeEnds[1], STDERR_FILENO);
    }
    ~CapturedStderr() {
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
    }
    // The next line written, waiting up to a few seconds for it.
    std::string line() const {
        std::string text;
        char c = 0;
        pollfd readable{pipeEnds[0], POLLIN, 0};
        while (poll(&readable, 1, 5000) > 0 && read(pipeEnds[0], &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }
};

struct RefusedCase {
    const char* variable;
    const char* value;
    const char* inMessage; // besides the variable's name
};

class RefusedLine : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedLine, AnswersFalseNamingTheVariable) {
    const RefusedCase& c = GetParam();
    Environment environment;
    environment.values[c.variable] = c.value;
    host::Lines lines;
    std::string error;
    EXPECT_FALSE(host::openLines(environment.lookup(), lines, error));
    EXPECT_EQ(error.rfind(std::string(c.variable) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    for (const auto& transport : lines.transports)
        EXPECT_EQ(transport, nullptr);
}

constexpr const char* acceptsList = "accepts stdio, fd:N, tcp:HOST:PORT, listen:[HOST:]PORT, pty";

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedLine,
    testing::Values(RefusedCase{"ONEL_COM1", "telnet", acceptsList},
                    RefusedCase{"ONEL_COM2", "STDIO,DELETE", acceptsList},
                    RefusedCase{"ONEL_COM3", "fd:", acceptsList},
                    RefusedCase{"ONEL_COM4", "fd:-1", acceptsList},
                    RefusedCase{"ONEL_COM1", "fd:3x", acceptsList},
                    RefusedCase{"ONEL_COM1", "tcp:localhost", acceptsList},
                    RefusedCase{"ONEL_COM1", "tcp::23", acceptsList},
                    RefusedCase{"ONEL_COM1", "tcp:localhost:0", acceptsList},
                    RefusedCase{"ONEL_COM1", "tcp:localhost:65536", acceptsList},
                    RefusedCase{"ONEL_COM1", "listen:", acceptsList},
                    RefusedCase{"ONEL_COM1", "listen:port", acceptsList},
                    RefusedCase{"ONEL_COM1", "stdio,", acceptsList},
                    RefusedCase{"ONEL_COM1", "stdio,fast", acceptsList},
                    RefusedCase{"ONEL_COM1", "stdio,irq=16", "irq=N (N 0..15)"},
                    RefusedCase{"ONEL_COM1", "stdio,irq=", acceptsList},
                    RefusedCase{"ONEL_COM1", "stdio,telnet,raw", acceptsList},
                    RefusedCase{"ONEL_COM1", "stdio,utf8,utf8=auto", ",utf8 ,utf8=auto"},
                    RefusedCase{"ONEL_COM1", "stdio,utf8in,utf8", acceptsList},
                    RefusedCase{"ONEL_COM1", "stdio,utf8=yes", acceptsList},
                    RefusedCase{"ONEL_COM1", "ttyS0", acceptsList},
                    RefusedCase{"ONEL_COM2", "fd:987",
                                "descriptor 987 is not open in the door: Bad file descriptor"},
                    RefusedCase{"ONEL_COM1", "/nonexistent/ttyS0",
                                "cannot open /nonexistent/ttyS0: No such file"},
                    RefusedCase{"ONEL_COM1", "/dev/null", "/dev/null is not a terminal device"},
                    RefusedCase{"ONEL_COM3", "tcp:no-such-host.invalid:23", "cannot resolve"}));

TEST(Lines, ABadLaterPortOpensNothing) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Environment environment;
    environment.values["ONEL_COM1"] = "fd:" + std::to_string(pair[0]);
    environment.values["ONEL_COM4"] = "nonsense";
    host::Lines lines;
    std::string error;
    EXPECT_FALSE(host::openLines(environment.lookup(), lines, error));
    EXPECT_EQ(lines.transports[0], nullptr);
    EXPECT_EQ(error.rfind("ONEL_COM4: ", 0), 0u);
    close(pair[0]);
    close(pair[1]);
}

TEST(Lines, UnsetAndEmptyMeanNoLine) {
    Environment environment;
    environment.values["ONEL_COM2"] = "";
    host::Lines lines;
    std::string error;
    EXPECT_TRUE(host::openLines(environment.lookup(), lines, error));
    for (const auto& transport : lines.transports)
        EXPECT_EQ(transport, nullptr);
    EXPECT_FALSE(lines.usesStandardStreams);
    EXPECT_EQ(lines.irq, (std::array<uint8_t, 4>{4, 3, 4, 3}));
}

TEST(Lines, InheritedSocketSpeaksTelnetUnlessRawAndTakesItsIrq) {
    int first[2];
    int second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    Environment environment;
    environment.values["ONEL_COM2"] = "fd:" + std::to_string(first[0]) + ",irq=5";
    environment.values["ONEL_COM3"] = "fd:" + std::to_string(second[0]) + ",raw";
    host::Lines lines;
    std::string error;
    ASSERT_TRUE(host::openLines(environment.lookup(), lines, error)) << error;
    EXPECT_EQ(lines.irq, (std::array<uint8_t, 4>{4, 5, 4, 3}));
    EXPECT_FALSE(lines.usesStandardStreams);
    ASSERT_NE(lines.transports[1], nullptr);
    ASSERT_NE(lines.transports[2], nullptr);
    for (host::Transport* line : {lines.transports[1].get(), lines.transports[2].get()}) {
        transmitByte(*line, 0xFF);
        line->flush();
    }
    char got[4] = {};
    EXPECT_EQ(read(first[1], got, sizeof got), 2); // telnet doubles it
    EXPECT_EQ(read(second[1], got, sizeof got), 1);
    lines = {};
    for (int fd : {first[0], first[1], second[0], second[1]})
        close(fd);
}

TEST(Lines, Utf8OptionSpeaksUtf8OnTopOfTelnetOrRaw) {
    int first[2];
    int second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    Environment environment;
    environment.values["ONEL_COM1"] = "fd:" + std::to_string(first[0]) + ",utf8";
    environment.values["ONEL_COM2"] = "fd:" + std::to_string(second[0]) + ",raw,utf8,utf8";
    host::Lines lines;
    std::string error;
    ASSERT_TRUE(host::openLines(environment.lookup(), lines, error)) << error;
    for (host::Transport* line : {lines.transports[0].get(), lines.transports[1].get()}) {
        ASSERT_NE(line, nullptr);
        transmitByte(*line, 0xC4);
        line->flush();
    }
    for (int far : {first[1], second[1]}) {
        char got[8] = {};
        EXPECT_EQ(read(far, got, sizeof got), 3);
        EXPECT_EQ(std::string(got), "\u2500");
    }
    lines = {};
    for (int fd : {first[0], first[1], second[0], second[1]})
        close(fd);
}

// ,utf8in sends code page 437 as it is and reads typing as UTF-8 or, where it is none, as code
// page 437: "café" both ways is the same text for the door.
TEST(Lines, Utf8InOptionSendsCodePage437AndReadsEitherTyping) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Environment environment;
    environment.values["ONEL_COM1"] = "fd:" + std::to_string(pair[0]) + ",raw,UTF8IN";
    host::Lines lines;
    std::string error;
    ASSERT_TRUE(host::openLines(environment.lookup(), lines, error)) << error;
    host::Transport& line = *lines.transports[0];
    transmitByte(line, 0xC4);
    line.flush();
    char got[8] = {};
    EXPECT_EQ(read(pair[1], got, sizeof got), 1);
    EXPECT_EQ(got[0], '\xC4');
    const std::string typed = "caf\xC3\xA9 caf\x82\r";
    ASSERT_EQ(write(pair[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string received;
    for (int tries = 0; tries < 100 && received.size() < 10; ++tries) {
        uint8_t buffer[64];
        received.append(reinterpret_cast<char*>(buffer), line.receive(buffer, sizeof buffer));
        pollfd readable{pair[0], POLLIN, 0};
        poll(&readable, 1, 10);
    }
    EXPECT_EQ(received, "caf\x82 caf\x82\r");
    lines = {};
    for (int fd : pair)
        close(fd);
}

// Without an address the port is reachable from this machine only.
TEST(Lines, ListenSaysWhereAndWaitsForOneCaller) {
    for (const char* value : {"listen:0", "LISTEN:127.0.0.1:0"}) {
        SCOPED_TRACE(value);
        Environment environment;
        environment.values["ONEL_COM1"] = value;
        host::Lines lines;
        std::string error;
        bool opened = false;
        int caller = -1;
        {
            CapturedStderr captured;
            std::thread door([&] { opened = host::openLines(environment.lookup(), lines, error); });
            const std::string said = captured.line();
            const std::string prefix = "onel: COM1 listening on 127.0.0.1:";
            EXPECT_EQ(said.rfind(prefix, 0), 0u) << said;
            const int port = said.rfind(prefix, 0) == 0 ? std::stoi(said.substr(prefix.size())) : 0;
            EXPECT_GT(port, 0);
            caller = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            door.join();
        }
        ASSERT_TRUE(opened) << error;
        ASSERT_NE(lines.transports[0], nullptr);
        lines.transports[0]->flush();
        char offer[6] = {};
        EXPECT_EQ(read(caller, offer, sizeof offer), 6);
        EXPECT_EQ(std::string(offer, 6), "\xff\xfb\x01\xff\xfb\x03");
        EXPECT_TRUE(lines.transports[0]->modemLines().carrierDetect);
        close(caller);
    }
}

// The words and options of a value are read in any case, as ONEL_VIDEO's.
TEST(Lines, WordsAndOptionsInAnyCase) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Environment environment;
    environment.values["ONEL_COM2"] = "FD:" + std::to_string(pair[0]) + ",Raw,IRQ=5,DEL";
    host::Lines lines;
    std::string error;
    ASSERT_TRUE(host::openLines(environment.lookup(), lines, error)) << error;
    EXPECT_EQ(lines.irq[1], 5);
    ASSERT_NE(lines.transports[1], nullptr);
    transmitByte(*lines.transports[1], 0xFF);
    lines.transports[1]->flush();
    char got[4] = {};
    EXPECT_EQ(read(pair[1], got, sizeof got), 1); // raw: not doubled
    ASSERT_EQ(write(pair[1], "\x7f", 1), 1);
    pollfd readable{pair[0], POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 2000), 1);
    uint8_t received = 0;
    EXPECT_EQ(lines.transports[1]->receive(&received, 1), 1u);
    EXPECT_EQ(received, 0x7F); // kept by ,del
    lines = {};
    close(pair[0]);
    close(pair[1]);
}

TEST(Lines, TcpConnectsOutAndRefusalIsAnError) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    Environment environment;
    environment.values["ONEL_COM1"] = "tcp:127.0.0.1:" + port;
    host::Lines lines;
    std::string error;
    ASSERT_TRUE(host::openLines(environment.lookup(), lines, error)) << error;
    const int far = accept(listener, nullptr, nullptr);
    transmitByte(*lines.transports[0], 'T');
    lines.transports[0]->flush();
    char got = 0;
    EXPECT_EQ(read(far, &got, 1), 1);
    EXPECT_EQ(got, 'T'); // no offer: the far side is no telnet client of ours
    close(far);
    close(listener);

    lines = {};
    EXPECT_FALSE(host::openLines(environment.lookup(), lines, error));
    EXPECT_EQ(error.rfind("ONEL_COM1: cannot connect to 127.0.0.1:" + port + ": ", 0), 0u) << error;
}

// The name stays readable on standard error, and the door goes on only once a terminal program
// has opened the pseudo-terminal, as a listening port waits for its caller.
TEST(Lines, PtyNamesItsSlaveAndWaitsForAProgramToOpenIt) {
    Environment environment;
    environment.values["ONEL_COM3"] = "PTY";
    host::Lines lines;
    std::string error;
    std::atomic<bool> opened = false;
    bool answer = false;
    int slave = -1;
    {
        CapturedStderr captured;
        std::thread door([&] {
            answer = host::openLines(environment.lookup(), lines, error);
            opened = true;
        });
        const std::string said = captured.line();
        const std::string prefix = "onel: COM3 on pseudo-terminal ";
        const std::string suffix = " (waiting for a program to open it)";
        EXPECT_EQ(said.rfind(prefix, 0), 0u) << said;
        EXPECT_TRUE(said.ends_with(suffix)) << said;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(opened) << "the door went on before anyone opened its terminal";
        const std::string name =
            said.size() > prefix.size() + suffix.size()
                ? said.substr(prefix.size(), said.size() - prefix.size() - suffix.size())
                : std::string("/nonexistent");
        slave = open(name.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0) << name;
        door.join();
    }
    ASSERT_TRUE(answer) << error;
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(lines.transports[2]->modemLines().carrierDetect);
    ASSERT_EQ(write(slave, "\r", 1), 1);
    pollfd readable{lines.transports[2]->descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 2000), 1);
    uint8_t got = 0;
    EXPECT_EQ(lines.transports[2]->receive(&got, 1), 1u);
    EXPECT_EQ(got, '\r');
    close(slave);
}

TEST(Lines, DevicePathOpensATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    Environment environment;
    environment.values["ONEL_COM1"] = std::string(ptsname(master)) + ",irq=7";
    host::Lines lines;
    std::string error;
    ASSERT_TRUE(host::openLines(environment.lookup(), lines, error)) << error;
    EXPECT_EQ(lines.irq[0], 7);
    EXPECT_FALSE(lines.usesStandardStreams);
    transmitByte(*lines.transports[0], 0xFF); // raw unless told telnet
    lines.transports[0]->flush();
    uint8_t got[2] = {};
    EXPECT_EQ(read(master, got, sizeof got), 1);
    EXPECT_EQ(got[0], 0xFF);
    lines = {};
    close(master);
}

TEST(Lines, StdioUsesTheStandardStreams) {
    Environment environment;
    environment.values["ONEL_COM1"] = "stdio";
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    int toDoor[2];
    int fromDoor[2];
    ASSERT_EQ(pipe(toDoor), 0);
    ASSERT_EQ(pipe(fromDoor), 0);
    dup2(toDoor[0], STDIN_FILENO);
    dup2(fromDoor[1], STDOUT_FILENO);
    host::Lines lines;
    std::string error;
    const bool opened = host::openLines(environment.lookup(), lines, error);
    if (opened) {
        transmitByte(*lines.transports[0], 0xFF);
        lines.transports[0]->flush();
        lines = {};
    }
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    ASSERT_TRUE(opened) << error;
    uint8_t got[2] = {};
    EXPECT_EQ(read(fromDoor[0], got, sizeof got), 1);
    EXPECT_EQ(got[0], 0xFF);
    // The door leaves the BBS's standard streams open.
    EXPECT_EQ(write(toDoor[1], "x", 1), 1);
    for (int fd : {savedIn, savedOut, toDoor[0], toDoor[1], fromDoor[0], fromDoor[1]})
        close(fd);
}

TEST(Lines, StdioOrAnFdOfTheTerminalIsTheSysopsTerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    const int savedErr = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO); // the door's terminal
    const int another = dup(slave);
    Environment environment;
    environment.values["ONEL_COM2"] = "fd:" + std::to_string(another);
    host::Lines lines;
    std::string error;
    const bool opened = host::openLines(environment.lookup(), lines, error);
    const bool sysopsTerminal = lines.usesStandardStreams;
    lines = {};
    dup2(savedErr, STDERR_FILENO);
    ASSERT_TRUE(opened) << error;
    EXPECT_TRUE(sysopsTerminal);
    for (int fd : {savedErr, another, slave, master})
        close(fd);
}

} // namespace
