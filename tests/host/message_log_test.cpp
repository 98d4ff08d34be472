// Standard error told from the caller's line: the same file or terminal however it was opened,
// and the lines' settings that name it (stdio, fd:N).
#include "platform/host/message_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

TEST(MessageLog, StandardErrorIsTheLineWhenALineNamesItsFileOrTerminal) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int slaveAgain = open(ttyname(slave), O_RDWR | O_NOCTTY);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int null = open("/dev/null", O_RDWR);
    EXPECT_TRUE(host::sameFile(slave, slaveAgain));
    const int pairAgain = dup(pair[0]);
    EXPECT_TRUE(host::sameFile(pair[0], pairAgain));
    EXPECT_FALSE(host::sameFile(slave, master));
    EXPECT_FALSE(host::sameFile(pair[0], pair[1]));
    EXPECT_FALSE(host::sameFile(null, slave));
    EXPECT_FALSE(host::sameFile(slave, 999));

    // Standard error is the terminal, opened again: a stdio line on it, or fd:N of it.
    const int savedError = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(slaveAgain, STDERR_FILENO), STDERR_FILENO);
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
    const struct {
        std::map<std::string, std::string> settings;
        bool line;
    } cases[] = {
        {{{"ONEL_COM1", "stdio"}}, true},
        {{{"ONEL_COM2", "STDIO,raw"}}, true},
        {{{"ONEL_COM1", "fd:" + std::to_string(slave) + ",telnet"}}, true},
        {{{"ONEL_COM1", "fd:" + std::to_string(pair[0])}}, false},
        {{{"ONEL_COM1", "listen:0"}}, false},
        {{}, false},
    };
    std::vector<bool> found;
    for (const auto& c : cases) {
        found.push_back(host::standardErrorIsLine([&](const char* name) -> const char* {
            const auto value = c.settings.find(name);
            return value == c.settings.end() ? nullptr : value->second.c_str();
        }));
    }
    dup2(savedError, STDERR_FILENO);
    dup2(savedInput, STDIN_FILENO);
    for (size_t index = 0; index < found.size(); ++index) {
        EXPECT_EQ(found[index], cases[index].line) << index;
    }
    for (int fd :
         {master, slave, slaveAgain, pair[0], pair[1], pairAgain, null, savedError, savedInput}) {
        close(fd);
    }
}

} // namespace
