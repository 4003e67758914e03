// The small blocks: IOMUX pin control, the voltage reference, SPI1 and MATHACL (configuration
// only) and the CPU subsystem's interrupt group registers.
#include <cstddef>

#include "device/mspm0g3507.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {
constexpr uint32_t off(size_t o) { return static_cast<uint32_t>(o); }
uint32_t iidx_of(uint32_t pending) { return pending == 0 ? 0u : static_cast<uint32_t>(__builtin_ctz(pending)) + 1u; }
constexpr uint32_t kPincmFirst = off(offsetof(IOMUX_Regs, PINCM));
constexpr uint32_t kPincmEnd = kPincmFirst + 4u * 60u;
} // namespace

// ---- IOMUX -------------------------------------------------------------------------------

Iomux::Iomux(Mcu& mcu) : Peripheral(mcu, "IOMUX", IOMUX_BASE, 0x2000, false) {}

uint32_t Iomux::read_reg(uint32_t o)
{
    if (o >= kPincmFirst && o < kPincmEnd) {
        return pincm_[(o - kPincmFirst) / 4u];
    }
    unmapped(o, "read of an unmapped IOMUX register");
}

void Iomux::write_reg(uint32_t o, uint32_t v)
{
    if (o < kPincmFirst || o >= kPincmEnd) {
        unmapped(o, "write of an unmapped IOMUX register");
    }
    const unsigned index = (o - kPincmFirst) / 4u;
    if (pincm_[index] == v) {
        return;
    }
    // A function change can change what the pin shows: the board first catches up.
    mcu_.sync_board();
    pincm_[index] = v;
    mcu_.pincm_changed(index);
}

void Iomux::reset_regs() { pincm_ = {}; }

// ---- VREF --------------------------------------------------------------------------------

Vref::Vref(Mcu& mcu) : Peripheral(mcu, "VREF", VREF_BASE, 0x2000, true) {}

bool Vref::ready() const { return powered() && (ctl0_ & VREF_CTL0_ENABLE) != 0 && mcu_.now() >= ready_at_; }

double Vref::volts() const
{
    if (!ready()) {
        return 0.0;
    }
    return (ctl0_ & VREF_CTL0_BUFCONFIG_1P4V) != 0 ? 1.4 : 2.5;
}

uint32_t Vref::read_reg(uint32_t o)
{
    switch (o) {
    case off(offsetof(VREF_Regs, CLKDIV)): return clkdiv_;
    case off(offsetof(VREF_Regs, CLKSEL)): return clksel_;
    case off(offsetof(VREF_Regs, CTL0)): return ctl0_;
    case off(offsetof(VREF_Regs, CTL1)): return ready() ? VREF_CTL1_READY : 0u;
    case off(offsetof(VREF_Regs, CTL2)): return ctl2_;
    default: unmapped(o, "read of an unmapped VREF register");
    }
}

void Vref::write_reg(uint32_t o, uint32_t v)
{
    switch (o) {
    case off(offsetof(VREF_Regs, CLKDIV)): clkdiv_ = v; return;
    case off(offsetof(VREF_Regs, CLKSEL)): clksel_ = v; return;
    case off(offsetof(VREF_Regs, CTL0)): {
        const bool was_on = (ctl0_ & VREF_CTL0_ENABLE) != 0;
        const bool on = (v & VREF_CTL0_ENABLE) != 0;
        const bool level_changed = ((ctl0_ ^ v) & VREF_CTL0_BUFCONFIG_1P4V) != 0;
        // Switching on, or to the other output level, takes the buffer a while to settle.
        if (on && (!was_on || level_changed)) {
            ready_at_ = mcu_.now() + kSettleCycles;
        }
        ctl0_ = v;
        return;
    }
    case off(offsetof(VREF_Regs, CTL1)): return; // READY is read-only
    case off(offsetof(VREF_Regs, CTL2)): ctl2_ = v; return;
    default: unmapped(o, "write of an unmapped VREF register");
    }
}

void Vref::reset_regs()
{
    clkdiv_ = clksel_ = ctl0_ = ctl2_ = 0;
    ready_at_ = 0;
}

// ---- SPI ---------------------------------------------------------------------------------

// SPISTAT when idle: transmit FIFO empty (bit 0) and not full (bit 1). Positions UNCONFIRMED.
constexpr uint32_t kSpiStatIdle = 0x00000003u;

Spi::Spi(Mcu& mcu, std::string name, uint32_t base) : Peripheral(mcu, std::move(name), base, 0x2000, true) {}

uint32_t Spi::read_reg(uint32_t o)
{
    switch (o) {
    case off(offsetof(SPI_Regs, CLKDIV)): return clkdiv_;
    case off(offsetof(SPI_Regs, CLKSEL)): return clksel_;
    case off(offsetof(SPI_Regs, CPU_INT_IIDX)): {
        const uint32_t idx = iidx_of(ris_ & imask_);
        if (idx != 0) {
            ris_ &= ~(1u << (idx - 1u));
        }
        return idx;
    }
    case off(offsetof(SPI_Regs, CPU_INT_IMASK)): return imask_;
    case off(offsetof(SPI_Regs, CPU_INT_RIS)): return ris_;
    case off(offsetof(SPI_Regs, CPU_INT_MIS)): return ris_ & imask_;
    case off(offsetof(SPI_Regs, CPU_INT_ISET)):
    case off(offsetof(SPI_Regs, CPU_INT_ICLR)): return 0;
    case off(offsetof(SPI_Regs, CTL0)): return ctl0_;
    case off(offsetof(SPI_Regs, CTL1)): return ctl1_;
    case off(offsetof(SPI_Regs, CLKCTL)): return clkctl_;
    case off(offsetof(SPI_Regs, IFLS)): return ifls_;
    case off(offsetof(SPI_Regs, SPISTAT)): return kSpiStatIdle;
    case off(offsetof(SPI_Regs, RXDATA)): return 0;
    case off(offsetof(SPI_Regs, TXDATA)): return 0;
    default: unmapped(o, "read of an unmapped SPI register");
    }
}

void Spi::write_reg(uint32_t o, uint32_t v)
{
    switch (o) {
    case off(offsetof(SPI_Regs, CLKDIV)): clkdiv_ = v; return;
    case off(offsetof(SPI_Regs, CLKSEL)): clksel_ = v; return;
    case off(offsetof(SPI_Regs, CPU_INT_IMASK)): imask_ = v; return;
    case off(offsetof(SPI_Regs, CPU_INT_ISET)): ris_ |= v; return;
    case off(offsetof(SPI_Regs, CPU_INT_ICLR)): ris_ &= ~v; return;
    case off(offsetof(SPI_Regs, CTL0)): ctl0_ = v; return;
    case off(offsetof(SPI_Regs, CTL1)): ctl1_ = v; return;
    case off(offsetof(SPI_Regs, CLKCTL)): clkctl_ = v; return;
    case off(offsetof(SPI_Regs, IFLS)): ifls_ = v; return;
    case off(offsetof(SPI_Regs, TXDATA)): return; // no transfer is modelled
    case off(offsetof(SPI_Regs, CPU_INT_IIDX)):
    case off(offsetof(SPI_Regs, CPU_INT_RIS)):
    case off(offsetof(SPI_Regs, CPU_INT_MIS)):
    case off(offsetof(SPI_Regs, SPISTAT)):
    case off(offsetof(SPI_Regs, RXDATA)): return;
    default: unmapped(o, "write of an unmapped SPI register");
    }
}

void Spi::reset_regs() { clkdiv_ = clksel_ = ctl0_ = ctl1_ = clkctl_ = ifls_ = imask_ = ris_ = 0; }

// ---- MATHACL -----------------------------------------------------------------------------

Mathacl::Mathacl(Mcu& mcu) : Peripheral(mcu, "MATHACL", MATHACL_BASE, 0x2000, true) {}

uint32_t Mathacl::read_reg(uint32_t o)
{
    switch (o) {
    case off(offsetof(MATHACL_Regs, CTL)): return ctl_;
    case off(offsetof(MATHACL_Regs, OP1)): return op1_;
    case off(offsetof(MATHACL_Regs, OP2)): return op2_;
    // The fixed-point operations compute in software; the accelerator never holds a result.
    case off(offsetof(MATHACL_Regs, RES1)):
    case off(offsetof(MATHACL_Regs, RES2)):
    case off(offsetof(MATHACL_Regs, STATUS)):
    case off(offsetof(MATHACL_Regs, STATUSCLR)): return 0;
    default: unmapped(o, "read of an unmapped MATHACL register");
    }
}

void Mathacl::write_reg(uint32_t o, uint32_t v)
{
    switch (o) {
    case off(offsetof(MATHACL_Regs, CTL)): ctl_ = v; return;
    case off(offsetof(MATHACL_Regs, OP1)): op1_ = v; return;
    case off(offsetof(MATHACL_Regs, OP2)): op2_ = v; return;
    case off(offsetof(MATHACL_Regs, RES1)):
    case off(offsetof(MATHACL_Regs, RES2)):
    case off(offsetof(MATHACL_Regs, STATUS)):
    case off(offsetof(MATHACL_Regs, STATUSCLR)): return;
    default: unmapped(o, "write of an unmapped MATHACL register");
    }
}

void Mathacl::reset_regs() { ctl_ = op1_ = op2_ = 0; }

// ---- CPUSS -------------------------------------------------------------------------------

Cpuss::Cpuss(Mcu& mcu) : Peripheral(mcu, "CPUSS", CPUSS_BASE, 0x2000, false) {}

void Cpuss::set_group0_source(unsigned bit, bool asserted)
{
    g0_ris_ = asserted ? (g0_ris_ | (1u << bit)) : (g0_ris_ & ~(1u << bit));
}

void Cpuss::set_group1_source(unsigned bit, bool asserted)
{
    g1_ris_ = asserted ? (g1_ris_ | (1u << bit)) : (g1_ris_ & ~(1u << bit));
}

uint32_t Cpuss::read_reg(uint32_t o)
{
    switch (o) {
    // The group index names the lowest requesting member; the member itself is acknowledged
    // at its own registers, so reading the group index clears nothing.
    case off(offsetof(CPUSS_Regs, INT_GROUP0_IIDX)): return iidx_of(g0_ris_);
    case off(offsetof(CPUSS_Regs, INT_GROUP0_IMASK)): return g0_imask_;
    case off(offsetof(CPUSS_Regs, INT_GROUP0_RIS)): return g0_ris_;
    case off(offsetof(CPUSS_Regs, INT_GROUP0_MIS)): return g0_ris_ & g0_imask_;
    case off(offsetof(CPUSS_Regs, INT_GROUP1_IIDX)): return iidx_of(g1_ris_);
    case off(offsetof(CPUSS_Regs, INT_GROUP1_IMASK)): return g1_imask_;
    case off(offsetof(CPUSS_Regs, INT_GROUP1_RIS)): return g1_ris_;
    case off(offsetof(CPUSS_Regs, INT_GROUP1_MIS)): return g1_ris_ & g1_imask_;
    case off(offsetof(CPUSS_Regs, INT_GROUP0_ISET)):
    case off(offsetof(CPUSS_Regs, INT_GROUP0_ICLR)):
    case off(offsetof(CPUSS_Regs, INT_GROUP1_ISET)):
    case off(offsetof(CPUSS_Regs, INT_GROUP1_ICLR)): return 0;
    default: unmapped(o, "read of an unmapped CPUSS register");
    }
}

void Cpuss::write_reg(uint32_t o, uint32_t v)
{
    switch (o) {
    case off(offsetof(CPUSS_Regs, INT_GROUP0_IMASK)): g0_imask_ = v; return;
    case off(offsetof(CPUSS_Regs, INT_GROUP1_IMASK)): g1_imask_ = v; return;
    // The RIS bits mirror the members' requests: setting or clearing them here has no effect.
    case off(offsetof(CPUSS_Regs, INT_GROUP0_IIDX)):
    case off(offsetof(CPUSS_Regs, INT_GROUP0_RIS)):
    case off(offsetof(CPUSS_Regs, INT_GROUP0_MIS)):
    case off(offsetof(CPUSS_Regs, INT_GROUP0_ISET)):
    case off(offsetof(CPUSS_Regs, INT_GROUP0_ICLR)):
    case off(offsetof(CPUSS_Regs, INT_GROUP1_IIDX)):
    case off(offsetof(CPUSS_Regs, INT_GROUP1_RIS)):
    case off(offsetof(CPUSS_Regs, INT_GROUP1_MIS)):
    case off(offsetof(CPUSS_Regs, INT_GROUP1_ISET)):
    case off(offsetof(CPUSS_Regs, INT_GROUP1_ICLR)): return;
    default: unmapped(o, "write of an unmapped CPUSS register");
    }
}

void Cpuss::reset_regs() { g0_ris_ = g0_imask_ = g1_ris_ = g1_imask_ = 0; }

} // namespace morvane::sim
