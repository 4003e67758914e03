// The timer's time keeping (internal to timer.cpp and timer_regs.cpp): what needs both the
// state and the MCU, namely bringing flags up to date, the event queue's entries for the events
// someone listens to, the fault handler and the capture units. Its one speed-up rule: only the
// events in interest() are queued; every other flag is brought up to date by settle() before a
// register access (timer.cpp's header).
#pragma once

#include "sim/mcu/timer_state.h"

namespace morvane::sim {

namespace timer_detail {

// Helpers that need both the State and the Mcu; kept out of the class declaration.
struct Ops {
    Timer::State& s;
    Mcu& mcu;
    Timer& self;

    uint32_t interest() const
    {
        uint32_t m = s.cpu_int.imask & ~s.cpu_int.ris;
        if ((s.fpub0 & FPORT_CHANID_MASK) != 0) {
            m |= s.gen_event[0].imask;
        }
        if ((s.fpub1 & FPORT_CHANID_MASK) != 0) {
            m |= s.gen_event[1].imask;
        }
        return m;
    }

    void update_irq()
    {
        const uint32_t mis = s.cpu_int.ris & s.cpu_int.imask;
        if (mis != s.last_mis) {
            s.last_mis = mis;
            mcu.set_irq(s.irq_line, 0, mis != 0);
        }
    }

    void raise(uint32_t bit)
    {
        s.cpu_int.ris |= bit;
        s.gen_event[0].ris |= bit;
        s.gen_event[1].ris |= bit;
        if ((s.gen_event[0].imask & bit) != 0) {
            mcu.publish(static_cast<uint8_t>(s.fpub0 & FPORT_CHANID_MASK));
        }
        if ((s.gen_event[1].imask & bit) != 0) {
            mcu.publish(static_cast<uint8_t>(s.fpub1 & FPORT_CHANID_MASK));
        }
    }

    // Flags and publications of the count up to now.
    void advance_effects(Cycles now)
    {
        if (now <= s.t_eff) {
            return;
        }
        const uint64_t k_from = s.tick_of(s.t_eff) + 1;
        const uint64_t k_to = s.tick_of(now);
        if (s.running && k_to >= k_from && k_to - k_from > 2ull * s.n) {
            // Long unattended stretch: every event of the cycle happened; only the last cycle
            // can hold one that must be published (it is due exactly now).
            for (const auto& e : s.evs) {
                s.cpu_int.ris |= e.bit;
                s.gen_event[0].ris |= e.bit;
                s.gen_event[1].ris |= e.bit;
            }
            s.t_eff = now;
            s.eff.line = 0; // found again from t_eff next time
            s.walk(k_to - s.n, k_to, [&](uint64_t, const Timer::State::Ev& e) {
                raise(e.bit);
                return true;
            });
            update_irq();
            return;
        }
        // The events of ticks k_from..k_to, stepped from the cursor. t_eff moves first: a
        // publication that comes back here finds nothing left to do.
        Timer::State::Cursor& c = s.eff;
        if (!s.kept(c)) {
            s.find_next(c, s.t_eff);
        }
        s.t_eff = now;
        while (c.next_at <= now) {
            const uint32_t bit = s.evs[c.next_i].bit;
            s.step_next(c);
            raise(bit);
        }
        update_irq();
    }

    // Brings generators, flags and the counter's anchor to now. After it the timeline can be
    // changed: ticks up to now are done.
    void settle()
    {
        const Cycles now = mcu.now();
        s.advance_gen(s.gen, now);
        advance_effects(now);
        if (!s.running) {
            return;
        }
        const uint64_t k = s.tick_of(now);
        s.q_a = s.pos_after(k);
        s.t_a = s.time_of(k);
        if (k >= s.k_stop) {
            s.running = false; // one-shot finished at its zero event
            s.ctrctl &= ~tim::CTRCTL_EN;
            ++s.timeline;
        }
        s.k_stop = s.k_stop == UINT64_MAX ? UINT64_MAX : s.k_stop - std::min(s.k_stop, k);
    }

    Cycles clock_period() const
    {
        const Cycles div =
            static_cast<Cycles>((s.clkdiv & tim::CLKDIV_RATIO_MASK) + 1u) * ((s.cps & tim::CPS_PCNT_MASK) + 1u);
        if ((s.clksel & tim::CLKSEL_BUSCLK) != 0) {
            // TIMA0 sits on MCLK's bus; TIMG0 on the PD0 bus, clocked by ULPCLK.
            return s.is_a() ? div : div * mcu.sysctl().ulpclk_divider();
        }
        if ((s.clksel & tim::CLKSEL_MFCLK) != 0) {
            return div * kMfclkCycles;
        }
        return 0;
    }

    // RIS handed out as plain (fast_direct_reads.cpp) may now change without an event: the
    // Mcu must hear of it.
    void direct_changed()
    {
        if (s.ris_direct) {
            s.ris_direct = false;
            mcu.direct_changed();
        }
    }

    // Flags cleared: those that the count raises again without an event in the queue end
    // the plain reads of RIS.
    void ris_cleared(uint32_t lost)
    {
        if ((lost & s.evs_bits & ~interest()) != 0) {
            direct_changed();
        }
    }

    void build_events()
    {
        ++s.timeline;
        direct_changed();
        build_event_list();
        s.evs_bits = 0;
        for (const auto& e : s.evs) {
            s.evs_bits |= e.bit;
        }
    }

    void build_event_list()
    {
        s.evs.clear();
        const uint32_t L = s.top;
        if (s.n == 0) {
            return;
        }
        auto add = [&](uint32_t q, uint8_t rank, uint8_t kind, unsigned u, uint32_t bit) {
            s.evs.push_back({q, rank, kind, static_cast<uint8_t>(u), bit});
        };
        if (s.mode == tim::CTRCTL_CM_UP_DOWN || s.mode == tim::CTRCTL_CM_UP) {
            add(0, 1, kZero, 0, tim::INT_Z);
            add(L, 1, kLoadEv, 0, tim::INT_L);
        } else {
            add(0, 1, kLoadEv, 0, tim::INT_L);
            add(L, 1, kZero, 0, tim::INT_Z);
        }
        for (unsigned u = 0; u < s.units; ++u) {
            if ((s.ccctl[u] & tim::CCCTL_COC_CAPTURE) != 0) {
                continue;
            }
            const uint32_t c = s.cc[u] & kCcMask;
            if (c > L) {
                continue; // never reached
            }
            const uint32_t up_bit = tim::INT_CCU0 << u;
            const uint32_t down_bit = tim::INT_CCD0 << u;
            if (s.mode == tim::CTRCTL_CM_UP_DOWN) {
                // Reaching c going up (rank 0 at the top, after the zero event at the bottom)
                // and going down (after the load event at the top, before zero at the bottom).
                add(c, c == 0 ? 2 : 0, kCmpUp, u, up_bit);
                add(c == 0 ? 0 : 2 * L - c, c == L ? 2 : 0, kCmpDown, u, down_bit);
            } else if (s.mode == tim::CTRCTL_CM_UP) {
                add(c, c == 0 ? 2 : 0, kCmpUp, u, up_bit);
            } else {
                add(L - c, c == L ? 2 : 0, kCmpDown, u, down_bit);
            }
        }
        std::sort(s.evs.begin(), s.evs.end(), [](const auto& a, const auto& b) {
            return a.q != b.q ? a.q < b.q : (a.rank != b.rank ? a.rank < b.rank : a.unit < b.unit);
        });
    }

    // Re-derives the timeline from the registers after settle(). `start` repositions the
    // counter as an enable does (CVAE).
    void rebuild(bool start)
    {
        const Cycles now = mcu.now();
        const uint32_t old_ctr = s.n == 0 ? 0 : s.ctr_at(s.q_a);
        const bool old_down = s.n == 0 ? true : s.down_at(s.q_a);
        const bool was_running = s.running;
        const Cycles old_period = s.period;

        s.mode = s.ctrctl & tim::CTRCTL_CM_MASK;
        if (s.mode == 0x30u) {
            s.mode = tim::CTRCTL_CM_UP; // reserved code: counts up
        }
        s.top = s.load & kCounterMask;
        s.n = s.top == 0 ? 0 : (s.mode == tim::CTRCTL_CM_UP_DOWN ? 2 * s.top : s.top + 1);
        s.period = clock_period();
        s.build_outputs();

        if (start) {
            switch (s.ctrctl & tim::CTRCTL_CVAE_MASK) {
            case tim::CTRCTL_CVAE_NOCHANGE: s.q_a = s.q_for(old_ctr, old_down); break;
            case tim::CTRCTL_CVAE_ZEROVAL: s.q_a = s.q_for(0, false); break;
            default: s.q_a = s.q_for(s.top, s.mode != tim::CTRCTL_CM_UP); break;
            }
        } else {
            s.q_a = s.q_for(old_ctr, old_down);
        }
        build_events();

        const bool en = (s.ctrctl & tim::CTRCTL_EN) != 0;
        const bool clk = (s.cclkctl & tim::CCLKCTL_CLKEN) != 0;
        const bool suspended = s.in_fault && (s.ctrctl & tim::CTRCTL_FB) != 0;
        // Only the advance condition "every timer clock" (code 0) moves the count; the others
        // wait for conditions on the unit inputs that nothing here produces.
        const bool advances = (s.ctrctl & tim::CTRCTL_CAC_MASK) == 0;
        s.running = en && clk && advances && s.period != 0 && s.n != 0 && !suspended;
        if (!s.running || !was_running || start || s.period != old_period) {
            s.t_a = now; // a new tick grid
            s.grid_t = now;
        }
        s.k_stop = UINT64_MAX;
        if (s.running && (s.ctrctl & tim::CTRCTL_REPEAT_MASK) == 0) {
            s.walk(1, 2ull * s.n, [&](uint64_t k, const Timer::State::Ev& e) {
                if (e.kind != kZero) {
                    return true;
                }
                s.k_stop = k;
                return false;
            });
        }
        s.gen.t = std::max(s.gen.t, now);
        s.t_eff = std::max(s.t_eff, now);
    }

    void on_tick()
    {
        s.tick_id = 0;
        s.tick_at = kNever;
        if (!self.powered()) {
            return;
        }
        settle();
        reschedule();
    }

    void reschedule()
    {
        Cycles at = kNever;
        if (s.running) {
            const Cycles now = mcu.now();
            const uint32_t want = interest();
            if (want != 0) {
                // The first event of ticks k0..k0 + n that raises a wanted flag, stepped from
                // the effects' cursor when that stands at now (it does after a settle).
                const uint64_t k0 = s.tick_of(now) + 1;
                const Cycles end = s.time_of(k0 + s.n);
                Timer::State::Cursor c = s.eff;
                if (!s.kept(c) || s.t_eff != now) {
                    s.find_next(c, now);
                }
                while (c.next_at <= end) {
                    if ((s.evs[c.next_i].bit & want) != 0) {
                        at = c.next_at;
                        break;
                    }
                    s.step_next(c);
                }
            }
            if (s.k_stop != UINT64_MAX) {
                at = std::min(at, s.time_of(s.k_stop));
            }
        }
        if (at != s.tick_at) {
            mcu.cancel(s.tick_id);
            s.tick_id = 0;
            s.tick_at = at;
            if (at != kNever) {
                // One pointer: the callback fits in the queue's function without an allocation.
                s.tick_id = mcu.schedule(at, [tm = &self] { tm->tick(); });
            }
        }
        reschedule_latch_clear();
    }

    // ---- fault ----
    // When a latch of mode 2 (zero) or 3 (load) clears: at the first such event of the count
    // from now on (the one at this very tick included: it has happened, after the input went
    // inactive or together with it), if the count runs and the input is inactive.
    Cycles latch_clear_at() const
    {
        const uint32_t latch = s.latch_mode();
        if (!s.in_fault || s.fault_input_active() || latch < 2 || !s.running || s.evs.empty()) {
            return kNever;
        }
        const Cycles now = mcu.now();
        const uint8_t kind = latch == 2 ? kZero : kLoadEv;
        uint64_t k0 = s.tick_of(now);
        // A fresh grid's start position is no event: the count has not arrived there.
        if (s.time_of(k0) != now || now == s.grid_t) {
            ++k0;
        }
        Cycles at = kNever;
        s.walk(k0, k0 + s.n, [&](uint64_t k, const Timer::State::Ev& e) {
            if (e.kind != kind) {
                return true;
            }
            at = s.time_of(k);
            return false;
        });
        return at;
    }

    void reschedule_latch_clear()
    {
        const Cycles at = latch_clear_at();
        if (at == s.clr_at) {
            return;
        }
        mcu.cancel(s.clr_id);
        s.clr_id = 0;
        s.clr_at = at;
        if (at != kNever) {
            s.clr_id = mcu.schedule(at, [st = &s, m = &mcu, tm = &self] {
                st->clr_id = 0;
                st->clr_at = kNever;
                if (tm->powered()) {
                    Ops{*st, *m, *tm}.latch_cleared_by_event();
                }
            });
        }
    }

    // The zero or load event a latch of mode 2 or 3 waited for: the fault ends with it, unless
    // the input came back at this very time.
    void latch_cleared_by_event()
    {
        if (s.in_fault && !s.fault_input_active() && s.latch_mode() >= 2) {
            exit_fault();
        } else {
            reschedule();
        }
    }

    bool combined_fault_input() const
    {
        if ((s.fctl & tim::FCTL_FIEN) == 0) {
            return false;
        }
        for (unsigned k = 0; k < 3; ++k) {
            if (((s.fsctl >> (tim::FSCTL_FEX_SHIFT + k)) & 1u) == 0) {
                continue;
            }
            const bool active_high = ((s.fctl >> (tim::FCTL_FSENEXT_SHIFT + k)) & 1u) != 0;
            if (s.fault_pin[k] == active_high) {
                return true;
            }
        }
        return false;
    }

    uint32_t filter_clocks() const
    {
        if ((s.fifctl & tim::FIFCTL_FILTEN) == 0) {
            return 0;
        }
        switch (s.fifctl & tim::FIFCTL_FP_MASK) {
        case 0: return 3;
        case 1: return 5;
        default: return 8;
        }
    }

    void cancel_filter()
    {
        mcu.cancel(s.filt_id);
        s.filt_id = 0;
        s.filt_at = kNever;
    }

    // The combined input may have changed (pin, source or sense configuration).
    void fault_input_changed()
    {
        if (!s.is_a()) {
            return;
        }
        const bool active = combined_fault_input();
        if (active == s.fault_in) {
            return;
        }
        s.fault_in = active;
        const Cycles now = mcu.now();
        if (active) {
            const uint32_t clocks = filter_clocks();
            const Cycles p = std::max<Cycles>(s.period != 0 ? s.period : clock_period(), 1);
            if (clocks == 0) {
                enter_fault();
                return;
            }
            s.filt_at = now + clocks * p;
            s.filt_id = mcu.schedule(s.filt_at, [st = &s, m = &mcu, tm = &self] {
                st->filt_id = 0;
                st->filt_at = kNever;
                Ops{*st, *m, *tm}.enter_fault();
            });
            reschedule_latch_clear(); // a latch of mode 2 or 3 waits while the input is active
            return;
        }
        if (s.filt_at != kNever) {
            // Active for the whole filter time: it counts even if its release is seen first.
            const bool counted = now >= s.filt_at;
            cancel_filter();
            if (counted) {
                enter_fault();
            }
        }
        try_exit_fault();
        reschedule_latch_clear(); // modes 2 and 3: from now on the next zero or load event ends it
    }

    void enter_fault()
    {
        if (s.in_fault) {
            return;
        }
        mcu.sync_board();
        settle();
        const Cycles now = mcu.now();
        s.in_fault = true;
        for (unsigned u = 0; u < s.units; ++u) {
            switch (fact_field(s.ccact[u], tim::CCACT_FENACT_SHIFT)) {
            case tim::FACT_HIGH: s.hold[u] = Timer::State::Hold::High; break;
            case tim::FACT_LOW: s.hold[u] = Timer::State::Hold::Low; break;
            case tim::FACT_TOGGLE:
                s.hold[u] = s.outputs(s.gen, u, now).first ? Timer::State::Hold::Low : Timer::State::Hold::High;
                break;
            case tim::FACT_HIZ: s.hold[u] = Timer::State::Hold::HiZ; break;
            default: s.hold[u] = Timer::State::Hold::None; break;
            }
        }
        rebuild(false);
        raise(tim::INT_F);
        update_irq();
        reschedule();
    }

    // Software clears `bits` of RIS: in latch mode 1 with FI independent that ends the latch,
    // and what a still-active input then does is not described.
    void flag_clear(uint32_t bits) const
    {
        if ((bits & s.cpu_int.ris & tim::INT_F) != 0 && s.in_fault && s.latch_mode() == 1 && (s.fctl & tim::FCTL_FI) == 0 &&
            s.fault_input_active()) {
            throw ModelError(self.name() +
                             ": RIS.F cleared in latch mode 1 with FI independent while the fault input is still "
                             "active (the fault's course from there is not described)");
        }
    }

    // The input, the flag or the latch mode changed: the fault ends now if its latch lets it.
    // Modes 2 and 3 end only at a counter event (latch_cleared_by_event).
    void try_exit_fault()
    {
        if (!s.in_fault || s.fault_input_active()) {
            return;
        }
        const uint32_t latch = s.latch_mode();
        if (latch >= 2 || (latch == 1 && (s.cpu_int.ris & tim::INT_F) != 0)) {
            return;
        }
        exit_fault();
    }

    void exit_fault()
    {
        mcu.sync_board();
        settle();
        const Cycles now = mcu.now();
        s.in_fault = false;
        for (unsigned u = 0; u < s.units; ++u) {
            s.hold[u] = Timer::State::Hold::None;
            const bool old = s.gen.level[u];
            bool v = old;
            switch (fact_field(s.ccact[u], tim::CCACT_FEXACT_SHIFT)) {
            case tim::FACT_HIGH: v = true; break;
            case tim::FACT_LOW: v = false; break;
            case tim::FACT_TOGGLE: v = !old; break;
            default: break;
            }
            if (v != old) {
                s.gen.level[u] = v;
                s.gen.edge[u] = now;
                s.gen.has_edge[u] = true;
            }
        }
        const bool restart = (s.ctrctl & tim::CTRCTL_FB) != 0 && (s.ctrctl & tim::CTRCTL_FRB) != 0;
        rebuild(restart);
        reschedule();
    }

    // ---- capture ----
    // The input a capture unit watches (IFCTL ISEL), from the CCP input levels `in`.
    static bool selected_input(const Timer::State& st, unsigned u, const std::array<bool, 4>& in)
    {
        switch (st.ifctl[u] & tim::IFCTL_ISEL_MASK) {
        case tim::IFCTL_ISEL_CCPX: return in[u];
        case tim::IFCTL_ISEL_PAIR: return in[u ^ 1u];
        case tim::IFCTL_ISEL_XOR: {
            bool x = false;
            for (unsigned k = 0; k < std::min(st.units, 3u); ++k) {
                x = x != in[k];
            }
            return x;
        }
        default: return false; // the trigger input, or a source nothing here drives
        }
    }
    void capture(unsigned u, uint32_t q)
    {
        s.cc[u] = s.n == 0 ? 0 : s.ctr_at(q);
        raise(s.down_at(q) ? (tim::INT_CCD0 << u) : (tim::INT_CCU0 << u));
    }
    // An event on the trigger: one pulse for every unit capturing from the trigger input.
    void trigger_event()
    {
        settle();
        bool any = false;
        const uint32_t q = s.q_now(mcu.now());
        for (unsigned u = 0; u < s.units; ++u) {
            if ((s.ccctl[u] & tim::CCCTL_COC_CAPTURE) == 0 || (s.ifctl[u] & tim::IFCTL_ISEL_MASK) != tim::IFCTL_ISEL_TRIG ||
                (s.ccctl[u] & tim::CCCTL_CCOND_MASK) == 0) {
                continue;
            }
            capture(u, q);
            any = true;
        }
        if (any) {
            update_irq();
            reschedule();
        }
    }
    // A CCP input changed: units whose selected input shows an edge their CCOND wants capture.
    void ccp_input_changed(const std::array<bool, 4>& before)
    {
        settle();
        bool any = false;
        const uint32_t q = s.q_now(mcu.now());
        for (unsigned u = 0; u < s.units; ++u) {
            if ((s.ccctl[u] & tim::CCCTL_COC_CAPTURE) == 0) {
                continue;
            }
            const bool was = selected_input(s, u, before);
            const bool now = selected_input(s, u, s.ccp_in);
            const uint32_t cond = s.ccctl[u] & tim::CCCTL_CCOND_MASK; // 1 rising, 2 falling, 3 both
            if (was != now && (cond & (now ? 1u : 2u)) != 0 && cond <= 3u) {
                capture(u, q);
                any = true;
            }
        }
        if (any) {
            update_irq();
            reschedule();
        }
    }
};

} // namespace timer_detail

} // namespace morvane::sim
