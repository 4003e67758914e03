// What a GDB remote server needs from a core it serves: registers while halted, memory at any
// time (a debug probe reads and writes memory on a running Cortex-M without halting it), and
// execution control in bounded slices, so one thread can interleave running the core with
// answering the client. The emulator engine implements it; tests use a fake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::emu {

// r0-r12, sp, lr, pc, xpsr: the order of the Arm M-profile target description.
inline constexpr int kGdbRegisterCount = 17;
using RegisterFile = std::array<uint32_t, kGdbRegisterCount>;

enum class StopReason {
    SliceEnd,   // the slice's cycle budget ran out; the core is still running for the client
    Breakpoint, // about to execute an instruction at a breakpoint address (not executed yet)
    Step,       // one instruction was executed
    Lockup,     // a fault while handling a fault: the core cannot go on
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    virtual RegisterFile read_registers() = 0;
    virtual void write_register(int index, uint32_t value) = 0;

    // Memory as the debug access port sees it (flash, SRAM, peripherals); false when any byte
    // of the range is not readable or writable. Allowed while running, between slices. The
    // span is never empty; an access the model refuses may throw (the client gets an error).
    virtual bool read_memory(uint32_t addr, std::span<uint8_t> out) = 0;
    virtual bool write_memory(uint32_t addr, std::span<const uint8_t> data) = 0;

    // Breakpoints by instruction address; software and hardware ones behave alike here.
    virtual void insert_breakpoint(uint32_t addr) = 0;
    virtual void remove_breakpoint(uint32_t addr) = 0;

    // Runs until `cycles` CPU cycles have passed, a breakpoint is reached or the core locks up.
    // A breakpoint at the current PC does not stop the slice's first instruction.
    virtual StopReason run_slice(uint64_t cycles) = 0;
    // Executes exactly one instruction (an exception entry counts as the step when one is taken).
    virtual StopReason step() = 0;

    // Power-on reset; the core stands at the reset vector.
    virtual void reset() = 0;
    // Simulated time in CPU cycles since reset (80 MHz), for --realtime pacing.
    virtual uint64_t cycles() const = 0;
};

} // namespace morvane::emu
