// Measuring tool of the line benchmarks (bench/line-*.sh): plays a caller over loopback and the
// references each figure is compared with (a bare poll() echo server, libvterm parsing alone, a
// trivial program's start), and prints one "name value" line per figure.
//
//   line-probe echo PORT COUNT          key echo latency at the posting prompt, in microseconds,
//                                       and of a bare echo server that waits in poll()
//   line-probe posts PORT COUNT         the time of each of COUNT posts, in microseconds
//   line-probe display PORT             the help display (ONELHELP) to a caller, bytes and seconds
//   line-probe vterm FILE [utf8]        libvterm parsing FILE into 80x25 in 4 KiB chunks; with
//                                       utf8, FILE as a UTF-8 line sends it, parsed as UTF-8
//   line-probe idle SECONDS PORT:PID... CPU and wake-ups of the doors while their callers sit at
//                                       the menu
//   line-probe idle-reference SECONDS   CPU of the literal busy poll of a line for as long
//   line-probe make-ansi FILE BYTES     a colourful ANSI display file of about BYTES bytes
//   line-probe startup PROGRAM...       exec to the first byte on an inherited socket (fd:3)
//   line-probe startup-reference        the same for echo writing one line to that socket
#include "platform/lines/utf8line.h"
#include "tests/e2e/support/telnet_peer.h"
#include "tests/e2e/support/timing.h"

#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Clock;
using e2e::microsSince;
using e2e::printPercentiles;
using e2e::TelnetPeer;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "line-probe: %s\n", what.c_str());
    std::exit(1);
}

const std::string menuPrompt = "UiT >";

// Types a key and waits for its echo, alternately a letter and a backspace so the line never
// fills.
std::vector<double> measureEcho(TelnetPeer& peer, int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const bool letter = i % 2 == 0;
        const size_t from = peer.data.size();
        const auto start = Clock::now();
        peer.type(letter ? "a" : "\b");
        if (!peer.waitForData(letter ? "a" : "\b \b", 5000, from))
            fail("no echo from the door");
        samples.push_back(microsSince(start));
    }
    return samples;
}

// Starts the bare echo server in a child: it waits in poll(), echoes a letter and answers BS
// with BS SP BS, as the door does. Answers its port.
int startEchoServer(pid_t& server) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    server = fork();
    if (server == 0) {
        const int fd = accept(listener, nullptr, nullptr);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            poll(&readable, 1, -1);
            char chunk[256];
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got <= 0)
                _exit(0);
            std::string reply;
            for (ssize_t i = 0; i < got; ++i)
                reply += chunk[i] == '\b' ? std::string("\b \b") : std::string(1, chunk[i]);
            if (write(fd, reply.data(), reply.size()) < 0)
                _exit(0);
        }
    }
    close(listener);
    return ntohs(address.sin_port);
}

// The door at its posting prompt and the reference server take turns, a block of keys each, so
// that whatever else the machine does weighs on both alike.
int echoCommand(int port, int count) {
    TelnetPeer door(port);
    if (!door.waitForData(menuPrompt, 10000))
        fail("no menu prompt");
    const size_t from = door.data.size();
    door.type("e");
    if (!door.waitForData(">", 5000, from))
        fail("no posting prompt");
    usleep(200000);
    pid_t server = -1;
    TelnetPeer reference(startEchoServer(server), false);
    constexpr int block = 100;
    std::vector<double> doorSamples;
    std::vector<double> referenceSamples;
    for (int done = 0; done < count; done += block) {
        const std::vector<double> d = measureEcho(door, block);
        const std::vector<double> r = measureEcho(reference, block);
        doorSamples.insert(doorSamples.end(), d.begin(), d.end());
        referenceSamples.insert(referenceSamples.end(), r.begin(), r.end());
    }
    printPercentiles("door", doorSamples);
    printPercentiles("reference", referenceSamples);
    reference.hangUp();
    waitpid(server, nullptr, 0);
    return 0;
}

int displayCommand(int port) {
    TelnetPeer peer(port);
    if (!peer.waitForData(menuPrompt, 20000))
        fail("no menu prompt");
    const size_t from = peer.data.size();
    const size_t wireBefore = peer.wire.size();
    const auto start = Clock::now();
    peer.type("h");
    if (!peer.waitForData("PRESS ANY KEY", 120000, from))
        fail("the help display did not end");
    const double seconds = microsSince(start) / 1e6;
    std::printf("door_bytes %zu\ndoor_seconds %.4f\n", peer.wire.size() - wireBefore, seconds);
    peer.type("q");
    peer.waitForData("\x1b", 2000, peer.data.size());
    return 0;
}

int vtermCommand(const char* path, bool utf8) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (utf8) {
        std::vector<uint8_t> sent;
        host::utf8Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sent);
        bytes.assign(sent.begin(), sent.end());
    }
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, utf8 ? 1 : 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const auto start = Clock::now();
    constexpr size_t chunk = 4096;
    for (size_t at = 0; at < bytes.size(); at += chunk)
        vterm_input_write(vt, bytes.data() + at, std::min(chunk, bytes.size() - at));
    const double seconds = microsSince(start) / 1e6;
    vterm_free(vt);
    std::printf("vterm_bytes %zu\nvterm_seconds %.4f\n", bytes.size(), seconds);
    return 0;
}

// Each door of PIDS waits at the menu for the caller on the port beside it; answers the CPU time
// and the wake-ups of them all over SECONDS, after a few seconds at the menu.
int idleCommand(const std::vector<std::pair<int, pid_t>>& doors, double seconds) {
    std::vector<std::unique_ptr<TelnetPeer>> peers;
    for (const auto& door : doors)
        peers.push_back(std::make_unique<TelnetPeer>(door.first));
    for (auto& peer : peers)
        if (!peer->waitForData(menuPrompt, 60000))
            fail("no menu prompt");
    sleep(3);
    auto total = [&doors] {
        e2e::SchedStat sum;
        for (const auto& door : doors) {
            const e2e::SchedStat one = e2e::schedStat(door.second);
            sum.cpuSeconds += one.cpuSeconds;
            sum.runs += one.runs;
        }
        return sum;
    };
    const e2e::SchedStat before = total();
    const auto start = Clock::now();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const double wall = microsSince(start) / 1e6;
    const e2e::SchedStat after = total();
    std::printf(
        "idle_doors %zu\nidle_cpu_seconds %.6f\nidle_wakeups %llu\nidle_wall_seconds %.3f\n",
        doors.size(), after.cpuSeconds - before.cpuSeconds, after.runs - before.runs, wall);
    for (auto& peer : peers)
        peer->type("q");
    for (auto& peer : peers)
        peer->waitForData("\x1b", 2000, peer->data.size());
    return 0;
}

// The door's original busy wait, as written for DOS: poll the line for a byte over and over.
int idleReferenceCommand(double seconds) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    const pid_t child = fork();
    if (child == 0) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds + 1);
        char byte = 0;
        while (Clock::now() < end)
            if (recv(pair[1], &byte, 1, MSG_DONTWAIT) == 1)
                break;
        _exit(0);
    }
    usleep(200000);
    const double cpuBefore = e2e::schedStat(child).cpuSeconds;
    const auto start = Clock::now();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const double wall = microsSince(start) / 1e6;
    const double cpu = e2e::schedStat(child).cpuSeconds - cpuBefore;
    waitpid(child, nullptr, 0);
    std::printf("reference_cpu_seconds %.6f\nreference_wall_seconds %.3f\n", cpu, wall);
    return 0;
}

// Lines of coloured text and block characters, the stuff of BBS art; never a Ctrl-Z.
int makeAnsiCommand(const char* path, size_t bytes) {
    std::string art;
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const char* words[] = {"tHE ", "WaLL ", "oF ", "oNE-LiNERS ", "greetz ", "to ", "all "};
    while (art.size() < bytes) {
        int column = 0;
        while (column < 76) {
            art += "\x1b[" + std::to_string(next() % 2) + ";3" + std::to_string(next() % 8) + "m";
            if (next() % 3 == 0) {
                const char* word = words[next() % 7];
                art += word;
                column += static_cast<int>(std::strlen(word));
            } else {
                const int run = static_cast<int>(next() % 6) + 1;
                const char block = "\xB0\xB1\xB2\xDB\xDC\xDF"[next() % 6];
                art.append(static_cast<size_t>(run), block);
                column += run;
            }
        }
        art += "\x1b[0m\r\n";
    }
    std::ofstream(path, std::ios::binary) << art;
    return 0;
}

// Starts argv with ONEL_COM1=fd:3 on one end of a socket pair; the figures are the time to the
// first byte and the peak resident memory of the whole run (the caller hangs up at once).
// With toStandardOutput, the program's standard output is the socket too (the reference: echo).
int startupCommand(char** argv, bool toStandardOutput) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        fail("socketpair");
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (pair[0] != 3)
            close(pair[0]); // when it is 3, dup2 replaces it
        dup2(pair[1], 3);
        if (pair[1] != 3)
            close(pair[1]);
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(toStandardOutput ? 3 : nothing, STDOUT_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    close(pair[1]);
    char byte = 0;
    const ssize_t got = read(pair[0], &byte, 1);
    const double firstByte = microsSince(start);
    close(pair[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (got != 1)
        fail(std::string("no byte from ") + argv[0]);
    std::printf("first_byte_us %.0f\npeak_rss_kib %ld\n", firstByte, usage.ru_maxrss);
    return 0;
}

// Posts COUNT one-liners back to back as a caller; a post's time runs from the answer to the
// last question ("iNCoGNiTo?") to the menu prompt after it: the file locked, read, shifted,
// written and closed. One "post_us" line per post, for the script to gather across nodes.
int postsCommand(int port, int count) {
    TelnetPeer peer(port);
    if (!peer.waitForData(menuPrompt, 10000))
        fail("no menu from the door");
    for (int i = 0; i < count; ++i) {
        size_t from = peer.data.size();
        peer.type("e");
        if (!peer.waitForData(">", 5000, from))
            fail("no posting prompt");
        from = peer.data.size();
        peer.type("post " + std::to_string(i) + "\r");
        if (!peer.waitForData("iNCoGNiTo?", 5000, from))
            fail("no question after the line");
        from = peer.data.size();
        const auto start = Clock::now();
        peer.type("n");
        if (!peer.waitForData(menuPrompt, 5000, from))
            fail("no menu after the post");
        std::printf("post_us %.1f\n", microsSince(start));
    }
    peer.type("q");
    return 0;
}

} // namespace

int probe(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "echo" && argc == 4)
        return echoCommand(std::atoi(argv[2]), std::atoi(argv[3]));
    if (command == "posts" && argc == 4)
        return postsCommand(std::atoi(argv[2]), std::atoi(argv[3]));
    if (command == "display" && argc == 3)
        return displayCommand(std::atoi(argv[2]));
    if (command == "vterm" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "utf8")))
        return vtermCommand(argv[2], argc == 4);
    if (command == "idle" && argc >= 4) {
        std::vector<std::pair<int, pid_t>> doors;
        for (int i = 3; i < argc; ++i) {
            const std::string door = argv[i];
            const size_t colon = door.find(':');
            if (colon == std::string::npos)
                fail("a door is PORT:PID");
            doors.emplace_back(std::atoi(door.substr(0, colon).c_str()),
                               static_cast<pid_t>(std::atoi(door.substr(colon + 1).c_str())));
        }
        return idleCommand(doors, std::atof(argv[2]));
    }
    if (command == "idle-reference" && argc == 3)
        return idleReferenceCommand(std::atof(argv[2]));
    if (command == "make-ansi" && argc == 4)
        return makeAnsiCommand(argv[2], static_cast<size_t>(std::atol(argv[3])));
    if (command == "startup" && argc >= 3)
        return startupCommand(argv + 2, false);
    if (command == "startup-reference" && argc == 2) {
        char* echo[] = {const_cast<char*>("echo"), const_cast<char*>("x"), nullptr};
        return startupCommand(echo, true);
    }
    std::fprintf(stderr, "usage: line-probe echo PORT COUNT | posts PORT COUNT | display PORT"
                         " | vterm FILE [utf8] | idle SECONDS PORT:PID... | idle-reference SECONDS"
                         " | make-ansi FILE BYTES | startup PROGRAM... | startup-reference\n");
    return 64;
}

int main(int argc, char** argv) {
    return e2e::runProbe("line-probe", probe, argc, argv);
}
