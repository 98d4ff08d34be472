// The fake host's disk: the POSIX host's file system on the virtual clock, for the tests that work
// in a scratch folder. Linked apart from the fake itself (the onel_fake_disk library), which knows
// only the host interface.
#include "platform/host/filesystem.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/forwarding_file_system.h"

namespace fake {

namespace {

// A lock request never waits in the kernel's queue, where real time would pass, but answers at
// once, and the virtual clock moves on in wait().
struct RealFilesOnVirtualTime final : ForwardingFileSystem {
    RealFilesOnVirtualTime() : ForwardingFileSystem(host::posixFileSystem()) {}
    int waitLock(int descriptor, pc::LockKind kind, uint64_t) override {
        return real.lockFile(descriptor, kind);
    }
    int waitLockRange(int descriptor, pc::LockKind kind, uint64_t start, uint64_t length,
                      uint64_t) override {
        return real.lockRange(descriptor, kind, start, length);
    }
};

} // namespace

pc::FileSystem& diskFiles() {
    static RealFilesOnVirtualTime realFiles;
    return realFiles;
}

} // namespace fake
