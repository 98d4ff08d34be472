// DOOR32.SYS and DOOR.SYS as BBS packages write them: every field reaching its place in the door's
// drop record and nothing else set, CR LF and LF, the short, malformed and not-text files with the
// line their message names; and ONEL_DROPFILE: the format from the name, the handle checked and
// wired to COM1 unless the sysop wires it, the record in a private folder that goes at the end.
#include "bbs/drop_files.h"

#include "bbs/record_fields.h"
#include "door/records.h"
#include "tests/fake/scratch_folder.h"
#include "tests/lines/environment_map.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A Linux BBS's DOOR32.SYS for a telnet caller on descriptor 5; the real name has a code page 437
// letter (8Eh, "Ä").
const std::vector<std::string> door32Telnet = {
    "2",
    "5",
    "38400",
    "Mystic BBS v1.12",
    "12",
    "\x8E"
    "nn Tester",
    "Annie",
    "50",
    "45",
    "1",
    "3",
};

// The 52 lines of a DOOR.SYS for a remote ANSI caller on COM2, node 7.
const std::vector<std::string> doorSysRemote = {
    "COM2:",
    "19200",
    "8",
    "7",
    "115200",
    "Y",
    "N",
    "Y",
    "Y",
    "Rick Greer",
    "Lewisville, Tx.",
    "214 221-7814",
    "214 221-7814",
    "SECRET",
    "110",
    "1456",
    "03/14/88",
    "7560",
    "126",
    "GR",
    "23",
    "Y",
    "1,2,3",
    "3",
    "01/01/99",
    "1",
    "Z",
    "0",
    "0",
    "0",
    "999999",
    "10/22/68",
    "C:\\BBS\\MAIN",
    "C:\\BBS\\GEN",
    "Sysop",
    "Stud",
    "00:05",
    "Y",
    "N",
    "Y",
    "14",
    "0",
    "12/01/26",
    "10:00",
    "09:00",
    "999",
    "0",
    "0",
    "0",
    "A comment",
    "1",
    "0",
};

std::string fileText(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

std::vector<std::string> with(std::vector<std::string> lines, size_t line, std::string value) {
    lines[line - 1] = std::move(value);
    return lines;
}

std::vector<std::string> firstLines(const std::vector<std::string>& lines, size_t count) {
    return {lines.begin(), lines.begin() + static_cast<long>(count)};
}

std::string field(const bbs::ForeignDrop& drop, const char* name) {
    return bbs::fieldText(drop.record, *bbs::findField(bbs::dropLayout, name));
}

// Every byte outside the named fields is zero.
void expectOnlyFieldsSet(const bbs::ForeignDrop& drop, const std::set<std::string>& names) {
    std::vector<bool> inField(door::dropRecordSize, false);
    for (const bbs::RecordField& each : bbs::dropLayout.fields) {
        if (names.count(std::string(each.name)) == 0) {
            continue;
        }
        const size_t size = each.kind == bbs::FieldKind::string    ? each.capacity + 1
                            : each.kind == bbs::FieldKind::byte    ? 1
                            : each.kind == bbs::FieldKind::longint ? 4
                                                                   : 2;
        std::fill_n(inField.begin() + static_cast<long>(each.offset), size, true);
    }
    for (size_t offset = 0; offset < door::dropRecordSize; ++offset) {
        if (!inField[offset]) {
            EXPECT_EQ(drop.record[offset], 0) << "offset " << offset;
        }
    }
}

const std::set<std::string> mappedFields = {"userName",    "userInfo", "accessLevel",
                                            "minutesLeft", "ansiFlag", "pageLength",
                                            "baudRate",    "comPort",  "localFlag"};

using Reader = bool (*)(std::string_view, bbs::ForeignDrop&, std::string&);

struct CompleteCase {
    const char* what;
    Reader reader;
    std::vector<std::string> lines;
    std::map<std::string, std::string> fields;
    int64_t node;
    int handle;
    bool telnet;
};

const CompleteCase completeCases[] = {
    {"DOOR32.SYS, telnet",
     bbs::readDoor32Sys,
     door32Telnet,
     {{"userName", "Annie"},
      {"userInfo", "Änn Tester"},
      {"accessLevel", "50"},
      {"minutesLeft", "45"},
      {"ansiFlag", "1"},
      {"pageLength", "24"},
      {"baudRate", "38400"},
      {"comPort", "1"},
      {"localFlag", "0"}},
     3,
     5,
     true},
    {"DOOR32.SYS, serial, no alias, ASCII",
     bbs::readDoor32Sys,
     with(with(with(door32Telnet, 1, "1"), 7, ""), 10, "0"),
     {{"userName", "Änn Tester"}, {"ansiFlag", "0"}, {"comPort", "1"}, {"localFlag", "0"}},
     3,
     5,
     false},
    {"DOOR32.SYS, local, Avatar",
     bbs::readDoor32Sys,
     with(with(door32Telnet, 1, "0"), 10, "2"),
     {{"ansiFlag", "1"}, {"comPort", "0"}, {"localFlag", "1"}},
     3,
     -1,
     false},
    {"DOOR.SYS, COM2 with ANSI",
     bbs::readDoorSys,
     doorSysRemote,
     {{"userName", "Stud"},
      {"userInfo", "Rick Greer"},
      {"accessLevel", "110"},
      {"minutesLeft", "126"},
      {"ansiFlag", "1"},
      {"pageLength", "23"},
      {"baudRate", "19200"},
      {"comPort", "2"},
      {"localFlag", "0"}},
     7,
     -1,
     false},
    {"DOOR.SYS, local, no graphics, no alias",
     bbs::readDoorSys,
     with(with(with(doorSysRemote, 1, "COM0:"), 20, "NG"), 36, ""),
     {{"userName", "Rick Greer"}, {"ansiFlag", "0"}, {"comPort", "0"}, {"localFlag", "1"}},
     7,
     -1,
     false},
    {"DOOR.SYS, lower-case port without colon, RIP",
     bbs::readDoorSys,
     with(with(doorSysRemote, 1, "com4"), 20, "RIP"),
     {{"ansiFlag", "1"}, {"comPort", "4"}},
     7,
     -1,
     false},
    {"values beyond a field's range are cut to it, long names to 30 characters",
     bbs::readDoor32Sys,
     with(with(with(door32Telnet, 7, std::string(40, 'x')), 8, "70000"), 9, "-99999"),
     {{"userName", std::string(30, 'x')}, {"accessLevel", "65535"}, {"minutesLeft", "-32768"}},
     3,
     5,
     true},
};

TEST(DropFiles, CompleteFilesFillTheirFieldsAndNothingElse) {
    for (const CompleteCase& c : completeCases) {
        for (const char* end : {"\r\n", "\n"}) {
            SCOPED_TRACE(std::string(c.what) + (end[0] == '\r' ? ", CR LF" : ", LF"));
            bbs::ForeignDrop drop;
            drop.handle = 99; // nothing of an earlier reading stays
            std::string error;
            ASSERT_TRUE(c.reader(fileText(c.lines, end), drop, error)) << error;
            for (const auto& [name, value] : c.fields) {
                EXPECT_EQ(field(drop, name.c_str()), value) << name;
            }
            EXPECT_EQ(drop.node, c.node);
            EXPECT_EQ(drop.handle, c.handle);
            EXPECT_EQ(drop.telnet, c.telnet);
            expectOnlyFieldsSet(drop, mappedFields);
        }
    }
}

TEST(DropFiles, TheLastLineNeedsNoEndAndTheEndOfFileMarkEndsTheText) {
    std::string text = fileText(door32Telnet, "\r\n");
    text.pop_back();
    text.pop_back();
    bbs::ForeignDrop drop;
    std::string error;
    EXPECT_TRUE(bbs::readDoor32Sys(text, drop, error)) << error;
    EXPECT_TRUE(bbs::readDoor32Sys(text + "\r\n\x1A\x01\x02 garbage", drop, error)) << error;
    EXPECT_FALSE(bbs::readDoor32Sys(fileText(firstLines(door32Telnet, 5), "\r\n") + "\x1A" +
                                        fileText(door32Telnet, "\r\n"),
                                    drop, error));
    EXPECT_EQ(error, "line 6: missing: the file ends after 5 lines; DOOR32.SYS has 11");
}

struct RefusedCase {
    const char* what;
    Reader reader;
    std::string text;
    const char* message;
};

const RefusedCase refusedCases[] = {
    {"empty DOOR32.SYS", bbs::readDoor32Sys, "",
     "line 1: missing: the file ends after 0 lines; DOOR32.SYS has 11"},
    {"DOOR32.SYS of ten lines", bbs::readDoor32Sys, fileText(firstLines(door32Telnet, 10), "\r\n"),
     "line 11: missing: the file ends after 10 lines; DOOR32.SYS has 11"},
    {"line type 3", bbs::readDoor32Sys, fileText(with(door32Telnet, 1, "3"), "\n"),
     "line 1: the line type \"3\" is not 0 (local), 1 (serial) or 2 (telnet)"},
    {"line type as a word", bbs::readDoor32Sys, fileText(with(door32Telnet, 1, "telnet"), "\n"),
     "line 1: the line type \"telnet\" is not 0 (local), 1 (serial) or 2 (telnet)"},
    {"handle not a number", bbs::readDoor32Sys, fileText(with(door32Telnet, 2, "0x1F"), "\n"),
     "line 2: the handle \"0x1F\" is not a descriptor number"},
    {"negative handle", bbs::readDoor32Sys, fileText(with(door32Telnet, 2, "-3"), "\n"),
     "line 2: the handle \"-3\" is not a descriptor number"},
    {"empty handle", bbs::readDoor32Sys, fileText(with(door32Telnet, 2, ""), "\r\n"),
     "line 2: the handle \"\" is not a descriptor number"},
    {"security level", bbs::readDoor32Sys, fileText(with(door32Telnet, 8, "high"), "\n"),
     "line 8: the security level \"high\" is not a number"},
    {"time left", bbs::readDoor32Sys, fileText(with(door32Telnet, 9, "45 min"), "\n"),
     "line 9: the time left \"45 min\" is not a number"},
    {"a long value, shown short and in UTF-8", bbs::readDoor32Sys,
     fileText(with(door32Telnet, 3, "\x9B" + std::string(50, '9')), "\n"),
     "line 3: the baud rate \"¢999999999999999999999999999999999999999...\" is not a number"},
    {"negative node", bbs::readDoor32Sys, fileText(with(door32Telnet, 11, "-2"), "\n"),
     "line 11: the node number \"-2\" is negative"},
    {"a NUL in the real name", bbs::readDoor32Sys,
     fileText(with(door32Telnet, 6, std::string("Ann\0", 4)), "\r\n"),
     "line 6: holds the control character 00h; the file is not text"},
    {"a lone CR", bbs::readDoor32Sys, "2\r5\r38400\r",
     "line 1: holds the control character 0Dh; the file is not text"},
    {"DOOR.SYS of the old 31 lines", bbs::readDoorSys,
     fileText(firstLines(doorSysRemote, 31), "\r\n"),
     "line 32: missing: the file ends after 31 lines; DOOR.SYS has 52"},
    {"COM5", bbs::readDoorSys, fileText(with(doorSysRemote, 1, "COM5:"), "\r\n"),
     "line 1: the COM port \"COM5:\" is not COM0: (local) or COM1: to COM4:"},
    {"no COM port", bbs::readDoorSys, fileText(with(doorSysRemote, 1, "LOCAL"), "\r\n"),
     "line 1: the COM port \"LOCAL\" is not COM0: (local) or COM1: to COM4:"},
    {"baud rate", bbs::readDoorSys, fileText(with(doorSysRemote, 2, "fast"), "\r\n"),
     "line 2: the baud rate \"fast\" is not a number"},
    {"minutes left", bbs::readDoorSys, fileText(with(doorSysRemote, 19, ""), "\r\n"),
     "line 19: the minutes left \"\" is not a number"},
    {"page length", bbs::readDoorSys, fileText(with(doorSysRemote, 21, "2 3"), "\n"),
     "line 21: the page length \"2 3\" is not a number"},
    {"a program", bbs::readDoorSys,
     std::string("\x7F"
                 "ELF\x02\x01\x01\x00\n",
                 9),
     "line 1: holds the control character 02h; the file is not text"},
};

TEST(DropFiles, ShortMalformedAndNotTextFilesNameTheirLine) {
    for (const RefusedCase& c : refusedCases) {
        bbs::ForeignDrop drop;
        std::string error;
        EXPECT_FALSE(c.reader(c.text, drop, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }
}

using linepeer::Environment;

// A scratch folder the files are written in and TMPDIR points at.
class DropFileSetting : public testing::Test {
  protected:
    void SetUp() override {
        const char* saved = std::getenv("TMPDIR");
        savedTmpdir = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        fs::create_directory(folder.path / "tmp");
        setenv("TMPDIR", (folder.path / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (savedTmpdir) {
            setenv("TMPDIR", savedTmpdir->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        for (int fd : descriptors) {
            close(fd);
        }
    }
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = folder.path / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // One end of a connected socket pair, closed after the test.
    int socketEnd() {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        descriptors.insert(descriptors.end(), {pair[0], pair[1]});
        return pair[0];
    }
    std::string read(std::string& error) {
        bbs::ServedDrop served;
        bbs::readDropFileSetting(environment.lookup(), served, error);
        return served.com1Line;
    }

    fake::ScratchFolder folder{"onel-dropfiles"};
    std::optional<std::string> savedTmpdir;
    std::vector<int> descriptors;
    Environment environment;
};

TEST_F(DropFileSetting, UnsetMeansNoDropFileAndNoLine) {
    bbs::ServedDrop served;
    std::string error;
    ASSERT_TRUE(bbs::readDropFileSetting(environment.lookup(), served, error));
    EXPECT_FALSE(served.given);
    ASSERT_TRUE(bbs::writeServedRecord(served, error));
    EXPECT_TRUE(served.arguments.empty());
    EXPECT_TRUE(fs::is_empty(folder.path / "tmp"));
}

TEST_F(DropFileSetting, RefusedFilesNameTheSettingTheFileAndTheLine) {
    const std::string closedHandle = fileText(with(door32Telnet, 2, "987"), "\r\n");
    const struct {
        std::string name;
        std::string text;
        std::string message; // with PATH for the file's path
    } cases[] = {
        {"dorinfo1.def", "x\r\n",
         "ONEL_DROPFILE=\"PATH\": expected the path of a DOOR32.SYS or DOOR.SYS file (the name "
         "in any case)"},
        {"door32.sys.bak", "x\r\n",
         "ONEL_DROPFILE=\"PATH\": expected the path of a DOOR32.SYS or DOOR.SYS file (the name "
         "in any case)"},
        {"door32.sys", closedHandle,
         "ONEL_DROPFILE: PATH line 2: the handle 987 is not open in the door: Bad file "
         "descriptor"},
        {"DOOR.SYS", fileText(firstLines(doorSysRemote, 40), "\r\n"),
         "ONEL_DROPFILE: PATH line 41: missing: the file ends after 40 lines; DOOR.SYS has 52"},
        {"Door32.Sys", std::string(70000, 'x'),
         "ONEL_DROPFILE: PATH is larger than 64 KiB; it is no drop file"},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.name, c.text);
        environment.values["ONEL_DROPFILE"] = path;
        std::string error;
        read(error);
        std::string expected = c.message;
        expected.replace(expected.find("PATH"), 4, path);
        EXPECT_EQ(error, expected) << c.name;
        fs::remove(path);
    }
    environment.values["ONEL_DROPFILE"] = (folder.path / "door.sys").string();
    std::string error;
    read(error);
    EXPECT_EQ(error, "ONEL_DROPFILE: cannot read " + (folder.path / "door.sys").string() +
                         ": No such file or directory");

    // A FIFO (or a device) is refused at once, writer or not: reading it would wait for ever.
    const std::string fifo = (folder.path / "DOOR32.SYS").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = folder.path / "door.sys";
    fs::create_symlink("/dev/zero", zero);
    for (const std::string& path : {fifo, zero.string()}) {
        environment.values["ONEL_DROPFILE"] = path;
        read(error);
        EXPECT_EQ(error,
                  "ONEL_DROPFILE: " + path +
                      " is not a regular file (a FIFO, socket or device); it is no drop file");
    }
}

TEST_F(DropFileSetting, TheHandleBecomesComOnesLineUnlessTheSysopWiresIt) {
    const int socket = socketEnd();
    const std::string telnet = fileText(with(door32Telnet, 2, std::to_string(socket)), "\n");
    environment.values["ONEL_DROPFILE"] = write("DOOR32.SYS", telnet);
    std::string error;
    EXPECT_EQ(read(error), "fd:" + std::to_string(socket) + ",telnet") << error;

    write("DOOR32.SYS",
          fileText(with(with(door32Telnet, 1, "1"), 2, std::to_string(socket)), "\n"));
    EXPECT_EQ(read(error), "fd:" + std::to_string(socket)) << error;

    write("DOOR32.SYS", fileText(with(door32Telnet, 1, "0"), "\n")); // descriptor 5: not looked at
    EXPECT_EQ(read(error), "") << error;

    // The sysop's ONEL_COM1 wins, and the file's handle is then not the door's business.
    write("DOOR32.SYS", fileText(with(door32Telnet, 2, "987"), "\n"));
    environment.values["ONEL_COM1"] = "listen:2323";
    bbs::ServedDrop served;
    ASSERT_TRUE(bbs::readDropFileSetting(environment.lookup(), served, error)) << error;
    EXPECT_STREQ(bbs::withServedLine(environment.lookup(), served)("ONEL_COM1"), "listen:2323");

    environment.values.erase("ONEL_COM1");
    write("DOOR32.SYS", telnet);
    ASSERT_TRUE(bbs::readDropFileSetting(environment.lookup(), served, error)) << error;
    const host::EnvironmentLookup lines = bbs::withServedLine(environment.lookup(), served);
    EXPECT_EQ(std::string(lines("ONEL_COM1")), "fd:" + std::to_string(socket) + ",telnet");
    EXPECT_EQ(lines("ONEL_COM2"), nullptr);
}

// A BBS that runs the door on standard streams, or that the door connects back to, shares no
// socket and writes -1 (some 0) as the handle: the sysop's line is the caller's, and a remote call
// without one is refused.
TEST_F(DropFileSetting, AHandleOfNoSocketTakesTheSysopsLine) {
    for (const char* handle : {"-1", "0", " -1 "}) {
        for (const char* lineType : {"1", "2"}) {
            write("DOOR32.SYS", fileText(with(with(door32Telnet, 1, lineType), 2, handle), "\r\n"));
            environment.values["ONEL_DROPFILE"] = (folder.path / "DOOR32.SYS").string();
            environment.values["ONEL_COM1"] = "tcp:127.0.0.1:5000,raw";
            bbs::ServedDrop served;
            std::string error;
            ASSERT_TRUE(bbs::readDropFileSetting(environment.lookup(), served, error))
                << handle << " " << error;
            EXPECT_STREQ(bbs::withServedLine(environment.lookup(), served)("ONEL_COM1"),
                         "tcp:127.0.0.1:5000,raw");
            EXPECT_EQ(served.drop.handle, -1);

            environment.values.erase("ONEL_COM1");
            EXPECT_FALSE(bbs::readDropFileSetting(environment.lookup(), served, error));
            EXPECT_EQ(error, "ONEL_DROPFILE: " + (folder.path / "DOOR32.SYS").string() +
                                 " line 2: the handle names no socket of the BBS, and no line is "
                                 "set for COM1 (set ONEL_COM1 or --com1 to the caller's line)");
        }
    }
    // Other negative numbers are no handle a BBS writes.
    write("DOOR32.SYS", fileText(with(door32Telnet, 2, "-2"), "\r\n"));
    environment.values["ONEL_COM1"] = "tcp:127.0.0.1:5000,raw";
    std::string error;
    bbs::ServedDrop served;
    EXPECT_FALSE(bbs::readDropFileSetting(environment.lookup(), served, error));
    EXPECT_NE(error.find("the handle \"-2\" is not a descriptor number"), std::string::npos)
        << error;
}

TEST_F(DropFileSetting, DropfileOnComOneIsTheFilesLineWithTheSysopsOptions) {
    const int socket = socketEnd();
    const std::string fd = "fd:" + std::to_string(socket);
    environment.values["ONEL_DROPFILE"] =
        write("DOOR32.SYS", fileText(with(door32Telnet, 2, std::to_string(socket)), "\n"));
    struct Case {
        std::string com1;
        std::string line; // empty: refused
    };
    const Case cases[] = {
        {"dropfile", fd + ",telnet"},
        {"dropfile,utf8=auto", fd + ",telnet,utf8=auto"},
        {"DropFile,utf8,del", fd + ",telnet,utf8,del"},
        {"dropfiles", "dropfiles"}, // a device path of the sysop's, as any other value
    };
    for (const Case& c : cases) {
        environment.values["ONEL_COM1"] = c.com1;
        bbs::ServedDrop served;
        std::string error;
        ASSERT_TRUE(bbs::readDropFileSetting(environment.lookup(), served, error)) << error;
        EXPECT_EQ(std::string(bbs::withServedLine(environment.lookup(), served)("ONEL_COM1")),
                  c.line);
    }

    // A file that names no line, or no file at all, leaves nothing for the word to stand for.
    environment.values["ONEL_COM1"] = "dropfile,utf8";
    write("DOOR32.SYS", fileText(with(door32Telnet, 1, "0"), "\n"));
    bbs::ServedDrop served;
    std::string error;
    EXPECT_FALSE(bbs::readDropFileSetting(environment.lookup(), served, error));
    EXPECT_NE(error.find("names no line for ONEL_COM1=\"dropfile,utf8\""), std::string::npos)
        << error;
    environment.values.erase("ONEL_DROPFILE");
    EXPECT_FALSE(bbs::readDropFileSetting(environment.lookup(), served, error));
    EXPECT_NE(error.find("ONEL_DROPFILE names none"), std::string::npos) << error;
}

TEST_F(DropFileSetting, TheRecordLivesInAPrivateFolderForTheRunOnly) {
    environment.values["ONEL_DROPFILE"] = write("door.sys", fileText(doorSysRemote, "\r\n"));
    bbs::ServedDrop served;
    std::string error;
    ASSERT_TRUE(bbs::readDropFileSetting(environment.lookup(), served, error)) << error;
    ASSERT_TRUE(bbs::writeServedRecord(served, error)) << error;

    ASSERT_EQ(fs::path(served.folder).parent_path(), folder.path / "tmp");
    struct stat status {};
    ASSERT_EQ(stat(served.folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const fs::path record = fs::path(served.folder) / "HLXDOOR.DA7";
    std::ifstream in(record, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, std::string(served.drop.record.begin(), served.drop.record.end()));
    EXPECT_EQ(served.arguments, (std::vector<std::string>{"/P:" + served.folder, "/N:7"}));

    // A node above 9 keeps its last digit, as /N:17 would.
    write("door.sys", fileText(with(doorSysRemote, 4, "17"), "\r\n"));
    bbs::ServedDrop another;
    ASSERT_TRUE(bbs::readDropFileSetting(environment.lookup(), another, error)) << error;
    ASSERT_TRUE(bbs::writeServedRecord(another, error)) << error;
    EXPECT_TRUE(fs::exists(fs::path(another.folder) / "HLXDOOR.DA7"));
    EXPECT_NE(another.folder, served.folder);

    std::ofstream(fs::path(served.folder) / "left by the door") << "x";
    bbs::removeServedRecord(served);
    bbs::removeServedRecord(another);
    EXPECT_TRUE(fs::is_empty(folder.path / "tmp"));
}

TEST_F(DropFileSetting, ATemporaryFolderTooLongForTheDoorIsRefused) {
    const fs::path deep = folder.path / "tmp" / std::string(60, 'd');
    fs::create_directories(deep);
    setenv("TMPDIR", deep.c_str(), 1);
    environment.values["ONEL_DROPFILE"] = write("door.sys", fileText(doorSysRemote, "\r\n"));
    bbs::ServedDrop served;
    std::string error;
    ASSERT_TRUE(bbs::readDropFileSetting(environment.lookup(), served, error)) << error;
    EXPECT_FALSE(bbs::writeServedRecord(served, error));
    EXPECT_NE(error.find("set TMPDIR to a shorter folder"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(deep));
}

} // namespace
