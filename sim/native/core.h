// The native engine's core: the firmware's context on its fiber and how the firmware meets the
// model. Every hook the firmware calls (hook_state.h) comes to one of the entries below; each
// bus access charges its cycles, moves the model to its cycle and is a foreground point where
// pending interrupts are taken; a basic block charges its cost and is a foreground point too;
// a busy wait advances time and takes interrupts at the cycle they fall due; handlers run to
// their end, never preempted. This is the plain path. With the fast paths on, a run installs
// the fast entries (fast_pass_replay.cpp) instead, which add the block deadline
// (fast_block_deadline.h), the direct reads (fast_direct_reads.h) and the pass replay
// (fast_pass_replay.h) to these; with them off nothing of those files is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "sim/mcu/mcu.h"
#include "sim/native/engine.h"
#include "sim/native/fast_direct_reads.h"
#include "sim/native/fast_pass_replay.h"
#include "sim/native/fiber.h"
#include "sim/native/hook_state.h"

namespace morvane::sim {

struct NativeCore {
    NativeCore(Mcu& m, CoreCosts c, std::size_t stack_bytes) : mcu(m), costs(c), fiber(stack_bytes) {}
    NativeCore(const NativeCore&) = delete;
    NativeCore& operator=(const NativeCore&) = delete;

    Mcu& mcu;
    CoreCosts costs;
    std::array<void (*)(), 32> handlers{};
    std::array<uint64_t, 32> taken{};
    uint64_t taken_all = 0; // interrupts taken since boot, on every line
    std::function<void(const InterruptRecord&)> observer;

    Fiber fiber;
    int (*entry)() = nullptr;
    std::exception_ptr error;
    bool returned = false;

    // Run state, valid while this engine is the active one.
    bool active = false;
    bool fast = true; // set_fast_paths
    bool in_handler = false;
    bool can_yield = false;
    Cycles stop = kNever;
    // Saved while inactive.
    Cycles now = 0;
    uint64_t blocks = 0;

    // The firmware's writable data as one span, as loading finds it around its pass counter
    // (the loader's sections between are constant after loading); the parts of it that hold
    // the firmware's state (offset, length): the whole span, or with poisoned redzones only
    // the firmware's own objects. Null when the object has no pass counter. Only the pass
    // replay reads them.
    unsigned char* pass_memory = nullptr;
    std::size_t pass_memory_bytes = 0;
    std::vector<std::pair<std::size_t, std::size_t>> pass_ranges;
    std::size_t pass_counter_offset = 0;
    volatile uint64_t* pass_counter = nullptr;

    // Used only while `fast` is on.
    FastDirectReads direct;
    FastPassReplay replay{*this};

    static NativeCore* current; // the engine whose run is in progress, if any

    static MorvaneHookState& hs() { return morvane_hook_state; }
    // The engine keeps the time in one word: what the inline read path charged is folded in
    // first (that path only runs in firmware code, never while the engine's code runs).
    static Cycles& cycles()
    {
        MorvaneHookState& s = morvane_hook_state;
        s.cycles += s.access_cycles;
        s.access_cycles = 0;
        return s.cycles;
    }

    // A run: the hooks point at this engine from activate() to deactivate().
    void activate(bool yield_allowed, Cycles until);
    void deactivate();
    struct Activation {
        NativeCore& e;
        Activation(NativeCore& core, bool yield_allowed, Cycles until) : e(core) { e.activate(yield_allowed, until); }
        ~Activation() { e.deactivate(); }
        Activation(const Activation&) = delete;
        Activation& operator=(const Activation&) = delete;
    };

    // From where the foreground must come to the engine again; called after everything that
    // may change what is due (an access, a handler, a service, the end of a busy wait).
    void update_deadline();
    void pause();
    void dispatch(int line);
    void take_interrupts();
    void service();
    void delay(uint64_t n);
    // Whether a line is ready to be taken now (the model's own test, without a call).
    bool irq_ready() const { return mcu.primask() == 0 && (mcu.nvic_pending() & mcu.nvic_enabled()) != 0; }
    void before_access(Cycles c);
    void after_access();

    // The plain hook entries' work; the fast entries call these too.
    void block_due();
    uint32_t read(uint32_t addr, uint32_t width);
    void write(uint32_t addr, uint32_t value, uint32_t width);
    void put_primask(uint32_t value);

    static const MorvaneHookEntries kPlainHooks; // a run with the fast paths off
    static void fiber_main(void* p);
};

} // namespace morvane::sim
