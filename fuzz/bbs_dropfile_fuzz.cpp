// Fuzz target of the DOOR32.SYS and DOOR.SYS readers: the input is given to both as a file's text.
// A file read gives a record the door can take (names within their fields, a COM port of 0 to 4
// that is 0 exactly for a local call, the flags 0 or 1, nothing beyond the mapped fields set) and
// a line the machine can wire; a refused file gives one line that names a line of the file. The
// input is also the file ONEL_DROPFILE names (a file in memory), with descriptors open that are no
// line (a pipe, /dev/null, /dev/zero, a file, an unconnected socket) beside a connected socket: a
// handle the setting accepts is a line, a telnet one a connected socket; and one input in eight is
// given as a FIFO instead, which is refused at once.
#include "bbs/drop_files.h"
#include "bbs/record_fields.h"
#include "door/records.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view mappedFields[] = {"userName",    "userInfo", "accessLevel",
                                             "minutesLeft", "ansiFlag", "pageLength",
                                             "baudRate",    "comPort",  "localFlag"};
constexpr int highestHandle = 1 << 20;

size_t sizeOf(const bbs::RecordField& field) {
    switch (field.kind) {
    case bbs::FieldKind::string:
        return field.capacity + 1;
    case bbs::FieldKind::byte:
        return 1;
    case bbs::FieldKind::longint:
        return 4;
    default:
        return 2;
    }
}

uint8_t byteOf(const bbs::ForeignDrop& drop, std::string_view name) {
    return drop.record[bbs::findField(bbs::dropLayout, name)->offset];
}

void checkRecord(const bbs::ForeignDrop& drop) {
    std::vector<bool> mapped(door::dropRecordSize, false);
    for (std::string_view name : mappedFields) {
        const bbs::RecordField& field = *bbs::findField(bbs::dropLayout, name);
        std::fill_n(mapped.begin() + static_cast<long>(field.offset), sizeOf(field), true);
        if (field.kind == bbs::FieldKind::string && drop.record[field.offset] > field.capacity) {
            std::abort();
        }
    }
    for (size_t offset = 0; offset < door::dropRecordSize; ++offset) {
        if (!mapped[offset] && drop.record[offset] != 0) {
            std::abort();
        }
    }
    const uint8_t comPort = byteOf(drop, "comPort");
    const uint8_t localFlag = byteOf(drop, "localFlag");
    if (comPort > 4 || localFlag > 1 || byteOf(drop, "ansiFlag") > 1 ||
        (comPort == 0) != (localFlag == 1) || drop.node < 0) {
        std::abort();
    }
    if (drop.handle != -1 &&
        (drop.handle < 0 || drop.handle > highestHandle || comPort != 1 || drop.handleLine != 2)) {
        std::abort();
    }
}

void checkError(const std::string& error, std::string_view text) {
    if (error.rfind("line ", 0) != 0 || error.find('\n') != std::string::npos) {
        std::abort();
    }
    // The line named exists, or is the first one after the file's end.
    const long named = std::strtol(error.c_str() + 5, nullptr, 10);
    const long lineCount = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (named < 1 || named > lineCount + 1) {
        std::abort();
    }
}

// The files and descriptors of the setting's half, made once: the input's file in memory under
// the name DOOR32.SYS, a FIFO of that name, and the descriptors a handle may name.
struct SettingFiles {
    std::string folder;
    int memory = -1;
    std::string filePath;
    std::string fifoPath;

    SettingFiles() {
        std::string pattern = std::filesystem::temp_directory_path() / "onel-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        folder = pattern;
        memory = memfd_create("onel-dropfile", 0);
        filePath = folder + "/DOOR32.SYS";
        std::filesystem::create_directory(folder + "/fifo");
        fifoPath = folder + "/fifo/DOOR32.SYS";
        if (memory < 0 ||
            symlink(("/proc/self/fd/" + std::to_string(memory)).c_str(), filePath.c_str()) != 0 ||
            mkfifo(fifoPath.c_str(), 0600) != 0) {
            std::abort();
        }
        int pair[2];
        int pipeEnds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pipe(pipeEnds) != 0 ||
            open("/dev/null", O_RDWR) < 0 || open("/dev/zero", O_RDONLY) < 0 ||
            socket(AF_INET, SOCK_STREAM, 0) < 0 || memfd_create("onel-regular", 0) < 0) {
            std::abort();
        }
    }
    ~SettingFiles() { std::filesystem::remove_all(folder); }
};

bool connectedSocket(int fd) {
    struct stat status {};
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
           getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// A serial handle is a connected socket, a terminal or a pipe: never a file or another device.
bool line(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    return connectedSocket(fd) || isatty(fd) || S_ISFIFO(status.st_mode);
}

void checkSetting(std::string_view text) {
    static SettingFiles files;
    const bool fifo = text.size() % 8 == 0;
    if (ftruncate(files.memory, 0) != 0 ||
        pwrite(files.memory, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::abort();
    }
    const std::string path = fifo ? files.fifoPath : files.filePath;
    const host::EnvironmentLookup environment = [&path](const char* name) -> const char* {
        return std::string_view(name) == "ONEL_DROPFILE" ? path.c_str() : nullptr;
    };
    bbs::ServedDrop served;
    std::string error;
    const bool accepted = bbs::readDropFileSetting(environment, served, error);
    if (fifo) {
        if (accepted || error.find("is not a regular file") == std::string::npos) {
            std::abort();
        }
        return;
    }
    if (!accepted) {
        if (error.rfind("ONEL_DROPFILE", 0) != 0 || error.find('\n') != std::string::npos) {
            std::abort();
        }
        return;
    }
    if (served.com1Line.empty()) {
        return;
    }
    const int handle = served.drop.handle;
    if (served.com1Line.rfind("fd:" + std::to_string(handle), 0) != 0 || !line(handle) ||
        (served.drop.telnet && !connectedSocket(handle))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto reader : {bbs::readDoor32Sys, bbs::readDoorSys}) {
        bbs::ForeignDrop drop;
        std::string error;
        if (reader(text, drop, error)) {
            checkRecord(drop);
        } else {
            checkError(error, text);
        }
    }
    checkSetting(text);
    return 0;
}
