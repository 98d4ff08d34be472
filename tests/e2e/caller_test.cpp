// Calls over TCP to the built door: a drop file says remote on COM1 with ANSI, the door listens
// on a loopback port, a test caller (or the real telnet client) dials in, and the sysop's
// terminal is a pseudo-terminal. Both ends are rendered by libvterm.
#include "tests/e2e/support/caller.h"
#include "tests/e2e/support/door_folder.h"
#include "tests/e2e/support/terminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int startMs = 10000;
constexpr int promptMs = 5000;
const std::string menuPrompt = "[E]NTER [R]EAD [H]ELP [Q]UiT >";

struct Position {
    int row = -1;
    int column = -1;
};

// Where the code page 437 text first shows on the screen.
Position find(const e2e::VtScreen& screen, const std::string& text) {
    for (int row = 0; row < screen.rows(); ++row) {
        const size_t column = screen.rowCp437(row).find(text);
        if (column != std::string::npos)
            return {row, static_cast<int>(column)};
    }
    return {};
}

// A door directory with the demo's logo and help and a drop file for a remote ANSI caller on
// COM1.
class CallerTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = e2e::makeDoorFolder("onel-call");
        ASSERT_FALSE(dir.empty());
        writeDrop("minutesLeft=30");
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeDrop(const std::string& fields) {
        e2e::dropTool("drop " + (dir / "HLXDOOR.DA0").string() +
                      " 'userName=Test Caller' comPort=1 ansiFlag=1 localFlag=0 pageLength=24 " +
                      fields);
    }
    std::string dropField(const std::string& name) {
        const std::string shown = e2e::dropTool("show " + (dir / "HLXDOOR.DA0").string());
        std::smatch found;
        const std::regex field("(^|\n)" + name + "=([^\n]*)");
        return std::regex_search(shown, found, field) ? found[2].str() : "";
    }

    // Starts the door listening on a free loopback port; answers the port.
    int startDoor(const std::string& line = "listen:127.0.0.1:0",
                  std::vector<std::string> environment = {}) {
        e2e::Launch launch;
        launch.program = ONEL_BINARY;
        launch.workingDirectory = dir.string();
        launch.environment = {
            "HALCYONIX=" + dir.string(), "ONEL_COM1=" + line, "ONEL_COM2", "ONEL_COM3", "ONEL_COM4",
            "ONEL_CLOCK_RATE",           "ONEL_CONSOLE"};
        launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
        door = std::make_unique<e2e::PtyProcess>(launch);
        const int port = e2e::waitForListeningPort(*door, startMs);
        EXPECT_GT(port, 0) << door->output;
        return port;
    }

    fs::path dir;
    std::unique_ptr<e2e::PtyProcess> door;
};

TEST_F(CallerTest, LogoAndMenuArriveWithTheirColours) {
    e2e::Caller caller(startDoor());
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    // The listen line offered character mode.
    EXPECT_NE(
        std::find(caller.negotiations.begin(), caller.negotiations.end(), e2e::Negotiation{251, 1}),
        caller.negotiations.end());
    const Position prompt = find(caller.screen, menuPrompt);
    const e2e::Cell bracket = caller.screen.cell(prompt.row, prompt.column);
    const e2e::Cell letter = caller.screen.cell(prompt.row, prompt.column + 1);
    EXPECT_EQ(bracket.foreground, 4); // |09: bright blue
    EXPECT_TRUE(bracket.bold);
    EXPECT_EQ(letter.foreground, 7); // |15: bright white
    EXPECT_TRUE(letter.bold);
    // The logo's blocks came in their own colour.
    const Position block = find(caller.screen, "\xDB");
    ASSERT_GE(block.row, 0) << caller.screen.text();
    EXPECT_GE(caller.screen.cell(block.row, block.column).foreground, 0);
    // The sysop watches the same menu.
    EXPECT_TRUE(door->waitForCp437(menuPrompt, promptMs)) << door->screen.text();
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

TEST_F(CallerTest, CallerPostsAndListsWhatTheSysopSeesToo) {
    e2e::Caller caller(startDoor());
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    caller.type("e");
    ASSERT_TRUE(caller.waitForData(">", promptMs));
    caller.type("hello from the line\r\n"); // Enter as a telnet client in line mode sends it
    ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
    caller.type("n");
    caller.settle(200, promptMs);
    caller.type("e");
    ASSERT_TRUE(caller.waitForData(">", promptMs));
    caller.type("second one\r\0"s); // and in character mode, CR NUL
    ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
    caller.type("y");
    caller.settle(200, promptMs);
    caller.type("r");
    ASSERT_TRUE(caller.waitForCp437("hello from the line", promptMs)) << caller.screen.text();
    ASSERT_TRUE(caller.waitForCp437("Test Caller", promptMs)) << caller.screen.text();
    ASSERT_TRUE(caller.waitForCp437("second one", promptMs)) << caller.screen.text();
    ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo!", promptMs)) << caller.screen.text();
    // Newest first.
    EXPECT_LT(find(caller.screen, "second one").row, find(caller.screen, "hello from").row);
    EXPECT_TRUE(door->waitForCp437("hello from the line", promptMs)) << door->screen.text();
    EXPECT_TRUE(door->waitForCp437("second one", promptMs)) << door->screen.text();
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
    EXPECT_TRUE(caller.waitForClose(promptMs));
    EXPECT_EQ(fs::file_size(dir / "ONEL.DAT"), 12200u);
}

// A caller pastes 4,000 characters at the prompt over the socket in one go: the line is stored,
// and the rest of the paste (its answer and a quit at the menu) is still seen.
TEST_F(CallerTest, APastedLineIsStoredAndWhatFollowsItIsTaken) {
    e2e::Caller caller(startDoor());
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    caller.type("e");
    ASSERT_TRUE(caller.waitForData(">", promptMs));
    std::string paste;
    for (int i = 0; i < 4000; ++i) {
        paste.push_back(static_cast<char>('a' + i % 26));
    }
    caller.type(paste + "\rnxyzq");
    EXPECT_EQ(door->waitExit(30000), 0);
    std::ifstream file(dir / "ONEL.DAT", std::ios::binary);
    std::string stored(81, '\0');
    file.read(stored.data(), 81);
    EXPECT_EQ(stored.substr(9, static_cast<uint8_t>(stored[0]) - 8), paste.substr(0, 72));
}

TEST_F(CallerTest, CallerHangingUpEndsTheDoorAndTheDropFileGoesBack) {
    // A minute of emulated time passes in two real seconds: the record comes back changed.
    e2e::Caller caller(startDoor("listen:127.0.0.1:0", {"ONEL_CLOCK_RATE=30"}));
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    caller.settle(2500, 3000);
    caller.hangUp();
    EXPECT_EQ(door->waitExit(promptMs), 0);
    EXPECT_TRUE(door->waitForText("No carrier or carrier dropped... Returning control", promptMs))
        << door->screen.text();
    const int minutesLeft = std::stoi(dropField("minutesLeft"));
    EXPECT_GE(minutesLeft, 27);
    EXPECT_LE(minutesLeft, 29);
}

TEST_F(CallerTest, IdleCallerIsWarnedAndThenLetGo) {
    // 100 times faster: the three minutes pass in 1.8 seconds, the two more in 1.2.
    e2e::Caller caller(startDoor("listen:127.0.0.1:0", {"ONEL_CLOCK_RATE=100"}));
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    ASSERT_TRUE(caller.waitForCp437("HiT Me!", 10000)) << caller.screen.text();
    EXPECT_TRUE(caller.waitForData("HiT Me!\a", 10));
    ASSERT_TRUE(caller.waitForCp437("MoRE THAN 5 MiNUTES iNACTiViTY... TERMiNATiNG CALL!", 10000))
        << caller.screen.text();
    EXPECT_TRUE(caller.waitForClose(promptMs));
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

TEST_F(CallerTest, NoMinutesLeftEndsWithTheTimeUpText) {
    writeDrop("minutesLeft=0");
    // At 0 minutes the caller may still type; a minute later the next key ends the call.
    e2e::Caller caller(startDoor("listen:127.0.0.1:0", {"ONEL_CLOCK_RATE=60"}));
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    caller.settle(2500, 3000);
    caller.type("x");
    ASSERT_TRUE(caller.waitForCp437("TiMeS UP 4 ToDAY... HANGiNG UPP PHoNE!", promptMs))
        << caller.screen.text();
    EXPECT_TRUE(caller.waitForClose(promptMs));
    EXPECT_EQ(door->waitExit(promptMs), 0);
    EXPECT_LE(std::stoi(dropField("minutesLeft")), 0);
}

TEST_F(CallerTest, CallerWhoStopsReadingEndsByTheSendTimeOut) {
    // A logo far larger than every buffer on the way; the caller never reads. At 100 times
    // speed the 60 seconds of the send rule pass in 0.6.
    std::string logo;
    while (logo.size() < 8 * 1024 * 1024)
        logo += "\x1b[1;33m\xDB\xDB\xDB filler line of the endless logo \xDB\xDB\xDB\r\n";
    std::ofstream(dir / "ONELLOGO.ANS", std::ios::binary) << logo;
    const int port = startDoor("listen:127.0.0.1:0", {"ONEL_CLOCK_RATE=100"});
    const int caller = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(door->waitExit(30000), 0);
    close(caller);
}

TEST_F(CallerTest, FfInADisplayFileIsDoubledForTelnetAndOneByteRaw) {
    std::ofstream(dir / "ONELLOGO.ANS", std::ios::binary) << "FF>\xFF<FF\r\n";
    {
        e2e::Caller caller(startDoor());
        ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
        EXPECT_NE(caller.wire.find(">\xFF\xFF<"), std::string::npos);
        EXPECT_NE(caller.data.find(">\xFF<"), std::string::npos);
        EXPECT_TRUE(caller.waitForCp437(">\xFF<", 10));
        caller.type("q");
        EXPECT_EQ(door->waitExit(promptMs), 0);
    }
    e2e::Caller caller(startDoor("listen:127.0.0.1:0,raw"), false);
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    EXPECT_NE(caller.wire.find(">\xFF<"), std::string::npos);
    EXPECT_EQ(caller.wire.find("\xFF\xFF"), std::string::npos);
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

// Debian's telnet, socat and picocom send DEL for Backspace: over telnet and raw alike it erases
// the character typed before it, and nothing else is stored.
TEST_F(CallerTest, DelFromALinuxClientErasesTheTypedCharacter) {
    for (const bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "telnet" : "raw");
        e2e::Caller caller(startDoor(telnet ? "listen:127.0.0.1:0" : "listen:127.0.0.1:0,raw"),
                           telnet);
        ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
        caller.type("e");
        ASSERT_TRUE(caller.waitForData(">", promptMs));
        caller.type(telnet ? "erasedx\x7f\r" : "rawx\x7f\r");
        ASSERT_TRUE(caller.waitForCp437("iNCoGNiTo?", promptMs)) << caller.screen.text();
        EXPECT_NE(caller.data.find("x\b \b"), std::string::npos);
        caller.type("n");
        caller.settle(200, promptMs);
        caller.type("q");
        EXPECT_EQ(door->waitExit(promptMs), 0);
    }
    std::ifstream in(dir / "ONEL.DAT", std::ios::binary);
    const std::string wall{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Length byte, colour marker, text: each post is exactly the typed text less its erased x.
    EXPECT_NE(wall.find("\x0e|09\xDA\xAF|15erased"), std::string::npos);
    EXPECT_NE(wall.find("\x0b|09\xDA\xAF|15raw"), std::string::npos);
    EXPECT_EQ(wall.find('\x7f'), std::string::npos);
}

TEST_F(CallerTest, TheRealTelnetClientPostsAOneLiner) {
    if (!fs::exists("/usr/bin/telnet"))
        GTEST_SKIP() << "no /usr/bin/telnet";
    const int port = startDoor();
    e2e::Launch launch;
    launch.program = "/usr/bin/telnet";
    launch.arguments = {"127.0.0.1", std::to_string(port)};
    e2e::PtyProcess telnet(launch);
    ASSERT_TRUE(telnet.waitForText(menuPrompt, startMs)) << telnet.screen.text();
    telnet.type("e");
    telnet.settle(300, promptMs);
    telnet.type("typed in telnetz\x7f\r"); // Backspace, as the terminal sends it

    ASSERT_TRUE(telnet.waitForText("iNCoGNiTo?", promptMs)) << telnet.screen.text();
    telnet.type("y");
    telnet.settle(300, promptMs);
    telnet.type("r");
    ASSERT_TRUE(telnet.waitForText("typed in telnet", promptMs)) << telnet.screen.text();
    EXPECT_TRUE(telnet.waitForText("iNCoGNiTo!", promptMs)) << telnet.screen.text();
    EXPECT_TRUE(door->waitForCp437("typed in telnet", promptMs)) << door->screen.text();
    EXPECT_EQ(telnet.screen.text().find("telnetz"), std::string::npos) << telnet.screen.text();
    telnet.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
    EXPECT_NE(telnet.waitExit(promptMs), -1);
    EXPECT_TRUE(telnet.waitForText("Connection closed by foreign host.", promptMs));
}

// The non-empty rows of the screen from row from to row to (not included), each followed by
// "\n".
std::string shownRows(const e2e::VtScreen& screen, int from, int to) {
    std::string rows;
    for (int row = from; row < to; ++row) {
        if (!screen.rowText(row).empty())
            rows += screen.rowText(row) + "\n";
    }
    return rows;
}

// The caller's rows that hold the text read the same on the sysop's screen (where the ends
// scrolled differently, at other rows).
void expectRowsShownToTheSysop(const e2e::VtScreen& caller, const e2e::VtScreen& sysop,
                               const std::string& utf8) {
    const std::string sysopRows = shownRows(sysop, 0, sysop.rows());
    int seen = 0;
    for (int row = 0; row < caller.rows(); ++row) {
        if (caller.rowText(row).find(utf8) == std::string::npos)
            continue;
        ++seen;
        EXPECT_NE(sysopRows.find(caller.rowText(row) + "\n"), std::string::npos)
            << caller.rowText(row) << "\n"
            << sysopRows;
    }
    EXPECT_GT(seen, 0) << utf8;
}

TEST_F(CallerTest, Utf8CallerSeesTheGlyphsAndPostsWhatACodePage437CallerReads) {
    {
        e2e::Caller caller(startDoor("listen:127.0.0.1:0,utf8"));
        caller.utf8 = true;
        ASSERT_TRUE(caller.waitForText(menuPrompt, startMs)) << caller.screen.text();
        ASSERT_TRUE(door->waitForCp437(menuPrompt, promptMs)) << door->screen.text();
        EXPECT_NE(caller.screen.text().find("\u2588"), std::string::npos) << caller.screen.text();
        EXPECT_EQ(caller.data.find('\xDB'), std::string::npos);
        // The logo's block and line glyphs, row by row as the sysop sees them.
        const std::string logo = shownRows(caller.screen, 0, find(caller.screen, menuPrompt).row);
        EXPECT_NE(shownRows(door->screen, 0, door->screen.rows()).find(logo), std::string::npos)
            << logo << door->screen.text();
        caller.type("e");
        ASSERT_TRUE(caller.waitForData(">", promptMs));
        caller.type("Gr\u00FC\u00DF"
                    "e \u2500 ok\r");
        ASSERT_TRUE(caller.waitForText("iNCoGNiTo?", promptMs)) << caller.screen.text();
        caller.type("n");
        caller.settle(200, promptMs);
        caller.type("r");
        ASSERT_TRUE(caller.waitForText("Gr\u00FC\u00DF"
                                       "e \u2500 ok",
                                       promptMs))
            << caller.screen.text();
        EXPECT_TRUE(door->waitForCp437("Gr\x81\xE1"
                                       "e \xC4 ok",
                                       promptMs))
            << door->screen.text();
        caller.settle(300, promptMs);
        door->settle(300, promptMs);
        // The marker and the author line in their glyphs, as the sysop sees them.
        expectRowsShownToTheSysop(caller.screen, door->screen, "\u250C\u00BBGr\u00FC");
        expectRowsShownToTheSysop(caller.screen, door->screen, "\u2514\u2500");
        caller.type("q");
        EXPECT_EQ(door->waitExit(promptMs), 0);
    }
    // The file holds code page 437, and a code page 437 caller gets those bytes.
    std::ifstream file(dir / "ONEL.DAT", std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find("Gr\x81\xE1"
                          "e \xC4 ok"),
              std::string::npos);
    e2e::Caller caller(startDoor());
    ASSERT_TRUE(caller.waitForCp437(menuPrompt, startMs)) << caller.screen.text();
    caller.type("r");
    ASSERT_TRUE(caller.waitForCp437("Gr\x81\xE1"
                                    "e \xC4 ok",
                                    promptMs))
        << caller.screen.text();
    EXPECT_NE(caller.data.find("Gr\x81\xE1"
                               "e \xC4 ok"),
              std::string::npos);
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

TEST_F(CallerTest, AutomaticLineTellsTheTerminalByWhereItsCursorWent) {
    const std::string probe = "\x1b[6n\xC3\xA9\x1b[6n";
    const struct {
        const char* name;
        std::string answers; // none: the terminal never answers
        bool utf8;
        std::string erase;
    } cases[] = {
        {"UTF-8", "\x1b[7;1R\x1b[7;2R", true, "\x1b[7;1H \x1b[7;1H"},
        {"code page 437", "\x1b[7;1R\x1b[7;3R", false, "\x1b[7;1H  \x1b[7;1H"},
        {"no answer", "", false, "\b\b  \b\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Caller caller(startDoor("listen:127.0.0.1:0,utf8=auto"));
        caller.answersQueries = false;
        caller.utf8 = c.utf8;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(caller.waitForData(probe, startMs)) << caller.data;
        caller.sendRaw(c.answers);
        ASSERT_TRUE(caller.waitForText(menuPrompt, startMs)) << caller.screen.text();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (c.answers.empty()) {
            EXPECT_GE(seconds, 0.95);
        }
        // The check went out before anything of the door's, and was erased.
        EXPECT_EQ(caller.data.rfind(probe + c.erase, 0), 0u) << caller.data;
        EXPECT_EQ(caller.data.find('\xDB') == std::string::npos, c.utf8);
        EXPECT_EQ(caller.data.find("\u2588") != std::string::npos, c.utf8);
        caller.type("q");
        EXPECT_EQ(door->waitExit(promptMs), 0);
    }
}

TEST_F(CallerTest, AutomaticLineTakesTheCharacterSetATelnetClientOffers) {
    // The telnet client's side is spoken here by hand: the caller reads the wire as it is.
    e2e::Caller caller(startDoor("listen:127.0.0.1:0,utf8=auto"), false);
    caller.answersQueries = false;
    caller.utf8 = true;
    ASSERT_TRUE(caller.waitForData("\xff\xfd\x2a", startMs)) << caller.data; // DO CHARSET
    caller.sendRaw("\xff\xfb\x2a\xff\xfa\x2a\x01;ISO-8859-1;UTF-8\xff\xf0");
    ASSERT_TRUE(caller.waitForData("\xff\xfa\x2a\x02UTF-8\xff\xf0", promptMs)) << caller.data;
    // Its terminal answers too, the way a code page 437 one would: the client's word counts.
    caller.sendRaw("\x1b[1;1R\x1b[1;3R");
    ASSERT_TRUE(caller.waitForText(menuPrompt, startMs)) << caller.screen.text();
    EXPECT_NE(caller.data.find("\u2588"), std::string::npos);
    EXPECT_EQ(caller.data.find('\xDB'), std::string::npos);
    caller.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
}

TEST_F(CallerTest, TheRealTelnetClientOnAUtf8TerminalPostsAndReadsAccentedLetters) {
    if (!fs::exists("/usr/bin/telnet"))
        GTEST_SKIP() << "no /usr/bin/telnet";
    // The pseudo-terminal's libvterm is a UTF-8 terminal and answers the cursor question.
    const int port = startDoor("listen:127.0.0.1:0,utf8=auto");
    e2e::Launch launch;
    launch.program = "/usr/bin/telnet";
    launch.arguments = {"127.0.0.1", std::to_string(port)};
    launch.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    e2e::PtyProcess telnet(launch);
    ASSERT_TRUE(telnet.waitForText(menuPrompt, startMs)) << telnet.screen.text();
    EXPECT_NE(telnet.screen.text().find("\u2588"), std::string::npos) << telnet.screen.text();
    telnet.type("e");
    telnet.settle(300, promptMs);
    telnet.type("D\u00E9j\u00E0 vu, na\u00EFve Stra\u00DFe\r");
    ASSERT_TRUE(telnet.waitForText("iNCoGNiTo?", promptMs)) << telnet.screen.text();
    telnet.type("y");
    telnet.settle(300, promptMs);
    telnet.type("r");
    ASSERT_TRUE(telnet.waitForText("D\u00E9j\u00E0 vu, na\u00EFve Stra\u00DFe", promptMs))
        << telnet.screen.text();
    EXPECT_TRUE(door->waitForCp437("D\x82j\x85 vu, na\x8Bve Stra\xE1"
                                   "e",
                                   promptMs))
        << door->screen.text();
    telnet.type("q");
    EXPECT_EQ(door->waitExit(promptMs), 0);
    EXPECT_NE(telnet.waitExit(promptMs), -1);
}

} // namespace
