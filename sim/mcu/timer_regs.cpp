// TIMA0/TIMG0's register map: reads, writes and the reset of the block. Every access first
// settles the timeline to now; a write then rebuilds what it changed (the count geometry, the
// generators, the queued events). The modelling choices are in timer.cpp's header.
#include "sim/mcu/timer_ops.h"

namespace morvane::sim {

// Tries the interrupt group, the two event groups, the single registers, the per-unit arrays and
// finally the TIMA-only set. An offset that matches none ends in unmapped(), which must not
// return, as no value follows it.
uint32_t Timer::read_reg(uint32_t offset)
{
    State& s = *s_;
    Ops ops{s, mcu_, *this};
    ops.settle();
    const bool a = s.is_a();
    // Turns an offset into a unit index by words: kCc + 8 gives 2, which a timer with two units
    // rejects. The ranges below span 16 bytes, so the index stays within 0 to 3 before this check
    // narrows it to the units present.
    auto unit_of = [&](uint32_t base) -> unsigned {
        const unsigned u = (offset - base) / 4u;
        if (u >= s.units) {
            unmapped(offset, "compare unit not present on this timer");
        }
        return u;
    };
    if (const auto r = IrqGroup::reg_at(offset, kCpuInt)) {
        // Only an index read with a flag pending has a side effect. With nothing pending it is a
        // plain peek, like the other registers of the group.
        if (*r != IrqGroup::Reg::Iidx || s.cpu_int.lowest() == 0) {
            return s.cpu_int.peek(*r);
        }
        // Reading the index acknowledges that source, as an ICLR of its flag would.
        ops.flag_clear(s.cpu_int.lowest());
        // flag_clear() runs while the flag is still set and ris_cleared() after it has gone, the
        // same order as for an ICLR write. The interrupt line, the fault exit and the queue are
        // then worked out from the reduced flag set.
        const uint32_t flag = s.cpu_int.take_lowest();
        ops.ris_cleared(flag);
        ops.update_irq();
        ops.try_exit_fault();
        ops.reschedule();
        return IrqGroup::index_of(flag);
    }
    // Reads here go through peek() even for the index register, so they start none of the
    // acknowledge steps above.
    for (unsigned g = 0; g < 2; ++g) {
        if (const auto r = IrqGroup::reg_at(offset, kGen0 + g * kGenStride)) {
            return s.gen_event[g].peek(*r);
        }
    }
    switch (offset) {
    case kFsub0: return s.fsub0;
    case kFsub1: return s.fsub1;
    case kFpub0: return s.fpub0;
    case kFpub1: return s.fpub1;
    case kClkdiv: return s.clkdiv;
    case kClksel: return s.clksel;
    case kPdbgctl: return s.pdbgctl;
    case kEvtMode: return s.evt_mode;
    case kDesc: return 0;
    case kCcpd: return s.ccpd;
    case kOdis: return s.odis;
    case kCclkctl: return s.cclkctl;
    case kCps: return s.cps;
    case kCpsv: return 0;
    case kCttrigctl: return s.cttrigctl;
    case kCttrig: return 0;
    case kCtr: return counter();
    case kCtrctl: return s.ctrctl;
    case kLoad: return s.load;
    case kTsel: return s.tsel;
    default: break;
    }
    if (offset >= kCc && offset < kCc + 16) {
        return s.cc[unit_of(kCc)];
    }
    if (offset >= kCcctl && offset < kCcctl + 16) {
        return s.ccctl[unit_of(kCcctl)];
    }
    if (offset >= kOctl && offset < kOctl + 16) {
        return s.octl[unit_of(kOctl)];
    }
    if (offset >= kCcact && offset < kCcact + 16) {
        return s.ccact[unit_of(kCcact)];
    }
    if (offset >= kIfctl && offset < kIfctl + 16) {
        return s.ifctl[unit_of(kIfctl)];
    }
    // On a timer that is not a TIMA these offsets fall through to unmapped().
    if (a) {
        switch (offset) {
        case kFsctl: return s.fsctl;
        case kGctl: return s.gctl;
        case kPl: return s.pl;
        case kDbctl: return s.dbctl;
        case kRc: return s.rc;
        case kRcld: return s.rcld;
        case kFctl: return s.fctl;
        case kFifctl: return s.fifctl;
        default: break;
        }
    }
    unmapped(offset, "read of an unmodelled timer register");
}

// Hands out the address of the live RIS word, so a caller can read it without going through
// read_reg(). The pointer is good only while this State object exists, and ris_direct records that
// it was given out so that reset_regs() can announce the change.
const uint32_t* Timer::plain_reg(uint32_t offset) const
{
    if (offset != kCpuRis) {
        return nullptr;
    }
    s_->ris_direct = true;
    return &s_->cpu_int.ris;
}

// Tells until when the word from plain_reg() can be read without settling the timer: the time of
// the next event that would add a flag. A stopped counter gives kNever, as does a cycle whose
// events raise only flags already set.
Cycles Timer::plain_until(uint32_t offset) const
{
    const State& s = *s_;
    if (offset != kCpuRis || !s.running) {
        return kNever;
    }
    // The first tick of the next count cycle whose event raises a flag RIS lacks (every
    // position of the cycle comes within n ticks); the one-shot stop comes as an event.
    Cycles at = kNever;
    // The search starts after the current tick: at tick 5000 with n = 1000 it runs from 5001, with
    // 6001 as its bound.
    const uint64_t k0 = s.tick_of(mcu_.now()) + 1;
    s.walk(k0, k0 + s.n, [&](uint64_t k, const State::Ev& e) {
        // With RIS at 0x5 an event of bit 0x4 changes nothing and the walk goes on; with RIS at
        // 0x1 it would add a flag, so the walk stops there.
        if ((e.bit & ~s.cpu_int.ris) == 0) {
            return true;
        }
        at = s.time_of(k);
        return false;
    });
    return at;
}

// Group and routing writes finish early, without a board sync. Writes that shape the waveform are
// first checked, then the board is synced, the value stored, and the derived state rebuilt.
void Timer::write_reg(uint32_t offset, uint32_t value)
{
    State& s = *s_;
    Ops ops{s, mcu_, *this};
    const bool a = s.is_a();

    // Interrupt and event groups, routing: no effect on the waveform.
    auto group_write = [&]() -> bool {
        switch (offset) {
        case kFsub0: s.fsub0 = value & FPORT_CHANID_MASK; return true;
        case kFsub1: s.fsub1 = value & FPORT_CHANID_MASK; return true;
        case kFpub0: s.fpub0 = value & FPORT_CHANID_MASK; return true;
        case kFpub1: s.fpub1 = value & FPORT_CHANID_MASK; return true;
        case kPdbgctl: s.pdbgctl = value & 3u; return true;
        case kEvtMode: s.evt_mode = value; return true;
        case kTsel: s.tsel = value; return true;
        case kDesc:
        case kCpsv: return true; // read-only
        default: break;
        }
        if (const auto r = IrqGroup::reg_at(offset, kCpuInt)) {
            if (*r == IrqGroup::Reg::Iclr) {
                ops.flag_clear(value);
            }
            // write() returns the flags this write removed, which ris_cleared() needs;
            // flag_clear() had to come before, while they were still set.
            const uint32_t lost = s.cpu_int.write(*r, value);
            if (*r == IrqGroup::Reg::Iclr) {
                ops.ris_cleared(lost);
            }
            return true;
        }
        for (unsigned g = 0; g < 2; ++g) {
            if (const auto r = IrqGroup::reg_at(offset, kGen0 + g * kGenStride)) {
                s.gen_event[g].write(*r, value);
                // An event set by software is published like one of the count's.
                if (*r == IrqGroup::Reg::Iset && (s.gen_event[g].imask & value) != 0) {
                    // Group 0 publishes on the channel in FPUB0 and group 1 on that in FPUB1. A
                    // bit that IMASK leaves out publishes nothing: ISET of 0x2 with IMASK 0x1
                    // stays silent.
                    mcu_.publish(static_cast<uint8_t>((g == 0 ? s.fpub0 : s.fpub1) & FPORT_CHANID_MASK));
                }
                return true;
            }
        }
        return false;
    };

    // Flags due before now must be in RIS before the write acts, or an ICLR would miss them and
    // they would show up after it.
    ops.settle();
    if (group_write()) {
        if (offset != kCpuIclr && offset != kCpuIset) {
            ops.direct_changed(); // masks and routing decide which flags the queue raises
        }
        ops.update_irq();
        if (offset == kCpuIclr || offset == kCpuImask) {
            ops.try_exit_fault();
        }
        ops.reschedule();
        return;
    }

    auto unit_of = [&](uint32_t base) -> unsigned {
        const unsigned u = (offset - base) / 4u;
        if (u >= s.units) {
            unmapped(offset, "compare unit not present on this timer");
        }
        return u;
    };
    // Decides whether the offset exists on this timer before anything is stored. TIMA-only
    // registers count as unknown elsewhere.
    auto known = [&]() {
        switch (offset) {
        case kClkdiv:
        case kClksel:
        case kCcpd:
        case kOdis:
        case kCclkctl:
        case kCps:
        case kCttrigctl:
        case kCttrig:
        case kCtr:
        case kCtrctl:
        case kLoad: return true;
        case kFsctl:
        case kGctl:
        case kPl:
        case kDbctl:
        case kRc:
        case kRcld:
        case kFctl:
        case kFifctl: return a;
        default: break;
        }
        for (uint32_t b : {kCc, kCcctl, kOctl, kCcact, kIfctl}) {
            if (offset >= b && offset < b + 16) {
                // Called only for its check; the index is dropped. It keeps the array accesses
                // below within the units present.
                unit_of(b);
                return true;
            }
        }
        return false;
    };
    if (!known()) {
        unmapped(offset, "write of an unmodelled timer register");
    }

    // The firmware rewrites compare values and forcing every PWM period, mostly unchanged:
    // an unchanged value changes nothing and costs no board sync.
    const bool unchanged = (offset >= kCc && offset < kCc + 16 && s.cc[(offset - kCc) / 4u] == (value & kCcMask)) ||
                           (offset >= kCcact && offset < kCcact + 16 && s.ccact[(offset - kCcact) / 4u] == value) ||
                           (offset == kLoad && s.load == (value & tim::LOAD_MASK));
    // Stored values are already masked, so the comparison masks the new one too. An unchanged
    // CCACT also leaves its force_at time as it was.
    if (unchanged) {
        return;
    }
    // Rewriting the same value during a fault is accepted. The throw comes before the store, so
    // the old configuration stays in place.
    if (s.in_fault && ((offset == kFctl && value != s.fctl) || (offset == kFsctl && value != s.fsctl))) {
        throw ModelError(name() + ": fault configuration changed during a fault (its effect is not described)");
    }

    // Everything below may change what the pins show or will show: the board first catches
    // up with the waveform as it was.
    mcu_.sync_board();
    if (offset >= kCcact && offset < kCcact + 16) {
        s.force_at[(offset - kCcact) / 4u] = mcu_.now();
    }
    // The time up to this write must be accounted for with the old register values, so this
    // precedes the first store.
    ops.settle();
    bool start = false;
    bool fault_cfg = false;
    switch (offset) {
    case kClkdiv: s.clkdiv = value & tim::CLKDIV_RATIO_MASK; break;
    case kClksel: s.clksel = value & 0xEu; break;
    // One bit per unit: four units give the mask 0xF, two give 0x3.
    case kCcpd: s.ccpd = value & ((1u << s.units) - 1u); break;
    case kOdis: s.odis = value & ((1u << s.units) - 1u); break;
    case kCclkctl: s.cclkctl = value & tim::CCLKCTL_CLKEN; break;
    case kCps: s.cps = value & tim::CPS_PCNT_MASK; break;
    case kCttrigctl: s.cttrigctl = value; break;
    case kCttrig: break; // cross-trigger pulses are not modelled
    case kGctl:
        if (value != 0) {
            throw ModelError(name() + ": GCTL (shadow load) other than 0 is not modelled");
        }
        s.gctl = value;
        break;
    case kCtr: {
        // The counter takes the value and keeps its direction.
        const bool down = s.n == 0 || s.down_at(s.q_a);
        s.q_a = s.q_for(std::min(value & kCounterMask, s.top), down);
        break;
    }
    case kCtrctl:
        // Only a change of EN from 0 to 1 is a start, so this must look at the old CTRCTL before
        // it is overwritten. Rewriting the register with EN still set does not restart the count.
        start = (value & tim::CTRCTL_EN) != 0 && (s.ctrctl & tim::CTRCTL_EN) == 0;
        s.ctrctl = value;
        break;
    case kLoad: s.load = value & tim::LOAD_MASK; break;
    case kFsctl:
        s.fsctl = value;
        fault_cfg = true;
        break;
    case kPl: s.pl = value & kCounterMask; break;
    case kDbctl: s.dbctl = value & (tim::DBCTL_RISEDELAY_MASK | tim::DBCTL_M1_ENABLE | tim::DBCTL_FALLDELAY_MASK); break;
    case kRc: s.rc = value & 0xFFu; break;
    case kRcld: s.rcld = value & 0xFFu; break;
    case kFctl:
        s.fctl = value;
        fault_cfg = true;
        break;
    case kFifctl:
        if ((value & tim::FIFCTL_CPV) != 0) {
            throw ModelError(name() + ": FIFCTL voting filter (CPV) is not modelled");
        }
        s.fifctl = value;
        break;
    default:
        if (offset >= kCc && offset < kCc + 16) {
            s.cc[unit_of(kCc)] = value & kCcMask;
        } else if (offset >= kCcctl && offset < kCcctl + 16) {
            s.ccctl[unit_of(kCcctl)] = value;
        } else if (offset >= kOctl && offset < kOctl + 16) {
            const unsigned u = unit_of(kOctl);
            const uint32_t ccpo = value & tim::OCTL_CCPO_MASK;
            // The deadband source is accepted on a TIMA only. The check precedes the store, so a
            // rejected code never reaches octl.
            if (ccpo != tim::OCTL_CCPO_FUNCVAL && ccpo != tim::OCTL_CCPO_LOAD && !(a && ccpo == tim::OCTL_CCPO_DEADBAND)) {
                throw ModelError(name() + ": OCTL output source code " + std::to_string(ccpo) + " is not modelled");
            }
            s.octl[u] = value;
            // The initial level applies only while the counter is disabled; once EN is set, a
            // write leaves the generator's present level alone.
            if ((s.ctrctl & tim::CTRCTL_EN) == 0) {
                s.gen.level[u] = (value & tim::OCTL_CCPIV_HIGH) != 0; // initial level
            }
        } else if (offset >= kCcact && offset < kCcact + 16) {
            s.ccact[unit_of(kCcact)] = value;
        } else {
            // Only the IFCTL range can be left here, because known() has turned away every other
            // offset.
            s.ifctl[unit_of(kIfctl)] = value;
        }
        break;
    }
    // Derived state follows the stored registers, so the rebuild comes after the switch. The queue
    // is rescheduled last, once the interrupt and fault state have settled too.
    ops.rebuild(start);
    ops.update_irq();
    if (fault_cfg) {
        ops.fault_input_changed();
        ops.try_exit_fault();
    }
    ops.reschedule();
}

// Replaces the whole State with a new one, keeping the timer's kind, interrupt line, unit count
// and input pin levels.
void Timer::reset_regs()
{
    Mcu& m = mcu_;
    State& old = *s_;
    // The event ids live in the old State, so queued events are cancelled before it goes; an id of
    // 0 means none is queued.
    if (old.tick_id != 0) {
        m.cancel(old.tick_id);
    }
    if (old.filt_id != 0) {
        m.cancel(old.filt_id);
    }
    if (old.clr_id != 0) {
        m.cancel(old.clr_id);
    }
    // These are taken now because old refers to a destroyed object once s_ is reassigned.
    const bool had_outputs = old.ccpd != 0;
    const bool had_irq = old.last_mis != 0;
    const auto pins = old.fault_pin; // what the pins present survives a reset of the block
    const auto ccp_in = old.ccp_in;
    if (had_outputs && powered()) {
        m.sync_board(); // a reset by the firmware drops the outputs now
    }
    if (old.ris_direct) {
        m.direct_changed(); // the word lives in the state replaced here
    }
    auto fresh = std::make_unique<State>(m, old.kind, old.irq_line, old.units);
    fresh->fault_pin = pins;
    fresh->ccp_in = ccp_in;
    // Both timelines begin at the present, so the fresh block does not account for time before the
    // reset.
    fresh->gen.t = m.now();
    fresh->t_eff = m.now();
    s_ = std::move(fresh);
    // The new State has no record of a raised line, so one that was up is lowered here explicitly.
    if (had_irq) {
        m.set_irq(s_->irq_line, 0, false);
    }
}

} // namespace morvane::sim
