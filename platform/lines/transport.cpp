// The transport behind every kind of line: a pc::Line over a line's chain (the descriptor and the
// filters its options ask for, line_chain.h), handing out what the chain received and telling the
// host what to wait on.
#include "platform/lines/transport.h"

#include "platform/lines/line_chain.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

struct ChainTransport final : Transport {
    LineChain chain;

    explicit ChainTransport(const LineSetup& setup) { openChain(chain, setup); }
    ~ChainTransport() override { closeChain(chain); }

    size_t receive(uint8_t* buffer, size_t capacity) override {
        if (chain.inputStart == chain.input.size() && chain.descriptor.connected) {
            chain.input.clear();
            chain.inputStart = 0;
            receiveMore(chain);
        }
        const size_t taken = std::min(capacity, chain.input.size() - chain.inputStart);
        if (taken > 0)
            std::memcpy(buffer, chain.input.data() + chain.inputStart, taken);
        chain.inputStart += taken;
        return taken;
    }

    size_t transmit(const uint8_t* bytes, size_t count) override {
        return sendFromDoor(chain, bytes, count);
    }

    void flush() override { flushDescriptor(chain.descriptor); }

    pc::ModemLines modemLines() override { return descriptorModemLines(chain.descriptor); }

    void setModemControl(bool dtr, bool rts) override {
        setDescriptorModemControl(chain.descriptor, dtr, rts);
    }

    int descriptor() override {
        // The host is about to wait for input: look again after it.
        readAfterWait(chain.descriptor);
        return chain.descriptor.connected && readRoom(chain) > 0 ? chain.descriptor.inputFd : -1;
    }

    int outputDescriptor() override {
        return chain.descriptor.connected ? chain.descriptor.outputFd : -1;
    }

    bool outputPending() override {
        return chain.descriptor.connected && queuedBytes(chain.descriptor) > 0;
    }

    bool inputPending() override { return chain.inputStart < chain.input.size(); }

    int heldInputDueMillis() override { return host::heldInputDueMillis(chain); }
};

} // namespace

std::unique_ptr<Transport> makeTransport(const LineSetup& setup) {
    return std::make_unique<ChainTransport>(setup);
}

} // namespace host
