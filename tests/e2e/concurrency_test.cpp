// Eight nodes posting into one "ONEL.DAT" at the same moment: eight headless door processes, each
// a remote call on its standard streams, type their one-liners at once; every one-liner of every
// node is in the file afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int nodeCount = 8;
constexpr int postsPerNode = 5; // back to back, so the nodes' insertions overlap many times
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

// One door process: the caller's keys go into its standard input, what it sends comes out of its
// standard output.
struct Node {
    pid_t pid = -1;
    int toDoor = -1;
    int fromDoor = -1;
    std::string received;
};

Node startNode(const std::filesystem::path& folder) {
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDERR_FILENO);
        for (int fd : {input[0], input[1], output[0], output[1], devNull}) {
            close(fd);
        }
        if (chdir(folder.c_str()) != 0) {
            _exit(120);
        }
        for (const char* name : {"HALCYONIX", "ONEL_COM2", "ONEL_COM3", "ONEL_COM4", "ONEL_VIDEO",
                                 "ONEL_CLOCK_RATE", "ONEL_CLOCK_START"}) {
            unsetenv(name);
        }
        setenv("ONEL_CONSOLE", "none", 1);
        setenv("ONEL_COM1", "stdio", 1);
        execl(ONEL_BINARY, ONEL_BINARY, "/C1", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    return {pid, input[1], output[0], {}};
}

size_t countOf(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Reads every node's output until each has sent text count times (or the time runs out).
bool waitForAll(std::vector<Node>& nodes, const std::string& text, size_t count, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (Node& node : nodes) {
        while (countOf(node.received, text) < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{node.fromDoor, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            ssize_t got = read(node.fromDoor, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            node.received.append(buffer, static_cast<size_t>(got));
        }
    }
    return true;
}

void type(const Node& node, const std::string& keys) {
    ASSERT_EQ(write(node.toDoor, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

std::string oneLiner(int node, int post) {
    return "node " + std::to_string(node) + " post " + std::to_string(post);
}

TEST(ConcurrentNodes, EveryOneLinerOfEveryNodeIsKept) {
    std::string pattern = (std::filesystem::temp_directory_path() / "onel-nodes-XXXXXX").string();
    std::filesystem::path folder = mkdtemp(pattern.data());
    signal(SIGPIPE, SIG_IGN);

    std::vector<Node> nodes;
    for (int n = 0; n < nodeCount; ++n) {
        nodes.push_back(startNode(folder));
    }
    // Keys typed before start-up is complete would be flushed: wait for every menu first.
    ASSERT_TRUE(waitForAll(nodes, menuPrompt, 1, 30000));
    for (int n = 0; n < nodeCount; ++n) {
        std::string keys;
        for (int post = 0; post < postsPerNode; ++post) {
            keys += "e" + oneLiner(n, post) + "\rn";
        }
        type(nodes[n], keys);
    }
    ASSERT_TRUE(waitForAll(nodes, menuPrompt, 1 + postsPerNode, 30000));
    for (const Node& node : nodes) {
        type(node, "q");
    }
    for (Node& node : nodes) {
        int status = 0;
        ASSERT_EQ(waitpid(node.pid, &status, 0), node.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        close(node.toDoor);
        close(node.fromDoor);
    }

    std::ifstream in(folder / "ONEL.DAT", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(folder);
    ASSERT_EQ(bytes.size(), 12200u);
    const std::string marker = "|09\xDA\xAF|15";
    std::set<std::string> found;
    size_t entry = 0;
    for (; entry < 100 && bytes[entry * 122] != 0; ++entry) {
        found.insert(bytes.substr(entry * 122 + 1, static_cast<uint8_t>(bytes[entry * 122])));
    }
    EXPECT_EQ(entry, size_t{nodeCount * postsPerNode});
    for (int n = 0; n < nodeCount; ++n) {
        for (int post = 0; post < postsPerNode; ++post) {
            EXPECT_EQ(found.count(marker + oneLiner(n, post)), 1u) << oneLiner(n, post);
        }
    }
}

} // namespace
