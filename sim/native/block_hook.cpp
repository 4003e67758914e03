// The hooks firmware code calls most, compiled into every firmware object
// (morvane_add_host_firmware) and hidden there: the basic-block hook and the register read with
// its inline path. Each call is then a direct one within the object, not one through its GOT
// into the hook library. The state they work on is still the one copy in the hook library.
#include "sim/native/hook_state.h"

extern "C" {

__attribute__((no_sanitize_coverage, aligned(64))) void __sanitizer_cov_trace_pc(void)
{
    MorvaneHookState& s = morvane_hook_state;
    s.cycles += s.basic_block_cost;
    ++s.basic_blocks;
    if (s.cycles + s.access_cycles >= s.deadline) [[unlikely]] {
        s.hooks.block_due(s.engine);
    }
}

// The firmware's register reads: the inline path without a call out of the object.
__attribute__((no_sanitize_coverage, aligned(64))) uint32_t morvane_bus_read(uint32_t addr, uint32_t width)
{
    return morvane_bus_read_here(addr, width);
}

// The end of one foreground pass (the host build's MORVANE_COUNT_PASS): counts it in the
// firmware's own counter, then lets the engine see the pass boundary. Not instrumented, so
// that the pass's basic blocks are the firmware's alone. The engine may skip passes that would
// repeat the last one, judged by the firmware's static data and the registers it reads: call
// it only from a loop whose state between two calls is all in static storage.
__attribute__((no_sanitize_coverage)) void morvane_pass_marker(volatile uint64_t* counter)
{
    *counter = *counter + 1u;
    morvane_hook_state.hooks.pass(morvane_hook_state.engine, counter);
}
}

// Local to the firmware object, so that its calls bind here at link time. (Both are aligned
// to a cache line: placed anyhow beside the firmware code, the engine benchmark's polling
// loop ran up to 15 % slower.)
asm(".hidden __sanitizer_cov_trace_pc");
asm(".hidden morvane_bus_read");
asm(".hidden morvane_pass_marker");
