// The emulated image: no HardFault taken (hard_fault), and no context's stack below the bound
// (stack).
#include <cstdio>

#include "sim/emu/engine.h"
#include "sim/soak/checker.h"

namespace morvane::soak::oracles {

void Checker::emu_checks(bool)
{
    emu::EmuEngine* e = be_.emu();
    if (e == nullptr) return;
    const emu::Profile p = e->profile();
    if (p.hard_faults > 0) fail("hard_fault", "HardFault: " + p.last_fault);
    if (opt_.stack_limit != 0) {
        uint32_t low = p.foreground_min_sp;
        for (const auto& h : p.handlers)
            if (h.min_sp != 0 && h.min_sp < low) low = h.min_sp;
        if (low != 0 && low < opt_.stack_limit) {
            char b[96];
            std::snprintf(b, sizeof b, "SP reached 0x%08X, below the bound 0x%08X", low, opt_.stack_limit);
            fail("stack", b);
        }
    }
}

} // namespace morvane::soak::oracles
