// Boot, the run loop and the model's time. The core runs to a horizon (the run's end, the model's
// next event, SysTick's next zero), where the engine runs the model's events one instant at a time
// (a line's request time is the instant its peripheral raised it) and takes what is ready; after
// wfi time passes to the next event without instructions.
#include <algorithm>

#include "sim/emu/engine_impl.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::emu {

void EmuEngine::Impl::boot()
{
    mcu.reset();
    std::fill(sram.begin(), sram.end(), 0);
    zw = cpu.waits = instructions = 0;
    entries = 0;
    std::fill(cpu.r, cpu.r + 16, 0u);
    cpu.invalidate_sram(kSramBase, kSramSize);
    active.clear();
    sys_pending = 0;
    fault = {};
    last_fault.clear();
    hard_faults = 0;
    locked = false;
    lock_message.clear();
    inject = false;
    vtor = 0;
    shpr2 = shpr3 = 0;
    ipr.fill(0);
    primask = 0;
    pend_seen = 0;
    requested.fill(0);
    requested_zw.fill(0);
    stats = {};
    fg = {};
    ctx_since = 0;
    ctx_since_zw = 0;
    running_ctx = 0;
    sleeping = false;
    sleep_cycles = 0;
    ws = mcu.sysctl().clocks().flash_wait_states;
    bus_reason.clear();
    tick = {};
    stack_top = flash_word(0);
    for (int r = 0; r <= 12; ++r) cpu.r[r] = 0;
    cpu.control = 0;
    cpu.other_sp = 0;
    cpu.primask = 0;
    cpu.set_xpsr(0x01000000u);
    cpu.r[13] = stack_top;
    cpu.sp_low = 0xFFFFFFFFu;
    cpu.r[14] = 0xFFFFFFFFu;
    pc = flash_word(4) & ~1u;
    fg.min_sp = stack_top;
    booted = true;
}

// Runs the model's events up to `to` one instant at a time, so that a line's request time
// is the instant its peripheral raised it.
void EmuEngine::Impl::advance_model(sim::Cycles to)
{
    while (mcu.next_event_time() <= to) {
        const sim::Cycles at = mcu.next_event_time();
        mcu.advance_to(at);
        note_requests(at);
    }
    mcu.advance_to(to);
    note_requests(to);
}

void EmuEngine::Impl::note_requests(sim::Cycles at)
{
    // A disabled line is not yet a request to the core: it counts from its enable.
    const uint32_t p = mcu.nvic_pending() & mcu.nvic_enabled();
    uint32_t fresh = p & ~pend_seen;
    pend_seen = p;
    while (fresh != 0) {
        const int line = __builtin_ctz(fresh);
        fresh &= fresh - 1u;
        requested[kFirstIrq + line] = bound_at(at);
        requested_zw[kFirstIrq + line] = zw_at(at);
    }
}

std::string EmuEngine::Impl::fault_reason(const core::FaultInfo& f)
{
    const std::string bytes = " (" + std::to_string(f.size) + " bytes)";
    switch (f.kind) {
    case core::FaultKind::Unaligned:
        return "unaligned " + std::to_string(f.size) + "-byte " + (f.load ? "load" : "store") + " at " + hex32(f.addr);
    case core::FaultKind::Undefined: return "undefined instruction " + hex32(f.insn);
    case core::FaultKind::InvalidState: return "branch to a non-Thumb address " + hex32(f.addr);
    case core::FaultKind::FlashWrite: return "bus error: write to flash at " + hex32(f.addr) + bytes;
    case core::FaultKind::FetchBus:
        return "bus error: instruction fetch from a non-executable address at " + hex32(f.addr) + bytes;
    case core::FaultKind::DataBus:
        if (!bus_reason.empty()) return bus_reason;
        return std::string("bus error: ") + (f.load ? "read" : "write") + " of an unmapped address at " + hex32(f.addr) +
               bytes;
    case core::FaultKind::None: break;
    }
    return "fault";
}

// Runs until `t`; returns the reason it stopped before t (Breakpoint, Step) or SliceEnd.
StopReason EmuEngine::Impl::run(sim::Cycles t, Mode mode)
{
    if (locked) throw EngineError(lock_message);
    if (!booted) boot();
    bool first = true;
    while (cycles < t || (mode == Mode::Step && first)) {
        advance_model(cycles);
        systick_update(cycles);
        if (fault.pending) {
            take_fault();
            if (mode == Mode::Step) return StopReason::Step;
            continue;
        }
        if (sleeping) {
            // Any pending and enabled line wakes the core (taken if PRIMASK lets it, else
            // the core goes on after the wfi); until then time passes without instructions.
            const bool wake = (mcu.nvic_pending() & mcu.nvic_enabled()) != 0 || sys_pending != 0;
            if (wake) {
                sleeping = false;
            } else {
                const sim::Cycles until = std::min({t, mcu.next_event_time(), tick.next_zero});
                flush_context();
                const uint64_t idle = until > cycles ? until - cycles : 0;
                zw += idle;
                sleep_cycles += idle;
                ctx_since = bound;
                ctx_since_zw = zw;
                if (mode == Mode::Step) return StopReason::Step;
                continue;
            }
        }
        const int x = ready_exception();
        if (x != kNoException) {
            enter(x, false);
            if (mode == Mode::Step) return StopReason::Step;
            first = false;
            continue;
        }
        horizon = std::min({t, mcu.next_event_time(), tick.next_zero});
        if (horizon <= cycles && mode != Mode::Step) continue;
        if (mode == Mode::Step) horizon = 0; // one instruction
        const uint32_t skip = first ? pc : 0xFFFFFFFFu;
        first = false;
        bus_reason.clear();
        switch (cpu.run(skip)) {
        case core::Status::Horizon:
            if (mode == Mode::Step) return StopReason::Step;
            break;
        case core::Status::Breakpoint: return StopReason::Breakpoint;
        case core::Status::Fault: raise_fault(cpu.fault.pc, fault_reason(cpu.fault)); break;
        case core::Status::Bkpt: raise_fault(pc, "breakpoint instruction with no debugger attached"); break;
        case core::Status::Svc:
            // Taken after the svc: the frame's return address is the next instruction.
            fault_time = bound;
            fault_time_zw = zw;
            enter(kSvc, false);
            if (mode == Mode::Step) return StopReason::Step;
            break;
        case core::Status::Wfi:
            // The core sleeps after it; the loop lets time pass until a line is pending.
            sleeping = true;
            if (mode == Mode::Step) return StopReason::Step;
            break;
        case core::Status::ExcReturn:
            exception_return(cpu.exc_return);
            if (mode == Mode::Step) return StopReason::Step;
            break;
        case core::Status::SysWrite:
            if (primask != cpu.primask) {
                primask = cpu.primask;
                mcu.set_primask(primask);
            }
            if (mode == Mode::Step) return StopReason::Step;
            break;
        }
    }
    advance_model(cycles);
    return StopReason::SliceEnd;
}

} // namespace morvane::emu
