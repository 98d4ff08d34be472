// The fake host's disk: the POSIX host's file system, for the tests that work in a scratch folder.
// Linked apart from the fake itself (the onel_fake_disk library), which knows only the host
// interface.
#include "platform/host/filesystem.h"
#include "tests/fake/fake_host.h"

namespace fake {

pc::FileSystem& diskFiles() {
    return host::posixFileSystem();
}

} // namespace fake
