// Who the CPU time and the stack belong to: the time since the last context switch is charged
// to the context that ran, entry and return to the handler; the lowest SP the core saw goes to
// the context that ran the instructions. The profile adds the running context's open share.
#include <algorithm>

#include "sim/emu/engine_impl.h"

namespace morvane::emu {

// CPU time goes to whatever runs: the time since the last switch is charged to the context
// that ran (running_ctx) before it changes.
void EmuEngine::Impl::flush_context()
{
    const uint64_t dc = bound - ctx_since, dz = zw - ctx_since_zw;
    if (running_ctx == 0) {
        fg.cycles += dc;
        fg.zw_cycles += dz;
    } else {
        stats[static_cast<size_t>(running_ctx)].cycles += dc;
        stats[static_cast<size_t>(running_ctx)].zw_cycles += dz;
    }
    ctx_since = bound;
    ctx_since_zw = zw;
}

// The lowest SP the core's instructions left belongs to the context that ran them.
void EmuEngine::Impl::fold_sp()
{
    if (cpu.sp_low != 0xFFFFFFFFu) note_sp(cpu.sp_low);
    cpu.sp_low = 0xFFFFFFFFu;
}

void EmuEngine::Impl::note_sp(uint32_t sp)
{
    const int ctx = current_context();
    uint32_t& m = ctx == 0 ? fg.min_sp : stats[static_cast<size_t>(ctx)].min_sp;
    if (m == 0 || sp < m) m = sp;
}

Profile EmuEngine::profile() const
{
    const Impl& e = *impl_;
    Profile p;
    p.cycles = e.bound;
    p.zero_wait_cycles = e.zw;
    p.sim_cycles = e.cycles;
    p.time_with_wait_states = e.costs.time_with_wait_states;
    p.instructions = e.instructions;
    p.flash_wait_states = e.ws;
    p.cpu_hz = sim::kCpuHz;
    p.stack_top = e.stack_top;
    // The running context's time since its last switch is added here.
    const uint64_t dc = e.bound - e.ctx_since, dz = e.zw - e.ctx_since_zw;
    p.foreground_cycles = e.fg.cycles + (e.running_ctx == 0 ? dc : 0);
    p.foreground_zero_wait_cycles = e.fg.zw_cycles + (e.running_ctx == 0 ? dz : 0);
    // The lowest SP since the last switch belongs to the running context.
    const auto with_low = [&](uint32_t m, int ctx) {
        if (ctx != e.current_context() || e.cpu.sp_low == 0xFFFFFFFFu) return m;
        return m == 0 ? e.cpu.sp_low : std::min(m, e.cpu.sp_low);
    };
    p.foreground_min_sp = with_low(e.fg.min_sp, 0);
    p.hard_faults = e.hard_faults;
    p.sleep_cycles = e.sleep_cycles;
    p.last_fault = e.last_fault;
    for (int exc = 1; exc < kExceptions; ++exc) {
        const HandlerStats& s = e.stats[static_cast<size_t>(exc)];
        if (s.count == 0) continue;
        HandlerProfile h;
        h.exception = exc;
        h.name = exception_name(exc);
        uint32_t vector = 0;
        if (e.mem_word(e.vtor + 4u * static_cast<uint32_t>(exc), vector)) {
            if (auto f = function_at(vector & ~1u)) h.function = f->name;
        }
        h.count = s.count;
        h.tail_chained = s.tail_chained;
        h.request_to_return = s.r2r;
        h.request_to_return_zero_wait = s.r2r_zw;
        h.body = s.body;
        h.body_zero_wait = s.body_zw;
        h.cycles = s.cycles + (e.running_ctx == exc ? dc : 0);
        h.zero_wait_cycles = s.zw_cycles + (e.running_ctx == exc ? dz : 0);
        h.min_sp = with_low(s.min_sp, exc);
        p.handlers.push_back(std::move(h));
    }
    return p;
}

} // namespace morvane::emu
