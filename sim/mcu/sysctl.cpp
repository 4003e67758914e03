// SYSCTL: oscillator, PLL and MCLK switch as far as the clock status shows them. At reset
// SYSOSC runs at its 32 MHz base, LFOSC becomes good after a short start-up, the PLL is off.
// Enabling the PLL clears SYSPLLOFF and sets SYSPLLGOOD after its lock time, if its settings
// give a plausible reference and VCO; HSCLK is good when its chosen source is; MCLK moves to
// HSCLK (HSCLKMUX) once USEHSCLK is set and HSCLK is good. The PLL locks only with the
// start-up parameters of the factory region for the band its divided reference lies in, as
// the device wants them copied; with any other pair it fails (SYSPLLOFF), which is the model's
// picture of a wrong pair, not a known behaviour of the silicon. A reference on the end of two
// bands counts in the upper one: the factory map names 16 MHz, the configuration's 32 MHz / 2,
// in both 8-16 and 16-32 MHz, and the model takes the 16-32 pair (first board bring-up settles
// it, docs/registers.md). MCLK above 80 MHz or ULPCLK above 40 MHz is refused.
#include <string>

#include "sim/mcu/device_map.h"
#include "sim/mcu/irq_group.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {

namespace sys = dev::sys;

// Interrupt bits (IIDX - 1): LFOSC good is IIDX 1; PLL good follows HFCLK good (IIDX 6) as
// IIDX 7 (UNCONFIRMED).
constexpr uint32_t kIntLfoscGood = 1u << 0;
constexpr uint32_t kIntPllGood = 1u << 6;
// SYSCTL is member 6 of interrupt group 0.
constexpr unsigned kGroup0Bit = 6;

constexpr uint32_t kMclkcfgReset = 2u << sys::MCLKCFG_FLASHWAIT_SHIFT;

// The model's factory constants: PLL start-up parameters PARAM0/PARAM1 for the reference bands
// 4-8, 8-16, 16-32 and 32-48 MHz. Made-up non-zero words (each part has its own): what counts
// is that the firmware copies the right pair, not their value.
constexpr uint32_t kFactoryParam0[4] = {0x03A1C4E5u, 0x03C2D5F6u, 0x04E3F607u, 0x05F40718u};
constexpr uint32_t kFactoryParam1[4] = {0x1B2C0039u, 0x1C3D014Au, 0x1D4E025Bu, 0x1E5F036Cu};

} // namespace

struct Sysctl::State {
    enum class Pll : uint8_t { Off, Starting, Good, Failed };
    IrqGroup cpu_int;
    uint32_t nmiris = 0; // the NMI group has no mask: IIDX, RIS, ISET and ICLR only
    uint32_t sysosccfg = 0, mclkcfg = kMclkcfgReset, hsclken = 0, hsclkcfg = 0, hfclkclkcfg = 0, lfclkcfg = 0;
    uint32_t syspllcfg0 = 0, syspllcfg1 = 0, syspllparam0 = 0, syspllparam1 = 0;
    uint32_t genclkcfg = 0, genclken = 0, borthreshold = 0;
    Pll pll = Pll::Off;
    EventId pll_event = 0;
    EventId lfosc_event = 0;
};

Sysctl::Sysctl(Mcu& mcu) : Peripheral(mcu, "SYSCTL", dev::base::SYSCTLB, 0x3000, false), s_(std::make_unique<State>()) {}
Sysctl::~Sysctl() = default;

void Sysctl::reset_regs()
{
    mcu_.cancel(s_->pll_event);
    mcu_.cancel(s_->lfosc_event);
    *s_ = State{};
    ++clock_serial_;
    s_->lfosc_event = mcu_.schedule(mcu_.now() + kLfoscStartCycles, [this] {
        s_->cpu_int.ris |= kIntLfoscGood;
        update_irq();
    });
    update_irq();
}

void Sysctl::update_irq()
{
    const bool asserted = s_->cpu_int.mis() != 0;
    mcu_.set_irq(dev::irq::GROUP0, static_cast<int>(kGroup0Bit), asserted);
    mcu_.cpuss().set_group0_source(kGroup0Bit, asserted);
}

double Sysctl::sysosc_hz() const
{
    // Base 32 MHz; 4 MHz low setting; the user-trimmed setting is taken as its nominal 32 MHz.
    return (s_->sysosccfg & sys::SYSOSCCFG_FREQ_MASK) == 1u ? 4e6 : 32e6;
}

Sysctl::Clocks Sysctl::clocks() const
{
    const State& s = *s_;
    Clocks c;
    c.sysosc_hz = sysosc_hz();
    c.lfclk_hz = 32768.0;
    const double ref = (s.syspllcfg0 & sys::SYSPLLCFG0_SYSPLLREF_HFCLK) != 0 ? hfclk_hz() : c.sysosc_hz;
    const double pdiv = static_cast<double>(1u << (s.syspllcfg1 & sys::SYSPLLCFG1_PDIV_MASK));
    const double qmul = static_cast<double>(((s.syspllcfg1 & sys::SYSPLLCFG1_QDIV_MASK) >> sys::SYSPLLCFG1_QDIV_SHIFT) + 1u);
    c.pll_vco_hz = ref / pdiv * qmul;
    auto rdiv = [&](uint32_t shift) {
        return static_cast<double>(((s.syspllcfg0 >> shift) & sys::SYSPLLCFG0_RDIV_MASK) + 1u);
    };
    c.pll_clk0_hz = c.pll_vco_hz / 2.0 / rdiv(sys::SYSPLLCFG0_RDIVCLK0_SHIFT);
    c.pll_clk1_hz = c.pll_vco_hz / 2.0 / rdiv(sys::SYSPLLCFG0_RDIVCLK1_SHIFT);
    c.pll_clk2x_hz = c.pll_vco_hz / rdiv(sys::SYSPLLCFG0_RDIVCLK2X_SHIFT);
    const uint32_t status = clkstatus();
    if ((status & sys::CLKSTATUS_HSCLKGOOD) != 0) {
        c.hsclk_hz = (s.syspllcfg0 & sys::SYSPLLCFG0_MCLK2XVCO) != 0 ? c.pll_clk2x_hz : c.pll_clk0_hz;
    }
    c.mclk_on_hsclk = (status & sys::CLKSTATUS_HSCLKMUX) != 0;
    if (c.mclk_on_hsclk) {
        c.mclk_hz = c.hsclk_hz;
    } else if ((s.mclkcfg & sys::MCLKCFG_USELFCLK) != 0) {
        c.mclk_hz = c.lfclk_hz;
    } else {
        c.mclk_hz = c.sysosc_hz / static_cast<double>((s.mclkcfg & sys::MCLKCFG_MDIV_MASK) + 1u);
    }
    c.ulpclk_hz = c.mclk_hz / static_cast<double>(ulpclk_divider());
    c.flash_wait_states = (s.mclkcfg & sys::MCLKCFG_FLASHWAIT_MASK) >> sys::MCLKCFG_FLASHWAIT_SHIFT;
    return c;
}

uint32_t Sysctl::clkstatus() const
{
    const State& s = *s_;
    uint32_t st = 0;
    if (mcu_.now() >= kLfoscStartCycles) {
        st |= sys::CLKSTATUS_LFOSCGOOD;
    }
    const bool pll_good = s.pll == State::Pll::Good;
    if (pll_good) {
        st |= sys::CLKSTATUS_SYSPLLGOOD;
    } else if (s.pll != State::Pll::Starting) {
        st |= sys::CLKSTATUS_SYSPLLOFF;
    }
    // No crystal or clock input on the board: HFCLK is off, or starting forever once enabled.
    if ((s.hsclken & sys::HSCLKEN_HFXTEN) == 0) {
        st |= sys::CLKSTATUS_HFCLKOFF;
    }
    bool hsclk_good = false;
    if ((s.hsclkcfg & sys::HSCLKCFG_HSCLKSEL_HFCLK) == 0) {
        const uint32_t out =
            (s.syspllcfg0 & sys::SYSPLLCFG0_MCLK2XVCO) != 0 ? sys::SYSPLLCFG0_ENABLECLK2X : sys::SYSPLLCFG0_ENABLECLK0;
        hsclk_good = pll_good && (s.syspllcfg0 & out) != 0;
    }
    if (hsclk_good) {
        st |= sys::CLKSTATUS_HSCLKGOOD;
        if ((s.mclkcfg & sys::MCLKCFG_USEHSCLK) != 0) {
            st |= sys::CLKSTATUS_HSCLKMUX;
        }
    } else if (!pll_good) {
        st |= sys::CLKSTATUS_HSCLKSOFF;
    }
    return st;
}

uint32_t Sysctl::ulpclk_divider() const { return ((s_->mclkcfg & sys::MCLKCFG_UDIV_MASK) >> sys::MCLKCFG_UDIV_SHIFT) + 1u; }

uint32_t Sysctl::factory_word(uint32_t offset)
{
    for (unsigned band = 0; band < 4; ++band) {
        if (offset == dev::factory::PLL_PARAM0[band]) {
            return kFactoryParam0[band];
        }
        if (offset == dev::factory::PLL_PARAM1[band]) {
            return kFactoryParam1[band];
        }
    }
    throw BusError(dev::base::FACTORY + offset, "factory region: no constant modelled at this offset");
}

void Sysctl::pll_settled()
{
    const Clocks c = clocks();
    const double ref = c.pll_vco_hz / static_cast<double>(
                                          ((s_->syspllcfg1 & sys::SYSPLLCFG1_QDIV_MASK) >> sys::SYSPLLCFG1_QDIV_SHIFT) + 1u);
    bool ok = ref >= kPllRefMinHz && ref <= kPllRefMaxHz && c.pll_vco_hz >= kPllVcoMinHz && c.pll_vco_hz <= kPllVcoMaxHz;
    // The analog start-up parameters must be the factory pair of the reference's band.
    unsigned band = 0;
    while (band < 3 && ref >= dev::factory::PLL_BAND_LOW_HZ[band + 1]) {
        ++band;
    }
    ok = ok && s_->syspllparam0 == kFactoryParam0[band] && s_->syspllparam1 == kFactoryParam1[band];
    s_->pll = ok ? State::Pll::Good : State::Pll::Failed;
    ++clock_serial_;
    if (ok) {
        s_->cpu_int.ris |= kIntPllGood;
        update_irq();
    }
    check_limits();
}

void Sysctl::check_limits() const
{
    const Clocks c = clocks();
    if (c.mclk_hz > sys::MCLK_MAX_HZ) {
        throw ModelError("SYSCTL: MCLK " + std::to_string(c.mclk_hz / 1e6) + " MHz is above the device's 80 MHz");
    }
    if (c.ulpclk_hz > sys::ULPCLK_MAX_HZ) {
        throw ModelError("SYSCTL: ULPCLK " + std::to_string(c.ulpclk_hz / 1e6) +
                         " MHz is above the device's 40 MHz (set the ULPCLK divider before MCLK runs fast)");
    }
}

uint32_t Sysctl::read_reg(uint32_t o)
{
    State& s = *s_;
    if (const auto r = IrqGroup::reg_at(o, sys::IIDX)) {
        uint32_t acked = 0;
        const uint32_t word = s.cpu_int.read_acknowledging(*r, acked);
        if (acked != 0) {
            update_irq();
        }
        return word;
    }
    switch (o) {
    case sys::NMIIIDX: return IrqGroup::index_of(s.nmiris);
    case sys::NMIRIS: return s.nmiris;
    case sys::NMIISET:
    case sys::NMIICLR: return 0;
    case sys::SYSOSCCFG: return s.sysosccfg;
    case sys::MCLKCFG: return s.mclkcfg;
    case sys::HSCLKEN: return s.hsclken;
    case sys::HSCLKCFG: return s.hsclkcfg;
    case sys::HFCLKCLKCFG: return s.hfclkclkcfg;
    case sys::LFCLKCFG: return s.lfclkcfg;
    case sys::SYSPLLCFG0: return s.syspllcfg0;
    case sys::SYSPLLCFG1: return s.syspllcfg1;
    case sys::SYSPLLPARAM0: return s.syspllparam0;
    case sys::SYSPLLPARAM1: return s.syspllparam1;
    case sys::GENCLKCFG: return s.genclkcfg;
    case sys::GENCLKEN: return s.genclken;
    case sys::CLKSTATUS: return clkstatus();
    case sys::BORTHRESHOLD: return s.borthreshold;
    default: unmapped(o, "read of an unmapped SYSCTL register");
    }
}

void Sysctl::write_reg(uint32_t o, uint32_t v)
{
    State& s = *s_;
    ++clock_serial_;
    if (const auto r = IrqGroup::reg_at(o, sys::IIDX)) {
        s.cpu_int.write(*r, v);
        if (IrqGroup::writable(*r)) {
            update_irq();
        }
        return;
    }
    switch (o) {
    case sys::NMIISET: s.nmiris |= v; return;
    case sys::NMIICLR: s.nmiris &= ~v; return;
    case sys::SYSOSCCFG: s.sysosccfg = v; return;
    case sys::MCLKCFG: {
        const uint32_t old_udiv = s.mclkcfg & sys::MCLKCFG_UDIV_MASK;
        s.mclkcfg = v;
        check_limits();
        if ((v & sys::MCLKCFG_UDIV_MASK) != old_udiv) {
            mcu_.timg0().bus_clock_changed();
        }
        return;
    }
    case sys::HSCLKEN: {
        const bool was = (s.hsclken & sys::HSCLKEN_SYSPLLEN) != 0;
        const bool on = (v & sys::HSCLKEN_SYSPLLEN) != 0;
        s.hsclken = v;
        if (on && !was) {
            s.pll = State::Pll::Starting;
            s.pll_event = mcu_.schedule(mcu_.now() + kPllLockCycles, [this] { pll_settled(); });
        } else if (!on && was) {
            mcu_.cancel(s.pll_event);
            s.pll = State::Pll::Off;
        }
        return;
    }
    case sys::HSCLKCFG:
        s.hsclkcfg = v;
        check_limits();
        return;
    case sys::HFCLKCLKCFG: s.hfclkclkcfg = v; return;
    case sys::LFCLKCFG: s.lfclkcfg = v; return;
    case sys::SYSPLLCFG0:
        s.syspllcfg0 = v;
        check_limits();
        return;
    case sys::SYSPLLCFG1:
        s.syspllcfg1 = v;
        check_limits();
        return;
    case sys::SYSPLLPARAM0: s.syspllparam0 = v; return;
    case sys::SYSPLLPARAM1: s.syspllparam1 = v; return;
    case sys::GENCLKCFG: s.genclkcfg = v; return;
    case sys::GENCLKEN: s.genclken = v; return;
    case sys::BORTHRESHOLD: s.borthreshold = v & sys::BORTHRESHOLD_LEVEL_MASK; return;
    case sys::NMIIIDX:
    case sys::NMIRIS:
    case sys::CLKSTATUS: return;
    default: unmapped(o, "write of an unmapped SYSCTL register");
    }
}

} // namespace morvane::sim
