// SysTick: the architecture's 24-bit down-counter on the processor clock. The register
// description says nothing of a reference clock, so there is none: CLKSOURCE reads 1 and CALIB
// reports NOREF. The run stops at each zero, where COUNTFLAG sets and, with TICKINT, the
// exception pends at that cycle.
#include "sim/emu/engine_impl.h"

namespace morvane::emu {

uint32_t EmuEngine::Impl::systick_value(uint64_t at) const
{
    if (!tick.enable || at <= tick.anchor) return tick.value;
    const uint64_t k = at - tick.anchor, period = uint64_t{tick.reload} + 1;
    const uint64_t v = tick.value == 0 ? period : tick.value; // 0 reloads on the next clock
    if (k <= v) return static_cast<uint32_t>(v - k);
    if (tick.reload == 0) return 0;
    return static_cast<uint32_t>(tick.reload - (k - v - 1) % period);
}

void EmuEngine::Impl::systick_anchor(uint64_t at, uint32_t value)
{
    tick.value = value & 0xFFFFFFu;
    tick.anchor = at;
    tick.next_zero = sim::kNever;
    if (!tick.enable) return;
    const uint64_t v = tick.value == 0 ? uint64_t{tick.reload} + 1 : tick.value;
    if (tick.value == 0 && tick.reload == 0) return; // stays at 0
    tick.next_zero = at + v;
}
// Zero crossings up to `now`: COUNTFLAG, and the exception at its own cycle.

void EmuEngine::Impl::systick_update(uint64_t now)
{
    while (tick.next_zero <= now) {
        const uint64_t at = tick.next_zero;
        tick.countflag = true;
        if (tick.tickint && (sys_pending & (1u << kSysTick)) == 0) {
            sys_pending |= 1u << kSysTick;
            requested[kSysTick] = bound_at(at);
            requested_zw[kSysTick] = zw_at(at);
        }
        tick.value = 0;
        tick.anchor = at;
        tick.next_zero = tick.reload == 0 ? sim::kNever : at + uint64_t{tick.reload} + 1;
    }
}

uint32_t EmuEngine::Impl::systick_load(uint32_t addr, uint64_t at)
{
    systick_update(at);
    switch (addr) {
    case kSysTickCsr: {
        const uint32_t v = (tick.enable ? 1u : 0u) | (tick.tickint ? 2u : 0u) | 4u | (tick.countflag ? 1u << 16 : 0u);
        tick.countflag = false; // cleared by the read
        return v;
    }
    case kSysTickRvr: return tick.reload;
    case kSysTickCvr: return systick_value(at);
    default: return 0x80000000u; // CALIB: NOREF, no ten-millisecond figure
    }
}

void EmuEngine::Impl::systick_store(uint32_t addr, uint32_t v, uint64_t at)
{
    systick_update(at);
    switch (addr) {
    case kSysTickCsr: {
        const uint32_t now_value = systick_value(at);
        tick.enable = (v & 1u) != 0;
        tick.tickint = (v & 2u) != 0;
        systick_anchor(at, now_value);
        return;
    }
    case kSysTickRvr:
        tick.reload = v & 0xFFFFFFu;
        systick_anchor(at, systick_value(at));
        return;
    case kSysTickCvr: // any write clears the counter and COUNTFLAG
        tick.countflag = false;
        systick_anchor(at, 0);
        return;
    default: return; // CALIB is read-only
    }
}

} // namespace morvane::emu
