// The console link: the door's reading of viewer messages (keys and breaks only), the screen
// messages that carry only what changed, the viewer's checks of what a door sends, and the server
// against real Unix sockets: a viewer that does not read never holds the door up and gets the
// screen as it is when it reads again, one that sends garbage is dropped alone.
#include "platform/served_console/console_link.h"
#include "platform/served_console/console_server.h"

#include "tests/fake/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

std::string key(uint8_t character, uint8_t scan, uint8_t shift) {
    std::string message;
    host::appendKey(message, pc::Keystroke{character, scan, shift});
    return message;
}

std::string viewerBreak() {
    std::string message;
    host::appendBreak(message);
    return message;
}

struct ViewerCase {
    const char* name;
    std::string bytes;
    std::vector<pc::Keystroke> keys;
    int breaks;
    bool accepted;
};

bool sameKeys(const std::vector<pc::Keystroke>& a, const std::vector<pc::Keystroke>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].character != b[i].character || a[i].scanCode != b[i].scanCode ||
            a[i].shiftFlags != b[i].shiftFlags) {
            return false;
        }
    }
    return true;
}

TEST(ConsoleLink, TheDoorTakesOnlyKeysAndBreaksFromAViewer) {
    const ViewerCase cases[] = {
        {"F1", key(0, 0x3B, 0), {{0, 0x3B, 0}}, 0, true},
        {"Shift+Up keeps its shift bit",
         key(0, 0x48, pc::shiftLeft),
         {{0, 0x48, pc::shiftLeft}},
         0,
         true},
        {"shift bits beyond Shift, Ctrl and Alt are dropped",
         key('a', 0x1E, 0xF8),
         {{'a', 0x1E, pc::shiftAlt}},
         0,
         true},
        {"Ctrl-Break", viewerBreak(), {}, 1, true},
        {"several in one read",
         key('x', 0x2D, 0) + viewerBreak() + key('y', 0x15, 0),
         {{'x', 0x2D, 0}, {'y', 0x15, 0}},
         1,
         true},
        {"an unknown message", "Z\0\0"s, {}, 0, false},
        {"a screen message is the door's, not a viewer's",
         "S\x05\0\x50\x19\0\0\x01"s,
         {},
         0,
         false},
        {"a key of two bytes", "K\x02\0ab"s, {}, 0, false},
        {"a break with a payload", "C\x01\0x"s, {}, 0, false},
        {"a huge length is refused at its header",
         "K\xff\xff"s + std::string(100, 'k'),
         {},
         0,
         false},
        {"keys before garbage count, nothing after it",
         key('a', 0x1E, 0) + "?\0\0"s + key('b', 0x30, 0),
         {{'a', 0x1E, 0}},
         0,
         false},
    };
    for (const ViewerCase& test : cases) {
        SCOPED_TRACE(test.name);
        for (const bool byteByByte : {false, true}) {
            host::ViewerReader reader;
            host::DecodedInput input;
            bool accepted = true;
            const auto* bytes = reinterpret_cast<const uint8_t*>(test.bytes.data());
            if (byteByByte) {
                for (size_t i = 0; i < test.bytes.size(); ++i) {
                    accepted = host::readViewerBytes(reader, bytes + i, 1, input) && accepted;
                }
            } else {
                accepted = host::readViewerBytes(reader, bytes, test.bytes.size(), input);
            }
            EXPECT_EQ(accepted, test.accepted) << "byte by byte: " << byteByByte;
            EXPECT_TRUE(sameKeys(input.keys, test.keys)) << "byte by byte: " << byteByByte;
            EXPECT_EQ(input.ctrlBreaks, test.breaks);
        }
    }
}

// A picture of its own cells.
struct Picture {
    std::vector<uint8_t> cells;
    pc::ScreenPicture picture;
    explicit Picture(int rows = 25, bool monochrome = false)
        : cells(static_cast<size_t>(80) * rows * 2) {
        for (size_t at = 0; at < cells.size(); at += 2) {
            cells[at] = static_cast<uint8_t>('A' + (at / 2) % 26);
            cells[at + 1] = 0x07;
        }
        picture.cells = cells.data();
        picture.rows = rows;
        picture.monochrome = monochrome;
    }
    void put(int row, int column, uint8_t character, uint8_t attribute) {
        cells[(static_cast<size_t>(row) * 80 + column) * 2] = character;
        cells[(static_cast<size_t>(row) * 80 + column) * 2 + 1] = attribute;
    }
};

host::DoorView viewAfterHello() {
    host::DoorView view;
    std::string hello;
    host::appendHello(hello, host::DoorHello{});
    host::DoorReader reader;
    EXPECT_TRUE(host::readDoorBytes(reader, reinterpret_cast<const uint8_t*>(hello.data()),
                                    hello.size(), view));
    return view;
}

bool take(host::DoorReader& reader, host::DoorView& view, const std::string& bytes) {
    return host::readDoorBytes(reader, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                               view);
}

void expectShows(const host::DoorView& view, const Picture& expected) {
    ASSERT_EQ(view.rows, expected.picture.rows);
    ASSERT_EQ(view.columns, 80);
    EXPECT_EQ(view.cells, expected.cells);
    EXPECT_EQ(view.cursorColumn, expected.picture.cursorColumn);
    EXPECT_EQ(view.cursorRow, expected.picture.cursorRow);
    EXPECT_EQ(view.monochrome, expected.picture.monochrome);
}

TEST(ConsoleLink, ScreensCarryWhatChangedAndTheViewerEndsWithTheDoorsPicture) {
    host::SentScreen sent;
    host::DoorReader reader;
    host::DoorView view = viewAfterHello();
    Picture picture;
    std::string message;
    host::appendScreen(message, picture.picture, sent);
    EXPECT_GT(message.size(), 4000u);
    ASSERT_TRUE(take(reader, view, message));
    expectShows(view, picture);

    // Two cells of one row and the cursor: one short run.
    picture.put(5, 10, 'x', 0x1F);
    picture.put(5, 12, 'y', 0x9C);
    picture.picture.cursorColumn = 13;
    picture.picture.cursorRow = 5;
    message.clear();
    host::appendScreen(message, picture.picture, sent);
    EXPECT_EQ(message.size(), 3u + 5 + 3 + 3 * 2);
    // Split anywhere, it still arrives whole.
    ASSERT_TRUE(take(reader, view, message.substr(0, 7)));
    ASSERT_TRUE(take(reader, view, message.substr(7)));
    expectShows(view, picture);

    message.clear();
    host::appendScreen(message, picture.picture, sent);
    EXPECT_EQ(message, "") << "nothing changed";

    // A mode change sends every row: 50 rows, then monochrome 25.
    Picture tall(50);
    Picture monochrome(25, true);
    for (const Picture* next : {&tall, &monochrome}) {
        message.clear();
        host::appendScreen(message, next->picture, sent);
        ASSERT_TRUE(take(reader, view, message));
        expectShows(view, *next);
    }
}

// The hello names the node and the line beside the caller: each is cut to its bound by the door,
// an unknown node stays unknown.
TEST(ConsoleLink, AHelloCarriesTheNodeAndTheLineWithinTheirBounds) {
    const struct {
        host::DoorHello sent;
        int32_t node;
        std::string line;
        std::string name;
    } cases[] = {
        {{1, 2, host::unknownNode, "", ""}, host::unknownNode, "", ""},
        {{1, 2, 2147483647, std::string(200, 'l'), std::string(40, 'n')},
         2147483647,
         std::string(host::maxLineText, 'l'),
         std::string(host::maxCallerName, 'n')},
    };
    for (const auto& test : cases) {
        std::string hello;
        host::appendHello(hello, test.sent);
        host::DoorReader reader;
        host::DoorView view;
        ASSERT_TRUE(take(reader, view, hello));
        EXPECT_EQ(view.hello.node, test.node);
        EXPECT_EQ(view.hello.line, test.line);
        EXPECT_EQ(view.hello.callerName, test.name);
    }
}

TEST(ConsoleLink, TheViewerRefusesWhatADoorNeverSends) {
    std::string hello;
    host::appendHello(hello,
                      host::DoorHello{7, 1700000000, 12, "COM1 127.0.0.1:40404", "A Caller"});
    // A hello of 23 + line + name bytes whose line length byte says lineLength.
    const auto helloOf = [](uint8_t lineLength, size_t textLength) {
        const std::string payload = "ONEL\x02"s + std::string(16, '\0') +
                                    static_cast<char>(lineLength) + std::string(textLength, 'x');
        return "H"s + static_cast<char>(payload.size() & 0xFF) +
               static_cast<char>(payload.size() >> 8) + payload;
    };
    std::string bell;
    host::appendBell(bell);
    const std::string header = "\x50\x19\x00\x00\x01"s; // 80 by 25, cursor home, visible
    const auto screen = [&header](const std::string& runs) {
        const std::string payload = header + runs;
        return "S"s + static_cast<char>(payload.size()) + '\0' + payload;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"a hello, a bell and a run",
         hello + bell +
             screen("\x18\x4e\x02"
                    "a\x07"
                    "b\x07"s),
         true},
        {"a screen before the hello", screen("") + hello, false},
        {"a second hello", hello + hello, false},
        {"a run past the last column",
         hello + screen("\x00\x4f\x02"
                        "a\x07"
                        "b\x07"s),
         false},
        {"a run below the last row",
         hello + screen("\x19\x00\x01"
                        "a\x07"s),
         false},
        {"a run of no cells", hello + screen("\x00\x00\x00"s), false},
        {"a run shorter than it says",
         hello + screen("\x00\x00\x02"
                        "a\x07"s),
         false},
        {"no columns", hello + "S\x05\0\0\x19\0\0\0"s, false},
        {"more rows than any mode", hello + "S\x05\0\x50\x3d\0\0\0"s, false},
        {"a bell with a payload", hello + "B\x01\0x"s, false},
        {"a hello of another version", "H\x11\0ONEL\x01"s + std::string(12, '\0'), false},
        {"a hello whose line runs past its end", helloOf(10, 9), false},
        {"a hello with a line longer than any", helloOf(121, 121), false},
        {"a hello with a name longer than the bar's", helloOf(4, 4 + 31), false},
        {"an unknown message", hello + "Q\0\0"s, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        host::DoorReader reader;
        host::DoorView view;
        EXPECT_EQ(take(reader, view, test.bytes), test.accepted);
        if (test.accepted) {
            EXPECT_EQ(view.hello.pid, 7u);
            EXPECT_EQ(view.hello.startSeconds, 1700000000u);
            EXPECT_EQ(view.hello.node, 12);
            EXPECT_EQ(view.hello.line, "COM1 127.0.0.1:40404");
            EXPECT_EQ(view.hello.callerName, "A Caller");
            EXPECT_EQ(view.bells, 1);
            EXPECT_EQ(view.cells[(24 * 80 + 78) * 2], 'a');
            EXPECT_EQ(view.cells[(24 * 80 + 79) * 2], 'b');
        }
    }
}

// A viewer connected to the served console in a scratch folder.
int connectViewer(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Reads what the door sent into view until it has been quiet for a while.
void readAll(host::ConsoleServer& server, int fd, host::DoorReader& reader, host::DoorView& view) {
    for (;;) {
        host::DecodedInput none;
        host::serveConsole(server, none, true);
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 50) <= 0) {
            return;
        }
        uint8_t bytes[65536];
        const ssize_t got = recv(fd, bytes, sizeof bytes, 0);
        if (got <= 0) {
            return;
        }
        ASSERT_TRUE(host::readDoorBytes(reader, bytes, static_cast<size_t>(got), view));
    }
}

const host::EnvironmentLookup noEnvironment = [](const char*) -> const char* { return nullptr; };

TEST(ConsoleServer, AViewerThatDoesNotReadNeverHoldsTheDoorUpAndCatchesUp) {
    host::ConsoleServer server;
    fake::ScratchFolder folder("onel-console");
    const std::string path = (folder.path / "node1").string();
    std::string error;
    ASSERT_TRUE(host::openConsoleServer(server, path, noEnvironment, error)) << error;
    Picture picture;
    host::showConsolePicture(server, picture.picture);
    const int slow = connectViewer(path);
    const int typist = connectViewer(path);
    host::DecodedInput input;
    host::serveConsole(server, input, true);
    ASSERT_EQ(host::consoleViewerCount(server), 2u);

    // Thousands of whole-screen changes while the slow viewer reads nothing.
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 3000; ++round) {
        for (int row = 0; row < 25; ++row) {
            picture.put(row, 0, static_cast<uint8_t>(round), static_cast<uint8_t>(row));
        }
        picture.picture.cursorColumn = round % 80;
        host::showConsolePicture(server, picture.picture);
        host::serveConsole(server, input, true);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(host::consoleViewerCount(server), 2u) << "behind, not dropped";

    // Its keys still come, and garbage drops only the viewer that sent it.
    const std::string keys = key('k', 0x25, 0) + viewerBreak();
    ASSERT_EQ(send(typist, keys.data(), keys.size(), 0), static_cast<ssize_t>(keys.size()));
    ASSERT_EQ(send(slow, "??\x01", 3, 0), 3);
    for (int round = 0; round < 20 && input.keys.empty(); ++round) {
        usleep(5000);
        host::serveConsole(server, input, true);
    }
    ASSERT_EQ(input.keys.size(), 1u);
    EXPECT_EQ(input.keys[0].character, 'k');
    EXPECT_EQ(input.ctrlBreaks, 1);
    EXPECT_EQ(host::consoleViewerCount(server), 1u);

    host::DoorReader reader;
    host::DoorView view;
    readAll(server, typist, reader, view);
    EXPECT_TRUE(view.helloSeen);
    expectShows(view, picture);
    host::closeConsoleServer(server);
    close(slow);
    close(typist);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The name is the one the door gave, without the blanks that pad a field; what the screen shows
// does not change it.
TEST(ConsoleServer, TheCallersNameIsTheOneTheDoorGave) {
    host::ConsoleServer server;
    fake::ScratchFolder folder("onel-console");
    const std::string path = (folder.path / "node1").string();
    std::string error;
    ASSERT_TRUE(host::openConsoleServer(server, path, noEnvironment, error)) << error;
    host::nameConsoleCaller(server, "Ann Tester   ");
    Picture picture;
    const std::string bar = " USeR [Bob Other" + std::string(21, ' ') + "][";
    for (size_t i = 0; i < bar.size(); ++i) {
        picture.put(0, static_cast<int>(i), static_cast<uint8_t>(bar[i]), 0x17);
    }
    host::showConsolePicture(server, picture.picture);
    const int fd = connectViewer(path);
    host::DoorReader reader;
    host::DoorView view;
    readAll(server, fd, reader, view);
    EXPECT_EQ(view.hello.callerName, "Ann Tester");
    EXPECT_EQ(view.hello.pid, static_cast<uint32_t>(getpid()));
    host::closeConsoleServer(server);
    close(fd);
}

TEST(ConsoleServer, TheDefaultFolderIsPrivateOrRefused) {
    host::ConsoleServer server;
    fake::ScratchFolder folder("onel-console");
    const std::string runtime = folder.path.string();
    const host::EnvironmentLookup environment = [&runtime](const char* name) {
        return std::string(name) == "XDG_RUNTIME_DIR" ? runtime.c_str() : nullptr;
    };
    EXPECT_EQ(host::defaultConsoleFolder(environment), runtime + "/onel");
    const std::string path = host::defaultConsolePath(environment);
    EXPECT_EQ(path, runtime + "/onel/door-" + std::to_string(getpid()));
    std::string error;
    ASSERT_TRUE(host::openConsoleServer(server, path, environment, error)) << error;
    EXPECT_EQ(std::filesystem::status(runtime + "/onel").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    host::closeConsoleServer(server);

    std::filesystem::permissions(runtime + "/onel", std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_FALSE(host::openConsoleServer(server, path, environment, error));
    EXPECT_NE(error.find("not private"), std::string::npos) << error;
    EXPECT_FALSE(host::consoleServed(server));
    EXPECT_EQ(host::defaultConsoleFolder(noEnvironment), "/tmp/onel-" + std::to_string(geteuid()));
}

} // namespace
