// Hook entry points called by firmware built for the host. They forward to the active engine
// through MorvaneHookState, except a foreground read of a register the engine marked plain;
// the basic-block hook (block_hook.cpp) is kept to an add and a compare because the foreground
// calls it at every basic block.
#include "sim/native/hook_state.h"

#include "reg.h"

#include <cstddef>
#include <cstring>

namespace {

uint64_t g_idle_calls = 0;
uint32_t g_idle_address = 0;

void note_idle(uint32_t addr)
{
    if (g_idle_calls++ == 0) {
        g_idle_address = addr;
    }
}

void idle_block_due(void*) {}
uint32_t idle_read(void*, uint32_t addr, uint32_t)
{
    note_idle(addr);
    return 0;
}
void idle_write(void*, uint32_t addr, uint32_t, uint32_t) { note_idle(addr); }
void idle_delay(void*, uint32_t) { note_idle(0); }
uint32_t idle_get_primask(void*)
{
    note_idle(0);
    return 0;
}
void idle_put_primask(void*, uint32_t) { note_idle(0); }
void idle_pass(void*, volatile uint64_t*) {}

constexpr MorvaneHookState make_idle()
{
    MorvaneHookState s{};
    s.deadline = ~uint64_t{0};
    s.hooks =
        MorvaneHookEntries{idle_block_due, idle_read, idle_write, idle_delay, idle_get_primask, idle_put_primask, idle_pass};
    s.access_deadline = 0; // every access reaches idle_read or idle_write
    for (MorvaneDirectRead& d : s.direct) {
        d.addr = 1;
    }
    return s;
}

constexpr MorvaneHookState kIdle = make_idle();

} // namespace

extern "C" {

MorvaneHookState morvane_hook_state = kIdle;

// The idle reset copies everything up to the direct-read entries: they must stay last.
static_assert(offsetof(MorvaneHookState, direct) + sizeof(MorvaneHookState::direct) == sizeof(MorvaneHookState));

void morvane_hooks_idle(void)
{
    // Everything but the direct-read entries, which an access deadline of 0 keeps unused (the
    // soak comes here every 10 us; the engine forgets the entries when it next runs).
    MorvaneHookState& s = morvane_hook_state;
    const uint64_t cycles = s.cycles + s.access_cycles;
    std::memcpy(&s, &kIdle, offsetof(MorvaneHookState, direct));
    s.cycles = cycles;
}

uint64_t morvane_hooks_idle_calls(void) { return g_idle_calls; }
uint32_t morvane_hooks_idle_address(void) { return g_idle_address; }
void morvane_hooks_clear_idle_calls(void)
{
    g_idle_calls = 0;
    g_idle_address = 0;
}

// Harness code that reads registers through reg.h (firmware unit tests) comes here; a
// firmware object's own reads go to its copy in block_hook.cpp.
uint32_t morvane_bus_read(uint32_t addr, uint32_t width) { return morvane_bus_read_here(addr, width); }

void morvane_bus_write(uint32_t addr, uint32_t value, uint32_t width)
{
    morvane_hook_state.hooks.bus_write(morvane_hook_state.engine, addr, value, width);
}

void morvane_delay_cycles(uint32_t cycles) { morvane_hook_state.hooks.delay_cycles(morvane_hook_state.engine, cycles); }

uint32_t morvane_get_primask(void) { return morvane_hook_state.hooks.get_primask(morvane_hook_state.engine); }

void morvane_put_primask(uint32_t value) { morvane_hook_state.hooks.put_primask(morvane_hook_state.engine, value); }

// The basic-block hook is not here but in block_hook.cpp, linked into each firmware object.
}
