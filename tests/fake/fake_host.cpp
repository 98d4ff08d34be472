// The fake host: virtual clock, scripted keyboard, in-memory wires and the captured screen.
#include "tests/fake/fake_host.h"

#include "platform/dos/program.h"

#include <algorithm>

namespace fake {

namespace {

using pc::microsPerDay;

// The host of the machine last started, so that a wire can tell it input has arrived.
FakeHost* runningHost = nullptr;
bool tellingMachine = false; // a change made while the machine polls the wires waits for the next

} // namespace

WireSignal& WireSignal::operator=(bool changed) {
    value = changed;
    if (runningHost != nullptr && !tellingMachine) {
        tellingMachine = true;
        pc::pollLines();
        tellingMachine = false;
    }
    return *this;
}

void Wire::send(std::string_view bytes) {
    toDoor.insert(toDoor.end(), bytes.begin(), bytes.end());
    if (runningHost != nullptr &&
        std::any_of(runningHost->wires.begin(), runningHost->wires.end(),
                    [this](const std::unique_ptr<Wire>& wire) { return wire.get() == this; })) {
        pc::pollLines();
    }
}

size_t Wire::receive(uint8_t* buffer, size_t capacity) {
    size_t count = std::min(capacity, toDoor.size());
    std::copy_n(toDoor.begin(), count, buffer);
    toDoor.erase(toDoor.begin(), toDoor.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

size_t Wire::transmit(const uint8_t* bytes, size_t count) {
    if (stalled) {
        return 0;
    }
    fromDoor.append(reinterpret_cast<const char*>(bytes), count);
    return count;
}

void Wire::setModemControl(bool newDtr, bool newRts) {
    if (dtr && !newDtr) {
        ++dtrDrops;
    }
    dtr = newDtr;
    rts = newRts;
}

FakeHost::~FakeHost() {
    if (runningHost == this) {
        runningHost = nullptr;
    }
}

Wire& FakeHost::attachWire(int comIndex) {
    wires.at(comIndex) = std::make_unique<Wire>();
    return *wires[comIndex];
}

Wire& FakeHost::reattachWire(int comIndex) {
    if (wires.at(comIndex) == nullptr) {
        return attachWire(comIndex);
    }
    Wire& wire = *wires[comIndex];
    wire.toDoor.clear();
    wire.fromDoor.clear();
    // Set without telling the machine, which the next start makes afresh.
    wire.dcd.value = true;
    wire.cts.value = true;
    wire.stalled.value = false;
    wire.dtr = false;
    wire.rts = false;
    wire.dtrDrops = 0;
    return wire;
}

void FakeHost::setTimeOfDay(int hour, int minute, int second) {
    uint64_t target = (uint64_t(hour) * 3600 + uint64_t(minute) * 60 + uint64_t(second)) * 1000000;
    midnightOffsetMicros = (target + microsPerDay - nowMicros % microsPerDay) % microsPerDay;
}

void FakeHost::advanceSeconds(double seconds) {
    nowMicros += static_cast<uint64_t>(seconds * 1e6);
}

void FakeHost::type(std::string_view characters, uint64_t atMicros) {
    for (char c : characters) {
        keys.push_back({atMicros, {static_cast<uint8_t>(c), 0, 0}});
    }
}

void FakeHost::typeExtended(uint8_t scanCode, uint8_t shiftFlags, uint64_t atMicros) {
    keys.push_back({atMicros, {0, scanCode, shiftFlags}});
}

uint64_t FakeHost::microsSinceMidnight() {
    return (midnightOffsetMicros + nowMicros) % microsPerDay;
}

bool FakeHost::readKeystroke(pc::Keystroke& key) {
    if (keys.empty() || keys.front().atMicros > nowMicros) {
        return false;
    }
    key = keys.front().key;
    keys.pop_front();
    idledMicros = 0;
    return true;
}

bool FakeHost::breakRequested() {
    bool pending = breakPending;
    breakPending = false;
    return pending;
}

void FakeHost::present(const pc::ScreenPicture& picture) {
    const uint8_t* cells = picture.cells;
    lastPicture.assign(cells, cells + size_t(picture.columns) * picture.rows * 2);
    lastPictureInfo = picture;
    lastPictureInfo.cells = lastPicture.data();
    ++presents;
}

pc::Line* FakeHost::line(int comIndex) {
    if (comIndex < 0 || comIndex >= static_cast<int>(wires.size())) {
        return nullptr;
    }
    return wires[comIndex].get();
}

// A key already due is one the program has not taken (the BIOS buffer is full): time goes on.
void FakeHost::wait(uint64_t timeoutMicros) {
    ++waits;
    uint64_t step = timeoutMicros;
    if (!keys.empty() && keys.front().atMicros > nowMicros) {
        step = std::min(step, keys.front().atMicros - nowMicros);
    } else if (keys.empty() && idledMicros > idleLimitMicros) {
        throw Stuck("the program waits for input that will never come");
    }
    nowMicros += step;
    idledMicros += step;
}

pc::FileSystem& FakeHost::files() {
    return fileSystem != nullptr ? *fileSystem : diskFiles();
}

void FakeHost::reportError(std::string_view message) {
    errors.append(message);
    errors.push_back('\n');
}

void FakeHost::notice(std::string_view message) {
    notices.append(message);
    notices.push_back('\n');
}

void FakeHost::finish(int exitCode, bool startupComplete) {
    finishedCode = exitCode;
    finishedAfterStartup = startupComplete;
}

void startMachine(FakeHost& host, pc::MachineConfig config) {
    runningHost = &host;
    pc::startMachine(host, config);
}

} // namespace fake
