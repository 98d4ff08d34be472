// The rollback journal: its encoding, the check that tells a whole journal from one whose writer
// died while writing it, the write that goes through it and the recovery from it.
#include "platform/dos/journal.h"

#include "platform/dos/record_bytes.h"

#include <cerrno>
#include <cstring>

namespace pc {

namespace {

constexpr size_t lengthOffset = journalMagicSize;
constexpr size_t crcOffset = journalMagicSize + 4;
constexpr size_t countOffset = journalMagicSize + 8;
// The door's journal before the count: the same magic but its last digit, the content at 16.
constexpr char firstMagic[] = "ONELJNL1";
constexpr size_t firstHeaderSize = journalMagicSize + 4 + 4;

std::vector<uint8_t> encodeJournal(std::span<const uint8_t> content, uint64_t postWrites) {
    std::vector<uint8_t> journal(journalHeaderSize + content.size());
    std::memcpy(journal.data(), journalMagic, journalMagicSize);
    putLittleEndian(journal.data() + lengthOffset, static_cast<uint32_t>(content.size()), 4);
    putLittleEndian(journal.data() + crcOffset, crc32Of(content), 4);
    putLittleEndian(journal.data() + countOffset, postWrites, 8);
    if (!content.empty()) {
        std::memcpy(journal.data() + journalHeaderSize, content.data(), content.size());
    }
    return journal;
}

// Reads the open journal from its start; when valid, content holds its old content and
// postWrites its count (0 in a journal from before the count).
bool readValidJournal(FileSystem& files, int descriptor, std::vector<uint8_t>& content,
                      uint64_t& postWrites) {
    // Between writes only the header is read (its magic is zeroed).
    uint8_t header[journalHeaderSize];
    const long got = files.readFileAt(descriptor, header, sizeof header, 0);
    const bool current =
        got == long(sizeof header) && std::memcmp(header, journalMagic, journalMagicSize) == 0;
    const bool first =
        got >= long(firstHeaderSize) && std::memcmp(header, firstMagic, journalMagicSize) == 0;
    if (!current && !first) {
        return false;
    }
    const size_t contentOffset = current ? journalHeaderSize : firstHeaderSize;
    postWrites = current ? littleEndian(header + countOffset, 8) : 0;
    const uint32_t length = littleEndian(header + lengthOffset, 4);
    const int64_t size = files.fileSize(descriptor);
    if (size < 0 || uint64_t(size) - contentOffset < length) {
        return false;
    }
    content.resize(length);
    return (length == 0 ||
            files.readFileAt(descriptor, content.data(), length, contentOffset) == long(length)) &&
           crc32Of(content) == littleEndian(header + crcOffset, 4);
}

// content from offset 0; then the file is cut to cutTo bytes when it is longer. A short write is
// taken for a full disk, its usual cause.
int overwrite(FileSystem& files, int descriptor, std::span<const uint8_t> content,
              uint64_t cutTo = UINT64_MAX) {
    const long put =
        content.empty() ? 0 : files.writeFileAt(descriptor, content.data(), content.size(), 0);
    if (put < 0) {
        return static_cast<int>(put);
    }
    if (static_cast<size_t>(put) < content.size()) {
        return -ENOSPC;
    }
    if (cutTo == UINT64_MAX) {
        return 0;
    }
    const int64_t size = files.fileSize(descriptor);
    if (size < 0) {
        return static_cast<int>(size);
    }
    return uint64_t(size) > cutTo ? files.truncateFile(descriptor, cutTo) : 0;
}

// The journal is no longer valid once its magic is zeroed, which the next write writes again: one
// small write in place, where a removal and the next creation would cost the folder's work each
// time; the same write leaves the count. Failing that, it goes, or is emptied, so that no recovery
// undoes the data file's new content.
int invalidateJournal(FileSystem& files, int descriptor, const std::string& path,
                      uint64_t postWrites) {
    uint8_t header[journalHeaderSize] = {};
    putLittleEndian(header + countOffset, postWrites, 8);
    if (files.writeFileAt(descriptor, header, sizeof header, 0) == long(sizeof header)) {
        return 0;
    }
    const int removed = files.removeFile(path);
    if (removed == 0 || removed == -ENOENT) {
        return 0;
    }
    return files.truncateFile(descriptor, 0) == 0 ? 0 : removed;
}

} // namespace

std::string siblingPathFor(const std::string& dataPath, std::string_view extension) {
    const size_t nameStart = dataPath.rfind('/') + 1; // 0 when there is no folder
    const size_t dot = dataPath.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string stem = dataPath.substr(0, hasExtension ? dot : dataPath.size());
    bool lower = false;
    bool upper = false;
    for (size_t i = nameStart; i < dataPath.size(); ++i) {
        lower = lower || (dataPath[i] >= 'a' && dataPath[i] <= 'z');
        upper = upper || (dataPath[i] >= 'A' && dataPath[i] <= 'Z');
    }
    std::string sibling = stem + "." + std::string(extension);
    for (size_t i = stem.size() + 1; i < sibling.size(); ++i) {
        const char c = sibling[i];
        if (lower && !upper && c >= 'A' && c <= 'Z') {
            sibling[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return sibling;
}

std::string journalPathFor(const std::string& dataPath) {
    return siblingPathFor(dataPath, "JNL");
}

int recoverJournal(FileSystem& files, int dataDescriptor, const std::string& journalPath) {
    const int journalDescriptor = files.openFile(journalPath, FileAccess::readWrite, false, false);
    if (journalDescriptor == -ENOENT) {
        return 0; // nothing to undo
    }
    if (journalDescriptor < 0) {
        return journalDescriptor;
    }
    const int result = recoverOpenJournal(files, dataDescriptor, journalDescriptor, journalPath);
    files.closeFile(journalDescriptor);
    return result;
}

int writeThroughJournal(FileSystem& files, int dataDescriptor, const std::string& journalPath,
                        std::span<const uint8_t> oldContent, std::span<const uint8_t> newContent) {
    const int journalDescriptor = openJournal(files, journalPath);
    if (journalDescriptor < 0) {
        return journalDescriptor;
    }
    const int result = writeThroughOpenJournal(files, dataDescriptor, journalDescriptor,
                                               journalPath, oldContent, newContent);
    files.closeFile(journalDescriptor);
    return result;
}

int openJournal(FileSystem& files, const std::string& journalPath) {
    return files.openFile(journalPath, FileAccess::readWrite, true, false);
}

int recoverOpenJournal(FileSystem& files, int dataDescriptor, int journalDescriptor,
                       const std::string& journalPath) {
    std::vector<uint8_t> content;
    uint64_t postWrites = 0;
    if (!readValidJournal(files, journalDescriptor, content, postWrites)) {
        return 0; // nothing to undo; the file stays for the next write
    }
    if (const int written = overwrite(files, dataDescriptor, content, content.size());
        written != 0) {
        return written; // the journal stays for the next try
    }
    return invalidateJournal(files, journalDescriptor, journalPath, postWrites);
}

int writeThroughOpenJournal(FileSystem& files, int dataDescriptor, int journalDescriptor,
                            const std::string& journalPath, std::span<const uint8_t> oldContent,
                            std::span<const uint8_t> newContent, bool tookPosts) {
    const uint64_t postWrites = postWritesOf(files, journalDescriptor);
    const std::vector<uint8_t> journal = encodeJournal(oldContent, postWrites);
    const long put = files.writeFileAt(journalDescriptor, journal.data(), journal.size(), 0);
    if (put < 0 || static_cast<size_t>(put) < journal.size()) {
        // Not valid (its CRC does not match what it holds), the data file untouched.
        return put < 0 ? static_cast<int>(put) : -ENOSPC;
    }
    // Bytes past the new content stay as they are; a failed write puts the file back as it was.
    const int64_t sizeBefore = files.fileSize(dataDescriptor);
    if (sizeBefore < 0) {
        return static_cast<int>(sizeBefore);
    }
    int result = overwrite(files, dataDescriptor, newContent);
    if (result != 0) {
        // The old content goes back while the journal still holds it; if that fails too, the
        // journal stays and the next recovery puts it back.
        if (overwrite(files, dataDescriptor, oldContent, uint64_t(sizeBefore)) == 0) {
            invalidateJournal(files, journalDescriptor, journalPath, postWrites);
        }
        return result;
    }
    return invalidateJournal(files, journalDescriptor, journalPath, postWrites + tookPosts);
}

bool readHotJournal(FileSystem& files, const std::string& journalPath,
                    std::vector<uint8_t>& content) {
    const int descriptor = files.openFile(journalPath, FileAccess::read, false, false);
    if (descriptor < 0) {
        return false;
    }
    uint64_t postWrites = 0;
    const bool valid = readValidJournal(files, descriptor, content, postWrites);
    files.closeFile(descriptor);
    return valid;
}

uint64_t postWritesOf(FileSystem& files, int journalDescriptor) {
    uint8_t header[journalHeaderSize];
    if (files.readFileAt(journalDescriptor, header, sizeof header, 0) != long(sizeof header) ||
        std::memcmp(header, firstMagic, journalMagicSize) == 0) {
        return 0;
    }
    return littleEndian(header + countOffset, 8);
}

uint64_t postWritesAt(FileSystem& files, const std::string& journalPath) {
    const int descriptor = files.openFile(journalPath, FileAccess::read, false, false);
    if (descriptor < 0) {
        return 0;
    }
    const uint64_t postWrites = postWritesOf(files, descriptor);
    files.closeFile(descriptor);
    return postWrites;
}

} // namespace pc
