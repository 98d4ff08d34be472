// Export and import of one-liners between ONEL.DAT and the echo. ONEL.DAT is read and written
// under its whole-file lock, as the door takes it (exclusive to add, shared to read), and written
// through the rollback journal, so the door, the other nodes and the import never lose a post.
// The state file, locked for a whole run, tells the local posts (those neither exported nor
// imported yet) and remembers the keys of every message taken or sent, so a loop through the
// network neither doubles a one-liner nor sends it back.
#include "ibbs/wall.h"

#include "ibbs/jam.h"
#include "ibbs/message.h"
#include "platform/dos/journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>

namespace ibbs {

namespace {

constexpr size_t authorFixedLength = 21; // lead, time, opener, closer
constexpr size_t authorNameRoom = door::entryAuthorRoom - authorFixedLength; // 19
constexpr size_t sourceRoomAtLeast = 6; // of a long NAME@BBS the BBS keeps this much
constexpr char anonymousAuthor[] = "Anonymous";
constexpr char tearLine[] = "--- onel-ibbs";
constexpr size_t originLineRoom = 79;

// A lock held by another longer than this ends the run; the door holds it for one table's write.
constexpr auto lockWait = std::chrono::seconds(30);
constexpr auto lockPause = std::chrono::milliseconds(5);

constexpr uint64_t fnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t fnvPrime = 0x100000001b3ULL;

uint64_t fnv(std::string_view text, uint64_t hash = fnvOffset) {
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= fnvPrime;
    }
    return hash;
}

std::string hex(uint64_t value, int digits) {
    char text[20];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string errnoText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

bool lockWaiting(pc::FileSystem& files, int descriptor, pc::LockKind kind) {
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    while (files.lockFile(descriptor, kind) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(lockPause);
    }
    return true;
}

// The content of an open file, whole.
bool readAll(pc::FileSystem& files, int descriptor, std::vector<uint8_t>& bytes) {
    const int64_t size = files.fileSize(descriptor);
    if (size < 0 || files.seekFile(descriptor, 0) != 0) {
        return false;
    }
    bytes.assign(static_cast<size_t>(size), 0);
    return size == 0 ||
           files.readFile(descriptor, bytes.data(), bytes.size()) == static_cast<long>(size);
}

std::string countedAt(const std::vector<uint8_t>& table, size_t at, size_t room) {
    const size_t length = std::min<size_t>(table[at], room);
    return std::string(table.begin() + static_cast<long>(at + 1),
                       table.begin() + static_cast<long>(at + 1 + length));
}

void putCounted(std::vector<uint8_t>& table, size_t at, std::string_view text, size_t room) {
    const size_t length = std::min(text.size(), room);
    table[at] = static_cast<uint8_t>(length);
    std::copy_n(text.begin(), length, table.begin() + static_cast<long>(at + 1));
}

// The door's insertion: entries 1..99 move down by one (an empty one is not copied), the new one
// becomes entry 1.
void insertNewest(std::vector<uint8_t>& table, const WallEntry& entry) {
    for (size_t n = door::oneLinerCount - 1; n >= 1; --n) {
        const size_t from = (n - 1) * door::oneLinerEntrySize;
        if (table[from + door::entryTextOffset] == 0) {
            continue;
        }
        std::copy_n(table.begin() + static_cast<long>(from), door::oneLinerEntrySize,
                    table.begin() + static_cast<long>(from + door::oneLinerEntrySize));
    }
    putCounted(table, door::entryTextOffset, entry.text, door::entryTextRoom);
    putCounted(table, door::entryAuthorOffset, entry.authorLine, door::entryAuthorRoom);
}

// The state file's lines: "serial N", "area-last N", "known HEX" and "seen HEX".
void parseState(const std::vector<uint8_t>& bytes, WallState& state) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string word;
    std::string value;
    while (in >> word >> value) {
        const uint64_t number = std::strtoull(value.c_str(), nullptr,
                                              word == "serial" || word == "area-last" ? 10 : 16);
        if (word == "serial") {
            state.serial = static_cast<uint32_t>(number);
        } else if (word == "area-last") {
            state.areaLast = static_cast<uint32_t>(number);
        } else if (word == "known") {
            state.known.insert(number);
        } else if (word == "seen") {
            state.seenKeys.push_back(number);
        }
    }
}

std::string formatState(const WallState& state) {
    std::string text = "serial " + std::to_string(state.serial) + "\narea-last " +
                       std::to_string(state.areaLast) + "\n";
    for (uint64_t fingerprint : state.known) {
        text += "known " + hex(fingerprint, 16) + "\n";
    }
    for (uint64_t key : state.seenKeys) {
        text += "seen " + hex(key, 16) + "\n";
    }
    return text;
}

void rememberKey(WallState& state, uint64_t key) {
    state.seenKeys.push_back(key);
    while (state.seenKeys.size() > seenKeysKept) {
        state.seenKeys.pop_front();
    }
}

bool keySeen(const WallState& state, uint64_t key) {
    return std::find(state.seenKeys.begin(), state.seenKeys.end(), key) != state.seenKeys.end();
}

uint64_t msgidKey(std::string_view msgid) {
    return fnv(msgid, fnv("msgid"));
}

uint64_t contentKey(const OneLinerMessage& message, std::string_view dateTime,
                    std::string_view text) {
    std::string joined = message.author + '\0' + message.source + '\0' + std::string(dateTime) +
                         '\0' + std::string(text);
    return fnv(joined, fnv("content"));
}

// A run's hold on the state file: open and locked from its start to its end.
struct StateFile {
    pc::FileSystem& files;
    std::string path;
    int descriptor = -1;
    std::vector<uint8_t> bytes;
    WallState state;
};

std::string openState(StateFile& file) {
    pc::FileStatus status;
    file.state.existed = file.files.statPath(file.path, status) == 0;
    file.descriptor = file.files.openFile(file.path, pc::FileAccess::readWrite, true, false);
    if (file.descriptor < 0) {
        return "cannot open " + file.path + ": " + errnoText(file.descriptor);
    }
    if (!lockWaiting(file.files, file.descriptor, pc::LockKind::exclusive)) {
        return "another onel-ibbs holds " + file.path;
    }
    const std::string journal = pc::journalPathFor(file.path);
    if (int result = pc::recoverJournal(file.files, file.descriptor, journal); result < 0) {
        return "cannot recover " + journal + ": " + errnoText(result);
    }
    if (!readAll(file.files, file.descriptor, file.bytes)) {
        return "cannot read " + file.path;
    }
    parseState(file.bytes, file.state);
    return {};
}

std::string saveState(StateFile& file) {
    const std::string text = formatState(file.state);
    const std::vector<uint8_t> content(text.begin(), text.end());
    const int result = pc::writeThroughJournal(file.files, file.descriptor,
                                               pc::journalPathFor(file.path), file.bytes, content);
    return result < 0 ? "cannot write " + file.path + ": " + errnoText(result) : std::string();
}

void closeState(StateFile& file) {
    if (file.descriptor >= 0) {
        file.files.closeFile(file.descriptor);
        file.descriptor = -1;
    }
}

std::string wallPath(const Settings& settings) {
    return (std::filesystem::path(settings.wallFolder) / door::oneLinerFileName).string();
}

// The table from a wall's content: a new, empty file is an empty table.
bool tableOf(const std::vector<uint8_t>& content, std::vector<uint8_t>& table,
             std::string& problem) {
    table.assign(door::oneLinerTableSize, 0);
    if (content.empty()) {
        return true;
    }
    if (content.size() < door::oneLinerTableSize) {
        problem = "ONEL.DAT is " + std::to_string(content.size()) + " bytes; " +
                  std::to_string(door::oneLinerTableSize) + " expected";
        return false;
    }
    std::copy_n(content.begin(), door::oneLinerTableSize, table.begin());
    return true;
}

// The wall under a shared lock, a dead writer's journal taken instead of the half-written file.
std::string readWallShared(pc::FileSystem& files, const std::string& path,
                           std::vector<uint8_t>& table) {
    pc::FileStatus status;
    if (files.statPath(path, status) == -ENOENT) {
        table.assign(door::oneLinerTableSize, 0);
        return {};
    }
    const int descriptor = files.openFile(path, pc::FileAccess::read, false, false);
    if (descriptor < 0) {
        return "cannot open " + path + ": " + errnoText(descriptor);
    }
    std::string problem;
    std::vector<uint8_t> content;
    if (!lockWaiting(files, descriptor, pc::LockKind::shared)) {
        problem = "another node held the lock of " + path + " for 30 seconds";
    } else if (!pc::readHotJournal(files, pc::journalPathFor(path), content) &&
               !readAll(files, descriptor, content)) {
        problem = "cannot read " + path;
    } else {
        tableOf(content, table, problem);
    }
    files.closeFile(descriptor);
    return problem;
}

// Adds the entries, oldest first, in one read, change and write under the exclusive lock.
std::string addToWall(pc::FileSystem& files, const std::string& path,
                      const std::vector<WallEntry>& oldestFirst, std::vector<uint8_t>& table) {
    const int descriptor = files.openFile(path, pc::FileAccess::readWrite, true, false);
    if (descriptor < 0) {
        return "cannot open " + path + ": " + errnoText(descriptor);
    }
    std::string problem;
    std::vector<uint8_t> content;
    const std::string journal = pc::journalPathFor(path);
    if (!lockWaiting(files, descriptor, pc::LockKind::exclusive)) {
        problem = "another node held the lock of " + path + " for 30 seconds";
    } else if (int result = pc::recoverJournal(files, descriptor, journal); result < 0) {
        problem = "cannot recover " + journal + ": " + errnoText(result);
    } else if (!readAll(files, descriptor, content)) {
        problem = "cannot read " + path;
    } else if (tableOf(content, table, problem)) {
        for (const WallEntry& entry : oldestFirst) {
            insertNewest(table, entry);
        }
        if (int result = pc::writeThroughJournal(files, descriptor, journal, content, table);
            result < 0) {
            problem = "cannot write " + path + ": " + errnoText(result);
        }
    }
    files.closeFile(descriptor);
    return problem;
}

// Only what is on the wall can come back to be told apart; the rest is forgotten.
void keepKnownOnWall(WallState& state, const std::vector<uint8_t>& table) {
    std::set<uint64_t> onWall;
    for (const WallEntry& entry : entriesOf(table)) {
        if (state.known.contains(entryFingerprint(entry))) {
            onWall.insert(entryFingerprint(entry));
        }
    }
    state.known = std::move(onWall);
}

std::string cutTo(std::string_view text, size_t room) {
    return std::string(text.substr(0, room));
}

std::string twoDigits(int value) {
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
           static_cast<char>('0' + value % 10);
}

// When a local post was made: its author line's HH:MM on the day of the export, or of the day
// before when that time is still to come (a post before midnight exported after it).
CivilTime postTime(const CivilTime& now, const std::string& authorLine) {
    const size_t at = sizeof(door::authorLead) - 1;
    auto digit = [&](size_t i) { return authorLine[at + i] - '0'; };
    if (authorLine.size() < at + 5 || !authorLine.starts_with(door::authorLead) ||
        authorLine[at + 2] != ':') {
        return now;
    }
    for (size_t i : {0, 1, 3, 4}) {
        if (digit(i) < 0 || digit(i) > 9) {
            return now;
        }
    }
    CivilTime posted = now;
    posted.hour = digit(0) * 10 + digit(1);
    posted.minute = digit(3) * 10 + digit(4);
    posted.second = 0;
    if (posted.hour > 23 || posted.minute > 59) {
        return now;
    }
    if (std::tie(posted.hour, posted.minute) > std::tie(now.hour, now.minute)) {
        using namespace std::chrono;
        const year_month_day day{sys_days{year{now.year} / now.month / now.day} - days{1}};
        posted.year = static_cast<int>(day.year());
        posted.month = static_cast<int>(static_cast<unsigned>(day.month()));
        posted.day = static_cast<int>(static_cast<unsigned>(day.day()));
    }
    return posted;
}

bool writePacket(const std::string& folder, const std::string& name,
                 const std::vector<uint8_t>& bytes, std::string& problem) {
    // The tosser picks up *.pkt only: the packet is whole before it gets that name.
    const std::filesystem::path final = std::filesystem::path(folder) / name;
    const std::filesystem::path partial = std::filesystem::path(folder) / (name + ".tmp");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        out.close();
        if (!out) {
            problem = "cannot write " + partial.string();
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, final, error);
    if (error) {
        problem = "cannot name " + final.string() + ": " + error.message();
        return false;
    }
    return true;
}

struct AreaMessage {
    uint32_t number = 0;
    FtnMessage message;
};

// The *.msg files of the area above the last number read, in number order.
std::vector<uint32_t> areaNumbers(const std::string& folder, std::string& problem) {
    std::vector<uint32_t> numbers;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") {
            continue;
        }
        const std::string digits = name.substr(0, name.size() - 4);
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        numbers.push_back(static_cast<uint32_t>(std::stoul(digits)));
    }
    if (error) {
        problem = "cannot list the area " + folder + ": " + error.message();
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool readBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// One message of the echo's area, read or with the reason it could not be; a deleted one has
// neither.
struct AreaItem {
    uint32_t number = 0;
    std::string name; // for the log: "12.msg", "message 12"
    std::optional<FtnMessage> message;
    std::string problem;
};

// The messages of the area numbered above areaLast, in number order. When the highest number is
// below it the area was renumbered (a purge): areaLast starts again from 0 and the keys of the
// state keep what was taken.
std::vector<AreaItem> readArea(const Settings& settings, uint32_t& areaLast, std::string& problem) {
    std::vector<AreaItem> items;
    if (settings.jamArea) {
        std::vector<JamEntry> entries = readJamBase(settings.areaPath, 0, problem);
        if (!entries.empty() && entries.back().number < areaLast) {
            areaLast = 0;
        }
        for (JamEntry& entry : entries) {
            if (entry.number > areaLast) {
                items.push_back({entry.number, "message " + std::to_string(entry.number),
                                 std::move(entry.message), entry.problem});
            }
        }
        return items;
    }
    const std::vector<uint32_t> numbers = areaNumbers(settings.areaPath, problem);
    if (!numbers.empty() && numbers.back() < areaLast) {
        areaLast = 0;
    }
    for (uint32_t number : numbers) {
        if (number <= areaLast) {
            continue;
        }
        AreaItem item{number, std::to_string(number) + ".msg", std::nullopt, {}};
        std::vector<uint8_t> bytes;
        if (!readBytes(std::filesystem::path(settings.areaPath) / item.name, bytes)) {
            item.problem = "cannot be read";
        } else {
            item.message = readStoredMessage(bytes, item.problem);
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool isOneLinerKind(const FtnMessage& message) {
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::toupper(static_cast<uint8_t>(x)) ==
                          std::toupper(static_cast<uint8_t>(y));
               });
    };
    return same(message.toName, messageToName) || same(message.subject, messageSubject);
}

bool earlier(const CivilTime& a, const CivilTime& b) {
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

// A wall that joins the echo sends what is posted from then on, not its whole past.
void joinWithWall(const Settings& settings, const std::vector<uint8_t>& table, StateFile& state,
                  RunReport& report) {
    if (state.state.existed) {
        return;
    }
    const std::vector<WallEntry> entries = entriesOf(table);
    for (const WallEntry& entry : entries) {
        state.state.known.insert(entryFingerprint(entry));
    }
    report.log.push_back("joined " + settings.area + ": the " + std::to_string(entries.size()) +
                         " one-liners on the wall are taken as sent");
}

} // namespace

std::vector<WallEntry> entriesOf(const std::vector<uint8_t>& table) {
    std::vector<WallEntry> entries;
    for (size_t n = 0; n < door::oneLinerCount && (n + 1) * door::oneLinerEntrySize <= table.size();
         ++n) {
        const size_t at = n * door::oneLinerEntrySize;
        if (table[at + door::entryTextOffset] == 0) {
            break;
        }
        entries.push_back({countedAt(table, at + door::entryTextOffset, door::entryTextRoom),
                           countedAt(table, at + door::entryAuthorOffset, door::entryAuthorRoom)});
    }
    return entries;
}

uint64_t entryFingerprint(const WallEntry& entry) {
    return fnv(entry.authorLine, fnv(std::string(entry.text) + '\0'));
}

std::string importedAuthorLine(const CivilTime& written, const std::string& author,
                               const std::string& source) {
    std::string who = author + "@" + source;
    if (who.size() > authorNameRoom) {
        // The name first; the BBS keeps at least its first characters.
        const size_t nameAlone = authorNameRoom - 1; // the room of both but the "@"
        const size_t sourceRoom = author.size() >= nameAlone
                                      ? sourceRoomAtLeast
                                      : std::max(sourceRoomAtLeast, nameAlone - author.size());
        const size_t nameRoom = authorNameRoom - 1 - std::min(sourceRoom, source.size());
        std::string name = cutTo(author, nameRoom);
        while (!name.empty() && name.back() == ' ') {
            name.pop_back();
        }
        std::string bbs = cutTo(source, authorNameRoom - 1 - name.size());
        while (!bbs.empty() && bbs.back() == ' ') {
            bbs.pop_back();
        }
        who = name + "@" + bbs;
    }
    return std::string(door::authorLead) + twoDigits(written.hour) + ":" +
           twoDigits(written.minute) + door::authorOpener + who + door::authorCloser;
}

std::string authorOfLine(const std::string& authorLine) {
    std::string name;
    const size_t opener = authorLine.find(door::authorOpener);
    if (opener == std::string::npos) {
        name = stripPipeCodes(authorLine);
    } else {
        name = authorLine.substr(opener + sizeof(door::authorOpener) - 1);
        const std::string_view closer = door::authorCloser;
        if (name.ends_with(closer)) {
            name.resize(name.size() - closer.size());
        } else if (authorLine.size() == door::entryAuthorRoom) {
            // A long name's line is cut inside its closer.
            for (size_t keep = closer.size() - 1; keep > 0; --keep) {
                if (name.ends_with(closer.substr(0, keep))) {
                    name.resize(name.size() - keep);
                    break;
                }
            }
        }
        name = stripPipeCodes(name);
    }
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    return first == std::string::npos ? anonymousAuthor : name.substr(first, last - first + 1);
}

std::string typedTextOf(const std::string& text) {
    std::string_view typed = text;
    if (typed.starts_with(door::oneLinerMarker)) {
        typed.remove_prefix(sizeof(door::oneLinerMarker) - 1);
    }
    std::string plain = stripPipeCodes(typed);
    const size_t first = plain.find_first_not_of(' ');
    const size_t last = plain.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : plain.substr(first, last - first + 1);
}

std::string readWall(pc::FileSystem& files, const Settings& settings, std::vector<uint8_t>& table) {
    return readWallShared(files, wallPath(settings), table);
}

RunReport runExport(pc::FileSystem& files, const Settings& settings, const CivilTime& now,
                    uint32_t unixSeconds) {
    RunReport report;
    StateFile state{
        files, (std::filesystem::path(settings.wallFolder) / stateFileName).string(), -1, {}, {}};
    report.failure = openState(state);
    std::vector<uint8_t> table;
    if (report.failure.empty()) {
        report.failure = readWallShared(files, wallPath(settings), table);
    }
    if (!report.failure.empty()) {
        closeState(state);
        return report;
    }
    joinWithWall(settings, table, state, report);
    const std::vector<WallEntry> entries = entriesOf(table);
    std::vector<FtnMessage> messages;
    std::vector<uint64_t> sentKeys;
    const std::string address = formatAddress(settings.address);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const uint64_t fingerprint = entryFingerprint(*entry);
        if (state.state.known.contains(fingerprint)) {
            continue;
        }
        OneLinerMessage content{
            authorOfLine(entry->authorLine), settings.bbsName, {typedTextOf(entry->text)}};
        state.state.known.insert(fingerprint);
        if (content.oneLiners.front().empty()) {
            report.log.push_back("not sent: a one-liner without text");
            ++report.skipped;
            continue;
        }
        state.state.serial = std::max(state.state.serial + 1, unixSeconds);
        const std::string msgid = address + " " + hex(state.state.serial, 8);
        FtnMessage message;
        message.from = settings.address;
        message.to = settings.address;
        message.dateTime = formatDateTime(postTime(now, entry->authorLine));
        message.toName = messageToName;
        message.fromName = cutTo(content.author, nameSize - 1);
        message.subject = messageSubject;
        const std::string originEnd = " (" + address + ")";
        const std::string originStart = " * Origin: ";
        message.body =
            "AREA:" + settings.area + "\r\x01MSGID: " + msgid + "\r\x01" + "CHRS: CP437 2\r" +
            buildMessageText(content) + tearLine + "\r" + originStart +
            cutTo(settings.origin, originLineRoom - originStart.size() - originEnd.size()) +
            originEnd + "\r";
        messages.push_back(std::move(message));
        sentKeys.push_back(msgidKey(msgid));
        report.log.push_back("sent " + msgid + " by " + content.author + ": " +
                             content.oneLiners.front());
    }
    if (!messages.empty()) {
        const std::vector<uint8_t> packet =
            buildPacket(settings.address, settings.address, settings.packetPassword, now, messages);
        std::string problem;
        if (!writePacket(settings.inbound, hex(state.state.serial, 8) + ".pkt", packet, problem)) {
            report.failure = problem;
            closeState(state);
            return report;
        }
        report.exported = static_cast<int>(messages.size());
        for (uint64_t key : sentKeys) {
            rememberKey(state.state, key);
        }
    }
    keepKnownOnWall(state.state, table);
    report.failure = saveState(state);
    closeState(state);
    return report;
}

RunReport runImport(pc::FileSystem& files, const Settings& settings, const CivilTime& now) {
    RunReport report;
    StateFile state{
        files, (std::filesystem::path(settings.wallFolder) / stateFileName).string(), -1, {}, {}};
    report.failure = openState(state);
    if (!report.failure.empty()) {
        closeState(state);
        return report;
    }
    if (!state.state.existed) {
        std::vector<uint8_t> table;
        report.failure = readWallShared(files, wallPath(settings), table);
        if (!report.failure.empty()) {
            closeState(state);
            return report;
        }
        joinWithWall(settings, table, state, report);
    }
    std::string problem;
    std::vector<AreaItem> items = readArea(settings, state.state.areaLast, problem);
    if (!problem.empty()) {
        report.failure = problem;
        closeState(state);
        return report;
    }
    struct Incoming {
        CivilTime written;
        size_t order;
        WallEntry entry;
    };
    std::vector<Incoming> incoming;
    const std::string ownPrefix = formatAddress(settings.address) + " ";
    for (AreaItem& item : items) {
        state.state.areaLast = item.number;
        const std::string& name = item.name;
        if (!item.message) {
            if (!item.problem.empty()) {
                report.log.push_back("skipped " + name + ": " + item.problem);
                ++report.skipped;
            }
            continue;
        }
        const std::optional<FtnMessage>& message = item.message;
        OneLinerMessage content;
        const ParseResult result = parseMessage(message->body, isOneLinerKind(*message), content);
        if (result == ParseResult::notOneLiner) {
            continue;
        }
        if (result != ParseResult::ok) {
            report.log.push_back("skipped " + name + ": " + std::string(describe(result)));
            ++report.skipped;
            continue;
        }
        const BodyKludges kludges = readKludges(message->body);
        if (kludges.msgid.starts_with(ownPrefix)) {
            continue; // this system's own, tossed into its own area on the way out
        }
        if (!kludges.msgid.empty()) {
            if (keySeen(state.state, msgidKey(kludges.msgid))) {
                continue;
            }
            rememberKey(state.state, msgidKey(kludges.msgid));
        }
        const std::optional<CivilTime> written = parseDateTime(message->dateTime);
        for (const std::string& text : content.oneLiners) {
            const uint64_t key = contentKey(content, message->dateTime, text);
            if (keySeen(state.state, key)) {
                continue;
            }
            rememberKey(state.state, key);
            WallEntry entry{
                cutTo(std::string(door::oneLinerMarker) + text, door::entryTextRoom),
                cutTo(importedAuthorLine(written.value_or(now), content.author, content.source),
                      door::entryAuthorRoom)};
            incoming.push_back({written.value_or(now), incoming.size(), entry});
            report.log.push_back("took " + name + " by " + content.author + "@" + content.source +
                                 ": " + text);
        }
    }
    std::stable_sort(incoming.begin(), incoming.end(), [](const Incoming& a, const Incoming& b) {
        return earlier(a.written, b.written);
    });
    if (!incoming.empty()) {
        std::vector<WallEntry> oldestFirst;
        for (const Incoming& item : incoming) {
            oldestFirst.push_back(item.entry);
        }
        std::vector<uint8_t> table;
        report.failure = addToWall(files, wallPath(settings), oldestFirst, table);
        if (!report.failure.empty()) {
            // Nothing was taken: the state stays as it was, so the next event tries again.
            closeState(state);
            return report;
        }
        for (const WallEntry& entry : oldestFirst) {
            state.state.known.insert(entryFingerprint(entry));
        }
        keepKnownOnWall(state.state, table);
        report.imported = static_cast<int>(oldestFirst.size());
    }
    report.failure = saveState(state);
    closeState(state);
    return report;
}

} // namespace ibbs
