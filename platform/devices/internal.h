// What the devices share among themselves and with the machine that wires them (platform/pc),
// and nothing else uses: the port decode of the UARTs, the UARTs' and the console's work for the
// machine loop, the reset of each device at start, and the idle poll of input.
#pragma once

#include "platform/board/internal.h"
#include "platform/devices/crt.h"
#include "platform/devices/uart.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc::detail {

// ---- Ports and UARTs (ports.cpp, uart.cpp) ----
// Which UART register answers each port: the UART's index (COM1..COM4 as 0..3) times eight plus
// the register's offset from its base, noUartRegister for none. One load decodes an access.
constexpr size_t uartRegisterCount = comBasePorts.size() * uartPortCount;
constexpr uint8_t noUartRegister = uartRegisterCount;
constexpr std::array<uint8_t, 0x10000> uartRegisterAtPort = [] {
    std::array<uint8_t, 0x10000> ports{};
    ports.fill(noUartRegister);
    for (size_t i = 0; i < comBasePorts.size(); ++i) {
        for (uint16_t offset = 0; offset < uartPortCount; ++offset) {
            ports[comBasePorts[i] + offset] = static_cast<uint8_t>(i * uartPortCount + offset);
        }
    }
    return ports;
}();
// The ordinary path of a port access (as uartRegisterAtPort decodes it, noUartRegister included):
// what a read answers when it is a load (LSR, MSR), or notPlainRead when the access needs the
// whole model; and a THR write that only joins its batch (false when it needs more, and nothing
// was done).
constexpr int notPlainRead = -1;
int plainUartRead(int uartRegister);
bool appendToUartBatch(int uartRegister, uint8_t value);
// A UART register's whole read or write.
uint8_t inUart(int uartRegister);
void outUart(int uartRegister, uint8_t value);
// The UARTs as a machine start leaves them, COM1..COM4 on the given IRQ lines.
void resetUarts(const std::array<uint8_t, 4>& comIrq);
// Hands the UARTs' collected bytes to their lines, takes waiting bytes into the UARTs' staging
// buffers and samples the modem inputs.
void pollUartLines();
// Hands the collected bytes over and flushes the lines, then samples them; before the screen is
// shown, so the caller sees output no later. True when a UART whose line took no more found room.
bool flushLines();
// Hands the collected bytes over, nothing more.
void handUartBatches();
// Per service: a UART with an empty receive buffer takes the next staged byte once the line's
// rate lets it.
void serviceUarts();
// The program polled for input and found none, so it has taken all it was given: a UART with an
// empty receive buffer takes its next staged byte now, whatever the line's rate.
void offerStagedBytes();
// How long until a staged byte is due at a UART with an empty receive buffer (0: none waits).
uint64_t microsToNextReceivedByte();

// ---- Console (crt.cpp, keyboard.cpp) ----
// The console of a freshly booted PC with this adapter, in its start mode.
void resetCrt(VideoAdapter adapter);
VideoAdapter videoAdapter();
// Moves the keys the host holds into the BIOS keyboard buffer, as the keyboard interrupt does;
// true when it moved any.
bool takeHostKeys();
void resetKeyboard();
// The hardware cursor of page 0, 0-based screen position.
uint8_t cursorColumn();
uint8_t cursorRow();

// ---- Idle polls of input ----
// The program polled for input (the keyboard or a line's status) and found nothing: the lines
// are polled, and after a run of such polls the machine waits.
inline void noteIdlePoll() {
    idleState.inputPolled = true;
    idleState.inputUnread = false;
    pollUartLines();
    offerStagedBytes();
    idlePoll();
}

} // namespace pc::detail
