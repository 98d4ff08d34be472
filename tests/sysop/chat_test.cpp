// Tests of the sysop's chat and the type-a-file prompt: colours sent when the side changes, the
// keys of both sides, the hot keys during a chat, a lost carrier ending it; the path typed on the
// bar with the local keyboard only, its editing keys, and the file shown to both ends.
#include "sysop/chat.h"

#include "sysop/statusbar.h"
#include "tests/fake/scratch_folder.h"
#include "tests/sysop/sysop_fixture.h"

#include "term/input.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr uint64_t second = 1000000;
constexpr size_t sysopColourAt = 8843;
constexpr size_t callerColourAt = 8854;

const std::string chatOpening = "\x1B[2J\x1B[HSYSoP oNLiNe... BReAKiNG iN 4 A CHAT...\r\n";
const std::string chatClosing = "\r\n\x1B[2J\x1B[HEND oF CHAT... ReTURNiNG CoNTRoL To DooR...\r\n";

// The caller's end of COM1 with bytes that arrive at given times of the virtual clock.
struct TimedWire : fake::Wire {
    fake::FakeHost* host = nullptr;
    std::deque<std::pair<uint64_t, uint8_t>> timed;
    size_t receive(uint8_t* buffer, size_t capacity) override {
        while (!timed.empty() && timed.front().first <= host->nowMicros) {
            toDoor.push_back(timed.front().second);
            timed.pop_front();
        }
        return Wire::receive(buffer, capacity);
    }
};

class ChatTest : public sysoptest::SysopTest {
  protected:
    TimedWire* caller = nullptr;
    fake::ScratchFolder scratch{"onel-chat"};

    void SetUp() override { startCall(); }

    void startCall() {
        fake::resetDoorModules();
        host.keys.clear();
        host.shots.clear();
        host.nowMicros = 0;
        auto line = std::make_unique<TimedWire>();
        line->host = &host;
        caller = line.get();
        host.wires = {};
        host.wires[0] = std::move(line);
        fake::startMachine(host);
        host.setTimeOfDay(12, 0);
        console::initLocalConsole();
        door::doorSettings.localMode = false;
        comm::openSerialLine(door::lineSettings());
        knownCaller();
        setColours("<S>", "<C>");
        sysop::showStatusPage(1);
    }
    void setColours(const std::string& sysop, const std::string& caller) {
        uint8_t* config = door::bbsFiles.bbsConfig.bytes.data();
        config[sysopColourAt] = static_cast<uint8_t>(sysop.size());
        std::copy(sysop.begin(), sysop.end(), config + sysopColourAt + 1);
        config[callerColourAt] = static_cast<uint8_t>(caller.size());
        std::copy(caller.begin(), caller.end(), config + callerColourAt + 1);
    }
    void local(double at, const std::string& keys) {
        host.type(keys, static_cast<uint64_t>(at * second));
    }
    void localExtended(double at, uint8_t scanCode, uint8_t shift = 0) {
        host.typeExtended(scanCode, shift, static_cast<uint64_t>(at * second));
    }
    void remote(double at, const std::string& bytes) {
        for (char byte : bytes) {
            caller->timed.push_back({static_cast<uint64_t>(at * second), uint8_t(byte)});
        }
    }
    std::string sent() { return caller->sent(); }
};

TEST_F(ChatTest, ColoursChangeWithTheSideAndEachSideTypesAtBothEnds) {
    localExtended(0, 0x2E); // Alt-C
    local(1, "ab");
    remote(2, "xy");
    local(3, "c");
    remote(3.5, "\x1B"); // the caller's ESC: a side change, nothing else
    local(4, "\b\r");
    remote(4.5, "z");
    local(5, "\x1B");
    local(6, "q");
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_FALSE(sysop::sysopChatState.inChat);
    EXPECT_FALSE(sysop::sysopChatState.chatEndRequested);
    EXPECT_EQ(sent(), chatOpening + "<S>ab<C>xy<S>c<C><S>\b \b\r\n<C>z<S>" + chatClosing);
    EXPECT_EQ(term::getKey(), 'q'); // the menu goes on
}

TEST_F(ChatTest, WithoutColoursTheChatSendsOnlyTheKeys) {
    setColours("", "");
    localExtended(0, 0x2E);
    local(1, "hi");
    remote(2, "yo\xE1\x01");
    local(3, "\x1B");
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_EQ(sent(), chatOpening + "hiyo\xE1" + chatClosing);
}

TEST_F(ChatTest, BothSidesAppearOnTheLocalScreen) {
    localExtended(0, 0x2E);
    local(1, "ab");
    remote(2, "xy");
    local(3, "cd\b\r");
    remote(4, "next");
    local(5, "\x1B");
    EXPECT_EQ(term::getKey(), 0);
    // The screen as it stood before the sysop's ESC.
    bool seen = false;
    for (const auto& shot : host.shots) {
        if (shot.row(4).substr(0, 8) == "<S>ab<C>" && shot.row(5).substr(0, 7) == "<C>next") {
            EXPECT_EQ(shot.row(4).substr(8, 10), "xy<S>c    ");
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(fake::screenShows("END oF CHAT... ReTURNiNG CoNTRoL To DooR..."));
}

TEST_F(ChatTest, HotKeysDuringAChat) {
    std::ofstream(scratch.path / "NEWS") << "news of the day\r\n";
    localExtended(0, 0x2E); // Alt-C
    local(1, "a");
    localExtended(2, 0x2E); // Alt-C again: taken, nothing happens
    localExtended(3, 0x14); // Alt-T
    local(4, "NEWS\r");
    local(5, "b");
    localExtended(5.5, 0x3C); // F2 in the chat: the bar changes, the chat goes on
    local(6, "\x1B");
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_EQ(sent(), chatOpening + "<S>anews of the day\r\nb" + chatClosing);
    EXPECT_EQ(sysop::statusBar.currentPage, 2);
}

TEST_F(ChatTest, ALostCarrierEndsTheChatAndTheCall) {
    localExtended(0, 0x2E);
    local(1, "a");
    EXPECT_EQ(fake::haltCode([&] {
                  host.keys.push_back({2 * second, {0, 0x30, 0}}); // a key that never matters
                  caller->dcd = false;
                  term::getKey();
              }),
              0);
    EXPECT_TRUE(fake::screenShows("No carrier or carrier dropped... Returning control to BBS."));
}

TEST_F(ChatTest, ThePathPromptTakesTheLocalKeyboardOnly) {
    std::ofstream(scratch.path / "NEWS") << "news of the day\r\n";
    remote(0, "r"); // waits in the receive ring while the path is typed
    localExtended(0, 0x14);
    local(1, "NEW");
    local(2, "\b");
    local(3, "WS");
    local(4, "\r");
    // Alt-T comes from the local keyboard before the caller's byte is looked at: the prompt
    // reads local keys only.
    host.nowMicros = 0;
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_EQ(sent(), "news of the day\r\n");
    EXPECT_EQ(term::getKey(), 'r');

    // While the path was typed, the bar showed the prompt with the path in its bracket.
    bool seen = false;
    for (const auto& shot : host.shots) {
        if (shot.row(2).substr(0, 6) == " [NEWS") {
            seen = true;
            EXPECT_EQ(shot.row(1).substr(0, 31), std::string(14, ' ') + "ENTER PATH & FiLE");
            EXPECT_EQ(shot.attribute(3, 2), 0x1F);
            EXPECT_EQ(shot.attribute(6, 2), 0x1F);
            EXPECT_EQ(shot.cursorColumn, 6);
            EXPECT_EQ(shot.cursorRow, 1);
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(sysop::statusBar.currentPage, 1);
    EXPECT_EQ(sysoptest::readBar().row1.substr(0, 12), " USeR [Jane ");
}

TEST_F(ChatTest, ThePathPromptsKeys) {
    std::ofstream(scratch.path / "NEWS") << "news";
    std::ofstream(scratch.path / "A;B") << "semicolon";
    struct Case {
        const char* what;
        std::string typed; // "\x01" stands for F1 (a two-byte key)
        std::string shown; // what reaches the caller
        std::string bracket;
    };
    const std::string seventySeven(77, 'x');
    const Case cases[] = {
        {"F1 gives a semicolon",
         "A\x01"
         "B\r",
         "semicolon", "A;B"},
        {"BS on an empty path does nothing", "\b\bNEWS\r", "news", "NEWS"},
        {"ESC shows nothing even after a path", "NEWS\x1B", "", "NEWS"},
        {"77 characters keep 76", seventySeven + "\r", "", std::string(76, 'x') + "]"},
        {"control and high keys are ignored", "NE\x7F\x9B\x9C\x05WS\r", "", "NE\x7FWS "},
        {"a missing file shows nothing", "NOSUCH\r", "", "NOSUCH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startCall();
        localExtended(0, 0x14);
        // The last key comes a second later, so the screen is presented with the path typed.
        for (size_t i = 0; i < c.typed.size(); ++i) {
            double at = i + 1 == c.typed.size() ? 2 : 1;
            if (c.typed[i] == '\x01') {
                localExtended(at, 0x3B);
            } else {
                local(at, std::string(1, c.typed[i]));
            }
        }
        EXPECT_EQ(term::getKey(), 0);
        EXPECT_EQ(sent().substr(0, c.shown.size()), c.shown);
        if (c.shown.empty()) {
            EXPECT_EQ(sent(), "");
        }
        bool seen = false;
        for (const auto& shot : host.shots) {
            seen = seen || shot.row(2).substr(2, c.bracket.size()) == c.bracket;
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(ChatTest, AfterThePromptARemovedBarIsRemovedAgain) {
    sysop::showStatusPage(10);
    term::print("\r\n\r\n\r\n\r\n\r\nline six");
    sysoptest::ScreenPlace before = sysoptest::cursorOnScreen();
    std::string row = fake::screenRow(before.row);
    localExtended(0, 0x14);
    local(1, "\x1B");
    EXPECT_EQ(term::getKey(), 0);
    EXPECT_FALSE(sysop::statusBar.barShown);
    EXPECT_EQ(sysop::statusBar.currentPage, 10);
    EXPECT_EQ(pc::crtWindow().top, 0);
    EXPECT_EQ(sysoptest::cursorOnScreen(), before);
    EXPECT_EQ(sysoptest::readBar().row1, std::string(80, ' '));
    EXPECT_EQ(fake::screenRow(before.row), row);
    EXPECT_EQ(row, "line six");
}

TEST_F(ChatTest, ATypedPathFollowsTheMachinesPathRules) {
    std::filesystem::create_directories(scratch.path / "bbs");
    std::ofstream(scratch.path / "bbs" / "news.ans") << "\x1B[1mbold news";
    door::doorSettings.ansiEnabled = true;
    for (const std::string& path : {(scratch.path / "bbs" / "news.ans").string(),
                                    std::string("BBS\\NEWS.ANS"), std::string("C:bbs/News.Ans")}) {
        SCOPED_TRACE(path);
        caller->forgetSent();
        localExtended(0, 0x14);
        local(0, path + "\r");
        host.nowMicros = 0;
        EXPECT_EQ(term::getKey(), 0);
        EXPECT_EQ(sent(), "\x1B[1mbold news");
    }
}

// A wildcard pattern or a folder typed at the prompt is no file to show: nothing goes to the
// caller, and the call goes on with the caller's next key.
TEST_F(ChatTest, ATypedPathThatIsNoFileShowsNothingAndTheCallGoesOn) {
    std::ofstream(scratch.path / "NEWS.TXT") << "news";
    std::filesystem::create_directories(scratch.path / "bbs");
    door::doorSettings.ansiEnabled = true;
    for (const std::string& path :
         {std::string("*.TXT"), std::string("NEWS.*"), std::string("bbs"), scratch.path.string()}) {
        SCOPED_TRACE(path);
        caller->forgetSent();
        localExtended(0, 0x14);
        local(0, path + "\r");
        remote(0, "r");
        host.nowMicros = 0;
        EXPECT_EQ(fake::haltCode([] {
                      EXPECT_EQ(term::getKey(), 0);
                      EXPECT_EQ(term::getKey(), 'r');
                  }),
                  -1);
        EXPECT_EQ(sent(), "");
    }
}

} // namespace
