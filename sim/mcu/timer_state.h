// The timer's state (internal to timer.cpp, timer_regs.cpp and timer_ops.h): its registers,
// the counter timeline between two configuration changes and the generators' output queries,
// which have no side effects so that the board may ask at any moment. timer.cpp's header tells
// the modelling choices. The tick grid, the cycle's event list and each unit's output chain
// (OutCfg) are derived at every rebuild, which every change of their registers ends in: they
// are the model's structure, not caches. Only the cursors kept between queries are a fast path
// (fast_timeline.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/mcu/device_map.h"
#include "sim/mcu/fast_timeline.h"
#include "sim/mcu/irq_group.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace timer_detail {

namespace tim = dev::tim;
using dev::common::FPORT_CHANID_MASK;

inline constexpr uint32_t kFsub0 = dev::common::FSUB_0;
inline constexpr uint32_t kFsub1 = dev::common::FSUB_1;
inline constexpr uint32_t kFpub0 = dev::common::FPUB_0;
inline constexpr uint32_t kFpub1 = dev::common::FPUB_1;
inline constexpr uint32_t kClkdiv = tim::CLKDIV;
inline constexpr uint32_t kClksel = tim::CLKSEL;
inline constexpr uint32_t kPdbgctl = tim::PDBGCTL;
inline constexpr uint32_t kCpuInt = dev::common::CPU_INT;
inline constexpr uint32_t kCpuImask = dev::common::CPU_INT + dev::common::G_IMASK;
inline constexpr uint32_t kCpuRis = dev::common::CPU_INT + dev::common::G_RIS;
inline constexpr uint32_t kCpuIset = dev::common::CPU_INT + dev::common::G_ISET;
inline constexpr uint32_t kCpuIclr = dev::common::CPU_INT + dev::common::G_ICLR;
inline constexpr uint32_t kGen0 = dev::common::GEN_EVENT0;
inline constexpr uint32_t kGenStride = dev::common::GEN_EVENT1 - dev::common::GEN_EVENT0;
inline constexpr uint32_t kEvtMode = dev::common::EVT_MODE;
inline constexpr uint32_t kDesc = dev::common::DESC;
inline constexpr uint32_t kCcpd = tim::CCPD;
inline constexpr uint32_t kOdis = tim::ODIS;
inline constexpr uint32_t kCclkctl = tim::CCLKCTL;
inline constexpr uint32_t kCps = tim::CPS;
inline constexpr uint32_t kCpsv = tim::CPSV;
inline constexpr uint32_t kCttrigctl = tim::CTTRIGCTL;
inline constexpr uint32_t kCttrig = tim::CTTRIG;
inline constexpr uint32_t kFsctl = tim::FSCTL;
inline constexpr uint32_t kGctl = tim::GCTL;
inline constexpr uint32_t kCtr = tim::CTR;
inline constexpr uint32_t kCtrctl = tim::CTRCTL;
inline constexpr uint32_t kLoad = tim::LOAD;
inline constexpr uint32_t kCc = tim::CC;
inline constexpr uint32_t kCcctl = tim::CCCTL;
inline constexpr uint32_t kOctl = tim::OCTL;
inline constexpr uint32_t kCcact = tim::CCACT;
inline constexpr uint32_t kIfctl = tim::IFCTL;
inline constexpr uint32_t kPl = tim::PL;
inline constexpr uint32_t kDbctl = tim::DBCTL;
inline constexpr uint32_t kTsel = tim::TSEL;
inline constexpr uint32_t kRc = tim::RC;
inline constexpr uint32_t kRcld = tim::RCLD;
inline constexpr uint32_t kFctl = tim::FCTL;
inline constexpr uint32_t kFifctl = tim::FIFCTL;

// The counter, the load and the compare values are 16 bits wide on both instances.
inline constexpr uint32_t kCounterMask = 0xFFFFu;
inline constexpr uint32_t kCcMask = 0xFFFFu;
inline constexpr uint32_t kMfclkCycles = 20u; // 4 MHz in 80 MHz CPU cycles

enum EvKind : uint8_t { kZero, kLoadEv, kCmpUp, kCmpDown };

inline uint32_t act_field(uint32_t ccact, uint32_t shift) { return (ccact >> shift) & 3u; }
inline uint32_t fact_field(uint32_t ccact, uint32_t shift) { return (ccact >> shift) & 7u; }

inline bool apply_act(uint32_t act, bool level)
{
    switch (act) {
    case tim::ACT_HIGH: return true;
    case tim::ACT_LOW: return false;
    case tim::ACT_TOGGLE: return !level;
    default: return level;
    }
}

} // namespace timer_detail

// Only the timer's own files include this header: its names are theirs.
using namespace timer_detail;

struct Timer::State {
    // One happening on the count, at position q of the cycle; rank orders those at one q.
    struct Ev {
        uint32_t q;
        uint8_t rank;
        uint8_t kind;
        uint8_t unit;
        uint32_t bit;
    };
    // The next event on the count after some time: found by find_next, stepped by step_next;
    // kept between queries only on the fast path (fast_timeline.h).
    using Cursor = TimelineCursor;
    // Generator levels and the time of their last change (for the dead band).
    struct Gen {
        std::array<bool, 4> level{};
        std::array<Cycles, 4> edge{};
        std::array<bool, 4> has_edge{};
        // The edge before the last: two opposite actions on one tick (CC = 0 or CC = LOAD
        // in up/down mode) are no edge at all and must not restart the dead band.
        std::array<Cycles, 4> prev_edge{};
        std::array<bool, 4> prev_has{};
        Cycles t = 0;
        Cursor cur; // on the next event after t
    };
    enum class Hold : uint8_t { None, High, Low, HiZ };
    // What each unit's output chain does with its generator level (OCTL, CCACT, the fault
    // hold, ODIS, the dead band in CPU cycles), derived by build_outputs() at every rebuild:
    // each change of those ends in one.
    struct OutCfg {
        bool pulse = false, dead = false, inv = false, fixed = false;
        int8_t main = -1, comp = -1; // forced levels (-1: none); when fixed, the pin levels
        Cycles rise = 0, fall = 0;
    };

    const Mcu& mcu; // for its fast-paths switch
    Timer::Kind kind;
    int irq_line;
    unsigned units;

    // ---- registers ----
    uint32_t fsub0 = 0, fsub1 = 0, fpub0 = 0, fpub1 = 0;
    uint32_t clkdiv = 0, clksel = 0, pdbgctl = 0;
    IrqGroup cpu_int;
    std::array<IrqGroup, 2> gen_event{}; // GEN_EVENT0, GEN_EVENT1
    uint32_t evt_mode = 0;
    uint32_t ccpd = 0, odis = 0, cclkctl = 0, cps = 0, cttrigctl = 0, fsctl = 0, gctl = 0;
    uint32_t ctrctl = tim::CTRCTL_RESET, load = 0;
    std::array<uint32_t, 4> cc{}, ccctl{}, octl{}, ccact{}, ifctl{};
    uint32_t pl = 0, dbctl = 0, tsel = 0, rc = 0, rcld = 0, fctl = 0, fifctl = 0;

    // ---- counter timeline (fixed between configuration changes) ----
    bool running = false;
    Cycles t_a = 0;               // a tick time (or the start time)
    Cycles grid_t = 0;            // when the present tick grid started
    uint32_t q_a = 0;             // position at t_a; its events are done
    Cycles period = 0;            // CPU cycles per TIMCLK, 0 = no clock
    uint32_t n = 0;               // ticks per count cycle
    uint32_t top = 0;             // load value as counted
    uint32_t mode = 0;            // CTRCTL.CM
    uint64_t k_stop = UINT64_MAX; // one-shot: tick of the stopping zero event
    std::vector<Ev> evs;
    uint32_t evs_bits = 0; // every flag the events of the cycle raise
    uint64_t timeline = 1; // moves whenever the tick grid or its events change (fast_timeline.h)
    // RIS was handed out as a plain word (plain_reg): a change of the timeline, or a flag
    // cleared that no event in the queue will raise again, must tell the Mcu.
    mutable bool ris_direct = false;

    Gen gen;          // levels up to gen.t
    Cycles t_eff = 0; // flags and publications done up to here
    Cursor eff;       // on the next event after t_eff
    uint32_t last_mis = 0;
    EventId tick_id = 0;
    Cycles tick_at = kNever;

    // ---- fault ----
    std::array<bool, 3> fault_pin{true, true, true};
    std::array<bool, 4> ccp_in{}; // levels at the units' CCP inputs
    bool fault_in = false;        // combined input, before the filter
    bool in_fault = false;
    EventId filt_id = 0;
    Cycles filt_at = kNever;
    EventId clr_id = 0; // the zero or load event that ends a latch of mode 2 or 3
    Cycles clr_at = kNever;
    std::array<Hold, 4> hold{};
    std::array<Cycles, 4> force_at{kNever, kNever, kNever, kNever}; // last change of a unit's forcing
    std::array<OutCfg, 4> out{};

    State(const Mcu& m, Timer::Kind k, int line, unsigned u) : mcu(m), kind(k), irq_line(line), units(u) { evs.reserve(12); }

    bool is_a() const { return kind == Timer::Kind::A; }
    uint32_t latch_mode() const { return (fctl & tim::FCTL_FL_MASK) >> tim::FCTL_FL_SHIFT; }
    // The fault input as the handler sees it: active, or active and still inside the filter.
    bool fault_input_active() const { return fault_in || filt_at != kNever; }

    // ---- count geometry ----
    uint32_t ctr_at(uint32_t q) const
    {
        switch (mode) {
        case tim::CTRCTL_CM_UP_DOWN: return q <= top ? q : 2 * top - q;
        case tim::CTRCTL_CM_UP: return q;
        default: return top - q;
        }
    }
    bool down_at(uint32_t q) const
    {
        if (mode == tim::CTRCTL_CM_UP_DOWN) {
            return q >= top;
        }
        return mode != tim::CTRCTL_CM_UP;
    }
    uint32_t q_for(uint32_t ctr, bool down) const
    {
        if (n == 0) {
            return 0;
        }
        switch (mode) {
        case tim::CTRCTL_CM_UP_DOWN:
            if (ctr >= top) {
                return top;
            }
            return (down && ctr != 0) ? 2 * top - ctr : ctr;
        case tim::CTRCTL_CM_UP: return ctr > top ? 0 : ctr;
        default: return ctr > top ? 0 : top - ctr;
        }
    }
    uint64_t tick_of(Cycles t) const
    {
        if (!running || t <= t_a) {
            return 0;
        }
        // A timer on the bus clock ticks every cycle: no division on the hot path.
        const uint64_t d = t - t_a;
        return std::min<uint64_t>(period == 1 ? d : d / period, k_stop);
    }
    Cycles time_of(uint64_t k) const { return t_a + k * period; }
    // Position q_a + k within the count cycle; k is mostly under one cycle (the anchor moves
    // at every settle), so the division is rarely needed.
    uint32_t pos_after(uint64_t k) const
    {
        const uint64_t x = q_a + k;
        return static_cast<uint32_t>(x < n ? x : x % n);
    }
    uint32_t q_now(Cycles t) const
    {
        if (!running) {
            return q_a;
        }
        return pos_after(tick_of(t));
    }

    // Calls fn(k, ev) for the events of ticks k_from..k_to in order, until fn returns false.
    template <typename F> void walk(uint64_t k_from, uint64_t k_to, F&& fn) const
    {
        if (!running || evs.empty()) {
            return;
        }
        k_to = std::min(k_to, k_stop);
        if (k_from > k_to) {
            return;
        }
        const uint32_t q0 = pos_after(k_from);
        size_t i = static_cast<size_t>(
            std::lower_bound(evs.begin(), evs.end(), q0, [](const Ev& e, uint32_t q) { return e.q < q; }) - evs.begin());
        uint64_t wrap = 0;
        for (;;) {
            if (i == evs.size()) {
                i = 0;
                wrap += n;
            }
            const Ev& e = evs[i];
            const uint64_t k = k_from + wrap + e.q - q0;
            if (k > k_to || !fn(k, e)) {
                return;
            }
            ++i;
        }
    }

    // ---- generators (no side effects: safe from the board's queries) ----
    void apply_gen_event(Gen& g, const Ev& e, Cycles at) const
    {
        auto set = [&](unsigned u, bool v) {
            if (g.level[u] == v) {
                return;
            }
            g.level[u] = v;
            if (g.has_edge[u] && g.edge[u] == at) {
                g.edge[u] = g.prev_edge[u];
                g.has_edge[u] = g.prev_has[u];
                return;
            }
            g.prev_edge[u] = g.edge[u];
            g.prev_has[u] = g.has_edge[u];
            g.edge[u] = at;
            g.has_edge[u] = true;
        };
        switch (e.kind) {
        case kZero:
        case kLoadEv:
            for (unsigned u = 0; u < units; ++u) {
                const uint32_t shift = e.kind == kZero ? tim::CCACT_ZACT_SHIFT : tim::CCACT_LACT_SHIFT;
                set(u, apply_act(act_field(ccact[u], shift), g.level[u]));
            }
            break;
        case kCmpUp: set(e.unit, apply_act(act_field(ccact[e.unit], tim::CCACT_CUACT_SHIFT), g.level[e.unit])); break;
        default: set(e.unit, apply_act(act_field(ccact[e.unit], tim::CCACT_CDACT_SHIFT), g.level[e.unit])); break;
        }
    }
    bool kept(const Cursor& c) const { return c.kept(mcu.fast_paths(), timeline); }
    // Places c on the first event after t (the ticks walk() would visit from tick_of(t) + 1,
    // up to the one-shot's stop).
    void find_next(Cursor& c, Cycles t) const
    {
        c.line = timeline;
        c.next_at = kNever;
        if (!running || evs.empty()) {
            return;
        }
        const uint64_t k_from = tick_of(t) + 1;
        if (k_from > k_stop) {
            return;
        }
        const uint32_t q0 = pos_after(k_from);
        size_t i = static_cast<size_t>(
            std::lower_bound(evs.begin(), evs.end(), q0, [](const Ev& e, uint32_t q) { return e.q < q; }) - evs.begin());
        uint64_t k = k_from - q0;
        if (i == evs.size()) {
            i = 0;
            k += n;
        }
        k += evs[i].q;
        if (k > k_stop) {
            return;
        }
        c.next_i = static_cast<uint32_t>(i);
        c.next_at = time_of(k);
        c.cycle_t = c.next_at - static_cast<Cycles>(evs[i].q) * period;
    }
    // Moves c to the event after the one it is on.
    void step_next(Cursor& c) const
    {
        if (++c.next_i == evs.size()) {
            c.next_i = 0;
            c.cycle_t += static_cast<Cycles>(n) * period;
        }
        c.next_at = c.cycle_t + static_cast<Cycles>(evs[c.next_i].q) * period;
        if (k_stop != UINT64_MAX && c.next_at > time_of(k_stop)) {
            c.next_at = kNever;
        }
    }
    void advance_gen(Gen& g, Cycles t) const
    {
        if (t <= g.t) {
            return;
        }
        if (!kept(g.cur)) {
            find_next(g.cur, g.t);
        }
        while (g.cur.next_at <= t) {
            apply_gen_event(g, evs[g.cur.next_i], g.cur.next_at);
            step_next(g.cur);
        }
        g.t = t;
    }

    Cycles rise_delay() const { return static_cast<Cycles>(dbctl & tim::DBCTL_RISEDELAY_MASK) * period; }
    Cycles fall_delay() const
    {
        return static_cast<Cycles>((dbctl & tim::DBCTL_FALLDELAY_MASK) >> tim::DBCTL_FALLDELAY_SHIFT) * period;
    }
    bool dead_band(unsigned u) const { return (octl[u] & tim::OCTL_CCPO_MASK) == tim::OCTL_CCPO_DEADBAND; }
    bool load_pulse(unsigned u) const { return (octl[u] & tim::OCTL_CCPO_MASK) == tim::OCTL_CCPO_LOAD; }
    // Position of the load event in the count cycle, and whether the count stands there at t
    // (the one timer clock a load-event pulse lasts).
    uint32_t load_q() const { return mode == tim::CTRCTL_CM_DOWN ? 0u : top; }
    // The start position is no load event: a pulse needs the count to arrive there.
    bool at_load(Cycles t) const { return running && n != 0 && q_now(t) == load_q() && time_of(tick_of(t)) > grid_t; }
    // Main and complementary level of unit u at time t, from generator state g (at t).
    std::pair<bool, bool> outputs(const Gen& g, unsigned u, Cycles t) const
    {
        const OutCfg& c = out[u];
        if (c.fixed) {
            return {c.main == 1, c.comp == 1};
        }
        const bool lvl = c.pulse ? at_load(t) : g.level[u];
        bool main = lvl;
        bool comp = !lvl;
        if (c.dead) {
            const Cycles since = g.has_edge[u] ? t - g.edge[u] : kNever;
            main = lvl && since >= c.rise;
            comp = !lvl && since >= c.fall;
        }
        if (c.inv) {
            main = !main;
            comp = !comp;
        }
        if (c.main >= 0) {
            main = c.main == 1;
        }
        if (c.comp >= 0) {
            comp = c.comp == 1;
        }
        return {main, comp};
    }
    // The output chain of unit u from the registers, for a generator level lvl and the time
    // since its last edge: what build_outputs() derives OutCfg from.
    std::pair<bool, bool> chain(unsigned u, bool lvl, Cycles since) const
    {
        bool main = lvl;
        bool comp = !lvl;
        if (dead_band(u)) {
            main = lvl && since >= rise_delay();
            comp = !lvl && since >= fall_delay();
        }
        if ((octl[u] & tim::OCTL_CCPOINV) != 0) {
            main = !main;
            comp = !comp;
        }
        const uint32_t f = ccact[u] & tim::CCACT_SWFRCACT_MASK;
        if (f == tim::CCACT_SWFRCACT_HIGH) {
            main = true;
        } else if (f == tim::CCACT_SWFRCACT_LOW) {
            main = false;
        }
        const uint32_t fc = ccact[u] & tim::CCACT_SWFRCACT_CMPL_MASK;
        if (fc == tim::CCACT_SWFRCACT_CMPL_HIGH) {
            comp = true;
        } else if (fc == tim::CCACT_SWFRCACT_CMPL_LOW) {
            comp = false;
        }
        if (hold[u] != Hold::None) {
            main = hold[u] == Hold::High;
            comp = false;
        }
        if (((odis >> u) & 1u) != 0) {
            main = comp = false;
        }
        return {main, comp};
    }
    void build_outputs()
    {
        for (unsigned u = 0; u < units; ++u) {
            OutCfg& c = out[u];
            c.pulse = load_pulse(u);
            c.dead = dead_band(u);
            c.inv = (octl[u] & tim::OCTL_CCPOINV) != 0;
            c.rise = rise_delay();
            c.fall = fall_delay();
            const uint32_t f = ccact[u] & tim::CCACT_SWFRCACT_MASK;
            const uint32_t fc = ccact[u] & tim::CCACT_SWFRCACT_CMPL_MASK;
            c.main = f == tim::CCACT_SWFRCACT_HIGH ? 1 : f == tim::CCACT_SWFRCACT_LOW ? 0 : -1;
            c.comp = fc == tim::CCACT_SWFRCACT_CMPL_HIGH ? 1 : fc == tim::CCACT_SWFRCACT_CMPL_LOW ? 0 : -1;
            c.fixed = hold[u] != Hold::None || ((odis >> u) & 1u) != 0 || (c.main >= 0 && c.comp >= 0);
            if (c.fixed) {
                const auto [m, k] = chain(u, false, kNever); // the level does not matter here
                c.main = m ? 1 : 0;
                c.comp = k ? 1 : 0;
            }
        }
    }
    // Whether unit u's outputs are fixed whatever its generator does.
    bool frozen(unsigned u) const
    {
        const bool forced = (ccact[u] & tim::CCACT_SWFRCACT_MASK) != 0 && (ccact[u] & tim::CCACT_SWFRCACT_CMPL_MASK) != 0;
        return forced || hold[u] != Hold::None || ((odis >> u) & 1u) != 0;
    }
    bool unit_output(unsigned u) const { return u < units && ((ccpd >> u) & 1u) != 0 && hold[u] != Hold::HiZ; }

    // Generator levels (bit u for unit u) after event e: apply_gen_event without the edges.
    uint32_t levels_after(const Ev& e, uint32_t lv) const
    {
        auto put = [&](unsigned u, uint32_t shift) {
            const bool v = apply_act(act_field(ccact[u], shift), ((lv >> u) & 1u) != 0);
            lv = (lv & ~(1u << u)) | (static_cast<uint32_t>(v) << u);
        };
        switch (e.kind) {
        case kZero:
        case kLoadEv:
            for (unsigned u = 0; u < units; ++u) {
                put(u, e.kind == kZero ? tim::CCACT_ZACT_SHIFT : tim::CCACT_LACT_SHIFT);
            }
            break;
        case kCmpUp: put(e.unit, tim::CCACT_CUACT_SHIFT); break;
        default: put(e.unit, tim::CCACT_CDACT_SHIFT); break;
        }
        return lv;
    }

    Cycles next_change(Cycles after) const
    {
        // From the generators at `after`: gen itself when it is there already (the board
        // asks right after looking at the outputs).
        if (after > gen.t) {
            Gen moved = gen;
            advance_gen(moved, after);
            return next_change_from(moved, after);
        }
        return next_change_from(gen, after);
    }
    Cycles next_change_from(const Gen& g, Cycles after) const
    {
        Cycles best = kNever;
        uint32_t watch = 0;
        bool pulses = false;
        for (unsigned u = 0; u < units; ++u) {
            if (!unit_output(u) || frozen(u)) {
                continue;
            }
            watch |= 1u << u;
            pulses = pulses || load_pulse(u);
            if (dead_band(u) && g.has_edge[u]) {
                const Cycles end = g.edge[u] + (g.level[u] ? rise_delay() : fall_delay());
                if (end > after) {
                    best = std::min(best, end);
                }
            }
        }
        if (watch != 0 && running && n != 0) {
            // First generator change of a watched unit within two count cycles (toggles and
            // set/clear pairs all show within one), from g's cursor: the first event of
            // tick_of(after) + 1 on.
            const Cycles end = time_of(tick_of(after) + 1 + 2ull * n);
            Cursor c = g.cur;
            if (!kept(c)) {
                find_next(c, g.t);
            }
            uint32_t lv = 0;
            for (unsigned u = 0; u < units; ++u) {
                lv |= static_cast<uint32_t>(g.level[u]) << u;
            }
            while (c.next_at <= end && c.next_at < best) {
                const uint32_t next = levels_after(evs[c.next_i], lv);
                if (((next ^ lv) & watch) != 0) {
                    best = c.next_at;
                    break;
                }
                lv = next;
                step_next(c);
            }
        }
        if (pulses && running && n != 0) {
            // A load-event pulse rises at the load tick and falls one timer clock later.
            const uint64_t k = tick_of(after);
            if (at_load(after)) {
                best = std::min(best, time_of(k + 1));
            } else {
                walk(k + 1, k + 1 + n, [&](uint64_t kl, const Ev& e) {
                    if (e.kind != kLoadEv) {
                        return true;
                    }
                    best = std::min(best, time_of(kl));
                    return false;
                });
            }
        }
        for (const Cycles at : {filt_at, clr_at}) {
            if (at != kNever && at > after) {
                best = std::min(best, at);
            }
        }
        return best;
    }
};

} // namespace morvane::sim
