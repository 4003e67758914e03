// SPI1 (the gate driver's port): configuration only. No transfer is modelled: TXDATA writes are
// dropped, RXDATA reads 0 and STAT reads idle; a pin given to the SPI's outputs idles low (the
// core's pin routing). The bit rate and the FIFO levels are readouts for the bench. The CPU_INT
// group keeps what software writes: no transfer raises a flag and its line is not wired to the
// NVIC here.
#include <string>
#include <utility>

#include "sim/mcu/device_map.h"
#include "sim/mcu/irq_group.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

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

double Spi::bit_rate_hz() const
{
    if (!powered() || (ctl1_ & dev::spi::CTL1_ENABLE) == 0 || (clksel_ & dev::spi::CLKSEL_BUSCLK) == 0) {
        return 0.0;
    }
    const double divided = static_cast<double>(kCpuHz) / static_cast<double>((clkdiv_ & dev::spi::CLKDIV_RATIO_MASK) + 1u);
    return divided / (2.0 * static_cast<double>((clkctl_ & dev::spi::CLKCTL_SCR_MASK) + 1u));
}

namespace {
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
std::string Spi::rx_fifo_level() const
{
    return fifo_level((ifls_ >> dev::spi::IFLS_RX_SHIFT) & dev::spi::IFLS_TX_MASK, false);
}

void Spi::reset_regs()
{
    clkdiv_ = clksel_ = ctl0_ = ctl1_ = clkctl_ = ifls_ = 0;
    cpu_int_.reset();
}

} // namespace morvane::sim
