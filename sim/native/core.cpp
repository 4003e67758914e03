// The native engine's plain path (see core.h): runs, foreground points, interrupts, busy
// waits and the hook entries.
#include "sim/native/core.h"

#include <algorithm>
#include <string>

#include "sim/native/fast_block_deadline.h"

namespace morvane::sim {

NativeCore* NativeCore::current = nullptr;

// ---- a run -----------------------------------------------------------------------------
void NativeCore::activate(bool yield_allowed, Cycles until)
{
    if (current != nullptr) {
        throw EngineError("native engine: another run is in progress (run_until or call from firmware code?)");
    }
    current = this;
    active = true;
    can_yield = yield_allowed;
    stop = until;
    in_handler = false;
    MorvaneHookState& s = hs();
    s.cycles = std::max(now, mcu.now());
    s.access_cycles = 0;
    s.basic_blocks = blocks;
    s.basic_block_cost = costs.basic_block;
    s.engine = this;
    s.hooks = fast ? fast_hook_entries() : kPlainHooks;
    if (fast) {
        direct.start(mcu, costs.bus_access);
        replay.resumed();
    }
    // The first hook of the run is a full foreground point: whatever the harness pended or
    // scheduled meanwhile is seen there.
    s.deadline = 0;
    s.access_deadline = 0;
}

void NativeCore::deactivate()
{
    now = cycles();
    blocks = hs().basic_blocks;
    morvane_hooks_idle();
    active = false;
    current = nullptr;
}

// ---- the core's behaviour at a foreground point ------------------------------------------
void NativeCore::update_deadline()
{
    MorvaneHookState& s = hs();
    s.access_deadline = 0; // every access comes to the engine
    if (in_handler) {
        // A handler runs to its end with no foreground points, and all its accesses take the
        // engine's path.
        s.deadline = kNever;
        return;
    }
    if (!fast) {
        s.deadline = 0; // every basic block is a foreground point
        return;
    }
    s.deadline = fast_block_deadline(mcu, can_yield, stop);
    // The accesses of call() all take the engine's path too: its harness code may change the
    // model between two firmware calls.
    if (can_yield) {
        s.access_deadline = direct.access_deadline(mcu, s.deadline);
    }
}

void NativeCore::pause()
{
    fiber.yield();
    // The harness may have run the model on while paused.
    mcu.advance_to(cycles());
}

void NativeCore::dispatch(int line)
{
    void (*handler)() = handlers[static_cast<size_t>(line)];
    if (handler == nullptr) {
        const char* name = kIrqHandlerNames[static_cast<size_t>(line)];
        throw EngineError("interrupt line " + std::to_string(line) + " is enabled and pending at cycle " +
                          std::to_string(cycles()) + " but the firmware defines no " +
                          (name[0] != '\0' ? std::string(name) : std::string("handler (no vector)")) +
                          ": the core would stay in Default_Handler");
    }
    ++taken[static_cast<size_t>(line)];
    ++taken_all;
    const Cycles taken_at = cycles();
    mcu.irq_enter(line);
    cycles() += costs.irq_entry;
    in_handler = true;
    update_deadline();
    try {
        handler();
    } catch (...) {
        in_handler = false;
        mcu.irq_exit(line);
        throw;
    }
    in_handler = false;
    cycles() += costs.irq_exit;
    mcu.advance_to(cycles());
    mcu.irq_exit(line);
    if (observer) {
        observer(InterruptRecord{line, taken_at, cycles()});
    }
}

// Takes every ready interrupt, one after the other (never nested); the run may end between
// two of them.
void NativeCore::take_interrupts()
{
    for (;;) {
        const int line = mcu.next_irq();
        if (line < 0) {
            return;
        }
        dispatch(line);
        if (can_yield && cycles() >= stop) {
            pause();
        }
    }
}

// A foreground point: the model catches up, the run pauses if its end has come, and pending
// interrupts are taken.
void NativeCore::service()
{
    mcu.advance_to(cycles());
    if (can_yield && cycles() >= stop) {
        pause();
    }
    take_interrupts();
}

void NativeCore::delay(uint64_t n)
{
    if (in_handler) {
        cycles() += n;
        mcu.advance_to(cycles());
        return;
    }
    // The wait counts its own cycles, as a countdown loop does: handler time is extra.
    uint64_t remaining = n;
    for (;;) {
        service();
        if (remaining == 0) {
            break;
        }
        Cycles limit = mcu.next_event_time();
        if (can_yield && stop < limit) {
            limit = stop;
        }
        uint64_t step = remaining;
        if (limit > cycles() && limit - cycles() < step) {
            step = limit - cycles();
        }
        cycles() += step;
        remaining -= step;
    }
    update_deadline();
}

// Before a foreground access: the model catches up to the access's cycle; only when an event
// or the run's end is due does this become a full foreground point.
void NativeCore::before_access(Cycles c)
{
    if (c >= hs().deadline) [[unlikely]] {
        service();
    } else {
        mcu.advance_to(c);
    }
}

// After a foreground access: an access that pends, enables or unmasks a line is followed by its
// handler at once; then the next due time is looked up again, since the access may have
// scheduled or cancelled events.
void NativeCore::after_access()
{
    if (irq_ready()) [[unlikely]] {
        take_interrupts();
    }
    update_deadline();
}

// ---- hook entries ----------------------------------------------------------------------
void NativeCore::block_due()
{
    if (in_handler) {
        return;
    }
    service();
    update_deadline();
}

uint32_t NativeCore::read(uint32_t addr, uint32_t width)
{
    const Cycles c = cycles() += costs.bus_access;
    if (in_handler) [[unlikely]] {
        mcu.advance_to(c);
        return mcu.read(addr, width);
    }
    before_access(c);
    const uint32_t v = mcu.read(addr, width);
    after_access();
    return v;
}

void NativeCore::write(uint32_t addr, uint32_t value, uint32_t width)
{
    const Cycles c = cycles() += costs.bus_access;
    if (in_handler) [[unlikely]] {
        mcu.advance_to(c);
        mcu.write(addr, value, width);
        return;
    }
    before_access(c);
    mcu.write(addr, value, width);
    after_access();
}

void NativeCore::put_primask(uint32_t v)
{
    mcu.set_primask(v);
    if (!in_handler && mcu.primask() == 0) {
        // Unmasking takes what became pending meanwhile before the next instruction.
        service();
        update_deadline();
    }
}

namespace {

NativeCore& core(void* p) { return *static_cast<NativeCore*>(p); }

} // namespace

const MorvaneHookEntries NativeCore::kPlainHooks = {
    [](void* p) { core(p).block_due(); },
    [](void* p, uint32_t addr, uint32_t width) { return core(p).read(addr, width); },
    [](void* p, uint32_t addr, uint32_t value, uint32_t width) { core(p).write(addr, value, width); },
    [](void* p, uint32_t n) { core(p).delay(n); },
    [](void* p) { return core(p).mcu.primask(); },
    [](void* p, uint32_t v) { core(p).put_primask(v); },
    [](void*, volatile uint64_t*) {}, // the plain path sees no pass boundaries
};

// ---- the firmware's context ------------------------------------------------------------
void NativeCore::fiber_main(void* p)
{
    NativeCore& e = core(p);
    try {
        e.entry();
        e.returned = true;
        // The start-up's endless loop after main: time passes, interrupts are still taken.
        for (;;) {
            e.delay(~uint32_t{0});
        }
    } catch (...) {
        e.error = std::current_exception();
    }
}

} // namespace morvane::sim
