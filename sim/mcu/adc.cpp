// ADC0/ADC1. A trigger (an event on the subscribed channel, or SC with the software source)
// starts the memory the sequencer is armed at; each memory samples for SCOMP0/1 sample clocks,
// takes its input at the end of that window and loads its result a conversion time later. A
// memory's TRIG bit rules the step after it: set, "a trigger will be needed to step to the next
// MEMCTL" (the register description), so the next memory waits for the next trigger; clear, it
// follows at once. MEMRESn
// also reads through the ADC's result region (ADC0 0x40556000, ADC1 0x40558000, + 0x280 + 4n),
// which the register description recommends when MCLK runs faster than ULPCLK.
//
// Behaviour chosen where the silicon's is not known to us:
// - conversion time: 14/12/10 sample clocks for 12/10/8-bit results; a sample time of 0 counts 1;
// - the sample clock runs from the trigger: no synchronisation delay;
// - clearing ENC lets a sequence in progress finish (results and interrupts included) and
//   stops further triggers; re-enabling arms STARTADD again;
// - in the non-repeating modes ENC clears itself after the single memory or the sequence;
// - in the repeating modes the step after the last memory (the single one) is back to STARTADD:
//   with that memory's TRIG set it waits for the next trigger; with TRIG clear the description
//   does not say whether the sequence starts again at once or waits, and the model refuses to
//   go on (ModelError);
// - CTL1 (but SC), CTL2 and MEMCTL ignore writes while ENC is set, so a driver that changes a
//   memory without first disabling conversions shows up;
// - with the internal reference off or not settled the reference is 0 V: any positive input
//   reads full scale, 0 V reads 0;
// - a result loaded before the previous one was read sets OVIFG; reading a memory clears its
//   MEMRESIFG, reading one with nothing new sets UVIFG;
// - a read through the result region does all that too (the description names the region for
//   the results, not what else such a read does); any other word of the region and any write
//   to it are a BusError, a read there while the ADC is unpowered a ModelError;
// - averaging and manual sampling are not modelled (each memory is one sample, auto timed);
// - CLKFREQ is kept but not held against the sample clock: its band codes are not in the
//   register description;
// - signed format: left aligned in 16 bits, two's complement around mid-scale, sign-extended.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "sim/mcu/device_map.h"
#include "sim/mcu/fast_adc_timing.h"
#include "sim/mcu/irq_group.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {

using dev::common::FPORT_CHANID_MASK;
using dev::common::KEY_MASK;

constexpr unsigned kMems = 12;
constexpr uint32_t kMemctlFirst = dev::adc::MEMCTL;
constexpr uint32_t kMemresFirst = dev::adc::MEMRES;

// Interrupt bits beyond those in the device header (same IIDX-1 numbering).
constexpr uint32_t kIntHigh = 1u << 2;
constexpr uint32_t kIntLow = 1u << 3;
constexpr uint32_t kIntIn = 1u << 4;

// SCLKDIV codes 0-7 divide the sample clock by these.
constexpr std::array<uint32_t, 8> kSclkDiv = {1, 2, 4, 8, 16, 24, 32, 48};

// Writable bits of the registers that read back.
constexpr uint32_t kCtl1Writable =
    dev::adc::CTL1_TRIGSRC_EVENT | dev::adc::CTL1_CONSEQ_MASK | dev::adc::CTL1_SAMPMODE_MANUAL | 0x77000000u; // AVGN, AVGD

} // namespace

struct Adc::State {
    int irq_line = 0;
    uint32_t fsub0 = 0, fpub1 = 0, clkcfg = 0;
    uint32_t ctl0 = 0, ctl1 = 0, ctl2 = 0, clkfreq = 0, scomp0 = 0, scomp1 = 0;
    uint32_t wclow = 0, wchigh = 0;
    std::array<uint32_t, kMems> memctl{};
    std::array<uint32_t, kMems> memres{};
    uint32_t unread = 0; // memories loaded since their last read
    IrqGroup cpu_int, event, dma_trig;
    uint32_t evt_mode = 0;

    bool busy = false;   // sampling or converting
    unsigned cur = 0;    // memory in progress
    unsigned next = 0;   // memory the next trigger starts
    uint32_t result = 0; // code taken at the end of the sampling window
    EventId pending = 0;
    uint64_t sequences = 0;
    uint64_t sequences_at_read = 0; // `sequences` at the last bus read of a result
    uint64_t overflows = 0;
    FastAdcTiming timing; // fast path: the times kept

    bool enc() const { return (ctl0 & dev::adc::CTL0_ENC) != 0; }
    unsigned start() const
    {
        return std::min<unsigned>((ctl2 & dev::adc::CTL2_STARTADD_MASK) >> dev::adc::CTL2_STARTADD_SHIFT, kMems - 1);
    }
    unsigned end() const
    {
        return std::min<unsigned>((ctl2 & dev::adc::CTL2_ENDADD_MASK) >> dev::adc::CTL2_ENDADD_SHIFT, kMems - 1);
    }
    uint32_t conseq() const { return ctl1 & dev::adc::CTL1_CONSEQ_MASK; }
    unsigned bits() const
    {
        switch ((ctl2 & dev::adc::CTL2_RES_MASK) >> 1) {
        case 0: return 12;
        case 1: return 10;
        default: return 8;
        }
    }
};

Adc::Adc(Mcu& mcu, int index, uint32_t base, int irq_line)
    : Peripheral(mcu, index == 0 ? "ADC0" : "ADC1", base, 0x2000, true), index_(index), s_(std::make_unique<State>())
{
    s_->irq_line = irq_line;
}

Adc::~Adc() = default;

bool Adc::is_register(uint32_t offset) const { return dev::adc::is_register(offset); }

uint64_t Adc::sequences() const { return s_->sequences; }
uint64_t Adc::sequences_at_last_result_read() const { return s_->sequences_at_read; }
uint64_t Adc::trigger_overflows() const { return s_->overflows; }

void Adc::reset_regs()
{
    mcu_.cancel(s_->pending);
    const int line = s_->irq_line;
    const uint64_t sequences = s_->sequences, overflows = s_->overflows;
    *s_ = State{};
    s_->irq_line = line;
    // The counters are for benchmarks: they survive a block reset, not a power-on reset.
    if (powered()) {
        s_->sequences = sequences;
        s_->overflows = overflows;
    }
    update_irq();
}

double Adc::sample_clock_hz() const
{
    const Sysctl& sc = mcu_.sysctl();
    double hz = 0;
    switch (s_->clkcfg & dev::adc::CLKCFG_SAMPCLK_MASK) {
    case 0: hz = sc.sysosc_hz(); break;
    case 1: hz = sc.ulpclk_hz(); break;
    default: hz = sc.hfclk_hz(); break; // no high-frequency input on this board: 0
    }
    return hz / kSclkDiv[(s_->ctl0 & dev::adc::CTL0_SCLKDIV_MASK) >> dev::adc::CTL0_SCLKDIV_SHIFT];
}

Cycles Adc::clocks_to_cycles(uint32_t clocks) const
{
    const double cycles = static_cast<double>(clocks) * static_cast<double>(kCpuHz) / sample_clock_hz();
    return std::max<Cycles>(1, static_cast<Cycles>(std::ceil(cycles - 1e-9)));
}

bool Adc::times(Times& out) const
{
    if (mcu_.fast_paths()) [[likely]] {
        return s_->timing.get(mcu_.sysctl().clock_serial(), out, [this](Times& t) { return compute_times(t); });
    }
    return compute_times(out);
}

bool Adc::compute_times(Times& t) const
{
    const State& s = *s_;
    if (sample_clock_hz() <= 0) {
        return false;
    }
    t.sample[0] = clocks_to_cycles(std::max<uint32_t>(1, s.scomp0 & dev::adc::SCOMP_VAL_MASK));
    t.sample[1] = clocks_to_cycles(std::max<uint32_t>(1, s.scomp1 & dev::adc::SCOMP_VAL_MASK));
    const unsigned bits = s.bits();
    t.conv = clocks_to_cycles(bits == 12 ? kConvClocks12 : bits == 10 ? kConvClocks10 : kConvClocks8);
    return true;
}

Cycles Adc::sample_time(bool second) const
{
    Times t;
    if (times(t)) {
        return t.sample[second ? 1 : 0];
    }
    const uint32_t scomp = second ? s_->scomp1 : s_->scomp0;
    return clocks_to_cycles(std::max<uint32_t>(1, scomp & dev::adc::SCOMP_VAL_MASK));
}

Cycles Adc::conversion_time() const
{
    Times t;
    if (times(t)) {
        return t.conv;
    }
    const unsigned bits = s_->bits();
    return clocks_to_cycles(bits == 12 ? kConvClocks12 : bits == 10 ? kConvClocks10 : kConvClocks8);
}

void Adc::update_irq() { mcu_.set_irq(s_->irq_line, 0, s_->cpu_int.mis() != 0); }

void Adc::raise(uint32_t flags)
{
    s_->cpu_int.ris |= flags;
    s_->dma_trig.ris |= flags & s_->dma_trig.imask;
    update_irq();
    s_->event.ris |= flags;
    if ((flags & s_->event.imask) != 0) {
        mcu_.publish(static_cast<uint8_t>(s_->fpub1 & FPORT_CHANID_MASK));
    }
}

void Adc::on_channel(uint8_t channel)
{
    const uint32_t sub = s_->fsub0 & FPORT_CHANID_MASK;
    if (sub != 0 && sub == channel && (s_->ctl1 & dev::adc::CTL1_TRIGSRC_EVENT) != 0) {
        trigger();
    }
}

void Adc::trigger()
{
    if (!s_->enc()) {
        return;
    }
    if (s_->busy) {
        ++s_->overflows;
        raise(dev::adc::INT_TOVIFG); // ignored: the sequence in progress goes on
        return;
    }
    if (Times t; !times(t)) {
        return; // no sample clock, nothing happens
    }
    start_memory(s_->next);
}

void Adc::start_memory(unsigned mem)
{
    s_->busy = true;
    s_->cur = mem;
    const bool second = (s_->memctl[mem] & dev::adc::MEMCTL_STIME_SCOMP1) != 0;
    const Cycles cycles = sample_time(second);
    s_->pending = mcu_.schedule(mcu_.now() + cycles, [this] { sample_done(); });
}

void Adc::sample_done()
{
    // The board brings the analog inputs up to this instant before the sample is taken.
    mcu_.sync_board_for_sample();
    const uint32_t memctl = s_->memctl[s_->cur];
    const double v = mcu_.analog(index_, static_cast<int>(memctl & dev::adc::MEMCTL_CHANSEL_MASK));
    double vref = kVdda;
    switch (memctl & dev::adc::MEMCTL_VRSEL_MASK) {
    case dev::adc::MEMCTL_VRSEL_INTREF: vref = mcu_.vref_volts(); break;
    case dev::adc::MEMCTL_VRSEL_EXTREF: vref = mcu_.external_vref(); break;
    default: break;
    }
    const unsigned bits = s_->bits();
    const double full = static_cast<double>((1u << bits) - 1u);
    double code;
    if (vref <= 0.0) {
        code = v > 0.0 ? full : 0.0;
    } else {
        code = std::clamp(std::round(v / vref * full), 0.0, full);
    }
    const auto ucode = static_cast<uint32_t>(code);
    if ((s_->ctl2 & dev::adc::CTL2_DF_SIGNED) != 0) {
        const auto left = static_cast<uint16_t>((ucode << (16u - bits)) ^ 0x8000u);
        s_->result = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(left)));
    } else {
        s_->result = ucode;
    }
    const Cycles conv = conversion_time();
    s_->pending = mcu_.schedule(mcu_.now() + conv, [this] { conversion_done(); });
}

void Adc::conversion_done()
{
    State& s = *s_;
    const unsigned mem = s.cur;
    const uint32_t bit = 1u << mem;
    uint32_t flags = dev::adc::INT_MEMRESIFG0 << mem;
    if ((s.unread & bit) != 0) {
        flags |= dev::adc::INT_OVIFG;
    }
    s.memres[mem] = s.result;
    s.unread |= bit;
    if ((s.memctl[mem] & dev::adc::MEMCTL_WINCOMP) != 0) {
        const auto r = static_cast<int32_t>(s.result);
        flags |= r > static_cast<int32_t>(s.wchigh) ? kIntHigh : r < static_cast<int32_t>(s.wclow) ? kIntLow : kIntIn;
    }

    // Decide what the sequencer does next before raising the flags: a handler that runs on
    // them sees the sequencer already idle.
    const uint32_t mode = s.conseq();
    const bool sequence = mode == dev::adc::CTL1_CONSEQ_SEQUENCE || mode == dev::adc::CTL1_CONSEQ_REPEATSEQUENCE;
    const bool repeat = mode == dev::adc::CTL1_CONSEQ_REPEATSINGLE || mode == dev::adc::CTL1_CONSEQ_REPEATSEQUENCE;
    const bool wait = (s.memctl[mem] & dev::adc::MEMCTL_TRIG) != 0; // for the step after this memory
    bool follow = false;
    unsigned following = 0;
    if (sequence && mem != s.end()) {
        following = (mem + 1u) % kMems;
        follow = true;
    }
    s.busy = false;
    if (!follow) {
        ++s.sequences;
        s.next = s.start();
        if (!repeat) {
            s.ctl0 &= ~dev::adc::CTL0_ENC;
        } else if (!wait && s.enc()) {
            throw ModelError(name() + ": memory " + std::to_string(mem) +
                             " ends a repeated conversion with TRIG clear; whether the repeat then waits for a "
                             "trigger or starts at once is not in the register description");
        }
    } else if (wait) {
        s.next = s.enc() ? following : s.start(); // waits for the next trigger
        follow = false;
    }
    raise(flags);
    if (follow) {
        start_memory(following);
    }
}

uint32_t Adc::read_result(unsigned mem)
{
    State& s = *s_;
    const uint32_t bit = 1u << mem;
    if ((s.unread & bit) == 0) {
        raise(dev::adc::INT_UVIFG);
    }
    s.unread &= ~bit;
    s.sequences_at_read = s.sequences;
    s.cpu_int.ris &= ~(dev::adc::INT_MEMRESIFG0 << mem);
    update_irq();
    return s.memres[mem];
}

uint32_t Adc::read_reg(uint32_t o)
{
    State& s = *s_;
    if (o >= kMemctlFirst && o < kMemctlFirst + 4u * kMems) {
        return s.memctl[(o - kMemctlFirst) / 4u];
    }
    if (o >= kMemresFirst && o < kMemresFirst + 4u * kMems) {
        return read_result((o - kMemresFirst) / 4u);
    }
    if (const auto r = IrqGroup::reg_at(o, dev::adc::CPU_INT)) {
        uint32_t acked = 0;
        const uint32_t word = s.cpu_int.read_acknowledging(*r, acked);
        if (acked != 0) {
            update_irq(); // reading the index acknowledged that source
        }
        return word;
    }
    if (const auto r = IrqGroup::reg_at(o, dev::adc::GEN_EVENT_IIDX)) {
        return s.event.peek(*r);
    }
    if (const auto r = IrqGroup::reg_at(o, dev::adc::DMA_TRIG_IIDX)) {
        return s.dma_trig.peek(*r);
    }
    switch (o) {
    case dev::adc::FSUB_0: return s.fsub0;
    case dev::adc::FPUB_1: return s.fpub1;
    case dev::adc::CLKCFG: return s.clkcfg;
    case dev::adc::DESC: return 0;
    case dev::adc::EVT_MODE: return s.evt_mode;
    case dev::adc::CTL0: return s.ctl0;
    case dev::adc::CTL1: return s.ctl1; // SC reads 0 once sampling has begun
    case dev::adc::CTL2: return s.ctl2;
    case dev::adc::CLKFREQ: return s.clkfreq;
    case dev::adc::SCOMP0: return s.scomp0;
    case dev::adc::SCOMP1: return s.scomp1;
    case dev::adc::WCLOW: return s.wclow;
    case dev::adc::WCHIGH: return s.wchigh;
    case dev::adc::STATUS: return s.busy ? dev::adc::STATUS_BUSY : 0u;
    default: unmapped(o, "read of an unmapped ADC register");
    }
}

void Adc::write_reg(uint32_t o, uint32_t v)
{
    State& s = *s_;
    if (o >= kMemctlFirst && o < kMemctlFirst + 4u * kMems) {
        if (!s.enc()) {
            s.memctl[(o - kMemctlFirst) / 4u] = v;
        }
        return;
    }
    if (o >= kMemresFirst && o < kMemresFirst + 4u * kMems) {
        return; // read-only
    }
    if (const auto r = IrqGroup::reg_at(o, dev::adc::CPU_INT)) {
        if (*r == IrqGroup::Reg::Iset) {
            raise(v); // as a conversion's flags: the DMA trigger and the event follow
        } else {
            s.cpu_int.write(*r, v);
            if (IrqGroup::writable(*r)) {
                update_irq();
            }
        }
        return;
    }
    if (const auto r = IrqGroup::reg_at(o, dev::adc::GEN_EVENT_IIDX)) {
        s.event.write(*r, v);
        if (*r == IrqGroup::Reg::Iset && (v & s.event.imask) != 0) {
            mcu_.publish(static_cast<uint8_t>(s.fpub1 & FPORT_CHANID_MASK));
        }
        return;
    }
    if (const auto r = IrqGroup::reg_at(o, dev::adc::DMA_TRIG_IIDX)) {
        s.dma_trig.write(*r, v);
        return;
    }
    switch (o) {
    case dev::adc::FSUB_0: s.fsub0 = v & FPORT_CHANID_MASK; return;
    case dev::adc::FPUB_1: s.fpub1 = v & FPORT_CHANID_MASK; return;
    case dev::adc::CLKCFG:
        if ((v & KEY_MASK) == dev::adc::CLKCFG_KEY) {
            s.clkcfg = v & ~KEY_MASK;
            s.timing.forget();
        }
        return;
    case dev::adc::EVT_MODE: s.evt_mode = v; return;
    case dev::adc::CTL0: {
        const bool was = s.enc();
        if (((s.ctl0 ^ v) & dev::adc::CTL0_SCLKDIV_MASK) != 0) {
            s.timing.forget();
        }
        s.ctl0 = v;
        if (!was && s.enc() && !s.busy) {
            s.next = s.start(); // re-armed at the start of the sequence
        }
        return;
    }
    case dev::adc::CTL1:
        if (!s.enc()) {
            s.ctl1 = v & kCtl1Writable;
        }
        if ((v & dev::adc::CTL1_SC) != 0 && (s.ctl1 & dev::adc::CTL1_TRIGSRC_EVENT) == 0) {
            trigger();
        }
        return;
    case dev::adc::CTL2:
        if (!s.enc()) {
            if (((s.ctl2 ^ v) & dev::adc::CTL2_RES_MASK) != 0) {
                s.timing.forget();
            }
            s.ctl2 = v;
        }
        return;
    case dev::adc::CLKFREQ: s.clkfreq = v; return;
    case dev::adc::SCOMP0:
        s.scomp0 = v;
        s.timing.forget();
        return;
    case dev::adc::SCOMP1:
        s.scomp1 = v;
        s.timing.forget();
        return;
    case dev::adc::WCLOW: s.wclow = v; return;
    case dev::adc::WCHIGH: s.wchigh = v; return;
    case dev::adc::DESC:
    case dev::adc::STATUS: return;
    default: unmapped(o, "write of an unmapped ADC register");
    }
}

// ---- the result regions ----

AdcResults::AdcResults(Mcu& mcu, Adc& adc, uint32_t base)
    : Peripheral(mcu, adc.name() + " results", base, dev::base::ADC_RESULTS_SIZE, false), adc_(adc)
{
}

bool AdcResults::is_register(uint32_t o) const
{
    return o >= dev::adc::RESULTS_MEMRES && o < dev::adc::RESULTS_MEMRES + 4u * kMems && o % 4u == 0;
}

uint32_t AdcResults::read_reg(uint32_t o)
{
    if (!is_register(o)) {
        unmapped(o, "read of a result region word that is no MEMRES");
    }
    if (!adc_.powered()) {
        throw ModelError(name() +
                         ": read while the ADC is not powered (the register description does not say what "
                         "the region shows then)");
    }
    return adc_.read_result((o - dev::adc::RESULTS_MEMRES) / 4u);
}

void AdcResults::write_reg(uint32_t o, uint32_t) { unmapped(o, "write to a result region (the results are read-only)"); }

} // namespace morvane::sim
