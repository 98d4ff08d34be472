// DOS services that touch no file: the command line, the environment, the time of day, the
// runtime's error numbers and messages, the exit-procedure chain with halt, and the heap.
#include "platform/dos/dos.h"

#include "platform/board/internal.h"
#include "platform/devices/crt.h"
#include "platform/dos/internal.h"
#include "platform/pc/machine.h"

#include <algorithm>
#include <new>
#include <string>

namespace pc {

namespace {

constexpr size_t defaultHeapSize = 400 * 1024;
constexpr uint64_t microsPerSecond = 1000000;

struct DosState {
    uint8_t fileMode = modeReadWriteCompatible;
    ExitProcedure exitProcedure = nullptr;
    int exitCode = 0;
    bool exitChainRunning = false;
    bool exitProcedureInstalled = false;
    size_t heapSize = defaultHeapSize;
    size_t heapUsed = 0;
    // The command line and the environment, taken at the machine's reset.
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
};

DosState dosState;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace detail {

void resetDos(const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment) {
    dosState = {};
    dosState.arguments = arguments;
    dosState.environment = environment;
}

} // namespace detail

std::string_view errorMeaning(int code) {
    switch (code) {
    case errorFileNotFound:
        return "file not found";
    case errorPathNotFound:
        return "path not found";
    case errorTooManyOpenFiles:
        return "too many open files";
    case errorAccessDenied:
        return "file access denied";
    case errorInvalidHandle:
        return "invalid file handle";
    case errorInvalidAccess:
        return "invalid file access code";
    case errorNoMoreFiles:
        return "no more files";
    case errorSharingViolation:
        return "sharing violation";
    case errorLockViolation:
        return "lock violation";
    case errorDiskRead:
        return "disk read error";
    case errorDiskWrite:
        return "disk write error";
    case errorFileNotAssigned:
        return "file not assigned";
    case errorFileNotOpen:
        return "file not open";
    case errorNotOpenForInput:
        return "file not open for input";
    case errorNotOpenForOutput:
        return "file not open for output";
    default:
        return "input/output error";
    }
}

int paramCount() {
    service();
    return static_cast<int>(dosState.arguments.size());
}

std::string paramStr(int index) {
    service();
    const auto& arguments = dosState.arguments;
    if (index < 1 || static_cast<size_t>(index) > arguments.size()) {
        return {};
    }
    return arguments[index - 1];
}

std::string getEnv(std::string_view name) {
    service();
    for (const std::string& entry : dosState.environment) {
        size_t equals = entry.find('=');
        if (equals != std::string::npos &&
            sameName(std::string_view(entry).substr(0, equals), name)) {
            return entry.substr(equals + 1);
        }
    }
    return {};
}

TimeOfDay getTime() {
    service();
    uint64_t micros = detail::host().microsSinceMidnight() % (86400 * microsPerSecond);
    uint64_t seconds = micros / microsPerSecond;
    TimeOfDay time;
    time.hour = static_cast<uint8_t>(seconds / 3600);
    time.minute = static_cast<uint8_t>(seconds / 60 % 60);
    time.second = static_cast<uint8_t>(seconds % 60);
    time.hundredths = static_cast<uint8_t>(micros % microsPerSecond / 10000);
    return time;
}

uint8_t fileMode() {
    return dosState.fileMode;
}
void setFileMode(uint8_t mode) {
    dosState.fileMode = mode;
}

void ioError(int code, std::string_view fileName, std::string_view detail) {
    std::string message = "Runtime error " + std::to_string(code) + " (" +
                          std::string(errorMeaning(code)) + ") on file " + std::string(fileName);
    // A DOS device (the console stream) is no file of the host.
    const bool device = sameName(fileName, "CON") || sameName(fileName, "PRN") ||
                        sameName(fileName, "AUX") || sameName(fileName, "NUL");
    const std::string path = device ? std::string(fileName) : hostPath(fileName);
    if (path != fileName) {
        message += " (" + path + ")";
    }
    if (!detail.empty()) {
        message += ": " + std::string(detail);
    }
    // Straight to the character writer: consoleOutput's own action may be what failed.
    std::string line = crtColumn() != 1 ? "\r\n" : "";
    line += message + "\r\n";
    crtWrite(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    detail::host().reportError(message);
    halt(code);
}

ExitProcedure exitProcedure() {
    return dosState.exitProcedure;
}

void setExitProcedure(ExitProcedure procedure) {
    dosState.exitProcedure = procedure;
    if (procedure != nullptr && !dosState.exitChainRunning) {
        dosState.exitProcedureInstalled = true;
    }
}

int exitCode() {
    return dosState.exitCode;
}
void setExitCode(int code) {
    dosState.exitCode = code;
}
bool exitProcedureInstalled() {
    return dosState.exitProcedureInstalled;
}

void halt(int code) {
    if (dosState.exitChainRunning) {
        throw Halt{code}; // inside an exit procedure: the chain takes the code and goes on
    }
    throw Halt{detail::runExitChain(code)};
}

namespace detail {

int runExitChain(int code) {
    dosState.exitChainRunning = true;
    setExitCode(code);
    while (ExitProcedure procedure = exitProcedure()) {
        setExitProcedure(nullptr);
        try {
            procedure();
        } catch (const Halt& inner) {
            setExitCode(inner.code);
        }
    }
    return exitCode();
}

} // namespace detail

void* getMemory(size_t size) {
    if (dosState.heapUsed > dosState.heapSize || size > dosState.heapSize - dosState.heapUsed) {
        return nullptr;
    }
    void* block = ::operator new(size, std::nothrow);
    if (block != nullptr) {
        dosState.heapUsed += size;
    }
    return block;
}

void freeMemory(void* block, size_t size) {
    if (block == nullptr) {
        return;
    }
    ::operator delete(block);
    dosState.heapUsed -= std::min(size, dosState.heapUsed);
}

void setHeapSize(size_t bytes) {
    dosState.heapSize = bytes;
}

} // namespace pc
