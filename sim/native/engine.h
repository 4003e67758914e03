// The native engine: runs firmware built for the host (a shared object made with
// morvane_add_host_firmware) on the MCU model. main() runs in its own execution context;
// every register access from the firmware charges cycles and is a point where pending
// interrupts are taken; busy waits advance time and take interrupts at the cycle they fall due.
// The engine can boot from reset any number of times in one process and is deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/mcu/mcu.h"

namespace morvane::sim {

// Cycle costs charged to simulated time (documented in docs/architecture.md).
struct CoreCosts {
    uint32_t bus_access = 2;   // one load or store to a peripheral register
    uint32_t irq_entry = 15;   // exception entry (stacking, vector fetch)
    uint32_t irq_exit = 12;    // exception return (unstacking)
    uint32_t basic_block = 3;  // average cost of one executed basic block of firmware code
};

class NativeEngine {
public:
    // Loads the firmware shared object at `path`. Its writable data is captured before any of
    // its code runs, so every boot starts from the same initialised data and zeroed rest.
    NativeEngine(Mcu& mcu, const std::string& path, CoreCosts costs = {});
    ~NativeEngine();
    NativeEngine(const NativeEngine&) = delete;
    NativeEngine& operator=(const NativeEngine&) = delete;

    // Power-on reset of the MCU model and of the firmware's memory; main() is started on the
    // next run. Any earlier run's context is abandoned.
    void boot(const std::string& entry = "morvane_main");
    // Runs the firmware until simulated time reaches t (main() pauses at its next bus access,
    // basic block or busy-wait step at or after t). Handlers run to completion.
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

    uint64_t interrupts_taken(int line) const;
    uint64_t basic_blocks() const;

    struct Impl;

private:
    Mcu& mcu_;
    std::unique_ptr<Impl> impl_;
};

} // namespace morvane::sim
