// Placeholder until IOMUX, VREF, SPI, MATHACL and CPUSS models land.
#include "sim/mcu/peripheral_classes.h"
#include "device/mspm0g3507.h"
namespace morvane::sim {
Iomux::Iomux(Mcu& mcu) : Peripheral(mcu, "IOMUX", IOMUX_BASE, 0x2000, false) {}
uint32_t Iomux::read_reg(uint32_t o) { return o >= 4 && o < 4 + 4 * 60 ? pincm_[(o - 4) / 4] : 0; }
void Iomux::write_reg(uint32_t o, uint32_t v) { if (o >= 4 && o < 4 + 4 * 60) { pincm_[(o - 4) / 4] = v; mcu_.pincm_changed((o - 4) / 4); } }
void Iomux::reset_regs() { pincm_ = {}; }
Vref::Vref(Mcu& mcu) : Peripheral(mcu, "VREF", VREF_BASE, 0x2000, true) {}
double Vref::volts() const { return 0.0; }
uint32_t Vref::read_reg(uint32_t) { return 0; }
void Vref::write_reg(uint32_t, uint32_t) {}
void Vref::reset_regs() {}
Spi::Spi(Mcu& mcu, std::string name, uint32_t base) : Peripheral(mcu, std::move(name), base, 0x2000, true) {}
uint32_t Spi::read_reg(uint32_t) { return 0; }
void Spi::write_reg(uint32_t, uint32_t) {}
void Spi::reset_regs() {}
Mathacl::Mathacl(Mcu& mcu) : Peripheral(mcu, "MATHACL", MATHACL_BASE, 0x2000, true) {}
uint32_t Mathacl::read_reg(uint32_t) { return 0; }
void Mathacl::write_reg(uint32_t, uint32_t) {}
void Mathacl::reset_regs() {}
Cpuss::Cpuss(Mcu& mcu) : Peripheral(mcu, "CPUSS", CPUSS_BASE, 0x2000, false) {}
void Cpuss::set_group1_source(unsigned, bool) {}
uint32_t Cpuss::read_reg(uint32_t) { return 0; }
void Cpuss::write_reg(uint32_t, uint32_t) {}
void Cpuss::reset_regs() {}
}
