// TIMA0/TIMG0: clock path, counter, compare/capture units, signal generators with dead band,
// forcing, the fault handler, the CPU interrupt group and the two event publishers.
//
// The counter is lazy. Between two configuration changes it is a fixed tick grid: an anchor
// (time, position in the count cycle) and one tick every P CPU cycles. Everything that
// happens on the count (zero, load, compare matches) is a short list of positions within the
// cycle, so the model walks that list instead of counting. Only the events someone listens to
// (an unmasked interrupt whose flag is clear, an event routed to a channel, the one-shot stop,
// the fault filter, the zero or load event that ends a fault) are put in the event queue;
// flags of the others are brought up to date on the next register access. The generators'
// levels are brought up to date on demand by the output queries, without side effects, so the
// board may ask at any moment.
//
// The fields the firmware writes carry the device's meaning (sim/mcu/device_map.h), so that a
// wrong value in the driver's header shows: CTRCTL resets to 0xFF80 and the count advances only
// with the advance condition CAC 0 ("every timer clock"; the others wait for unit-input
// conditions nothing here produces); OCTL CCPO 0 is the generator, 1 a one-clock pulse at each
// load event, 12 the dead-band output, other codes are refused (ModelError); IFCTL ISEL 0 the
// unit's own CCP input, 1 its pair's, 3 the trigger, 4 the XOR of the CCP inputs; LOAD is 16
// bits; TIMA0 counts from MCLK's bus, TIMG0 from ULPCLK. Every offset that is not a register
// of the instance is reserved (BusError): GCTL, the shadow-load control, is TIMA0's only.
// TIMA0's compare units 4 and 5 are not modelled; their offsets are not known here, so no
// offset is decoded as theirs.
//
// The fault handler (TIMA0): the combined input (enabled sources, their sense, FIEN) is
// filtered by FIFCTL (consecutive TIMCLKs). On entry RIS.F is set, each unit is held per FENACT
// and, with FB (CTRCTL bit 18), the counter stops for as long as the fault lasts. The fault
// ends by the latch mode FCTL.FL: 0 with the input; 1 once software has cleared RIS.F (ICLR or
// the IIDX read) with the input inactive; 2 / 3 at a zero / load event of the counter with the
// input inactive. FI dependent keeps a mode-1 fault on while the input is active; in modes 2
// and 3 it changes nothing, as their latch clears only while the input is inactive anyway. With
// FB a mode-2 or mode-3 fault never ends: the stopped counter makes no zero or load event, so
// only a reset of the block frees the outputs. Without FB the count runs on through the fault
// (its flags and publications too) and the zero or load event that ends it is put in the queue.
// On exit the generators take FEXACT and, with FB and FRB (bit 19), the counter restarts as
// after an enable (CVAE).
//
// Choices where the silicon's behaviour is not pinned down:
// - Compare matches happen at the tick where the count reaches the compare value: counting up
//   (CUACT) and counting down (CDACT). In up/down mode the high time with CUACT high / CDACT low
//   is then exactly 2·(LOAD − CC) ticks centred on the load event: CC = 0 is always on,
//   CC >= LOAD always off.
// - LOAD (and the counting mode) written while counting act at once. The counter keeps its
//   value and direction; a counter beyond the new load value is clamped to it and, in up/down
//   mode, counts down from there (down mode: reloads from it; up mode: wraps to zero). No zero
//   or load event is raised by the change itself. Shadow compare (CCCTL.CCUPD other than
//   immediate), repeat counter, phase load and dead-band mode 1 are not modelled (the firmware
//   uses none of them); shadow load (GCTL other than 0) and a voting fault filter are refused.
// - A load value of 0 freezes the counter (no events), rather than flooding the queue.
// - Only BUSCLK (TIMA0 80 MHz, TIMG0 ULPCLK) and MFCLK (4 MHz) clock the timer; LFCLK does
//   not count here. CZC and CLC (zero and load conditions) are kept but not acted on.
// - Output chain of a unit: generator → (dead band, TIMA with CCPO = DEADBAND) → CCPOINV (both
//   outputs) → software force → fault hold → ODIS (both outputs low). Without the dead-band
//   source the complementary output is the inverse of the main one. Forced and fault levels
//   are therefore pin levels, and the fault hold wins over a software force on both outputs.
// - In a fault the complementary output is held low whatever FENACT says; the main output
//   follows FENACT (high, low, the toggle of its level at entry; Hi-Z lets go of both pins).
// - RIS.F is raised once, at the entry: an input that stays active does not raise it again
//   after software cleared it. The filter delays the entry only; a release acts at once.
// - FB changed during a fault acts at once (the counter stops, or runs on from where it
//   stands); FRB counts as it stands when the fault ends.
// - Refused (ModelError): clearing RIS.F in latch mode 1 with FI independent while the input is
//   still active (whether that ends the fault, and whether the input then starts a new one, is
//   not described), and any change of FCTL or FSCTL during a fault.
// - A capture unit (COC) with its input on the trigger captures once per event on the
//   subscribed channel when CCOND is not 0: an event is one pulse. On a CCP input (own, pair or
//   XOR) it captures at the edges CCOND names (1 rising, 2 falling, 3 both). The XOR takes the
//   inputs of units 0-2 (0-1 on TIMG0). The board wires no CCP input.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/mcu/device_map.h"
#include "sim/mcu/irq_group.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {

namespace tim = dev::tim;
using dev::common::FPORT_CHANID_MASK;

constexpr uint32_t kFsub0 = dev::common::FSUB_0;
constexpr uint32_t kFsub1 = dev::common::FSUB_1;
constexpr uint32_t kFpub0 = dev::common::FPUB_0;
constexpr uint32_t kFpub1 = dev::common::FPUB_1;
constexpr uint32_t kClkdiv = tim::CLKDIV;
constexpr uint32_t kClksel = tim::CLKSEL;
constexpr uint32_t kPdbgctl = tim::PDBGCTL;
constexpr uint32_t kCpuInt = dev::common::CPU_INT;
constexpr uint32_t kCpuImask = dev::common::CPU_INT + dev::common::G_IMASK;
constexpr uint32_t kCpuRis = dev::common::CPU_INT + dev::common::G_RIS;
constexpr uint32_t kCpuIset = dev::common::CPU_INT + dev::common::G_ISET;
constexpr uint32_t kCpuIclr = dev::common::CPU_INT + dev::common::G_ICLR;
constexpr uint32_t kGen0 = dev::common::GEN_EVENT0;
constexpr uint32_t kGenStride = dev::common::GEN_EVENT1 - dev::common::GEN_EVENT0;
constexpr uint32_t kEvtMode = dev::common::EVT_MODE;
constexpr uint32_t kDesc = dev::common::DESC;
constexpr uint32_t kCcpd = tim::CCPD;
constexpr uint32_t kOdis = tim::ODIS;
constexpr uint32_t kCclkctl = tim::CCLKCTL;
constexpr uint32_t kCps = tim::CPS;
constexpr uint32_t kCpsv = tim::CPSV;
constexpr uint32_t kCttrigctl = tim::CTTRIGCTL;
constexpr uint32_t kCttrig = tim::CTTRIG;
constexpr uint32_t kFsctl = tim::FSCTL;
constexpr uint32_t kGctl = tim::GCTL;
constexpr uint32_t kCtr = tim::CTR;
constexpr uint32_t kCtrctl = tim::CTRCTL;
constexpr uint32_t kLoad = tim::LOAD;
constexpr uint32_t kCc = tim::CC;
constexpr uint32_t kCcctl = tim::CCCTL;
constexpr uint32_t kOctl = tim::OCTL;
constexpr uint32_t kCcact = tim::CCACT;
constexpr uint32_t kIfctl = tim::IFCTL;
constexpr uint32_t kPl = tim::PL;
constexpr uint32_t kDbctl = tim::DBCTL;
constexpr uint32_t kTsel = tim::TSEL;
constexpr uint32_t kRc = tim::RC;
constexpr uint32_t kRcld = tim::RCLD;
constexpr uint32_t kFctl = tim::FCTL;
constexpr uint32_t kFifctl = tim::FIFCTL;

// The counter, the load and the compare values are 16 bits wide on both instances.
constexpr uint32_t kCounterMask = 0xFFFFu;
constexpr uint32_t kCcMask = 0xFFFFu;
constexpr uint32_t kMfclkCycles = 20u;        // 4 MHz in 80 MHz CPU cycles

enum EvKind : uint8_t { kZero, kLoadEv, kCmpUp, kCmpDown };

uint32_t act_field(uint32_t ccact, uint32_t shift) { return (ccact >> shift) & 3u; }
uint32_t fact_field(uint32_t ccact, uint32_t shift) { return (ccact >> shift) & 7u; }

bool apply_act(uint32_t act, bool level)
{
    switch (act) {
    case tim::ACT_HIGH:
        return true;
    case tim::ACT_LOW:
        return false;
    case tim::ACT_TOGGLE:
        return !level;
    default:
        return level;
    }
}

} // namespace

struct Timer::State {
    // One happening on the count, at position q of the cycle; rank orders those at one q.
    struct Ev {
        uint32_t q;
        uint8_t rank;
        uint8_t kind;
        uint8_t unit;
        uint32_t bit;
    };
    // The next event on the count after some time, found once and then stepped (the board
    // looks at the outputs far more often than they change): valid while `line` is
    // State::timeline.
    struct Cursor {
        uint64_t line = 0;
        Cycles next_at = kNever;
        Cycles cycle_t = 0; // time of position 0 in the count cycle of evs[next_i]
        uint32_t next_i = 0;
    };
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
    Cycles t_a = 0;         // a tick time (or the start time)
    Cycles grid_t = 0;      // when the present tick grid started
    uint32_t q_a = 0;       // position at t_a; its events are done
    Cycles period = 0;      // CPU cycles per TIMCLK, 0 = no clock
    uint32_t n = 0;         // ticks per count cycle
    uint32_t top = 0;       // load value as counted
    uint32_t mode = 0;      // CTRCTL.CM
    uint64_t k_stop = UINT64_MAX;  // one-shot: tick of the stopping zero event
    std::vector<Ev> evs;
    uint32_t evs_bits = 0;  // every flag the events of the cycle raise
    uint64_t timeline = 1;  // moves whenever the tick grid or its events change (Gen cursors)
    // RIS was handed out as a plain word (plain_reg): a change of the timeline, or a flag
    // cleared that no event in the queue will raise again, must tell the Mcu.
    mutable bool ris_direct = false;

    Gen gen;                // levels up to gen.t
    Cycles t_eff = 0;       // flags and publications done up to here
    Cursor eff;             // on the next event after t_eff
    uint32_t last_mis = 0;
    EventId tick_id = 0;
    Cycles tick_at = kNever;

    // ---- fault ----
    std::array<bool, 3> fault_pin{true, true, true};
    std::array<bool, 4> ccp_in{};   // levels at the units' CCP inputs
    bool fault_in = false;          // combined input, before the filter
    bool in_fault = false;
    EventId filt_id = 0;
    Cycles filt_at = kNever;
    EventId clr_id = 0;             // the zero or load event that ends a latch of mode 2 or 3
    Cycles clr_at = kNever;
    std::array<Hold, 4> hold{};
    std::array<Cycles, 4> force_at{kNever, kNever, kNever, kNever}; // last change of a unit's forcing
    std::array<OutCfg, 4> out{};

    State(Timer::Kind k, int line, unsigned u) : kind(k), irq_line(line), units(u) { evs.reserve(12); }

    bool is_a() const { return kind == Timer::Kind::A; }
    uint32_t latch_mode() const { return (fctl & tim::FCTL_FL_MASK) >> tim::FCTL_FL_SHIFT; }
    // The fault input as the handler sees it: active, or active and still inside the filter.
    bool fault_input_active() const { return fault_in || filt_at != kNever; }

    // ---- count geometry ----
    uint32_t ctr_at(uint32_t q) const
    {
        switch (mode) {
        case tim::CTRCTL_CM_UP_DOWN:
            return q <= top ? q : 2 * top - q;
        case tim::CTRCTL_CM_UP:
            return q;
        default:
            return top - q;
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
        case tim::CTRCTL_CM_UP:
            return ctr > top ? 0 : ctr;
        default:
            return ctr > top ? 0 : top - ctr;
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
        case kCmpUp:
            set(e.unit, apply_act(act_field(ccact[e.unit], tim::CCACT_CUACT_SHIFT), g.level[e.unit]));
            break;
        default:
            set(e.unit, apply_act(act_field(ccact[e.unit], tim::CCACT_CDACT_SHIFT), g.level[e.unit]));
            break;
        }
    }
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
        if (g.cur.line != timeline) {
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
    bool at_load(Cycles t) const
    {
        return running && n != 0 && q_now(t) == load_q() && time_of(tick_of(t)) > grid_t;
    }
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
        case kCmpUp:
            put(e.unit, tim::CCACT_CUACT_SHIFT);
            break;
        default:
            put(e.unit, tim::CCACT_CDACT_SHIFT);
            break;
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
            if (c.line != timeline) {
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

// ---------------------------------------------------------------------------------------------

Timer::Timer(Mcu& mcu, std::string name, uint32_t base, Kind kind, int irq_line, int units)
    : Peripheral(mcu, std::move(name), base, 0x2000, true),
      s_(std::make_unique<State>(kind, irq_line, static_cast<unsigned>(units)))
{
}

Timer::~Timer() = default;

// Both outputs of a unit now; an absent unit drives nothing.
static std::pair<bool, bool> unit_outputs_now(Timer::State& s, unsigned unit, Cycles now)
{
    if (unit >= s.units) {
        return {false, false};
    }
    s.advance_gen(s.gen, now);
    return s.outputs(s.gen, unit, now);
}

bool Timer::ccp_out(unsigned unit) const { return unit_outputs_now(*s_, unit, mcu_.now()).first; }

bool Timer::ccp_out_n(unsigned unit) const { return unit_outputs_now(*s_, unit, mcu_.now()).second; }

std::pair<bool, bool> Timer::ccp_outs(unsigned unit) const { return unit_outputs_now(*s_, unit, mcu_.now()); }

bool Timer::ccp_is_output(unsigned unit) const { return powered() && s_->unit_output(unit); }

Cycles Timer::next_output_change(Cycles after) const
{
    if (!powered()) {
        return kNever;
    }
    return s_->next_change(std::max(after, mcu_.now()));
}

bool Timer::in_fault() const { return s_->in_fault; }

Cycles Timer::count_period() const { return s_->running ? s_->period * s_->n : 0; }

Cycles Timer::force_changed_at(unsigned unit) const { return unit < 4 ? s_->force_at[unit] : kNever; }

Cycles Timer::dead_band_rise() const { return s_->rise_delay(); }
Cycles Timer::dead_band_fall() const { return s_->fall_delay(); }

uint32_t Timer::counter() const
{
    const State& s = *s_;
    if (s.n == 0) {
        return 0;
    }
    return s.ctr_at(s.q_now(mcu_.now()));
}

// ---- time keeping ----------------------------------------------------------------------------

namespace {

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
        if (c.line != s.timeline) {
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
        const Cycles div = static_cast<Cycles>((s.clkdiv & tim::CLKDIV_RATIO_MASK) + 1u) *
                           ((s.cps & tim::CPS_PCNT_MASK) + 1u);
        if ((s.clksel & tim::CLKSEL_BUSCLK) != 0) {
            // TIMA0 sits on MCLK's bus; TIMG0 on the PD0 bus, clocked by ULPCLK.
            return s.is_a() ? div : div * mcu.sysctl().ulpclk_divider();
        }
        if ((s.clksel & tim::CLKSEL_MFCLK) != 0) {
            return div * kMfclkCycles;
        }
        return 0;
    }

    // RIS handed out as plain may now change without an event: the Mcu must hear of it.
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
            case tim::CTRCTL_CVAE_NOCHANGE:
                s.q_a = s.q_for(old_ctr, old_down);
                break;
            case tim::CTRCTL_CVAE_ZEROVAL:
                s.q_a = s.q_for(0, false);
                break;
            default:
                s.q_a = s.q_for(s.top, s.mode != tim::CTRCTL_CM_UP);
                break;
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
                if (c.line != s.timeline || s.t_eff != now) {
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
        case 0:
            return 3;
        case 1:
            return 5;
        default:
            return 8;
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
            case tim::FACT_HIGH:
                s.hold[u] = Timer::State::Hold::High;
                break;
            case tim::FACT_LOW:
                s.hold[u] = Timer::State::Hold::Low;
                break;
            case tim::FACT_TOGGLE:
                s.hold[u] = s.outputs(s.gen, u, now).first ? Timer::State::Hold::Low : Timer::State::Hold::High;
                break;
            case tim::FACT_HIZ:
                s.hold[u] = Timer::State::Hold::HiZ;
                break;
            default:
                s.hold[u] = Timer::State::Hold::None;
                break;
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
            case tim::FACT_HIGH:
                v = true;
                break;
            case tim::FACT_LOW:
                v = false;
                break;
            case tim::FACT_TOGGLE:
                v = !old;
                break;
            default:
                break;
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
        case tim::IFCTL_ISEL_CCPX:
            return in[u];
        case tim::IFCTL_ISEL_PAIR:
            return in[u ^ 1u];
        case tim::IFCTL_ISEL_XOR: {
            bool x = false;
            for (unsigned k = 0; k < std::min(st.units, 3u); ++k) {
                x = x != in[k];
            }
            return x;
        }
        default:
            return false; // the trigger input, or a source nothing here drives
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
            if ((s.ccctl[u] & tim::CCCTL_COC_CAPTURE) == 0 ||
                (s.ifctl[u] & tim::IFCTL_ISEL_MASK) != tim::IFCTL_ISEL_TRIG ||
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

} // namespace

// ---- bus -------------------------------------------------------------------------------------

bool Timer::is_register(uint32_t offset) const { return dev::tim::is_register(offset, s_->is_a(), s_->units); }

void Timer::tick() { Ops{*s_, mcu_, *this}.on_tick(); }

void Timer::bus_clock_changed()
{
    mcu_.sync_board();
    Ops ops{*s_, mcu_, *this};
    ops.settle();
    ops.rebuild(false);
    ops.reschedule();
}

void Timer::fault_input(unsigned k, bool level)
{
    if (k >= 3 || s_->fault_pin[k] == level) {
        return;
    }
    s_->fault_pin[k] = level;
    if (powered()) {
        Ops{*s_, mcu_, *this}.fault_input_changed();
    }
}

void Timer::ccp_input(unsigned unit, bool level)
{
    State& s = *s_;
    if (unit >= s.units || s.ccp_in[unit] == level) {
        return;
    }
    const auto before = s.ccp_in;
    s.ccp_in[unit] = level;
    if (powered()) {
        Ops{s, mcu_, *this}.ccp_input_changed(before);
    }
}

void Timer::on_channel(uint8_t channel)
{
    State& s = *s_;
    if ((s.tsel & tim::TSEL_TE) == 0) {
        return;
    }
    const uint32_t sel = s.tsel & tim::TSEL_ETSEL_MASK;
    const uint32_t port = sel == tim::TSEL_ETSEL_SUB0 ? s.fsub0 : (sel == tim::TSEL_ETSEL_SUB1 ? s.fsub1 : 0u);
    if ((port & FPORT_CHANID_MASK) == 0 || (port & FPORT_CHANID_MASK) != channel) {
        return;
    }
    Ops{s, mcu_, *this}.trigger_event();
}

uint32_t Timer::read_reg(uint32_t offset)
{
    State& s = *s_;
    Ops ops{s, mcu_, *this};
    ops.settle();
    const bool a = s.is_a();
    auto unit_of = [&](uint32_t base) -> unsigned {
        const unsigned u = (offset - base) / 4u;
        if (u >= s.units) {
            unmapped(offset, "compare unit not present on this timer");
        }
        return u;
    };
    if (const auto r = IrqGroup::reg_at(offset, kCpuInt)) {
        if (*r != IrqGroup::Reg::Iidx || s.cpu_int.lowest() == 0) {
            return s.cpu_int.peek(*r);
        }
        // Reading the index acknowledges that source, as an ICLR of its flag would.
        ops.flag_clear(s.cpu_int.lowest());
        const uint32_t flag = s.cpu_int.take_lowest();
        ops.ris_cleared(flag);
        ops.update_irq();
        ops.try_exit_fault();
        ops.reschedule();
        return IrqGroup::index_of(flag);
    }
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

const uint32_t* Timer::plain_reg(uint32_t offset) const
{
    if (offset != kCpuRis) {
        return nullptr;
    }
    s_->ris_direct = true;
    return &s_->cpu_int.ris;
}

Cycles Timer::plain_until(uint32_t offset) const
{
    const State& s = *s_;
    if (offset != kCpuRis || !s.running) {
        return kNever;
    }
    // The first tick of the next count cycle whose event raises a flag RIS lacks (every
    // position of the cycle comes within n ticks); the one-shot stop comes as an event.
    Cycles at = kNever;
    const uint64_t k0 = s.tick_of(mcu_.now()) + 1;
    s.walk(k0, k0 + s.n, [&](uint64_t k, const State::Ev& e) {
        if ((e.bit & ~s.cpu_int.ris) == 0) {
            return true;
        }
        at = s.time_of(k);
        return false;
    });
    return at;
}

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
                    mcu_.publish(static_cast<uint8_t>((g == 0 ? s.fpub0 : s.fpub1) & FPORT_CHANID_MASK));
                }
                return true;
            }
        }
        return false;
    };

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
    auto known = [&]() {
        switch (offset) {
        case kClkdiv: case kClksel: case kCcpd: case kOdis: case kCclkctl: case kCps:
        case kCttrigctl: case kCttrig: case kCtr: case kCtrctl: case kLoad:
            return true;
        case kFsctl: case kGctl: case kPl: case kDbctl: case kRc: case kRcld: case kFctl: case kFifctl:
            return a;
        default:
            break;
        }
        for (uint32_t b : {kCc, kCcctl, kOctl, kCcact, kIfctl}) {
            if (offset >= b && offset < b + 16) {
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
    if (unchanged) {
        return;
    }
    if (s.in_fault && ((offset == kFctl && value != s.fctl) || (offset == kFsctl && value != s.fsctl))) {
        throw ModelError(name() + ": fault configuration changed during a fault (its effect is not described)");
    }

    // Everything below may change what the pins show or will show: the board first catches
    // up with the waveform as it was.
    mcu_.sync_board();
    if (offset >= kCcact && offset < kCcact + 16) {
        s.force_at[(offset - kCcact) / 4u] = mcu_.now();
    }
    ops.settle();
    bool start = false;
    bool fault_cfg = false;
    switch (offset) {
    case kClkdiv: s.clkdiv = value & tim::CLKDIV_RATIO_MASK; break;
    case kClksel: s.clksel = value & 0xEu; break;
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
        start = (value & tim::CTRCTL_EN) != 0 && (s.ctrctl & tim::CTRCTL_EN) == 0;
        s.ctrctl = value;
        break;
    case kLoad: s.load = value & tim::LOAD_MASK; break;
    case kFsctl: s.fsctl = value; fault_cfg = true; break;
    case kPl: s.pl = value & kCounterMask; break;
    case kDbctl: s.dbctl = value & (tim::DBCTL_RISEDELAY_MASK | tim::DBCTL_M1_ENABLE | tim::DBCTL_FALLDELAY_MASK); break;
    case kRc: s.rc = value & 0xFFu; break;
    case kRcld: s.rcld = value & 0xFFu; break;
    case kFctl: s.fctl = value; fault_cfg = true; break;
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
            if (ccpo != tim::OCTL_CCPO_FUNCVAL && ccpo != tim::OCTL_CCPO_LOAD && !(a && ccpo == tim::OCTL_CCPO_DEADBAND)) {
                throw ModelError(name() + ": OCTL output source code " + std::to_string(ccpo) + " is not modelled");
            }
            s.octl[u] = value;
            if ((s.ctrctl & tim::CTRCTL_EN) == 0) {
                s.gen.level[u] = (value & tim::OCTL_CCPIV_HIGH) != 0; // initial level
            }
        } else if (offset >= kCcact && offset < kCcact + 16) {
            s.ccact[unit_of(kCcact)] = value;
        } else {
            s.ifctl[unit_of(kIfctl)] = value;
        }
        break;
    }
    ops.rebuild(start);
    ops.update_irq();
    if (fault_cfg) {
        ops.fault_input_changed();
        ops.try_exit_fault();
    }
    ops.reschedule();
}

void Timer::reset_regs()
{
    Mcu& m = mcu_;
    State& old = *s_;
    if (old.tick_id != 0) {
        m.cancel(old.tick_id);
    }
    if (old.filt_id != 0) {
        m.cancel(old.filt_id);
    }
    if (old.clr_id != 0) {
        m.cancel(old.clr_id);
    }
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
    auto fresh = std::make_unique<State>(old.kind, old.irq_line, old.units);
    fresh->fault_pin = pins;
    fresh->ccp_in = ccp_in;
    fresh->gen.t = m.now();
    fresh->t_eff = m.now();
    s_ = std::move(fresh);
    if (had_irq) {
        m.set_irq(s_->irq_line, 0, false);
    }
}

} // namespace morvane::sim
