// The emulator engine's state and the work it does around the core, shared by the files that
// each hold one concern of it: exceptions.cpp (priorities, entry, return, tail-chaining, faults,
// lockup), ppb.cpp (the private peripheral bus: the NVIC words to the model, the SCB kept here),
// systick.cpp, run_loop.cpp (boot, the run loop and the model's time), memory_map.cpp (the bus
// of the core and of the probe), accounting.cpp (the profile's time and stack per context) and
// debug_access.cpp (the debug target); engine.cpp loads the image and composes them. Private to
// sim/emu.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/mspm0g3507.h"
#include "sim/emu/core/cpu.h"
#include "sim/emu/engine.h"

namespace morvane::emu {

constexpr uint32_t kPeriphBase = 0x40000000u;
constexpr uint32_t kPeriphSize = 0x20000000u;
constexpr uint32_t kPpbBase = 0xE0000000u;
constexpr uint32_t kPpbSize = 0x00100000u;
constexpr uint32_t kNvicEnd = NVIC_BASE + 0x400u; // set/clear enable and pending, priorities
constexpr uint32_t kSysTickCsr = 0xE000E010u;
constexpr uint32_t kSysTickRvr = 0xE000E014u;
constexpr uint32_t kSysTickCvr = 0xE000E018u;
constexpr uint32_t kSysTickCalib = 0xE000E01Cu;
constexpr uint32_t kScbCpuid = 0xE000ED00u;
constexpr uint32_t kScbIcsr = 0xE000ED04u;
constexpr uint32_t kScbVtor = 0xE000ED08u;
constexpr uint32_t kScbAircr = 0xE000ED0Cu;
constexpr uint32_t kScbScr = 0xE000ED10u;
constexpr uint32_t kScbCcr = 0xE000ED14u;
constexpr uint32_t kScbShpr2 = 0xE000ED1Cu;
constexpr uint32_t kScbShpr3 = 0xE000ED20u;
constexpr uint32_t kScbShcsr = 0xE000ED24u;
constexpr uint32_t kCpuidM0Plus = 0x410CC601u; // Cortex-M0+ r0p1

constexpr int kNmi = 2, kHardFault = 3, kSvc = 11, kPendSv = 14, kSysTick = 15, kFirstIrq = 16;
constexpr int kExceptions = 48;
constexpr int kNoException = -1;
constexpr int kThreadPriority = 1 << 8; // below every configurable priority

constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1u;
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9u;

using sim::hex32;

inline std::string exception_name(int exc)
{
    switch (exc) {
    case kNmi: return "NMI";
    case kHardFault: return "HardFault";
    case kSvc: return "SVCall";
    case kPendSv: return "PendSV";
    case kSysTick: return "SysTick";
    default: return exc >= kFirstIrq ? "IRQ " + std::to_string(exc - kFirstIrq) : "exception " + std::to_string(exc);
    }
}

// Why the core takes a HardFault.
struct Fault {
    bool pending = false;
    uint32_t pc = 0; // the instruction that faulted: the stacked return address
    std::string reason;
};

struct Active {
    int exc = 0;
    sim::Cycles requested = 0;
    uint64_t requested_zw = 0;
    sim::Cycles body_start = 0;
    uint64_t body_start_zw = 0;
    uint32_t exc_return = 0;
};

struct HandlerStats {
    uint64_t count = 0, tail_chained = 0;
    CycleStat r2r, r2r_zw, body, body_zw;
    uint64_t cycles = 0, zw_cycles = 0;
    uint32_t min_sp = 0;
};

struct EmuEngine::Impl final : core::Bus {
    // The image as the loader reads it: its flash contents and its functions.
    template <typename Image>
    Impl(sim::Mcu& m, const std::string& p, ExceptionCosts c, Image l)
        : mcu(m),
          path(p),
          costs(c),
          flash(std::move(l.flash)),
          sram(kSramSize, 0),
          functions(std::move(l.functions)),
          cpu(*this, 0, flash.data(), kFlashSize, kSramBase, sram.data(), kSramSize)
    {
        cpu.time_ws = costs.time_with_wait_states;
    }

    uint32_t flash_word(uint32_t a) const
    {
        uint32_t v = 0;
        std::memcpy(&v, flash.data() + a, 4);
        return v;
    }

    // ---- memory as the core's stacking and the probe see it -------------------------------
    bool in_sram(uint32_t a, uint32_t n) const
    {
        return a >= kSramBase && a - kSramBase + n <= kSramSize && a - kSramBase < kSramSize;
    }
    bool in_flash(uint32_t a) const { return a < kFlashSize; }
    bool mem_word(uint32_t a, uint32_t& v) const
    {
        if (a + 4 <= kFlashSize) {
            v = flash_word(a);
            return true;
        }
        if (in_sram(a, 4)) {
            std::memcpy(&v, sram.data() + (a - kSramBase), 4);
            return true;
        }
        return false;
    }

    // run_loop.cpp
    void boot();
    void advance_model(sim::Cycles to);
    void note_requests(sim::Cycles at);

    // The zero-wait count at a cycle a little ahead of `cycles`: the wait states charged so far
    // are all behind it.
    uint64_t zw_at(sim::Cycles at) const
    {
        return at >= cycles ? zw + (at - cycles) : zw - std::min<uint64_t>(zw, cycles - at);
    }
    uint64_t bound_at(sim::Cycles at) const
    {
        return at >= cycles ? bound + (at - cycles) : bound - std::min<uint64_t>(bound, cycles - at);
    }

    // exceptions.cpp
    int priority(int exc) const;
    int execution_priority() const;
    int ready_exception() const;
    [[noreturn]] void lockup(const std::string& why);
    void enter(int exc, bool tail_chain, uint32_t chained_exc_return = 0);
    std::string where(uint32_t addr) const;
    void take_fault();
    void raise_fault(uint32_t at_pc, std::string reason);
    void exception_return(uint32_t target);
    int current_context() const { return active.empty() ? 0 : active.back().exc; }

    // accounting.cpp
    void flush_context();
    void fold_sp();
    void note_sp(uint32_t sp);

    void charge(uint64_t base, uint64_t ws_events) { cpu.charge(base, ws_events); }

    uint32_t read_xpsr() const { return cpu.xpsr(); }
    void write_ipsr(int exc)
    {
        const uint32_t x = (read_xpsr() & ~0x1FFu) | static_cast<uint32_t>(exc);
        cpu.set_xpsr(x);
    }

    // run_loop.cpp
    enum class Mode { Run, Step };
    std::string fault_reason(const core::FaultInfo& f);
    StopReason run(sim::Cycles t, Mode mode);

    // memory_map.cpp: the core's bus
    template <typename Fn> bool model_access(uint32_t addr, uint64_t at, Fn&& fn);
    bool load(uint32_t addr, unsigned size, uint64_t at, uint32_t& value, unsigned& wait) override;
    bool store(uint32_t addr, unsigned size, uint64_t at, uint32_t value, unsigned& wait) override;

    // systick.cpp. Kept lazily: the value and the cycle it was taken (anchor), the reload, and the
    // next cycle the counter reaches 0 (the run stops there, sets COUNTFLAG and, with TICKINT,
    // pends the exception at that cycle).
    struct SysTick {
        bool enable = false, tickint = false, countflag = false;
        uint32_t reload = 0;
        uint32_t value = 0; // at `anchor`
        uint64_t anchor = 0;
        uint64_t next_zero = sim::kNever;
    } tick;
    uint32_t systick_value(uint64_t at) const;
    void systick_anchor(uint64_t at, uint32_t value);
    void systick_update(uint64_t now);
    uint32_t systick_load(uint32_t addr, uint64_t at);
    void systick_store(uint32_t addr, uint32_t v, uint64_t at);

    // ppb.cpp
    uint32_t ppb_load(uint32_t addr, unsigned size);
    void ppb_store(uint32_t addr, uint32_t v, unsigned size);

    // ---- breakpoints ----------------------------------------------------------------------
    bool has_breakpoint(uint32_t a) const
    {
        return std::find(breakpoints.begin(), breakpoints.end(), a) != breakpoints.end();
    }

    sim::Mcu& mcu;
    std::string path;
    ExceptionCosts costs;
    std::vector<uint8_t> flash;
    std::vector<uint8_t> sram;
    std::vector<FunctionSymbol> functions;
    core::Cpu cpu;
    bool booted = false;

    // Core state: the time counts live in the core, which charges each instruction.
    uint32_t& pc = cpu.pc;
    uint32_t stack_top = 0;
    struct CyclesView {
        const core::Cpu& c;
        operator uint64_t() const { return c.cycles(); }
    };
    struct BoundView {
        const core::Cpu& c;
        operator uint64_t() const { return c.bound(); }
    };
    CyclesView cycles{cpu}; // the model's time base
    uint64_t& zw = cpu.zw;  // the instructions with zero wait states
    BoundView bound{cpu};   // with the wait states (the same as cycles when time includes them)
    uint64_t& instructions = cpu.instructions;
    uint32_t entry_addr = 0xFFFFFFFFu; // the instruction whose executions are counted
    uint64_t& entries = cpu.entries;
    unsigned& ws = cpu.ws;
    uint64_t& horizon = cpu.horizon;
    std::string bus_reason; // why the bus refused the core's last access
    uint64_t ppb_time = 0;  // the cycle of the PPB access under way
    uint32_t primask = 0;
    uint32_t vtor = 0;
    uint32_t shpr2 = 0, shpr3 = 0;
    std::array<uint32_t, 8> ipr{};
    uint32_t sys_pending = 0;
    bool sleeping = false; // after a wfi, until a line is pending
    uint64_t sleep_cycles = 0;
    std::vector<Active> active;
    Fault fault;
    sim::Cycles fault_time = 0;
    uint64_t fault_time_zw = 0;
    std::string last_fault;
    uint64_t hard_faults = 0;
    bool locked = false;
    std::string lock_message;
    bool inject = false;

    // Debug
    std::function<void()> reset_hook;
    std::vector<uint32_t> breakpoints;
    bool breakpoints_any = false;

    // Profile
    uint32_t pend_seen = 0;
    std::array<sim::Cycles, kExceptions> requested{};
    std::array<uint64_t, kExceptions> requested_zw{};
    std::array<HandlerStats, kExceptions> stats{};
    struct {
        uint64_t cycles = 0, zw_cycles = 0;
        uint32_t min_sp = 0;
    } fg;
    int running_ctx = 0;
    uint64_t ctx_since = 0, ctx_since_zw = 0;
};

} // namespace morvane::emu
