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
//
// Files: timer_state.h (registers, counter timeline, generators), timer_ops.h (time keeping,
// fault handler, capture), timer_regs.cpp (the register map) and this file (the outputs the
// board reads and the inputs it drives). Fast paths: fast_timeline.h (the cursors kept between
// queries) and, for the native engine's direct reads of RIS, fast_direct_reads.cpp.
#include "sim/mcu/timer_ops.h"

namespace morvane::sim {

// ---------------------------------------------------------------------------------------------

Timer::Timer(Mcu& mcu, std::string name, uint32_t base, Kind kind, int irq_line, int units)
    : Peripheral(mcu, std::move(name), base, 0x2000, true),
      s_(std::make_unique<State>(mcu, kind, irq_line, static_cast<unsigned>(units)))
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

// ---- inputs ----------------------------------------------------------------------------------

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

} // namespace morvane::sim
