// ARMv6-M exceptions as the engine takes them on the model's NVIC: priorities (the NVIC's IPR
// bits and SHPR2/3, equal ones by number, PRIMASK masking every configurable one), entry with its
// eight-word frame, return or tail-chain on an EXC_RETURN branch, HardFault for the faults the
// core reports, and lockup where the architecture has one (a fault in a fault handler, a stacking
// that fails, a HardFault vector that is not code). Thread mode on the process stack is refused.
#include <algorithm>
#include <array>
#include <cstring>

#include "sim/emu/engine_impl.h"

namespace morvane::emu {

int EmuEngine::Impl::priority(int exc) const
{
    switch (exc) {
    case kNmi: return -2;
    case kHardFault: return -1;
    case kSvc: return static_cast<int>(shpr2 >> 30);
    case kPendSv: return static_cast<int>((shpr3 >> 22) & 3u);
    case kSysTick: return static_cast<int>(shpr3 >> 30);
    default: {
        const int line = exc - kFirstIrq;
        return static_cast<int>((ipr[static_cast<size_t>(line / 4)] >> (8 * (line % 4) + 6)) & 3u);
    }
    }
}

int EmuEngine::Impl::execution_priority() const
{
    int p = kThreadPriority;
    for (const Active& a : active) p = std::min(p, priority(a.exc));
    if (primask != 0) p = std::min(p, 0);
    return p;
}

// The exception the core takes now, or kNoException: the highest priority pending one
// that preempts what runs, equal priorities by number.
int EmuEngine::Impl::ready_exception() const
{
    const uint32_t lines = mcu.nvic_pending() & mcu.nvic_enabled();
    if (lines == 0 && sys_pending == 0) return kNoException;
    int best = kNoException;
    int best_p = kThreadPriority + 1;
    for (int exc : {kNmi, kPendSv, kSysTick}) {
        if ((sys_pending & (1u << exc)) != 0 && priority(exc) < best_p) {
            best = exc;
            best_p = priority(exc);
        }
    }
    for (uint32_t l = lines; l != 0; l &= l - 1u) {
        const int exc = kFirstIrq + __builtin_ctz(l);
        if (priority(exc) < best_p) {
            best = exc;
            best_p = priority(exc);
        }
    }
    return best_p < execution_priority() ? best : kNoException;
}

void EmuEngine::Impl::lockup(const std::string& why)
{
    locked = true;
    lock_message = "lockup at PC " + hex32(pc) + ": " + why;
    throw EngineError(lock_message);
}

// Exception entry. `tail_chain`: straight from a return, the frame stays as it is.
void EmuEngine::Impl::enter(int exc, bool tail_chain, uint32_t chained_exc_return)
{
    fold_sp();
    flush_context(); // what ran so far; the entry is the new handler's time
    uint32_t exc_return = chained_exc_return;
    if (!tail_chain) {
        if ((cpu.control & 2u) != 0 && active.empty()) {
            locked = true;
            lock_message = "the image runs thread mode on the process stack, which the engine does not model";
            throw EngineError(lock_message);
        }
        uint32_t sp = cpu.r[13];
        uint32_t xpsr = read_xpsr();
        if ((sp & 4u) != 0) { // the frame starts on an 8-byte boundary; xPSR bit 9 says so
            sp -= 4;
            xpsr |= 1u << 9;
        } else {
            xpsr &= ~(1u << 9);
        }
        sp -= 32;
        const std::array<uint32_t, 8> frame = {cpu.r[0], cpu.r[1], cpu.r[2], cpu.r[3], cpu.r[12], cpu.r[14], pc, xpsr};
        if (!in_sram(sp, 32)) {
            if (exc == kHardFault || execution_priority() < 0) lockup("exception entry cannot stack at SP " + hex32(sp));
            // A failed stacking escalates to HardFault, whose own stacking fails too.
            lockup("exception entry for " + exception_name(exc) + " cannot stack at SP " + hex32(sp));
        }
        std::memcpy(sram.data() + (sp - kSramBase), frame.data(), 32);
        cpu.r[13] = sp;
        exc_return = active.empty() ? kExcReturnThread : kExcReturnHandler;
        charge(costs.entry, 0);
    } else {
        charge(costs.tail_chain, 0);
    }
    uint32_t vector = 0;
    if (!mem_word(vtor + 4u * static_cast<uint32_t>(exc), vector) || (vector & 1u) == 0 || !in_flash(vector & ~1u)) {
        if (exc == kHardFault || execution_priority() < 0) {
            lockup("the vector of " + exception_name(exc) + " (" + hex32(vector) + ") is not Thumb code in flash");
        }
        // An invalid vector is a fault of the entry itself: HardFault instead.
        exc = kHardFault;
        mem_word(vtor + 4u * kHardFault, vector);
        if ((vector & 1u) == 0 || !in_flash(vector & ~1u)) lockup("the HardFault vector is not Thumb code in flash");
    }
    charge(0, in_flash(vtor) ? 2 : 1); // vector read and the handler's first fetch
    Active a;
    a.exc = exc;
    a.exc_return = exc_return;
    if (exc >= kFirstIrq) {
        a.requested = requested[static_cast<size_t>(exc)];
        a.requested_zw = requested_zw[static_cast<size_t>(exc)];
        mcu.irq_enter(exc - kFirstIrq);
        pend_seen = mcu.nvic_pending() & mcu.nvic_enabled();
    } else if (exc == kHardFault || exc == kSvc) {
        a.requested = fault_time;
        a.requested_zw = fault_time_zw;
    } else {
        a.requested = requested[static_cast<size_t>(exc)];
        a.requested_zw = requested_zw[static_cast<size_t>(exc)];
        sys_pending &= ~(1u << exc);
    }
    a.body_start = bound;
    a.body_start_zw = zw;
    active.push_back(a);
    HandlerStats& s = stats[static_cast<size_t>(exc)];
    ++s.count;
    if (tail_chain) ++s.tail_chained;
    cpu.r[14] = exc_return;
    cpu.tbit = true;
    write_ipsr(exc);
    pc = vector & ~1u;
    running_ctx = exc;
    note_sp(cpu.r[13]);
}

// " in NAME" for an address inside one of the image's functions.
std::string EmuEngine::Impl::where(uint32_t addr) const
{
    std::string name;
    for (const auto& f : functions) {
        if (f.addr > addr) break;
        if (addr < f.addr + std::max<uint32_t>(f.size, 1u) && (name.empty() || !f.weak)) name = f.name;
    }
    return name.empty() ? std::string() : " in " + name;
}

void EmuEngine::Impl::take_fault()
{
    const Fault f = fault;
    fault = {};
    last_fault = f.reason + " (PC " + hex32(f.pc) + where(f.pc) + ")";
    ++hard_faults;
    if (execution_priority() < 0) {
        pc = f.pc;
        lockup(f.reason + ", in a fault handler");
    }
    pc = f.pc;
    fault_time = bound;
    fault_time_zw = zw;
    enter(kHardFault, false);
}

void EmuEngine::Impl::raise_fault(uint32_t at_pc, std::string reason)
{
    if (fault.pending) return; // the first fault of an instruction is the one reported
    fault.pending = true;
    fault.pc = at_pc;
    fault.reason = std::move(reason);
}

void EmuEngine::Impl::exception_return(uint32_t target)
{
    // The branch that returned (bx lr, pop {pc}) was charged by the core; the unstacking
    // and the fetch at the return address come on top.
    const uint32_t exc_return = target | 1u;
    const bool valid =
        (exc_return == kExcReturnThread && active.size() == 1) || (exc_return == kExcReturnHandler && active.size() >= 2);
    if (active.empty() || !valid) {
        raise_fault(cpu.exc_return_from, "exception return with an invalid EXC_RETURN " + hex32(exc_return));
        return;
    }
    fold_sp();
    const Active a = active.back();
    active.pop_back();
    HandlerStats& s = stats[static_cast<size_t>(a.exc)];
    s.body.add(bound - a.body_start);
    s.body_zw.add(zw - a.body_start_zw);
    if (a.exc >= kFirstIrq) {
        mcu.irq_exit(a.exc - kFirstIrq);
        note_requests(cycles);
    }
    const int next = ready_exception();
    if (next != kNoException) {
        s.r2r.add(bound - a.requested);
        s.r2r_zw.add(zw - a.requested_zw);
        enter(next, true, exc_return);
        return;
    }
    uint32_t sp = cpu.r[13];
    std::array<uint32_t, 8> frame{};
    if (!in_sram(sp, 32)) {
        lockup("exception return cannot unstack at SP " + hex32(sp));
    }
    std::memcpy(frame.data(), sram.data() + (sp - kSramBase), 32);
    sp += 32;
    if ((frame[7] & (1u << 9)) != 0) sp += 4;
    cpu.r[0] = frame[0];
    cpu.r[1] = frame[1];
    cpu.r[2] = frame[2];
    cpu.r[3] = frame[3];
    cpu.r[12] = frame[4];
    cpu.r[14] = frame[5];
    cpu.r[13] = sp;
    const uint32_t ipsr = active.empty() ? 0u : static_cast<uint32_t>(active.back().exc);
    cpu.set_xpsr((frame[7] & 0xFF000000u & ~0x0600FC00u) | 0x01000000u | ipsr);
    pc = frame[6] & ~1u;
    charge(costs.exit, in_flash(pc) ? 1 : 0);
    s.r2r.add(bound - a.requested);
    s.r2r_zw.add(zw - a.requested_zw);
    flush_context(); // the return is the returning handler's time
    running_ctx = current_context();
}

} // namespace morvane::emu
