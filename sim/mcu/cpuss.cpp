// CPUSS: the interrupt groups 0 and 1 that share an NVIC line among several blocks. Their RIS
// bits mirror the members' requests (group 1: bit 0 GPIOA, bit 1 GPIOB; group 0: bit 6 SYSCTL)
// and the members drive the shared NVIC line themselves, so IMASK only reads back and ISET/ICLR
// change nothing. The group's IIDX names the lowest requesting member, masked or not, and
// clears nothing: the member is acknowledged at its own registers.
#include <utility>

#include "sim/mcu/device_map.h"
#include "sim/mcu/irq_group.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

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
