// VREF: the internal reference the ADC converts against. Enabled, it gives 2.5 V, or 1.4 V with
// BUFCONFIG, after a settle time (Vref::kSettleCycles) counted from the enable or from a change of
// the level; before that, and while off or unpowered, it gives 0 V and CTL1.READY reads 0. READY
// is derived and ignores writes; CLKDIV, CLKSEL and CTL2 are kept but not acted on.
#include "sim/mcu/device_map.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

Vref::Vref(Mcu& mcu) : Peripheral(mcu, "VREF", dev::base::VREFB, 0x2000, true) {}

bool Vref::is_register(uint32_t o) const { return dev::vref::is_register(o); }

bool Vref::ready() const { return powered() && (ctl0_ & dev::vref::CTL0_ENABLE) != 0 && mcu_.now() >= ready_at_; }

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
        const bool was_on = (ctl0_ & dev::vref::CTL0_ENABLE) != 0;
        const bool on = (v & dev::vref::CTL0_ENABLE) != 0;
        const bool level_changed = ((ctl0_ ^ v) & dev::vref::CTL0_BUFCONFIG_1P4V) != 0;
        // Switching on, or to the other output level, takes the buffer a while to settle.
        if (on && (!was_on || level_changed)) {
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
    ready_at_ = 0;
}

} // namespace morvane::sim
