// MATHACL: only its power and its configuration words. The firmware's fixed-point operations are
// computed in software with identical results, so the accelerator never holds one: RES1, RES2
// and STATUS read 0 and ignore writes, CTL, OP1 and OP2 read back.
#include "sim/mcu/device_map.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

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
    case dev::mathacl::RES1:
    case dev::mathacl::RES2:
    case dev::mathacl::STATUS:
    case dev::mathacl::STATUSCLR: return;
    default: unmapped(o, "write of an unmapped MATHACL register");
    }
}

void Mathacl::reset_regs() { ctl_ = op1_ = op2_ = 0; }

} // namespace morvane::sim
