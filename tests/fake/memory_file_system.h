// A file system held in memory for the fuzz targets: the DOS services' operations as the POSIX one
// answers them (case-insensitive resolution, whole-file locks per open, the same errno values), on
// a tree of a root and one working folder, so that an input costs no system call.
#pragma once

#include "platform/board/host.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

struct MemoryNode {
    bool isDirectory = false;
    bool ownerWritable = true;
    std::string bytes;
};

// A lock an open holds on the bytes start..end-1.
struct MemoryLock {
    pc::LockKind kind = pc::LockKind::shared;
    uint64_t start = 0;
    uint64_t end = UINT64_MAX;
};

// One open of a file: its own position and locks, as an open file description has.
struct MemoryOpen {
    MemoryNode* node = nullptr; // nullptr: the descriptor is free
    std::string path;
    pc::FileAccess access = pc::FileAccess::read;
    std::vector<MemoryLock> locks;
    uint64_t position = 0;
};

// A watch of the closes of a file: how many came since the last wait.
struct MemoryWatch {
    std::string path; // empty: the descriptor is free
    long closes = 0;
};

struct MemoryFileSystem final : pc::FileSystem {
    // The folder relative paths start from; it and the root always exist.
    static constexpr std::string_view workingDirectory = "/fuzz";
    std::map<std::string, MemoryNode> nodes = {{"/", {true, true, {}}},
                                               {"/fuzz", {true, true, {}}}};
    std::vector<MemoryOpen> opens;
    std::vector<MemoryWatch> watches; // numbered from 1
    std::string lookedUp;             // the last path lookUp folded, its room kept for the next
    // A process killed in the middle of its work: after changesBeforeStop more changes (a write,
    // a truncation, a removal, an open that creates or truncates) nothing more reaches the files,
    // and the write that reaches the stop is cut after stopWriteAfter bytes. Every change after
    // the stop answers -EIO. -1: no stop.
    long changesBeforeStop = -1;
    size_t stopWriteAfter = 0;
    // What a file system that keeps no locks, is out of inodes or is read-only answers: when not 0,
    // every lock call answers lockAnswer, every open for writing writeOpenAnswer.
    int lockAnswer = 0;
    int writeOpenAnswer = 0;
    long changes = 0;     // changes made so far
    bool stopped = false; // a change was refused or cut short by the stop

    // Helpers for the targets, on names in the working folder: a whole file written (made when
    // missing) or read back (nullptr when missing).
    void putFile(std::string_view name, std::string_view bytes);
    const std::string* fileBytes(std::string_view name);
    std::map<std::string, MemoryNode>::iterator lookUp(std::string_view path);
    int checkFolders(std::string_view path);

    int openFile(const std::string& path, pc::FileAccess access, bool create,
                 bool truncate) override;
    int closeFile(int descriptor) override;
    long readFile(int descriptor, void* buffer, size_t length) override;
    long writeFile(int descriptor, const void* buffer, size_t length) override;
    long readFileAt(int descriptor, void* buffer, size_t length, uint64_t offset) override;
    long writeFileAt(int descriptor, const void* buffer, size_t length, uint64_t offset) override;
    int seekFile(int descriptor, uint64_t offset) override;
    int64_t fileSize(int descriptor) override;
    int truncateFile(int descriptor, uint64_t size) override;
    int lockFile(int descriptor, pc::LockKind kind) override {
        return lockRange(descriptor, kind, 0, 0);
    }
    // Nothing waits: the lock is taken or not, and the virtual clock moves on in the host's wait.
    int waitLock(int descriptor, pc::LockKind kind, uint64_t) override {
        return lockFile(descriptor, kind);
    }
    // A range is let go as a whole: an unlock drops the open's locks that overlap it, and a lock
    // replaces them.
    int lockRange(int descriptor, pc::LockKind kind, uint64_t start, uint64_t length) override;
    int watchCloses(const std::string& path) override;
    // Nothing waits: a close that came is reported, and the virtual clock moves on otherwise.
    int waitForClose(int watch, uint64_t) override;
    void endWatch(int watch) override;
    int removeFile(const std::string& path) override;
    int statPath(const std::string& path, pc::FileStatus& status) override;
    int listDirectory(const std::string& path, std::vector<std::string>& names) override;
    std::string absolutePath(const std::string& path) override;

    // Counts a change; false once the stop has come.
    bool takeChange();
};

} // namespace fake
