// DOS files and directory search on the host's file system: DOS paths mapped to POSIX ones and
// matched without regard to case, record files whose reads and writes hold open-file-description
// locks so that nodes sharing a file never see half a record, byte-stream reading with Ctrl-Z as
// the end, and DOS wildcard search with an attribute mask.
#include "platform/board/internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/journal.h"
#include "platform/pc/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <strings.h>
#include <vector>

namespace pc {

namespace {

constexpr size_t byteStreamChunk = 64 * 1024;
constexpr uint8_t accessBits = 0x07;
constexpr uint8_t accessRead = 0;
constexpr uint8_t accessWrite = 1;
constexpr uint8_t accessReadWrite = 2;
constexpr uint8_t ctrlZ = 0x1A;
constexpr uint8_t carriageReturn = 0x0D;
// The longest wait of a lock request in the system's queue, which the grant ends at once: between
// two the machine is served (the lines, the screen) and looks at its break and its limits.
constexpr uint64_t lockWaitStepMicros = 50000;
constexpr uint64_t microsPerSecond = 1000000;
constexpr char noLocksCause[] = "no locks on this file system";

bool pathExists(const std::string& path, bool& isDirectory) {
    FileStatus status;
    if (detail::host().files().statPath(path, status) != 0) {
        return false;
    }
    isDirectory = status.isDirectory;
    return true;
}

// A name of directory that matches name without regard to case, or empty.
std::string findInDirectory(const std::string& directory, const std::string& name) {
    std::vector<std::string> names;
    if (detail::host().files().listDirectory(directory.empty() ? "." : directory, names) != 0) {
        return {};
    }
    for (const std::string& candidate : names) {
        if (strcasecmp(candidate.c_str(), name.c_str()) == 0) {
            return candidate;
        }
    }
    return {};
}

// A host path as DOS matches it, without regard to case: each component by its exact name first,
// then by a scan of its directory. resolved keeps the path's own form (relative stays relative).
// Answers 0, -ENOENT when only the last component is missing (resolved is then the existing
// directory plus that component as given), -ENOTDIR when a directory on the way is missing or
// not a directory.
int resolveCaseless(std::string_view path, std::string& resolved) {
    resolved.clear();
    size_t start = 0;
    if (!path.empty() && path[0] == '/') {
        resolved.assign(1, '/');
        start = 1;
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string name(path.substr(start, end - start));
        bool last = end == path.size();
        start = end + 1;
        if (name.empty() || name == ".") {
            if (last && resolved.empty()) {
                resolved.assign(1, '.');
            }
            if (last) {
                break;
            }
            continue;
        }
        std::string prefix = resolved.empty() || resolved.back() == '/' ? resolved : resolved + "/";
        bool isDirectory = false;
        std::string found = name;
        if (!pathExists(prefix + name, isDirectory)) {
            found = name == ".." ? std::string() : findInDirectory(resolved, name);
            if (found.empty() || !pathExists(prefix + found, isDirectory)) {
                resolved = prefix + name;
                return last ? -ENOENT : -ENOTDIR;
            }
        }
        resolved = prefix + found;
        if (!last && !isDirectory) {
            return -ENOTDIR;
        }
        if (last) {
            break;
        }
    }
    return 0;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// "C:\DOOR\ONEL.DAT" -> "/DOOR/ONEL.DAT": the drive letter goes, "\" separates like "/". A
// name ending in "." has an empty extension on DOS: "ONELHELP." is "ONELHELP".
std::string posixPath(std::string_view dosPath) {
    if (dosPath.size() >= 2 && dosPath[1] == ':' &&
        ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'))) {
        dosPath.remove_prefix(2);
    }
    std::string path(dosPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t nameStart = path.rfind('/') + 1; // 0 when there is no separator
    std::string_view name = std::string_view(path).substr(nameStart);
    bool hasWildcard = name.find_first_of("*?") != std::string_view::npos;
    if (!hasWildcard && name.find_first_not_of('.') != std::string_view::npos) {
        while (path.back() == '.') {
            path.pop_back();
        }
    }
    return path;
}

// What a lock call answers where the file system keeps no locks at all (NFS without its lock
// service, some FUSE file systems).
bool noLocks(int answer) {
    return answer == -ENOLCK || answer == -EOPNOTSUPP || answer == -EINVAL;
}

// The causes behind a DOS error number that the sysop can mend, in the message's words; empty for
// the others, whose number says enough.
std::string causeOf(int negativeErrno) {
    switch (-negativeErrno) {
    case ENOSPC:
        return "no space left on the device";
    case EDQUOT:
        return "the disk quota is used up";
    case EROFS:
        return "read-only file system";
    default:
        return {};
    }
}

int dosErrorOf(int negativeErrno) {
    switch (-negativeErrno) {
    case ENOENT:
        return errorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return errorPathNotFound;
    case EMFILE:
    case ENFILE:
        return errorTooManyOpenFiles;
    default:
        return errorAccessDenied;
    }
}

struct Resolved {
    int error = 0;
    std::string path;
    bool exists = false;
    FileStatus status;
};

Resolved resolve(std::string_view dosPath) {
    Resolved result;
    std::string posix = posixPath(dosPath);
    if (posix.empty()) {
        result.error = errorFileNotFound;
        return result;
    }
    int found = resolveCaseless(posix, result.path);
    if (found == -ENOENT) {
        return result;
    }
    if (found != 0) {
        result.error = errorPathNotFound;
        return result;
    }
    result.exists = detail::host().files().statPath(result.path, result.status) == 0;
    return result;
}

void requireOpen(const DosFile& file) {
    if (file.handle < 0) {
        ioError(errorFileNotOpen, file.name);
    }
}

// Opens the file as DOS does; answers 0, or the DOS error number with the file left closed and,
// when asked for, the host's cause of it in cause.
int tryOpen(DosFile& file, uint16_t recordSize, uint8_t mode, bool create, bool truncate,
            std::string* cause = nullptr) {
    service();
    if (file.handle >= 0) {
        closeFile(file);
    }
    FileAccess access;
    switch (mode & accessBits) {
    case accessRead:
        access = FileAccess::read;
        break;
    case accessWrite:
        access = FileAccess::write;
        break;
    case accessReadWrite:
        access = FileAccess::readWrite;
        break;
    default:
        return errorInvalidAccess;
    }
    Resolved target = resolve(file.name);
    if (target.error != 0) {
        return target.error;
    }
    if (!target.exists && !create) {
        return errorFileNotFound;
    }
    // The owner's write bit is the DOS read-only attribute, which binds every user alike.
    if (target.exists && (target.status.isDirectory ||
                          (access != FileAccess::read && !target.status.ownerWritable))) {
        return errorAccessDenied;
    }
    int handle = detail::host().files().openFile(target.path, access, create, truncate);
    if (handle < 0) {
        if (cause != nullptr) {
            *cause = causeOf(handle);
        }
        return dosErrorOf(handle);
    }
    file.handle = handle;
    file.path = target.path;
    file.recordSize = recordSize;
    file.openMode = mode;
    file.lockHeld = false;
    file.readBuffer.clear();
    file.readPos = 0;
    return 0;
}

void openWith(DosFile& file, uint16_t recordSize, uint8_t mode, bool create, bool truncate) {
    std::string cause;
    if (int error = tryOpen(file, recordSize, mode, create, truncate, &cause); error != 0) {
        ioError(error, file.name, cause);
    }
}

// Answers true with the lock taken, false while another holder keeps a conflicting one, after a
// wait in the system's queue of requests for it of at most waitMicros (0: none).
bool requestLock(DosFile& file, LockKind kind, uint64_t waitMicros) {
    FileSystem& files = detail::host().files();
    const int result = waitMicros == 0 ? files.lockFile(file.handle, kind)
                                       : files.waitLock(file.handle, kind, waitMicros);
    if (result == 0) {
        return true;
    }
    if (result != -EAGAIN) {
        ioError(errorLockViolation, file.name, noLocks(result) ? noLocksCause : causeOf(result));
    }
    return false;
}

// A wait in the file system since start that ended without what it waited for: where it waited
// less than timeoutMicros (a file system that cannot wait), the host's wait takes the rest; then
// the machine is served.
void waitOutTheRest(uint64_t start, uint64_t timeoutMicros) {
    detail::checkBreak();
    const uint64_t waited = detail::host().monotonicMicros() - start;
    detail::waitForHost(waited < timeoutMicros ? timeoutMicros - waited : 0);
    service();
}

// The lock, waited for in the system's queue for at most timeoutMicros, and then the machine
// served. True once the lock is held.
bool waitForLock(DosFile& file, LockKind kind, uint64_t timeoutMicros) {
    const uint64_t start = detail::host().monotonicMicros();
    if (requestLock(file, kind, timeoutMicros)) {
        return true;
    }
    waitOutTheRest(start, timeoutMicros);
    return false;
}

// Takes the lock, serving the machine while another holder (another node) keeps it, for a while.
// A lock of the program's own reads and writes (optional) is left out on a file system that keeps
// none: answers whether it was taken.
bool acquireLock(DosFile& file, LockKind kind, bool optional) {
    Host& host = detail::host();
    if (optional) {
        const int result = host.files().lockFile(file.handle, kind);
        if (result == 0 || noLocks(result)) {
            return result == 0;
        }
    }
    const uint64_t start = host.monotonicMicros();
    const uint64_t limit = uint64_t(lockWaitSeconds) * microsPerSecond;
    for (;;) {
        const uint64_t waited = host.monotonicMicros() - start;
        if (waited > limit) {
            ioError(errorLockViolation, file.name,
                    "another program held its lock for more than " +
                        std::to_string(lockWaitSeconds) + " seconds");
        }
        if (waitForLock(file, kind, std::min(lockWaitStepMicros, limit + 1 - waited))) {
            return true;
        }
    }
}

void releaseLock(DosFile& file) {
    detail::host().files().lockFile(file.handle, LockKind::unlock);
}

bool refill(DosFile& file) {
    file.readBuffer.resize(byteStreamChunk);
    long got =
        detail::host().files().readFile(file.handle, file.readBuffer.data(), byteStreamChunk);
    if (got < 0) {
        file.readBuffer.clear();
        ioError(errorDiskRead, file.name);
    }
    file.readBuffer.resize(static_cast<size_t>(got));
    file.readPos = 0;
    return got > 0;
}

// DOS wildcard matching: "*" any run of characters, "?" any one, case ignored.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// As DOS reads a mask: "*.*" is every name, and "NAME.*" or "NAME." also match a NAME with no
// extension at all.
bool dosMaskMatch(std::string_view mask, std::string_view name) {
    if (mask == "*.*" || wildcardMatch(mask, name)) {
        return true;
    }
    if (name.find('.') != std::string_view::npos) {
        return false;
    }
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
        return wildcardMatch(mask.substr(0, mask.size() - 2), name);
    }
    if (!mask.empty() && mask.back() == '.') {
        return wildcardMatch(mask.substr(0, mask.size() - 1), name);
    }
    return false;
}

uint8_t attributesOf(const std::string& name, const FileStatus& status) {
    uint8_t attributes = status.isDirectory ? attrDirectory : attrArchive;
    if (!name.empty() && name[0] == '.') {
        attributes |= attrHidden; // the POSIX convention for a hidden file
    }
    if (!status.ownerWritable) {
        attributes |= attrReadOnly;
    }
    return attributes;
}

// Normal files always match; hidden, system and directory entries only when the mask names them.
bool admitted(uint8_t attributes, uint8_t mask) {
    constexpr uint8_t special = attrHidden | attrSystem | attrDirectory;
    return (attributes & special & ~mask) == 0;
}

bool hasWildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return upper(x) < upper(y); });
}

} // namespace

std::string hostPath(std::string_view dosName) {
    const std::string posix = posixPath(dosName);
    std::string resolved;
    const int found = posix.empty() ? -ENOENT : resolveCaseless(posix, resolved);
    return detail::host().files().absolutePath(found == 0 || found == -ENOENT ? resolved : posix);
}

int findFirst(std::string_view path, uint8_t attributeMask, SearchRecord& found) {
    service();
    std::string posix = posixPath(path);
    size_t slash = posix.rfind('/');
    std::string directory = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : posix.substr(0, slash);
    std::string mask = slash == std::string::npos ? posix : posix.substr(slash + 1);
    std::string realDirectory;
    FileStatus directoryStatus;
    if (resolveCaseless(directory, realDirectory) != 0 ||
        detail::host().files().statPath(realDirectory, directoryStatus) != 0 ||
        !directoryStatus.isDirectory) {
        return errorPathNotFound;
    }
    bool wildcards = hasWildcards(mask);
    if (mask.empty() || attributeMask == attrVolumeLabel) {
        return wildcards ? errorNoMoreFiles : errorFileNotFound; // there is no volume label
    }
    std::vector<std::string> names;
    if (wildcards) {
        if (detail::host().files().listDirectory(realDirectory, names) != 0) {
            return errorPathNotFound;
        }
        std::sort(names.begin(), names.end(), lessIgnoringCase);
    } else {
        std::string real;
        if (resolveCaseless(realDirectory + "/" + mask, real) != 0) {
            return errorFileNotFound;
        }
        names.push_back(real.substr(real.rfind('/') + 1));
    }
    std::string prefix = realDirectory == "/" ? "/" : realDirectory + "/";
    for (const std::string& name : names) {
        FileStatus status;
        if (!dosMaskMatch(mask, name) ||
            detail::host().files().statPath(prefix + name, status) != 0) {
            continue;
        }
        uint8_t attributes = attributesOf(name, status);
        if (admitted(attributes, attributeMask)) {
            found.name = name;
            found.attributes = attributes;
            found.size = static_cast<uint32_t>(
                std::min<uint64_t>(status.size, std::numeric_limits<uint32_t>::max()));
            return 0;
        }
    }
    return wildcards ? errorNoMoreFiles : errorFileNotFound;
}

namespace {

// What an open file keeps beside its own descriptor: its journal, its queued post (the slot freed)
// and its watch.
void closeCompanions(DosFile& file) {
    FileSystem& files = detail::host().files();
    if (file.journalHandle >= 0) {
        files.closeFile(file.journalHandle);
    }
    closePostQueue(files, file.postQueue);
    if (file.closeWatch >= 0) {
        files.endWatch(file.closeWatch);
    }
}

} // namespace

void assignFile(DosFile& file, std::string_view name) {
    service();
    if (file.handle >= 0) {
        detail::host().files().closeFile(file.handle); // assigning an open file forgets it
    }
    closeCompanions(file);
    file = DosFile{};
    file.name = std::string(name);
}

void resetFile(DosFile& file, uint16_t recordSize) {
    openWith(file, recordSize, fileMode(), false, false);
}

void rewriteFile(DosFile& file, uint16_t recordSize) {
    openWith(file, recordSize, modeReadWriteCompatible, true, true);
}

void openOrCreateFile(DosFile& file, uint16_t recordSize) {
    openWith(file, recordSize, fileMode(), true, false);
}

void closeFile(DosFile& file) {
    service();
    requireOpen(file);
    // Closing the only descriptor of the open file description drops its locks, and tells the
    // nodes that wait for it.
    detail::host().files().closeFile(file.handle);
    closeCompanions(file);
    file.handle = -1;
    file.journalHandle = -1;
    file.closeWatch = -1;
    file.lockHeld = false;
    file.postsTaken = false;
    file.readBuffer.clear();
    file.readPos = 0;
}

void seekRecord(DosFile& file, uint32_t record) {
    service();
    requireOpen(file);
    if (detail::host().files().seekFile(file.handle, uint64_t(record) * file.recordSize) != 0) {
        ioError(errorDiskRead, file.name);
    }
}

uint32_t fileSizeRecords(DosFile& file) {
    service();
    requireOpen(file);
    int64_t size = detail::host().files().fileSize(file.handle);
    if (size < 0) {
        ioError(errorDiskRead, file.name);
    }
    return file.recordSize == 0 ? 0 : static_cast<uint32_t>(uint64_t(size) / file.recordSize);
}

void readRecords(DosFile& file, void* buffer, uint16_t count) {
    service();
    requireOpen(file);
    if ((file.openMode & accessBits) == accessWrite) {
        ioError(errorAccessDenied, file.name);
    }
    size_t length = size_t(count) * file.recordSize;
    const bool lockHere = !file.lockHeld && acquireLock(file, LockKind::shared, true);
    long got = detail::host().files().readFile(file.handle, buffer, length);
    if (lockHere) {
        releaseLock(file);
    }
    if (got < 0) {
        ioError(errorDiskRead, file.name);
    }
    if (static_cast<size_t>(got) < length) {
        // A record of the wrong size: what the file holds against what the read needed.
        const int64_t size = detail::host().files().fileSize(file.handle);
        const int64_t needed = size - got + static_cast<int64_t>(length);
        ioError(errorDiskRead, file.name,
                "the file is " + std::to_string(size) + " bytes; " + std::to_string(needed) +
                    " expected");
    }
}

size_t readFileStart(DosFile& file, std::span<uint8_t> buffer) {
    service();
    requireOpen(file);
    const long got =
        detail::host().files().readFileAt(file.handle, buffer.data(), buffer.size(), 0);
    if (got < 0) {
        ioError(errorDiskRead, file.name);
    }
    return static_cast<size_t>(got);
}

void writeRecords(DosFile& file, const void* buffer, uint16_t count) {
    service();
    requireOpen(file);
    if ((file.openMode & accessBits) == accessRead) {
        ioError(errorAccessDenied, file.name);
    }
    size_t length = size_t(count) * file.recordSize;
    const bool lockHere = !file.lockHeld && acquireLock(file, LockKind::exclusive, true);
    FileSystem& files = detail::host().files();
    const int64_t sizeBefore = files.fileSize(file.handle);
    long put = files.writeFile(file.handle, buffer, length);
    const bool failed = put < 0 || static_cast<size_t>(put) < length;
    // A full disk took part of the records: the file goes back to its length before, so that a
    // new file stays empty rather than short (still under the lock, no reader sees the part).
    if (failed && sizeBefore >= 0 && files.fileSize(file.handle) > sizeBefore) {
        files.truncateFile(file.handle, static_cast<uint64_t>(sizeBefore));
    }
    if (lockHere) {
        releaseLock(file);
    }
    if (failed) {
        ioError(errorDiskWrite, file.name, put < 0 ? causeOf(static_cast<int>(put)) : "");
    }
}

void lockFile(DosFile& file) {
    service();
    requireOpen(file);
    acquireLock(file, LockKind::exclusive, false);
    file.lockHeld = true;
}

bool tryLockFile(DosFile& file, LockKind kind) {
    service();
    requireOpen(file);
    file.lockHeld = requestLock(file, kind, 0);
    return file.lockHeld;
}

bool waitLockFile(DosFile& file, LockKind kind, uint64_t timeoutMicros) {
    service();
    requireOpen(file);
    file.lockHeld = waitForLock(file, kind, timeoutMicros);
    return file.lockHeld;
}

bool queuePost(DosFile& file, std::span<const uint8_t> post) {
    service();
    requireOpen(file);
    FileSystem& files = detail::host().files();
    if (file.postQueue.descriptor < 0 &&
        openPostQueue(files, postQueuePathFor(file.path), file.postQueue) != 0) {
        return false;
    }
    if (file.closeWatch < 0) {
        file.closeWatch = files.watchCloses(file.path);
    }
    return pc::queuePost(files, file.postQueue, post, detail::host().monotonicMicros()) == 0;
}

bool postWritten(DosFile& file) {
    service();
    requireOpen(file);
    return pc::postWritten(detail::host().files(), file.postQueue, journalPathFor(file.path));
}

bool waitForClose(DosFile& file, uint64_t timeoutMicros) {
    service();
    requireOpen(file);
    Host& host = detail::host();
    const uint64_t start = host.monotonicMicros();
    if (file.closeWatch >= 0 && host.files().waitForClose(file.closeWatch, timeoutMicros) == 0) {
        return true;
    }
    waitOutTheRest(start, timeoutMicros);
    return false;
}

std::vector<std::vector<uint8_t>> takeWaitingPosts(DosFile& file) {
    service();
    requireOpen(file);
    std::vector<std::vector<uint8_t>> posts;
    FileSystem& files = detail::host().files();
    if (file.journalHandle < 0 ||
        (file.postQueue.descriptor < 0 &&
         openPostQueue(files, postQueuePathFor(file.path), file.postQueue) != 0)) {
        return posts; // no post can have waited where this program cannot look
    }
    const uint64_t write = postWritesOf(files, file.journalHandle) + 1;
    if (const int result = pc::takeWaitingPosts(files, file.postQueue, write, posts); result != 0) {
        ioError(errorDiskWrite, file.name, causeOf(result));
    }
    file.postsTaken = true;
    return posts;
}

void openJournal(DosFile& file) {
    service();
    requireOpen(file);
    if (file.journalHandle >= 0) {
        return;
    }
    const std::string journalPath = journalPathFor(file.path);
    const int handle = pc::openJournal(detail::host().files(), journalPath);
    if (handle < 0) {
        const std::string cause = causeOf(handle);
        ioError(dosErrorOf(handle), file.name,
                "its journal " + journalPath + (cause.empty() ? "" : ": " + cause));
    }
    file.journalHandle = handle;
}

void recoverFile(DosFile& file) {
    service();
    requireOpen(file);
    FileSystem& files = detail::host().files();
    const std::string journalPath = journalPathFor(file.path);
    const int result =
        file.journalHandle >= 0
            ? pc::recoverOpenJournal(files, file.handle, file.journalHandle, journalPath)
            : pc::recoverJournal(files, file.handle, journalPath);
    if (result != 0) {
        ioError(errorDiskWrite, file.name, causeOf(result));
    }
}

void writeWholeFile(DosFile& file, std::span<const uint8_t> oldContent,
                    std::span<const uint8_t> newContent) {
    service();
    requireOpen(file);
    FileSystem& files = detail::host().files();
    const std::string journalPath = journalPathFor(file.path);
    const int result =
        file.journalHandle >= 0
            ? pc::writeThroughOpenJournal(files, file.handle, file.journalHandle, journalPath,
                                          oldContent, newContent, file.postsTaken)
            : pc::writeThroughJournal(files, file.handle, journalPath, oldContent, newContent);
    file.postsTaken = false;
    if (result != 0) {
        ioError(errorDiskWrite, file.name, causeOf(result));
    }
}

bool readHotJournal(DosFile& file, std::vector<uint8_t>& content) {
    service();
    requireOpen(file);
    return pc::readHotJournal(detail::host().files(), journalPathFor(file.path), content);
}

void unlockFile(DosFile& file) {
    service();
    requireOpen(file);
    releaseLock(file);
    file.lockHeld = false;
}

void resetByteStream(DosFile& file) {
    openWith(file, 1, accessRead, false, false);
}

int tryResetByteStream(DosFile& file) {
    return tryOpen(file, 1, accessRead, false, false);
}

bool endOfText(DosFile& file) {
    service();
    requireOpen(file);
    if (file.readPos >= file.readBuffer.size() && !refill(file)) {
        return true;
    }
    return file.readBuffer[file.readPos] == ctrlZ;
}

uint8_t peekTextByte(DosFile& file) {
    return endOfText(file) ? ctrlZ : file.readBuffer[file.readPos];
}

uint8_t readTextByte(DosFile& file) {
    return endOfText(file) ? ctrlZ : file.readBuffer[file.readPos++];
}

size_t readTextRun(DosFile& file, uint8_t* buffer, size_t capacity) {
    service();
    requireOpen(file);
    size_t count = 0;
    while (count < capacity) {
        if (file.readPos >= file.readBuffer.size() && !refill(file)) {
            break;
        }
        // What the buffer holds of the run: up to a Ctrl-Z, or a CR other than the run's first
        // byte; both are searched as blocks, the Ctrl-Z only before the CR.
        const uint8_t* from = file.readBuffer.data() + file.readPos;
        const size_t available = std::min(capacity - count, file.readBuffer.size() - file.readPos);
        const size_t crFrom = count == 0 ? 1 : 0;
        size_t take = available;
        if (crFrom < available) {
            if (const void* cr = std::memchr(from + crFrom, carriageReturn, available - crFrom)) {
                take = static_cast<size_t>(static_cast<const uint8_t*>(cr) - from);
            }
        }
        if (const void* end = std::memchr(from, ctrlZ, take)) {
            take = static_cast<size_t>(static_cast<const uint8_t*>(end) - from);
        }
        std::memcpy(buffer + count, from, take);
        count += take;
        file.readPos += take;
        if (take < available) {
            break;
        }
    }
    return count;
}

} // namespace pc
