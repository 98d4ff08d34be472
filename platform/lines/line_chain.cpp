// The composition of a line's chain: which stages a line has, and how bytes pass them. A stage
// that has nothing to do for a read (no reports owed) is passed by; each stage reads what the one
// below gave and gives into the other of two buffers, and the top one into the door's input.
#include "platform/lines/line_chain.h"

#include "platform/lines/line_charset_check.h"

#include <algorithm>

namespace host {

namespace {

// What a stage gave, for the next one, and the buffer the next one gives into.
struct Piece {
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    int spare = 0;
};

template <typename Stage> void passUp(LineChain& chain, Stage& stage, Piece& piece) {
    std::vector<uint8_t>& up = chain.between[piece.spare];
    up.clear();
    receiveUp(stage, piece.bytes, piece.count, up);
    piece = {up.data(), up.size(), 1 - piece.spare};
}

void releaseHeldInput(LineChain& chain) {
    if (chain.lateReports) {
        std::vector<uint8_t> held;
        releaseHeld(*chain.lateReports, held);
        if (!held.empty())
            receiveFrom(chain, ChainStage::deleteToBackspace, held.data(), held.size());
    }
    if (chain.utf8)
        releaseHeld(*chain.utf8, chain.input);
}

} // namespace

void openChain(LineChain& chain, const LineSetup& setup) {
    openDescriptor(chain.descriptor, setup);
    if (setup.telnet) {
        chain.telnet.emplace();
        startTelnet(*chain.telnet, chain.descriptor.output, setup.offerCharacterMode);
    }
    if (!setup.keepDelete)
        chain.deleteToBackspace.emplace();
    Utf8Filter utf8;
    if (startUtf8Filter(utf8, setup.charset))
        chain.utf8 = utf8;
    if (setup.charset == LineCharset::automatic)
        checkCharset(chain);
}

void closeChain(LineChain& chain) {
    closeDescriptor(chain.descriptor);
    if (chain.telnet)
        stopTelnet(*chain.telnet);
}

size_t readRoom(const LineChain& chain) {
    if (!chain.telnet)
        return readChunkSize;
    return std::min(readChunkSize, telnetReadRoom(queueRoom(chain.descriptor)));
}

void receiveFrom(LineChain& chain, ChainStage stage, const uint8_t* bytes, size_t count) {
    Piece piece{bytes, count};
    if (stage <= ChainStage::telnet && chain.telnet) {
        // Answers go into the queue only while it stays within its capacity.
        chain.telnet->toPeerLimit = chain.descriptor.outputStart + lineOutputCapacity;
        passUp(chain, *chain.telnet, piece);
    }
    if (stage <= ChainStage::lateReports && chain.lateReports &&
        lateReportsActive(*chain.lateReports))
        passUp(chain, *chain.lateReports, piece);
    if (stage <= ChainStage::deleteToBackspace && chain.deleteToBackspace)
        passUp(chain, *chain.deleteToBackspace, piece);
    if (chain.utf8)
        receiveUp(*chain.utf8, piece.bytes, piece.count, chain.input);
    else
        chain.input.insert(chain.input.end(), piece.bytes, piece.bytes + piece.count);
}

void receiveMore(LineChain& chain) {
    const size_t room = readRoom(chain);
    if (room > 0) {
        uint8_t chunk[readChunkSize];
        const size_t got = readWhenDue(chain.descriptor, chunk, room);
        if (got > 0)
            receiveFrom(chain, ChainStage::telnet, chunk, got);
    }
    releaseHeldInput(chain);
}

int heldInputDueMillis(const LineChain& chain) {
    const int late = chain.lateReports ? heldInputDueMillis(*chain.lateReports) : -1;
    const int partial = chain.utf8 ? heldInputDueMillis(*chain.utf8) : -1;
    return late < 0 ? partial : partial < 0 ? late : std::min(late, partial);
}

size_t sendFromDoor(LineChain& chain, const uint8_t* bytes, size_t count) {
    LineDescriptor& line = chain.descriptor;
    if (!line.connected)
        return count;
    const bool utf8 = chain.utf8 && chain.utf8->sending;
    const size_t room = queueRoom(line);
    const size_t taken = std::min(count, utf8           ? utf8SendRoom(room)
                                         : chain.telnet ? telnetSendRoom(room)
                                                        : room);
    if (!utf8) {
        sendBelowUtf8(chain, bytes, taken);
    } else if (!chain.telnet) {
        sendDown(*chain.utf8, bytes, taken, line.output);
    } else {
        std::vector<uint8_t>& down = chain.between[0];
        down.clear();
        sendDown(*chain.utf8, bytes, taken, down);
        sendDown(*chain.telnet, down.data(), down.size());
    }
    return taken;
}

void sendBelowUtf8(LineChain& chain, const uint8_t* bytes, size_t count) {
    if (chain.telnet)
        sendDown(*chain.telnet, bytes, count);
    else
        chain.descriptor.output.insert(chain.descriptor.output.end(), bytes, bytes + count);
}

} // namespace host
