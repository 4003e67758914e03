// The basic-block hook, compiled into every firmware object (morvane_add_host_firmware) and
// hidden there: the compiler's call at each basic block of firmware code is then a direct call
// within the object, not one through its GOT into the hook library. The state it works on is
// still the one copy in the hook library.
#include "sim/native/hook_state.h"

extern "C" {

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc(void)
{
    MorvaneHookState& s = morvane_hook_state;
    s.cycles += s.basic_block_cost;
    ++s.basic_blocks;
    if (s.cycles + s.access_cycles >= s.deadline) [[unlikely]] {
        s.block_due(s.engine);
    }
}
}

// Local to the firmware object, so that its calls bind here at link time.
asm(".hidden __sanitizer_cov_trace_pc");
