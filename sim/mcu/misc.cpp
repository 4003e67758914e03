// The small blocks: IOMUX pin control, the voltage reference, SPI1 and MATHACL (configuration
// only) and the CPU subsystem's interrupt group registers.
#include <cstddef>
#include <string>

#include "sim/mcu/device_map.h"
#include "sim/mcu/irq_group.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {
constexpr uint32_t kPincmFirst = 0x4; // PINCM1
constexpr uint32_t kPincmEnd = kPincmFirst + 4u * 60u;
} // namespace

// ---- IOMUX -------------------------------------------------------------------------------

Iomux::Iomux(Mcu& mcu) : Peripheral(mcu, "IOMUX", dev::base::IOMUXB, 0x2000, false) {}

uint32_t Iomux::read_reg(uint32_t o)
{
    if (o >= kPincmFirst && o < kPincmEnd) {
        // The array counts from 0 while the registers count from PINCM1: offset 0x8 gives index 1,
        // which is PINCM2.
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
    // Rewriting the same value stops here, so it neither moves the output epoch through
    // sync_board() nor makes the Mcu evaluate the pin again.
    if (pincm_[index] == v) {
        return;
    }
    // A function change can change what the pin shows: the board first catches up.
    mcu_.sync_board();
    // The order matters: the board has run up to now with the old function, and the new word must
    // be in place before pincm_changed() is told that the pin's input path may differ.
    pincm_[index] = v;
    mcu_.pincm_changed(index);
}

void Iomux::reset_regs() { pincm_ = {}; }

// ---- VREF --------------------------------------------------------------------------------

Vref::Vref(Mcu& mcu) : Peripheral(mcu, "VREF", dev::base::VREFB, 0x2000, true) {}

bool Vref::is_register(uint32_t o) const { return dev::vref::is_register(o); }

// Readiness is worked out from the current time on each call, so no event has to be queued for the
// end of settling. The reference counts as ready from the cycle ready_at_ itself onwards.
bool Vref::ready() const { return powered() && (ctl0_ & dev::vref::CTL0_ENABLE) != 0 && mcu_.now() >= ready_at_; }

// Gives 0 while the block is unpowered, disabled or still settling, so a caller never sees a
// half-settled level. After that the BUFCONFIG bit picks 1.4 V when set and 2.5 V when clear.
double Vref::volts() const
{
    if (!ready()) {
        return 0.0;
    }
    return (ctl0_ & dev::vref::CTL0_BUFCONFIG_1P4V) != 0 ? 1.4 : 2.5;
}

uint32_t Vref::read_reg(uint32_t o)
{
    switch (o) {
    case dev::vref::CLKDIV: return clkdiv_;
    case dev::vref::CLKSEL: return clksel_;
    case dev::vref::CTL0: return ctl0_;
    // Not a stored word: firmware polling this register sees the bit appear once enough time has
    // passed, without any write in between.
    case dev::vref::CTL1: return ready() ? dev::vref::CTL1_READY : 0u;
    case dev::vref::CTL2: return ctl2_;
    default: unmapped(o, "read of an unmapped VREF register");
    }
}

void Vref::write_reg(uint32_t o, uint32_t v)
{
    switch (o) {
    case dev::vref::CLKDIV: clkdiv_ = v; return;
    case dev::vref::CLKSEL: clksel_ = v; return;
    case dev::vref::CTL0: {
        // The old enable and level bits must be compared before ctl0_ is overwritten below.
        const bool was_on = (ctl0_ & dev::vref::CTL0_ENABLE) != 0;
        const bool on = (v & dev::vref::CTL0_ENABLE) != 0;
        const bool level_changed = ((ctl0_ ^ v) & dev::vref::CTL0_BUFCONFIG_1P4V) != 0;
        // Switching on, or to the other output level, takes the buffer a while to settle.
        if (on && (!was_on || level_changed)) {
            // Writing CTL0 again with the same enable and level keeps the old deadline, so a ready
            // reference stays ready. Switching off leaves the deadline alone too, because ready()
            // tests the enable bit and the next switch-on sets a new one.
            ready_at_ = mcu_.now() + kSettleCycles;
        }
        ctl0_ = v;
        return;
    }
    case dev::vref::CTL1: return; // READY is read-only
    case dev::vref::CTL2: ctl2_ = v; return;
    default: unmapped(o, "write of an unmapped VREF register");
    }
}

void Vref::reset_regs()
{
    clkdiv_ = clksel_ = ctl0_ = ctl2_ = 0;
    // A zero deadline does not make the reference ready, since the enable bit is cleared as well.
    ready_at_ = 0;
}

// ---- SPI ---------------------------------------------------------------------------------

// SPISTAT when idle: transmit FIFO empty (bit 0) and not full (bit 1). Positions UNCONFIRMED.
constexpr uint32_t kSpiStatIdle = 0x00000003u;

Spi::Spi(Mcu& mcu, std::string name, uint32_t base) : Peripheral(mcu, std::move(name), base, 0x2000, true) {}

bool Spi::is_register(uint32_t o) const { return dev::spi::is_register(o); }

// No transfer raises a flag and the SPI's interrupt line is not wired to the NVIC here: the
// group only keeps what software writes.
uint32_t Spi::read_reg(uint32_t o)
{
    if (const auto r = IrqGroup::reg_at(o, dev::common::CPU_INT)) {
        uint32_t acked = 0;
        return cpu_int_.read_acknowledging(*r, acked);
    }
    switch (o) {
    case dev::spi::CLKDIV: return clkdiv_;
    case dev::spi::CLKSEL: return clksel_;
    case dev::spi::CTL0: return ctl0_;
    case dev::spi::CTL1: return ctl1_;
    case dev::spi::CLKCTL: return clkctl_;
    case dev::spi::IFLS: return ifls_;
    case dev::spi::STAT: return kSpiStatIdle;
    case dev::spi::RXDATA: return 0;
    case dev::spi::TXDATA: return 0;
    default: unmapped(o, "read of an unmapped SPI register");
    }
}

void Spi::write_reg(uint32_t o, uint32_t v)
{
    if (const auto r = IrqGroup::reg_at(o, dev::common::CPU_INT)) {
        cpu_int_.write(*r, v);
        return;
    }
    switch (o) {
    case dev::spi::CLKDIV: clkdiv_ = v; return;
    case dev::spi::CLKSEL: clksel_ = v; return;
    case dev::spi::CTL0: ctl0_ = v; return;
    case dev::spi::CTL1: ctl1_ = v; return;
    case dev::spi::CLKCTL: clkctl_ = v; return;
    case dev::spi::IFLS: ifls_ = v; return;
    case dev::spi::TXDATA: return; // no transfer is modelled
    case dev::spi::STAT:
    case dev::spi::RXDATA: return;
    default: unmapped(o, "write of an unmapped SPI register");
    }
}

// Returns 0 when the block is unpowered, disabled or not on the bus clock. Otherwise both fields
// divide by their value plus one, so neither divisor can be zero: a ratio field of 1 and an SCR of
// 1 give 80 MHz / 2 / (2 * 2) = 10 MHz.
double Spi::bit_rate_hz() const
{
    if (!powered() || (ctl1_ & dev::spi::CTL1_ENABLE) == 0 || (clksel_ & dev::spi::CLKSEL_BUSCLK) == 0) {
        return 0.0;
    }
    const double divided = static_cast<double>(kCpuHz) / static_cast<double>((clkdiv_ & dev::spi::CLKDIV_RATIO_MASK) + 1u);
    return divided / (2.0 * static_cast<double>((clkctl_ & dev::spi::CLKCTL_SCR_MASK) + 1u));
}

namespace {
// The same code means a different fill level in each direction: code 1 is 3/4 for transmit but 1/4
// for receive. Codes 4 and 6 fall through to "reserved".
std::string fifo_level(uint32_t code, bool tx)
{
    switch (code) {
    case 0: return "off";
    case 1: return tx ? "3/4" : "1/4";
    case 2: return "1/2";
    case 3: return tx ? "1/4" : "3/4";
    case 5: return tx ? "empty" : "full";
    case 7: return "one entry";
    default: return "reserved";
    }
}
} // namespace

std::string Spi::tx_fifo_level() const { return fifo_level(ifls_ & dev::spi::IFLS_TX_MASK, true); }
// The receive field is shifted down first, so the transmit mask then fits it as well.
std::string Spi::rx_fifo_level() const { return fifo_level((ifls_ >> dev::spi::IFLS_RX_SHIFT) & dev::spi::IFLS_TX_MASK, false); }

void Spi::reset_regs()
{
    clkdiv_ = clksel_ = ctl0_ = ctl1_ = clkctl_ = ifls_ = 0;
    cpu_int_.reset();
}

// ---- MATHACL -----------------------------------------------------------------------------

Mathacl::Mathacl(Mcu& mcu) : Peripheral(mcu, "MATHACL", dev::base::MATHACLB, 0x2000, true) {}

bool Mathacl::is_register(uint32_t o) const { return dev::mathacl::is_register(o); }

uint32_t Mathacl::read_reg(uint32_t o)
{
    switch (o) {
    case dev::mathacl::CTL: return ctl_;
    case dev::mathacl::OP1: return op1_;
    case dev::mathacl::OP2: return op2_;
    // The fixed-point operations compute in software; the accelerator never holds a result.
    case dev::mathacl::RES1:
    case dev::mathacl::RES2:
    case dev::mathacl::STATUS:
    case dev::mathacl::STATUSCLR: return 0;
    default: unmapped(o, "read of an unmapped MATHACL register");
    }
}

void Mathacl::write_reg(uint32_t o, uint32_t v)
{
    switch (o) {
    case dev::mathacl::CTL: ctl_ = v; return;
    case dev::mathacl::OP1: op1_ = v; return;
    case dev::mathacl::OP2: op2_ = v; return;
    // Accepted without effect, so a result register still reads 0 after both operands were
    // written.
    case dev::mathacl::RES1:
    case dev::mathacl::RES2:
    case dev::mathacl::STATUS:
    case dev::mathacl::STATUSCLR: return;
    default: unmapped(o, "write of an unmapped MATHACL register");
    }
}

void Mathacl::reset_regs() { ctl_ = op1_ = op2_ = 0; }

// ---- CPUSS -------------------------------------------------------------------------------

Cpuss::Cpuss(Mcu& mcu) : Peripheral(mcu, "CPUSS", dev::base::CPUSSB, 0x2000, false) {}

void Cpuss::set_group0_source(unsigned bit, bool asserted)
{
    group0_.ris = asserted ? (group0_.ris | (1u << bit)) : (group0_.ris & ~(1u << bit));
}

void Cpuss::set_group1_source(unsigned bit, bool asserted)
{
    group1_.ris = asserted ? (group1_.ris | (1u << bit)) : (group1_.ris & ~(1u << bit));
}

uint32_t Cpuss::read_reg(uint32_t o)
{
    for (const auto& [base, group] : {std::pair{dev::cpuss::GROUP0, &group0_}, std::pair{dev::cpuss::GROUP1, &group1_}}) {
        if (const auto r = IrqGroup::reg_at(o, base)) {
            // The group index names the lowest requesting member, masked or not; the member itself
            // is acknowledged at its own registers, so reading the group index clears nothing.
            return *r == IrqGroup::Reg::Iidx ? IrqGroup::index_of(group->ris) : group->peek(*r);
        }
    }
    unmapped(o, "read of an unmapped CPUSS register");
}

void Cpuss::write_reg(uint32_t o, uint32_t v)
{
    for (const auto& [base, group] : {std::pair{dev::cpuss::GROUP0, &group0_}, std::pair{dev::cpuss::GROUP1, &group1_}}) {
        if (const auto r = IrqGroup::reg_at(o, base)) {
            // The RIS bits mirror the members' requests: setting or clearing them here has no effect.
            if (*r == IrqGroup::Reg::Imask) {
                group->write(*r, v);
            }
            return;
        }
    }
    unmapped(o, "write of an unmapped CPUSS register");
}

void Cpuss::reset_regs()
{
    group0_.reset();
    group1_.reset();
}

} // namespace morvane::sim
