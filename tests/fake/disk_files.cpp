// The fake host's disk: the POSIX host's file system on the virtual clock, for the tests that work
// in a scratch folder. Linked apart from the fake itself (the onel_fake_disk library), which knows
// only the host interface.
#include "platform/host/filesystem.h"
#include "tests/fake/fake_host.h"
#include "tests/fake/forwarding_file_system.h"

namespace fake {

namespace {

// A lock request or a wait for a close never waits in the kernel, where real time would pass, but
// answers at once, and the virtual clock moves on in wait().
struct RealFilesOnVirtualTime final : ForwardingFileSystem {
    RealFilesOnVirtualTime() : ForwardingFileSystem(host::posixFileSystem()) {}
    int waitLock(int descriptor, pc::LockKind kind, uint64_t) override {
        return real.lockFile(descriptor, kind);
    }
    int waitForClose(int watch, uint64_t) override { return real.waitForClose(watch, 0); }
};

} // namespace

pc::FileSystem& diskFiles() {
    static RealFilesOnVirtualTime realFiles;
    return realFiles;
}

} // namespace fake
