// The InterBBS one-liner message: the exact text the export writes, and how the reader takes
// bodies as the network's walls write them, and refuses the malformed ones with a reason.
#include "ibbs/message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ibbs::ParseResult;

TEST(InterBbsMessage, TextIsTheLinesTheWallsWrite) {
    ibbs::OneLinerMessage message{"Alice", "Gallop Station", {"first", "second"}};
    EXPECT_EQ(ibbs::buildMessageText(message),
              "InterBBS Oneliner\r\rAuthor: Alice\r\rSource: Gallop Station\r\r"
              "Oneliner: first\r\rOneliner: second\r\r");
}

struct ParseCase {
    const char* name;
    std::string body;
    bool oneLinerKind; // addressed to IBBS1LINE or titled so in the header
    ParseResult result;
    std::string author;
    std::string source;
    std::vector<std::string> oneLiners;
};

const std::string kludges = "AREA:FSX_DAT\r\x01MSGID: 21:2/100 0badcafe\r";
const std::string tail = "--- Mystic BBS\r * Origin: Far Away (21:2/100)\rSEEN-BY: 1/1 2/100\r"
                         "\x01PATH: 2/100\r";

TEST(InterBbsMessage, ReaderTakesWhatTheWallsWriteAndRefusesTheMalformed) {
    const ParseCase cases[] = {
        {"as written",
         kludges + "InterBBS Oneliner\r\rAuthor: Bob\r\rSource: Far Away\r\r" +
             "Oneliner: hi there\r\r" + tail,
         true,
         ParseResult::ok,
         "Bob",
         "Far Away",
         {"hi there"}},
        {"keys in any case, values trimmed, LF ends, several one-liners",
         "interbbs oneliner\n\nAUTHOR:   Bob  \nsource:Far Away\noneliner:  one \nONELINER: two\n",
         false,
         ParseResult::ok,
         "Bob",
         "Far Away",
         {"one", "two"}},
        {"pipe codes stripped",
         "InterBBS Oneliner\rAuthor: |12Bob\rSource: Far|07 Away\r"
         "Oneliner: |14yellow|15 text\r",
         true,
         ParseResult::ok,
         "Bob",
         "Far Away",
         {"yellow text"}},
        {"UTF-8 converted to code page 437",
         "\x01"
         "CHRS: UTF-8 4\rInterBBS Oneliner\rAuthor: J\xC3\xBCrgen\rSource: S\rOneliner: "
         "\xE2\x94\x80 caf\xC3\xA9 \xE2\x98\x83\r",
         true,
         ParseResult::ok,
         "J\x81rgen",
         "S",
         {"\xC4 caf\x82 ?"}},
        {"code page 437 kept",
         "\x01"
         "CHRS: CP437 2\rAuthor: J\x81rgen\rSource: S\r"
         "Oneliner: \xDA\xC4\xBF\r",
         true,
         ParseResult::ok,
         "J\x81rgen",
         "S",
         {"\xDA\xC4\xBF"}},
        {"latin-1 converted",
         "\x01"
         "CHRS: LATIN-1 2\rAuthor: J\xFCrgen\rSource: S\rOneliner: x\r",
         true,
         ParseResult::ok,
         "J\x81rgen",
         "S",
         {"x"}},
        {"text after the tear line is no one-liner",
         "InterBBS Oneliner\rAuthor: B\rSource: S\rOneliner: in\r---\rOneliner: out\r",
         true,
         ParseResult::ok,
         "B",
         "S",
         {"in"}},
        {"another kind of message",
         "Hello all, a normal echomail message.\rOneliner: no\r",
         false,
         ParseResult::notOneLiner,
         "",
         "",
         {}},
        {"no Oneliner line",
         "InterBBS Oneliner\r\rAuthor: Bob\r\rSource: Far Away\r\r" + tail,
         true,
         ParseResult::noOneLinerLine,
         "",
         "",
         {}},
        {"only an empty Oneliner",
         "InterBBS Oneliner\rAuthor: B\rSource: S\rOneliner:   \r",
         true,
         ParseResult::noOneLinerLine,
         "",
         "",
         {}},
        {"a line of 10,000 characters",
         "InterBBS Oneliner\rAuthor: B\rSource: S\rOneliner: " + std::string(10000, 'x') + "\r",
         true,
         ParseResult::lineTooLong,
         "",
         "",
         {}},
        {"a body beyond its bound",
         std::string(20000, '\r'),
         true,
         ParseResult::bodyTooLong,
         "",
         "",
         {}},
        {"an escape in a one-liner",
         "InterBBS Oneliner\rAuthor: B\rSource: S\rOneliner: \x1B[2Jgone\r",
         true,
         ParseResult::controlBytes,
         "",
         "",
         {}},
        {"a control byte in the author",
         "InterBBS Oneliner\rAuthor: B\x07\rSource: S\rOneliner: x\r",
         true,
         ParseResult::controlBytes,
         "",
         "",
         {}},
        {"a control byte brought by UTF-8",
         "\x01"
         "CHRS: UTF-8 4\rAuthor: B\rSource: S\rOneliner: \xC2\x9B"
         "2J\r",
         true,
         ParseResult::controlBytes,
         "",
         "",
         {}},
        {"an unknown character set",
         "\x01"
         "CHRS: KOI8-R 2\rAuthor: B\rSource: S\rOneliner: x\r",
         true,
         ParseResult::unknownCharset,
         "",
         "",
         {}},
        {"not the UTF-8 it says",
         "\x01"
         "CHRS: UTF-8 4\rAuthor: B\rSource: S\rOneliner: \xC3(\r",
         true,
         ParseResult::badUtf8,
         "",
         "",
         {}},
        {"no source",
         "InterBBS Oneliner\rAuthor: B\rOneliner: x\r",
         true,
         ParseResult::missingAuthor,
         "",
         "",
         {}},
    };
    for (const ParseCase& test : cases) {
        ibbs::OneLinerMessage message;
        EXPECT_EQ(ibbs::parseMessage(test.body, test.oneLinerKind, message), test.result)
            << test.name;
        if (test.result == ParseResult::ok) {
            EXPECT_EQ(message.author, test.author) << test.name;
            EXPECT_EQ(message.source, test.source) << test.name;
            EXPECT_EQ(message.oneLiners, test.oneLiners) << test.name;
        }
    }
}

TEST(InterBbsMessage, KludgesGiveTheMsgidAndTheCharacterSet) {
    const ibbs::BodyKludges found =
        ibbs::readKludges("AREA:FSX_DAT\r\x01MSGID: 21:1/1 00c0ffee\r\x01"
                          "CHRS: utf-8 4\rText\r");
    EXPECT_EQ(found.msgid, "21:1/1 00c0ffee");
    EXPECT_EQ(found.charset, "UTF-8");
}

TEST(InterBbsMessage, PipeCodesGoAlsoWhenARemovalFormsOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"|09plain|15", "plain"}, {"||0909", ""},     {"50|50 odds", "50 odds"},
        {"|1|2|", "|1|2|"},       {"a|0|123b", "ab"}, {"|||151515", ""},
    };
    for (const auto& [text, plain] : cases) {
        EXPECT_EQ(ibbs::stripPipeCodes(text), plain) << text;
    }
}

} // namespace
