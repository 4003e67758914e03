// The native engine: runs firmware built for the host (a shared object made with
// morvane_add_host_firmware) on the MCU model. main() runs in its own execution context;
// every register access from the firmware charges cycles and is a point where pending
// interrupts are taken; busy waits advance time and take interrupts at the cycle they fall due.
// The engine can boot from reset any number of times in one process and is deterministic.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/mcu/mcu.h"

namespace morvane::sim {

// Cycle costs charged to simulated time, estimates for a Cortex-M0+ with zero-wait-state
// memory: a peripheral load or store takes 2 cycles, exception entry 15 (stacking eight
// words and fetching the vector) and exception return about 12 (unstacking). A basic block
// of compiled firmware code is counted as 3 cycles: a few single-cycle instructions and a
// taken branch. Do not raise these to make a benchmark look better: simulated time must
// stay comparable with the device.
struct CoreCosts {
    uint32_t bus_access = 2;  // one load or store to a peripheral register
    uint32_t irq_entry = 15;  // exception entry (stacking, vector fetch)
    uint32_t irq_exit = 12;   // exception return (unstacking)
    uint32_t basic_block = 3; // average cost of one executed basic block of firmware code
};

// A fault of the run that is not a bad bus access: a pending interrupt with no handler, a
// firmware object that cannot be loaded, a run after the firmware stopped on an error.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One interrupt as the core took it: the cycle it was taken (before stacking) and the cycle
// the foreground (or the next handler) could run again (after unstacking).
struct InterruptRecord {
    int line = -1;
    Cycles taken = 0;
    Cycles returned = 0;
};

// The 32 device interrupt handler names by line; empty where the line has no vector.
extern const std::array<const char*, 32> kIrqHandlerNames;

class NativeEngine {
public:
    // Loads the firmware shared object at `path`. Its writable data is captured as loading
    // leaves it, so every boot starts from the same initialised data and zeroed rest.
    NativeEngine(Mcu& mcu, const std::string& path, CoreCosts costs = {});
    ~NativeEngine();
    NativeEngine(const NativeEngine&) = delete;
    NativeEngine& operator=(const NativeEngine&) = delete;

    // Power-on reset of the MCU model and of the firmware's memory; main() is started on the
    // next run. Any earlier run's context is abandoned.
    void boot(const std::string& entry = "morvane_main");
    // Runs the firmware until simulated time reaches t (main() pauses at its next bus access,
    // basic block or busy-wait step at or after t). Handlers run to completion. An error
    // raised in the firmware's context (BusError, EngineError) is rethrown here; the firmware
    // then stays stopped until the next boot.
    void run_until(Cycles t);
    void run_for(Cycles dt) { run_until(mcu_.now() + dt); }
    // Calls a firmware function in the foreground to completion, with interrupts live.
    void call(const std::function<void()>& fn);

    Mcu& mcu() { return mcu_; }
    // Address of a firmware symbol in this process, or nullptr.
    void* symbol(const std::string& name) const;
    // Load bias of the firmware object (link-time address + bias = address here).
    uintptr_t load_bias() const;
    const std::string& path() const;

    // The core's own time: equal to mcu().now() between runs; during a run (from code the
    // firmware calls) the cycle the running code has reached.
    Cycles cycles() const;
    // Called after every handler returns (empty function: off).
    void on_interrupt(std::function<void(const InterruptRecord&)> observer);
    // Reference mode (fast paths off): every basic block and every access of the foreground
    // takes the engine's full path, and every foreground pass runs (no pass replay), so that a
    // test can hold the fast paths to it. On by default. It is the one switch: it sets the
    // model's and the board's too (Mcu::set_fast_paths).
    void set_fast_paths(bool on);

    uint64_t interrupts_taken(int line) const;
    uint64_t basic_blocks() const;
    // Foreground passes the engine skipped since boot instead of running them, each because it
    // would only have repeated the pass before it (see fast_pass_replay.h); always 0
    // with the fast paths off. The run is the same either way.
    uint64_t replayed_passes() const;

    // Whether main() has returned (the core then idles in the start-up's endless loop, still
    // taking interrupts).
    bool main_returned() const;
    const CoreCosts& costs() const;

    struct Impl;

private:
    Mcu& mcu_;
    std::unique_ptr<Impl> impl_;
};

} // namespace morvane::sim
