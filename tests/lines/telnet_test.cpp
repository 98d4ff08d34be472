// The telnet filter of socket lines: commands out of the data (also split across reads), the
// network's line ends back to CR, option answers, and FFh doubled on the way out.
#include "platform/lines/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct Session {
    host::TelnetSession telnet;
    Bytes toPeer;
    explicit Session(bool offer = false) { host::startTelnet(telnet, toPeer, offer); }
    ~Session() { host::stopTelnet(telnet); }
    // Feeds each chunk as one read; answers the caller's data.
    Bytes receive(const std::vector<std::string>& chunks) {
        Bytes data;
        for (const std::string& chunk : chunks)
            host::telnetReceive(telnet, reinterpret_cast<const uint8_t*>(chunk.data()),
                                chunk.size(), data);
        return data;
    }
};

struct FilterCase {
    const char* name;
    std::vector<std::string> chunks;
    std::string data;
    std::string replies;
};

class TelnetFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(TelnetFilter, TakesTheProtocolOutOfTheData) {
    const FilterCase& c = GetParam();
    Session session;
    EXPECT_EQ(session.receive(c.chunks), bytes(c.data));
    EXPECT_EQ(session.toPeer, bytes(c.replies));
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetFilter,
    testing::Values(
        FilterCase{"plain", {"hello"}, "hello", ""},
        FilterCase{"iacIacIsOneFf",
                   {"a\xff\xff"
                    "b"},
                   "a\xff"
                   "b",
                   ""},
        FilterCase{"iacIacSplit",
                   {"a\xff", "\xff"
                             "b"},
                   "a\xff"
                   "b",
                   ""},
        FilterCase{"crNul", {"x\r\0y"s}, "x\ry", ""}, FilterCase{"crLf", {"x\r\ny"}, "x\ry", ""},
        FilterCase{"crLfSplit", {"x\r", "\ny"}, "x\ry", ""},
        FilterCase{"crNulSplit", {"x\r", "\0y"s}, "x\ry", ""},
        FilterCase{"crCrLf", {"\r\r\n"}, "\r\r", ""},
        FilterCase{"loneLfStays", {"a\nb"}, "a\nb", ""},
        FilterCase{"nulWithoutCrStays", {"a\0b"s}, "a\0b"s, ""},
        FilterCase{"commandSplitEverywhere",
                   {"a", "\xff", "\xfb", "\x01", "b"},
                   "ab",
                   "\xff\xfe\x01"}, // WILL ECHO from the peer: we echo, so DONT
        FilterCase{"nopAndAytDropped",
                   {"a\xff\xf1"
                    "b\xff\xf6"
                    "c"},
                   "abc",
                   ""},
        FilterCase{"subnegotiationDropped",
                   {"a\xff\xfa\x18\x01\xff", "\xf0"
                                             "b"},
                   "ab",
                   ""},
        FilterCase{"doEcho", {"\xff\xfd\x01"}, "", "\xff\xfb\x01"},
        FilterCase{"doSga", {"\xff\xfd\x03"}, "", "\xff\xfb\x03"},
        FilterCase{"willSga", {"\xff\xfb\x03"}, "", "\xff\xfd\x03"},
        FilterCase{"doBinary", {"\xff\xfd\x00"s}, "", "\xff\xfb\x00"s},
        FilterCase{"willBinary", {"\xff\xfb\x00"s}, "", "\xff\xfd\x00"s},
        FilterCase{"doTerminalTypeRefused", {"\xff\xfd\x18"}, "", "\xff\xfc\x18"},
        FilterCase{"willWindowSizeRefused", {"\xff\xfb\x1f"}, "", "\xff\xfe\x1f"},
        FilterCase{"dontUnknownNeedsNoAnswer", {"\xff\xfe\x18"}, "", ""},
        FilterCase{"repeatedDoAnsweredOnce", {"\xff\xfd\x03\xff\xfd\x03"}, "", "\xff\xfb\x03"},
        // Every change of state is answered, a request for the state already in force is not.
        FilterCase{"echoToggledAndRepeated",
                   {"\xff\xfd\x01\xff\xfd\x01\xff\xfe\x01\xff\xfe\x01\xff\xfd\x01"},
                   "",
                   "\xff\xfb\x01\xff\xfc\x01\xff\xfb\x01"},
        FilterCase{"dontAndWontOfAnOptionOffNeedNoAnswer",
                   {"\xff\xfe\x99\xff\xfc\x99\xff\xfe\x99"},
                   "",
                   ""}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(TelnetSession, OfferingCharacterModeSendsWillEchoAndWillSga) {
    Session session(true);
    EXPECT_EQ(session.toPeer, bytes("\xff\xfb\x01\xff\xfb\x03"));
    session.toPeer.clear();
    // The client's agreement completes the offer; nothing more is said.
    session.receive({"\xff\xfd\x01\xff\xfd\x03"});
    EXPECT_TRUE(session.toPeer.empty());
}

TEST(TelnetSession, DoublesFfOnTheWayOut) {
    Session session;
    for (uint8_t byte : {0x41, 0xFF, 0x0D, 0x00, 0xFE})
        host::telnetSend(session.telnet, byte);
    EXPECT_EQ(session.toPeer, bytes("A\xff\xff\r\0\xfe"s));
}

TEST(TelnetSession, CharsetIsAskedForAndTheClientsRequestAnswered) {
    const struct {
        const char* name;
        std::string client;
        std::string answer;
        host::CharsetNegotiation negotiation;
        host::LineCharset charset;
    } cases[] = {
        {"utf8 first", "\xff\xfb\x2a\xff\xfa\x2a\x01;UTF-8;IBM437\xff\xf0",
         "\xff\xfa\x2a\x02UTF-8\xff\xf0", host::CharsetNegotiation::agreed,
         host::LineCharset::utf8},
        {"cp437 first", "\xff\xfb\x2a\xff\xfa\x2a\x01 cp437 utf-8\xff\xf0",
         "\xff\xfa\x2a\x02"
         "cp437\xff\xf0",
         host::CharsetNegotiation::agreed, host::LineCharset::cp437},
        {"neither", "\xff\xfb\x2a\xff\xfa\x2a\x01;KOI8-R\xff\xf0", "\xff\xfa\x2a\x03\xff\xf0",
         host::CharsetNegotiation::over, host::LineCharset::cp437},
        {"willing, no request yet", "\xff\xfb\x2a", "", host::CharsetNegotiation::willing,
         host::LineCharset::cp437},
        // A refusal moves nothing: the terminal's answers decide instead.
        {"refused", "\xff\xfc\x2a", "", host::CharsetNegotiation::asked, host::LineCharset::cp437},
    };
    for (const auto& c : cases) {
        Session session;
        host::askTelnetCharset(session.telnet);
        EXPECT_EQ(session.toPeer, bytes("\xff\xfd\x2a")) << c.name;
        session.toPeer.clear();
        EXPECT_EQ(session.receive({c.client}), Bytes()) << c.name;
        EXPECT_EQ(session.toPeer, bytes(c.answer)) << c.name;
        EXPECT_EQ(session.telnet.charsetNegotiation, c.negotiation) << c.name;
        EXPECT_EQ(session.telnet.agreedCharset, c.charset) << c.name;
    }
}

TEST(TelnetSession, CharsetRequestsAfterTheChoiceAreRefusedAndUnaskedOnesIgnored) {
    const std::string request = "\xff\xfa\x2a\x01;UTF-8\xff\xf0";
    Session asked;
    host::askTelnetCharset(asked.telnet);
    asked.receive({"\xff\xfb\x2a"});
    host::endTelnetCharset(asked.telnet);
    asked.toPeer.clear();
    asked.receive({request});
    EXPECT_EQ(asked.toPeer, bytes("\xff\xfa\x2a\x03\xff\xf0"));
    EXPECT_EQ(asked.telnet.charsetNegotiation, host::CharsetNegotiation::over);
    // A line that never asked says no more than before: WILL CHARSET refused, requests unheard.
    Session unasked;
    unasked.receive({"\xff\xfb\x2a" + request});
    EXPECT_EQ(unasked.toPeer, bytes("\xff\xfe\x2a"));
}

// Subnegotiations of options the door never agreed to are dropped unread wherever the reads split
// them: COMPRESS2 from the caller turns on no inflating (the zlib stream of "q\r" after it stays
// bytes), an IAC IAC inside one is no end, and any other command inside one ends it and is a
// command of its own.
TEST(TelnetSession, SubnegotiationsOfOptionsNotAgreedAreDroppedAcrossAnySplit) {
    const std::string compressedQuit = "\x78\x9c\x2b\xe4\x05\x00\x00\xf1\x00\x7f"s;
    const struct {
        const char* name;
        std::string stream;
        std::string data;
        std::string replies;
    } cases[] = {
        {"compress2 never offered", "\xff\xfa\x56\xff\xf0" + compressedQuit, compressedQuit, ""},
        {"compress2 asked for and refused first",
         "\xff\xfb\x56\xff\xfa\x56\xff\xf0" + compressedQuit, compressedQuit, "\xff\xfe\x56"},
        {"iac iac inside", "a\xff\xfa\x18\x00x\xff\xffy\xff\xf0z"s, "az", ""},
        {"another command ends it",
         "a\xff\xfa\x18junk\xff\xfd\x03"
         "b",
         "ab", "\xff\xfb\x03"},
        {"subnegotiation inside one", "\xff\xfa\x18\xff\xfa\x56\xff\xf0" + compressedQuit,
         compressedQuit, ""},
        {"charset on a line that never asked", "\xff\xfa\x2a\x01;UTF-8\xff\xf0ok", "ok", ""},
        {"long one", "\xff\xfa\x18" + std::string(100000, 'x') + "\xff\xf0ok", "ok", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> feeds = {{c.stream}};
        for (size_t split = 1; split < c.stream.size() && split < 64; ++split)
            feeds.push_back({c.stream.substr(0, split), c.stream.substr(split)});
        std::vector<std::string> oneByteReads;
        for (char byte : c.stream)
            oneByteReads.emplace_back(1, byte);
        feeds.push_back(oneByteReads);
        for (size_t feed = 0; feed < feeds.size(); ++feed) {
            Session session;
            EXPECT_EQ(session.receive(feeds[feed]), bytes(c.data)) << c.name << " feed " << feed;
            EXPECT_EQ(session.toPeer, bytes(c.replies)) << c.name << " feed " << feed;
        }
    }
}

// The CHARSET request of a line that asked is read even when split at every byte, and one longer
// than libtelnet holds is cut, answered, and leaves the data after it as data.
TEST(TelnetSession, TheCharsetSubnegotiationPassesSplitAndCutToItsBound) {
    const struct {
        const char* name;
        std::string stream;
        std::string data;
        std::string answer;
    } cases[] = {
        {"split", "\xff\xfa\x2a\x01;UTF-8\xff\xf0ok", "ok", "\xff\xfa\x2a\x02UTF-8\xff\xf0"},
        {"too long", "\xff\xfa\x2a\x01;" + std::string(40000, 'x') + "\xff\xf0ok", "ok",
         "\xff\xfa\x2a\x03\xff\xf0"},
    };
    for (const auto& c : cases) {
        Session session;
        host::askTelnetCharset(session.telnet);
        session.toPeer.clear();
        std::vector<std::string> oneByteReads;
        for (char byte : c.stream)
            oneByteReads.emplace_back(1, byte);
        EXPECT_EQ(session.receive(oneByteReads), bytes(c.data)) << c.name;
        EXPECT_EQ(session.toPeer, bytes(c.answer)) << c.name;
    }
}

// Answers go out only within the limit the line sets (the room of its queue); the data is filtered
// all the same.
TEST(TelnetSession, AnswersBeyondTheLimitAreNotQueued) {
    Session session;
    session.telnet.toPeerLimit = 4;
    EXPECT_EQ(session.receive({"a\xff\xfd\x03"
                               "b\xff\xfd\x01"
                               "c"}),
              bytes("abc"));
    EXPECT_EQ(session.toPeer, bytes("\xff\xfb\x03"));
}

} // namespace
