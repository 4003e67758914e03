// The emulator engine: runs the firmware image itself (morvane.elf, Arm Thumb for the Cortex-M0+)
// on the same MCU model and boards as the native engine. The CPU is the engine's own ARMv6-M
// core (sim/emu/core), which executes and prices each instruction; the engine adds the memory
// map (flash read-only, SRAM, the peripheral space and the private peripheral bus routed to the
// model, each access on its own cycle), ARMv6-M exception entry, return and tail-chaining on the
// model's NVIC, HardFault for the faults the core reports, and lockup, so that simulated time is
// the time the device spends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/emu/debug_target.h"
#include "sim/emu/profile.h"
#include "sim/mcu/mcu.h"

namespace morvane::emu {

// The image cannot be run: missing file, not an ARM ELF, no vector table. Bad input.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The core cannot go on: a fault while handling a fault (lockup), or a request the engine does
// not model (a system reset request, the process stack).
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cycle costs of exception handling on the Cortex-M0+ with zero wait states.
struct ExceptionCosts {
    uint32_t entry = 15;     // stacking eight words and fetching the vector
    uint32_t exit = 12;      // unstacking on an exception return
    uint32_t tail_chain = 6; // entry straight from a return, without unstacking and stacking
    // Whether simulated time includes the flash wait states as their upper bound (every
    // non-sequential fetch and data load from flash pays them) or runs on the zero-wait count.
    // Zero-wait is the default: the device's flash cache serves loops such as the firmware's
    // own busy wait without wait states, and charging every branch would stretch its 1 s
    // pause to 1.5 s. The profile gives both figures either way.
    bool time_with_wait_states = false;
};

// A function of the image, from its symbol table.
struct FunctionSymbol {
    std::string name;
    uint32_t addr = 0; // without the Thumb bit
    uint32_t size = 0;
    bool weak = false;
};

class EmuEngine final : public DebugTarget {
public:
    static constexpr uint32_t kFlashSize = 128u * 1024u;
    static constexpr uint32_t kSramBase = 0x20200000u;
    static constexpr uint32_t kSramSize = 32u * 1024u;

    // Loads the image at `elf_path`; throws ImageError when it cannot be run.
    EmuEngine(sim::Mcu& mcu, const std::string& elf_path, ExceptionCosts costs = {});
    ~EmuEngine() override;
    EmuEngine(const EmuEngine&) = delete;
    EmuEngine& operator=(const EmuEngine&) = delete;

    // Power-on reset of the MCU model and of the core: SRAM cleared, SP and PC from the vector
    // table, time zero, profile cleared.
    void boot();
    // What DebugTarget::reset() does instead of boot(): the owner resets what hangs on the
    // model (the board) along with it, and calls boot() itself.
    void on_reset(std::function<void()> fn);
    // Runs the image until simulated time reaches t (to within one instruction). Throws
    // EngineError on lockup; the core then stays stopped until the next boot.
    void run_until(sim::Cycles t);
    sim::Cycles now() const;

    // The next access of the core to the peripheral space or the private peripheral bus is
    // refused as a bus error, as a failing bus would refuse it (a test of the HardFault path).
    void inject_bus_fault();

    // Memory as the debug probe (and the bench) sees it; throws std::out_of_range for an
    // address that is neither flash, SRAM nor a peripheral.
    uint64_t read(uint32_t addr, size_t n);
    void write(uint32_t addr, uint64_t value, size_t n);

    // Counts the core's executions of the instruction at `addr` (a function's entry, say the
    // foreground pass's); boot clears the count, 0xFFFFFFFF counts none. The count is kept in
    // the engine, not the image: the image stays the one a user flashes.
    void count_entries(uint32_t addr);
    uint64_t entries() const;

    Profile profile() const;
    // Exception number the core is handling (0 in thread mode), and the PC it stands at.
    int active_exception() const;
    uint32_t pc() const;
    unsigned flash_wait_states() const;
    uint64_t instructions() const;
    uint32_t primask() const;
#ifdef MORVANE_CORE_PLANTED_FAULTS
    // Test builds only: plants one deliberate error in the core (0 ADCS carry, 1 a register
    // shift by 32, 2 the HI condition), for the lockstep tests to show they catch it.
    void plant_fault(int which, bool on);
#endif
    // Where the last HardFault came from (empty if none was taken since boot).
    std::string last_fault() const;

    const std::vector<FunctionSymbol>& functions() const;
    std::optional<FunctionSymbol> function(const std::string& name) const;
    // Function containing addr (strong names first), if any.
    std::optional<FunctionSymbol> function_at(uint32_t addr) const;
    const std::string& path() const;

    // DebugTarget
    RegisterFile read_registers() override;
    void write_register(int index, uint32_t value) override;
    bool read_memory(uint32_t addr, std::span<uint8_t> out) override;
    bool write_memory(uint32_t addr, std::span<const uint8_t> data) override;
    void insert_breakpoint(uint32_t addr) override;
    void remove_breakpoint(uint32_t addr) override;
    StopReason run_slice(uint64_t cycles) override;
    StopReason step() override;
    void reset() override;
    uint64_t cycles() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace morvane::emu
