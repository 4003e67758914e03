// SYSCTL: oscillator, PLL and MCLK switch as far as the clock status shows them. At reset
// SYSOSC runs at its 32 MHz base, LFOSC becomes good after a short start-up, the PLL is off.
// Enabling the PLL clears SYSPLLOFF and sets SYSPLLGOOD after its lock time, if its settings
// give a plausible reference and VCO; HSCLK is good when its chosen source is; MCLK moves to
// HSCLK (HSCLKMUX) once USEHSCLK is set and HSCLK is good.
#include <cstddef>

#include "device/mspm0g3507.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {

constexpr uint32_t off(size_t o) { return static_cast<uint32_t>(o); }
uint32_t iidx_of(uint32_t pending) { return pending == 0 ? 0u : static_cast<uint32_t>(__builtin_ctz(pending)) + 1u; }

// Interrupt bits (IIDX - 1): LFOSC good is IIDX 1; PLL good follows HFCLK good (IIDX 6) as
// IIDX 7 (UNCONFIRMED).
constexpr uint32_t kIntLfoscGood = 1u << 0;
constexpr uint32_t kIntPllGood = 1u << 6;
// SYSCTL is member 6 of interrupt group 0.
constexpr unsigned kGroup0Bit = 6;

constexpr uint32_t kMclkcfgReset = 2u << SYSCTL_MCLKCFG_FLASHWAIT_SHIFT;
constexpr uint32_t kUdivShift = 4;
constexpr uint32_t kRdivMask = 0xFu;

} // namespace

struct Sysctl::State {
    enum class Pll : uint8_t { Off, Starting, Good, Failed };
    uint32_t imask = 0, ris = 0, nmiris = 0;
    uint32_t sysosccfg = 0, mclkcfg = kMclkcfgReset, hsclken = 0, hsclkcfg = 0, hfclkclkcfg = 0, lfclkcfg = 0;
    uint32_t syspllcfg0 = 0, syspllcfg1 = 0, syspllparam0 = 0, syspllparam1 = 0;
    uint32_t genclkcfg = 0, genclken = 0, borthreshold = 0;
    Pll pll = Pll::Off;
    EventId pll_event = 0;
    EventId lfosc_event = 0;
};

Sysctl::Sysctl(Mcu& mcu) : Peripheral(mcu, "SYSCTL", SYSCTL_BASE, 0x3000, false), s_(std::make_unique<State>()) {}
Sysctl::~Sysctl() = default;

void Sysctl::reset_regs()
{
    mcu_.cancel(s_->pll_event);
    mcu_.cancel(s_->lfosc_event);
    *s_ = State{};
    s_->lfosc_event = mcu_.schedule(mcu_.now() + kLfoscStartCycles, [this] {
        s_->ris |= kIntLfoscGood;
        update_irq();
    });
    update_irq();
}

void Sysctl::update_irq()
{
    const bool asserted = (s_->ris & s_->imask) != 0;
    mcu_.set_irq(GROUP0_INT_IRQn, static_cast<int>(kGroup0Bit), asserted);
    mcu_.cpuss().set_group0_source(kGroup0Bit, asserted);
}

double Sysctl::sysosc_hz() const
{
    // Base 32 MHz; 4 MHz low setting; the user-trimmed setting is taken as its nominal 32 MHz.
    return (s_->sysosccfg & SYSCTL_SYSOSCCFG_FREQ_MASK) == 1u ? 4e6 : 32e6;
}

Sysctl::Clocks Sysctl::clocks() const
{
    const State& s = *s_;
    Clocks c;
    c.sysosc_hz = sysosc_hz();
    c.lfclk_hz = 32768.0;
    const double ref = (s.syspllcfg0 & SYSCTL_SYSPLLCFG0_SYSPLLREF_HFCLK) != 0 ? hfclk_hz() : c.sysosc_hz;
    const double pdiv = static_cast<double>(1u << (s.syspllcfg1 & SYSCTL_SYSPLLCFG1_PDIV_MASK));
    const double qmul = static_cast<double>(((s.syspllcfg1 & SYSCTL_SYSPLLCFG1_QDIV_MASK) >> SYSCTL_SYSPLLCFG1_QDIV_SHIFT) + 1u);
    c.pll_vco_hz = ref / pdiv * qmul;
    auto rdiv = [&](uint32_t shift) { return static_cast<double>(((s.syspllcfg0 >> shift) & kRdivMask) + 1u); };
    c.pll_clk0_hz = c.pll_vco_hz / 2.0 / rdiv(SYSCTL_SYSPLLCFG0_RDIVCLK0_SHIFT);
    c.pll_clk1_hz = c.pll_vco_hz / 2.0 / rdiv(SYSCTL_SYSPLLCFG0_RDIVCLK1_SHIFT);
    c.pll_clk2x_hz = c.pll_vco_hz / rdiv(SYSCTL_SYSPLLCFG0_RDIVCLK2X_SHIFT);
    const uint32_t status = clkstatus();
    if ((status & SYSCTL_CLKSTATUS_HSCLKGOOD) != 0) {
        c.hsclk_hz = (s.syspllcfg0 & SYSCTL_SYSPLLCFG0_MCLK2XVCO) != 0 ? c.pll_clk2x_hz : c.pll_clk0_hz;
    }
    c.mclk_on_hsclk = (status & SYSCTL_CLKSTATUS_HSCLKMUX) != 0;
    if (c.mclk_on_hsclk) {
        c.mclk_hz = c.hsclk_hz;
    } else if ((s.mclkcfg & SYSCTL_MCLKCFG_USELFCLK) != 0) {
        c.mclk_hz = c.lfclk_hz;
    } else {
        c.mclk_hz = c.sysosc_hz / static_cast<double>((s.mclkcfg & SYSCTL_MCLKCFG_MDIV_MASK) + 1u);
    }
    c.ulpclk_hz = c.mclk_hz / static_cast<double>(((s.mclkcfg & SYSCTL_MCLKCFG_UDIV_MASK) >> kUdivShift) + 1u);
    c.flash_wait_states = (s.mclkcfg & SYSCTL_MCLKCFG_FLASHWAIT_MASK) >> SYSCTL_MCLKCFG_FLASHWAIT_SHIFT;
    return c;
}

uint32_t Sysctl::clkstatus() const
{
    const State& s = *s_;
    uint32_t st = 0;
    if (mcu_.now() >= kLfoscStartCycles) {
        st |= SYSCTL_CLKSTATUS_LFOSCGOOD;
    }
    const bool pll_good = s.pll == State::Pll::Good;
    if (pll_good) {
        st |= SYSCTL_CLKSTATUS_SYSPLLGOOD;
    } else if (s.pll != State::Pll::Starting) {
        st |= SYSCTL_CLKSTATUS_SYSPLLOFF;
    }
    // No crystal or clock input on the board: HFCLK is off, or starting forever once enabled.
    if ((s.hsclken & SYSCTL_HSCLKEN_HFXTEN) == 0) {
        st |= SYSCTL_CLKSTATUS_HFCLKOFF;
    }
    bool hsclk_good = false;
    if ((s.hsclkcfg & SYSCTL_HSCLKCFG_HSCLKSEL_HFCLK) == 0) {
        const uint32_t out = (s.syspllcfg0 & SYSCTL_SYSPLLCFG0_MCLK2XVCO) != 0 ? SYSCTL_SYSPLLCFG0_ENABLECLK2X
                                                                                : SYSCTL_SYSPLLCFG0_ENABLECLK0;
        hsclk_good = pll_good && (s.syspllcfg0 & out) != 0;
    }
    if (hsclk_good) {
        st |= SYSCTL_CLKSTATUS_HSCLKGOOD;
        if ((s.mclkcfg & SYSCTL_MCLKCFG_USEHSCLK) != 0) {
            st |= SYSCTL_CLKSTATUS_HSCLKMUX;
        }
    } else if (!pll_good) {
        st |= SYSCTL_CLKSTATUS_HSCLKSOFF;
    }
    return st;
}

void Sysctl::pll_settled()
{
    const Clocks c = clocks();
    const double ref = c.pll_vco_hz / static_cast<double>(((s_->syspllcfg1 & SYSCTL_SYSPLLCFG1_QDIV_MASK) >> SYSCTL_SYSPLLCFG1_QDIV_SHIFT) + 1u);
    const bool ok = ref >= kPllRefMinHz && ref <= kPllRefMaxHz && c.pll_vco_hz >= kPllVcoMinHz &&
                    c.pll_vco_hz <= kPllVcoMaxHz;
    s_->pll = ok ? State::Pll::Good : State::Pll::Failed;
    if (ok) {
        s_->ris |= kIntPllGood;
        update_irq();
    }
}

uint32_t Sysctl::read_reg(uint32_t o)
{
    State& s = *s_;
    switch (o) {
    case off(offsetof(SYSCTL_Regs, IIDX)): {
        const uint32_t idx = iidx_of(s.ris & s.imask);
        if (idx != 0) {
            s.ris &= ~(1u << (idx - 1u));
            update_irq();
        }
        return idx;
    }
    case off(offsetof(SYSCTL_Regs, IMASK)): return s.imask;
    case off(offsetof(SYSCTL_Regs, RIS)): return s.ris;
    case off(offsetof(SYSCTL_Regs, MIS)): return s.ris & s.imask;
    case off(offsetof(SYSCTL_Regs, NMIIIDX)): return iidx_of(s.nmiris);
    case off(offsetof(SYSCTL_Regs, NMIRIS)): return s.nmiris;
    case off(offsetof(SYSCTL_Regs, ISET)):
    case off(offsetof(SYSCTL_Regs, ICLR)):
    case off(offsetof(SYSCTL_Regs, NMIISET)):
    case off(offsetof(SYSCTL_Regs, NMIICLR)): return 0;
    case off(offsetof(SYSCTL_Regs, SYSOSCCFG)): return s.sysosccfg;
    case off(offsetof(SYSCTL_Regs, MCLKCFG)): return s.mclkcfg;
    case off(offsetof(SYSCTL_Regs, HSCLKEN)): return s.hsclken;
    case off(offsetof(SYSCTL_Regs, HSCLKCFG)): return s.hsclkcfg;
    case off(offsetof(SYSCTL_Regs, HFCLKCLKCFG)): return s.hfclkclkcfg;
    case off(offsetof(SYSCTL_Regs, LFCLKCFG)): return s.lfclkcfg;
    case off(offsetof(SYSCTL_Regs, SYSPLLCFG0)): return s.syspllcfg0;
    case off(offsetof(SYSCTL_Regs, SYSPLLCFG1)): return s.syspllcfg1;
    case off(offsetof(SYSCTL_Regs, SYSPLLPARAM0)): return s.syspllparam0;
    case off(offsetof(SYSCTL_Regs, SYSPLLPARAM1)): return s.syspllparam1;
    case off(offsetof(SYSCTL_Regs, GENCLKCFG)): return s.genclkcfg;
    case off(offsetof(SYSCTL_Regs, GENCLKEN)): return s.genclken;
    case off(offsetof(SYSCTL_Regs, CLKSTATUS)): return clkstatus();
    case off(offsetof(SYSCTL_Regs, BORTHRESHOLD)): return s.borthreshold;
    default: unmapped(o, "read of an unmapped SYSCTL register");
    }
}

void Sysctl::write_reg(uint32_t o, uint32_t v)
{
    State& s = *s_;
    switch (o) {
    case off(offsetof(SYSCTL_Regs, IMASK)): s.imask = v; update_irq(); return;
    case off(offsetof(SYSCTL_Regs, ISET)): s.ris |= v; update_irq(); return;
    case off(offsetof(SYSCTL_Regs, ICLR)): s.ris &= ~v; update_irq(); return;
    case off(offsetof(SYSCTL_Regs, NMIISET)): s.nmiris |= v; return;
    case off(offsetof(SYSCTL_Regs, NMIICLR)): s.nmiris &= ~v; return;
    case off(offsetof(SYSCTL_Regs, SYSOSCCFG)): s.sysosccfg = v; return;
    case off(offsetof(SYSCTL_Regs, MCLKCFG)): s.mclkcfg = v; return;
    case off(offsetof(SYSCTL_Regs, HSCLKEN)): {
        const bool was = (s.hsclken & SYSCTL_HSCLKEN_SYSPLLEN) != 0;
        const bool on = (v & SYSCTL_HSCLKEN_SYSPLLEN) != 0;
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
    case off(offsetof(SYSCTL_Regs, HSCLKCFG)): s.hsclkcfg = v; return;
    case off(offsetof(SYSCTL_Regs, HFCLKCLKCFG)): s.hfclkclkcfg = v; return;
    case off(offsetof(SYSCTL_Regs, LFCLKCFG)): s.lfclkcfg = v; return;
    case off(offsetof(SYSCTL_Regs, SYSPLLCFG0)): s.syspllcfg0 = v; return;
    case off(offsetof(SYSCTL_Regs, SYSPLLCFG1)): s.syspllcfg1 = v; return;
    case off(offsetof(SYSCTL_Regs, SYSPLLPARAM0)): s.syspllparam0 = v; return;
    case off(offsetof(SYSCTL_Regs, SYSPLLPARAM1)): s.syspllparam1 = v; return;
    case off(offsetof(SYSCTL_Regs, GENCLKCFG)): s.genclkcfg = v; return;
    case off(offsetof(SYSCTL_Regs, GENCLKEN)): s.genclken = v; return;
    case off(offsetof(SYSCTL_Regs, BORTHRESHOLD)): s.borthreshold = v & SYSCTL_BORTHRESHOLD_LEVEL_MASK; return;
    case off(offsetof(SYSCTL_Regs, IIDX)):
    case off(offsetof(SYSCTL_Regs, RIS)):
    case off(offsetof(SYSCTL_Regs, MIS)):
    case off(offsetof(SYSCTL_Regs, NMIIIDX)):
    case off(offsetof(SYSCTL_Regs, NMIRIS)):
    case off(offsetof(SYSCTL_Regs, CLKSTATUS)): return;
    default: unmapped(o, "write of an unmapped SYSCTL register");
    }
}

} // namespace morvane::sim
