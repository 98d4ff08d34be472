// A file system passed through call by call to another (by default the fake host's disk), for a
// test that makes one call answer otherwise (an open refused as for another user) by overriding
// just that one.
#pragma once

#include "platform/board/host.h"
#include "tests/fake/fake_host.h"

#include <string>
#include <vector>

namespace fake {

struct ForwardingFileSystem : pc::FileSystem {
    pc::FileSystem& real;

    explicit ForwardingFileSystem(pc::FileSystem& passedTo = diskFiles()) : real(passedTo) {}

    int openFile(const std::string& path, pc::FileAccess access, bool create,
                 bool truncate) override {
        return real.openFile(path, access, create, truncate);
    }
    int closeFile(int descriptor) override { return real.closeFile(descriptor); }
    long readFile(int descriptor, void* buffer, size_t length) override {
        return real.readFile(descriptor, buffer, length);
    }
    long writeFile(int descriptor, const void* buffer, size_t length) override {
        return real.writeFile(descriptor, buffer, length);
    }
    long readFileAt(int descriptor, void* buffer, size_t length, uint64_t offset) override {
        return real.readFileAt(descriptor, buffer, length, offset);
    }
    long writeFileAt(int descriptor, const void* buffer, size_t length, uint64_t offset) override {
        return real.writeFileAt(descriptor, buffer, length, offset);
    }
    int seekFile(int descriptor, uint64_t offset) override {
        return real.seekFile(descriptor, offset);
    }
    int64_t fileSize(int descriptor) override { return real.fileSize(descriptor); }
    int truncateFile(int descriptor, uint64_t size) override {
        return real.truncateFile(descriptor, size);
    }
    int lockFile(int descriptor, pc::LockKind kind) override {
        return real.lockFile(descriptor, kind);
    }
    int waitLock(int descriptor, pc::LockKind kind, uint64_t timeoutMicros) override {
        return real.waitLock(descriptor, kind, timeoutMicros);
    }
    int lockRange(int descriptor, pc::LockKind kind, uint64_t start, uint64_t length) override {
        return real.lockRange(descriptor, kind, start, length);
    }
    int watchCloses(const std::string& path) override { return real.watchCloses(path); }
    int waitForClose(int watch, uint64_t timeoutMicros) override {
        return real.waitForClose(watch, timeoutMicros);
    }
    void endWatch(int watch) override { real.endWatch(watch); }
    int removeFile(const std::string& path) override { return real.removeFile(path); }
    int statPath(const std::string& path, pc::FileStatus& status) override {
        return real.statPath(path, status);
    }
    int listDirectory(const std::string& path, std::vector<std::string>& names) override {
        return real.listDirectory(path, names);
    }
    std::string absolutePath(const std::string& path) override { return real.absolutePath(path); }
};

} // namespace fake
