// Descriptors handed to the door as lines (ONEL_COMn=fd:N, a DOOR32.SYS handle): open, a socket
// only when connected and a stream, a telnet line only a socket, a device only a terminal, and
// never a file; checked for all four ports before anything is opened.
#include "platform/lines/lines.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(LineDescriptors, OnlyALineCanBeOne) {
    std::vector<int> opened;
    const auto keep = [&](int fd) {
        opened.push_back(fd);
        return fd;
    };
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    keep(pair[0]);
    keep(pair[1]);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    keep(pipeEnds[0]);
    keep(pipeEnds[1]);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    keep(master);
    keep(slave);
    const int unconnected = keep(socket(AF_INET, SOCK_STREAM, 0));
    const int datagram = keep(socket(AF_INET, SOCK_DGRAM, 0));
    const int listener = keep(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const int file = keep(memfd_create("onel-line", 0));
    const int null = keep(open("/dev/null", O_RDWR));
    const int zero = keep(open("/dev/zero", O_RDONLY));
    const int folder = keep(open("/", O_RDONLY | O_DIRECTORY));
    const int closed = dup(null);
    close(closed);

    const struct {
        const char* what;
        int fd;
        bool telnet;
        const char* fault; // empty: a line
    } cases[] = {
        {"connected socket", pair[0], false, ""},
        {"connected socket, telnet", pair[0], true, ""},
        {"pipe", pipeEnds[0], false, ""},
        {"pipe, telnet", pipeEnds[0], true,
         "is not a connected stream socket, which a telnet line is"},
        {"terminal", slave, false, ""},
        {"terminal, telnet", slave, true,
         "is not a connected stream socket, which a telnet line is"},
        {"unconnected socket", unconnected, true, "is a socket that is not connected"},
        {"listening socket", listener, false, "is a socket that is not connected"},
        {"datagram socket", datagram, false, "is a socket but not a stream socket"},
        {"regular file", file, false, "is a file, not a line"},
        {"/dev/null", null, false, "is a device that is not a terminal"},
        {"/dev/zero", zero, false, "is a device that is not a terminal"},
        {"/dev/zero, telnet", zero, true,
         "is not a connected stream socket, which a telnet line is"},
        {"folder", folder, false, "is a folder, not a line"},
        {"never handed over", closed, false, "is not open in the door: Bad file descriptor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::descriptorFault(c.fd, c.telnet), c.fault) << c.what;
    }

    // All four ports are checked, and each names its variable and descriptor.
    std::map<std::string, std::string> values = {
        {"ONEL_COM1", "fd:" + std::to_string(pair[0]) + ",telnet"},
        {"ONEL_COM2", "listen:0"},
        {"ONEL_COM3", "fd:" + std::to_string(zero) + ",raw"},
    };
    const host::EnvironmentLookup lookup = [&](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
    std::string error;
    EXPECT_FALSE(host::checkLineDescriptors(lookup, error));
    EXPECT_EQ(error, "ONEL_COM3: descriptor " + std::to_string(zero) +
                         " is a device that is not a terminal");
    values["ONEL_COM3"] = "fd:" + std::to_string(slave);
    EXPECT_TRUE(host::checkLineDescriptors(lookup, error)) << error;
    for (int fd : opened) {
        close(fd);
    }
}

} // namespace
