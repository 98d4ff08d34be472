// Eight nodes posting into one "ONEL.DAT" at the same moment: eight headless door processes, each
// a remote call on its standard streams, type their one-liners at once; every one-liner of every
// node is in the file afterwards. A node killed at any moment of its post leaves a whole table, and
// nodes killed while the posts of others wait for them lose none that was answered.
#include "platform/dos/journal.h"
#include "platform/host/filesystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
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

// Starts the nodes in folder and, once every menu is there (keys typed before start-up is complete
// would be flushed), types each node's posts back to back.
void startPostingNodes(const std::filesystem::path& folder, std::vector<Node>& nodes) {
    for (int n = 0; n < nodeCount; ++n) {
        nodes.push_back(startNode(folder));
    }
    ASSERT_TRUE(waitForAll(nodes, menuPrompt, 1, 30000));
    for (int n = 0; n < nodeCount; ++n) {
        std::string keys;
        for (int post = 0; post < postsPerNode; ++post) {
            keys += "e" + oneLiner(n, post) + "\rn";
        }
        type(nodes[size_t(n)], keys);
    }
}

TEST(ConcurrentNodes, EveryOneLinerOfEveryNodeIsKept) {
    std::string pattern = (std::filesystem::temp_directory_path() / "onel-nodes-XXXXXX").string();
    std::filesystem::path folder = mkdtemp(pattern.data());
    signal(SIGPIPE, SIG_IGN);

    std::vector<Node> nodes;
    ASSERT_NO_FATAL_FAILURE(startPostingNodes(folder, nodes));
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

// The texts of a table's entries from the first up to the first empty one.
std::vector<std::string> entryTexts(const std::string& table) {
    std::vector<std::string> texts;
    for (size_t entry = 0; entry < 100 && table[entry * 122] != 0; ++entry) {
        texts.push_back(table.substr(entry * 122 + 1, static_cast<uint8_t>(table[entry * 122])));
    }
    return texts;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the next open of the wall takes for its table: a journal left by a writer that died in the
// middle of its write puts the old table back, otherwise the file is the table.
std::string tableAtNextOpen(const std::filesystem::path& folder) {
    std::vector<uint8_t> journaled;
    if (pc::readHotJournal(host::posixFileSystem(), (folder / "ONEL.JNL").string(), journaled)) {
        return {journaled.begin(), journaled.end()};
    }
    return fileBytes(folder / "ONEL.DAT");
}

// Reads what the node sent until it has sent text count times or timeoutMs passed; true when it
// has.
bool readUntil(Node& node, const std::string& text, size_t count, int timeoutMs) {
    std::vector<Node> one{node};
    const bool seen = waitForAll(one, text, count, timeoutMs);
    node.received = one[0].received;
    return seen;
}

// A node that posts into a full wall is killed (SIGKILL) at a moment spread over the time a post
// takes, over and over: every time, the next open finds the whole old table or the whole new one,
// and a post whose menu came back before the kill is there.
TEST(KilledNodes, AKillAtAnyMomentOfAPostLeavesAWholeTableAndLosesNothingAcknowledged) {
    constexpr int kills = 300;
    std::string pattern = (std::filesystem::temp_directory_path() / "onel-kills-XXXXXX").string();
    std::filesystem::path folder = mkdtemp(pattern.data());
    signal(SIGPIPE, SIG_IGN);
    {
        std::string table(12200, '\0');
        for (size_t entry = 0; entry < 100; ++entry) {
            const std::string text = "seed " + std::to_string(entry);
            table[entry * 122] = static_cast<char>(text.size());
            table.replace(entry * 122 + 1, text.size(), text);
        }
        std::ofstream(folder / "ONEL.DAT", std::ios::binary) << table;
    }
    std::vector<std::string> before = entryTexts(fileBytes(folder / "ONEL.DAT"));

    // One post to the end: how long a post takes from its last key to the menu, which the kills
    // are spread over (and half as much again).
    Node node = startNode(folder);
    ASSERT_TRUE(readUntil(node, menuPrompt, 1, 30000));
    const auto typed = std::chrono::steady_clock::now();
    type(node, "eunkilled\rn");
    ASSERT_TRUE(readUntil(node, menuPrompt, 2, 30000));
    const auto postMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - typed)
                                .count();
    type(node, "q");
    waitpid(node.pid, nullptr, 0);
    close(node.toDoor);
    close(node.fromDoor);
    before = entryTexts(tableAtNextOpen(folder));
    ASSERT_EQ(before.size(), 100u);

    // Every other kill comes at any moment of the post; the others close to the moment of the
    // write, which moves towards the delays that end on both sides of it: later after an old table,
    // sooner after a new one.
    std::mt19937 random(20261221);
    std::uniform_int_distribution<long> anyMoment(0, postMicros * 3 / 2);
    std::uniform_int_distribution<long> nearTheWrite(-postMicros / 20, postMicros / 20);
    long writeMoment = postMicros / 2;
    int whole = 0, newTables = 0, acknowledged = 0, hotJournals = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const std::string text = "kill " + std::to_string(kill);
        node = startNode(folder);
        ASSERT_TRUE(readUntil(node, menuPrompt, 1, 30000));
        type(node, "e" + text + "\rn");
        const long delay = kill % 2 == 0 ? anyMoment(random) : writeMoment + nearTheWrite(random);
        std::this_thread::sleep_for(std::chrono::microseconds(std::max(0l, delay)));
        ::kill(node.pid, SIGKILL);
        waitpid(node.pid, nullptr, 0);
        readUntil(node, menuPrompt, 2, 5000); // what it sent before it died, up to the end
        close(node.toDoor);
        close(node.fromDoor);

        const bool answered = countOf(node.received, menuPrompt) >= 2;
        std::vector<uint8_t> journaled;
        hotJournals +=
            pc::readHotJournal(host::posixFileSystem(), (folder / "ONEL.JNL").string(), journaled);
        const std::string table = tableAtNextOpen(folder);
        ASSERT_EQ(table.size(), 12200u);
        const std::vector<std::string> after = entryTexts(table);
        std::vector<std::string> posted = before;
        posted.pop_back();
        posted.insert(posted.begin(), after.empty() ? "" : after[0]);
        const bool isNew =
            !after.empty() && after[0].find(text) != std::string::npos && after == posted;
        EXPECT_TRUE(after == before || isNew) << "a table torn between old and new";
        if (answered) {
            EXPECT_TRUE(isNew) << "an acknowledged post was lost";
        }
        writeMoment += isNew ? -postMicros / 50 : postMicros / 50;
        whole += after == before || isNew;
        newTables += isNew;
        acknowledged += answered;
        before = after;
    }
    std::printf("kills: %d, tables whole %d (new %d, old %d), acknowledged %d, journals hot %d; a "
                "post %ld us, its write about %ld us after its last key\n",
                kills, whole, newTables, whole - newTables, acknowledged, hotJournals, postMicros,
                writeMoment);

    // The next node puts a hot journal back and posts on the whole table.
    node = startNode(folder);
    ASSERT_TRUE(readUntil(node, menuPrompt, 1, 30000));
    type(node, "elast\rn");
    ASSERT_TRUE(readUntil(node, menuPrompt, 2, 30000));
    type(node, "q");
    waitpid(node.pid, nullptr, 0);
    close(node.toDoor);
    close(node.fromDoor);
    const std::vector<std::string> last = entryTexts(fileBytes(folder / "ONEL.DAT"));
    std::vector<uint8_t> journaled;
    EXPECT_FALSE(
        pc::readHotJournal(host::posixFileSystem(), (folder / "ONEL.JNL").string(), journaled));
    ASSERT_EQ(last.size(), 100u);
    EXPECT_NE(last[0].find("last"), std::string::npos);
    EXPECT_TRUE(std::equal(last.begin() + 1, last.end(), before.begin()));
    std::filesystem::remove_all(folder);
}

} // namespace

// Eight nodes post at once while four of them are killed (SIGKILL) at moments spread over their
// posts, round after round: the posts that wait for a node that dies while it writes them are
// written by the next, so every post whose menu came back is there once, and no post is there
// twice, whoever died where.
TEST(KilledNodes, NodesKilledAmongWaitingPostsLoseNoneAcknowledgedAndWriteNoneTwice) {
    constexpr int rounds = 12;
    constexpr int killed = 4; // nodes 0..3; nodes 4..7 post to the end
    signal(SIGPIPE, SIG_IGN);
    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> moment(0, 10000);
    int acknowledgedOfKilled = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string pattern =
            (std::filesystem::temp_directory_path() / "onel-kills-XXXXXX").string();
        std::filesystem::path folder = mkdtemp(pattern.data());
        std::vector<Node> nodes;
        ASSERT_NO_FATAL_FAILURE(startPostingNodes(folder, nodes));
        std::vector<long> moments;
        for (int n = 0; n < killed; ++n) {
            moments.push_back(moment(random));
        }
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < killed; ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(moments[size_t(n)]));
            kill(nodes[size_t(n)].pid, SIGKILL);
        }
        std::vector<Node> survivors(nodes.begin() + killed, nodes.end());
        ASSERT_TRUE(waitForAll(survivors, menuPrompt, 1 + postsPerNode, 30000));
        for (int n = 0; n < nodeCount; ++n) {
            Node& node = n < killed ? nodes[size_t(n)] : survivors[size_t(n - killed)];
            if (n < killed) {
                waitpid(node.pid, nullptr, 0);
                readUntil(node, menuPrompt, 1 + postsPerNode, 2000); // up to its end
            } else {
                type(node, "q");
                waitpid(node.pid, nullptr, 0);
            }
            close(node.toDoor);
            close(node.fromDoor);
        }

        const std::vector<std::string> texts = entryTexts(tableAtNextOpen(folder));
        std::filesystem::remove_all(folder);
        const std::string marker = "|09\xDA\xAF|15";
        for (int n = 0; n < nodeCount; ++n) {
            const Node& node = n < killed ? nodes[size_t(n)] : survivors[size_t(n - killed)];
            const size_t answered = countOf(node.received, menuPrompt) - 1;
            acknowledgedOfKilled += n < killed ? int(answered) : 0;
            for (int post = 0; post < postsPerNode; ++post) {
                const size_t copies =
                    size_t(std::count(texts.begin(), texts.end(), marker + oneLiner(n, post)));
                EXPECT_LE(copies, 1u) << oneLiner(n, post) << " twice";
                if (size_t(post) < answered) {
                    EXPECT_EQ(copies, 1u) << oneLiner(n, post) << " acknowledged, then lost";
                }
            }
        }
    }
    std::printf("rounds: %d, posts acknowledged to the killed nodes: %d\n", rounds,
                acknowledgedOfKilled);
}
