// GPIOA/GPIOB: output latch and enable with their set/clear/toggle words, input levels, edge
// detection by the POLARITY fields, the CPU interrupt group and the two event publishers.
#include <cstddef>

#include "sim/mcu/device_map.h"
#include "sim/mcu/irq_group.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {

using dev::common::FPORT_CHANID_MASK;

} // namespace

Gpio::Gpio(Mcu& mcu, Port port, uint32_t base, int irq_source)
    : Peripheral(mcu, port == Port::A ? "GPIOA" : "GPIOB", base, 0x2000, true), port_(port), irq_source_(irq_source)
{
}

void Gpio::reset_regs()
{
    // din_ is not a register: it is what the pins present, and survives a reset of the block.
    const uint32_t changed = dout_ | doe_;
    if (changed != 0 && powered()) {
        mcu_.sync_board(); // a block reset by the firmware drops its outputs now
    }
    dout_ = doe_ = 0;
    polarity_lo_ = polarity_hi_ = 0;
    cpu_int_.reset();
    event0_.reset();
    event1_.reset();
    fpub0_ = fpub1_ = fsub0_ = fsub1_ = 0;
    ctl_ = fastwake_ = sub0cfg_ = sub1cfg_ = 0;
    filteren_lo_ = filteren_hi_ = dmamask_ = evt_mode_ = 0;
    update_irq();
    if (changed != 0) {
        mcu_.gpio_outputs_changed(port_, changed);
    }
}

void Gpio::update_irq()
{
    const bool asserted = cpu_int_.mis() != 0;
    mcu_.set_irq(dev::irq::GROUP1, irq_source_, asserted);
    mcu_.cpuss().set_group1_source(static_cast<unsigned>(irq_source_), asserted);
}

void Gpio::publish_events(uint32_t pins)
{
    // Events are pulses: every detected edge of an enabled pin is one event on the channel,
    // whatever the state of the (informational) RIS bits.
    event0_.ris |= pins;
    event1_.ris |= pins;
    if ((pins & event0_.imask) != 0) {
        mcu_.publish(static_cast<uint8_t>(fpub0_ & FPORT_CHANID_MASK));
    }
    if ((pins & event1_.imask) != 0) {
        mcu_.publish(static_cast<uint8_t>(fpub1_ & FPORT_CHANID_MASK));
    }
}

void Gpio::input_changed(unsigned pin, bool level)
{
    const uint32_t bit = 1u << pin;
    if (((din_ & bit) != 0) == level) {
        return;
    }
    din_ ^= bit;
    const uint32_t field = pin < 16 ? (polarity_lo_ >> (2u * pin)) : (polarity_hi_ >> (2u * (pin - 16u)));
    const uint32_t wanted = level ? dev::gpio::POLARITY_RISE : dev::gpio::POLARITY_FALL;
    if ((field & wanted) == 0) {
        return;
    }
    cpu_int_.ris |= bit;
    update_irq();
    publish_events(bit);
}

void Gpio::set_outputs(uint32_t dout, uint32_t doe)
{
    const uint32_t changed = (dout ^ dout_) | (doe ^ doe_);
    if (changed == 0) {
        return;
    }
    // The board integrates up to now with the levels it saw so far.
    mcu_.sync_board();
    dout_ = dout;
    doe_ = doe;
    mcu_.gpio_outputs_changed(port_, changed);
}

// Subscriber actions on pins are not modelled: the firmware publishes from GPIO, never subscribes.
void Gpio::on_channel(uint8_t) {}

bool Gpio::is_register(uint32_t offset) const { return dev::gpio::is_register(offset); }

uint32_t Gpio::read_reg(uint32_t offset)
{
    if (offset == dev::gpio::DIN31_0) [[likely]] {
        return din_; // the foreground's polling read: ahead of the decoder
    }
    if (const auto r = IrqGroup::reg_at(offset, dev::gpio::CPU_INT)) {
        uint32_t acked = 0;
        const uint32_t word = cpu_int_.read_acknowledging(*r, acked);
        if (acked != 0) {
            update_irq(); // reading the index acknowledged that source
        }
        return word;
    }
    if (const auto r = IrqGroup::reg_at(offset, dev::gpio::GEN_EVENT0)) {
        return event0_.peek(*r);
    }
    if (const auto r = IrqGroup::reg_at(offset, dev::gpio::GEN_EVENT1)) {
        return event1_.peek(*r);
    }
    switch (offset) {
    case dev::gpio::FSUB_0: return fsub0_;
    case dev::gpio::FSUB_1: return fsub1_;
    case dev::gpio::FPUB_0: return fpub0_;
    case dev::gpio::FPUB_1: return fpub1_;
    case dev::gpio::EVT_MODE: return evt_mode_;
    case dev::gpio::DESC: return 0;
    case dev::gpio::DOUT31_0: return dout_;
    case dev::gpio::DOE31_0: return doe_;
    case dev::gpio::POLARITY15_0: return polarity_lo_;
    case dev::gpio::POLARITY31_16: return polarity_hi_;
    case dev::gpio::CTL: return ctl_;
    case dev::gpio::FASTWAKE: return fastwake_;
    case dev::gpio::SUB0CFG: return sub0cfg_;
    case dev::gpio::SUB1CFG: return sub1cfg_;
    case dev::gpio::FILTEREN15_0: return filteren_lo_;
    case dev::gpio::FILTEREN31_16: return filteren_hi_;
    case dev::gpio::DMAMASK: return dmamask_;
    // Write-only words read as zero.
    case dev::gpio::DOUTSET31_0:
    case dev::gpio::DOUTCLR31_0:
    case dev::gpio::DOUTTGL31_0:
    case dev::gpio::DOESET31_0:
    case dev::gpio::DOECLR31_0: return 0;
    default: unmapped(offset, "read of an unmapped GPIO register");
    }
}

// The pin and latch words a foreground polls: reading them is a load and nothing else.
const uint32_t* Gpio::plain_reg(uint32_t offset) const
{
    switch (offset) {
    case dev::gpio::DIN31_0: return &din_;
    case dev::gpio::DOUT31_0: return &dout_;
    case dev::gpio::DOE31_0: return &doe_;
    case dev::gpio::CPU_INT_IMASK: return &cpu_int_.imask;
    case dev::gpio::CPU_INT_RIS: return &cpu_int_.ris;
    default: return nullptr;
    }
}

void Gpio::write_reg(uint32_t offset, uint32_t value)
{
    if (const auto r = IrqGroup::reg_at(offset, dev::gpio::CPU_INT)) {
        cpu_int_.write(*r, value);
        if (IrqGroup::writable(*r)) {
            update_irq();
        }
        return;
    }
    // An event set by software is published like one from a pin.
    if (const auto r = IrqGroup::reg_at(offset, dev::gpio::GEN_EVENT0)) {
        event0_.write(*r, value);
        if (*r == IrqGroup::Reg::Iset && (value & event0_.imask) != 0) {
            mcu_.publish(static_cast<uint8_t>(fpub0_ & FPORT_CHANID_MASK));
        }
        return;
    }
    if (const auto r = IrqGroup::reg_at(offset, dev::gpio::GEN_EVENT1)) {
        event1_.write(*r, value);
        if (*r == IrqGroup::Reg::Iset && (value & event1_.imask) != 0) {
            mcu_.publish(static_cast<uint8_t>(fpub1_ & FPORT_CHANID_MASK));
        }
        return;
    }
    switch (offset) {
    case dev::gpio::FSUB_0: fsub0_ = value & FPORT_CHANID_MASK; return;
    case dev::gpio::FSUB_1: fsub1_ = value & FPORT_CHANID_MASK; return;
    case dev::gpio::FPUB_0: fpub0_ = value & FPORT_CHANID_MASK; return;
    case dev::gpio::FPUB_1: fpub1_ = value & FPORT_CHANID_MASK; return;
    case dev::gpio::EVT_MODE: evt_mode_ = value; return;
    case dev::gpio::DOUT31_0: set_outputs(value, doe_); return;
    case dev::gpio::DOUTSET31_0: set_outputs(dout_ | value, doe_); return;
    case dev::gpio::DOUTCLR31_0: set_outputs(dout_ & ~value, doe_); return;
    case dev::gpio::DOUTTGL31_0: set_outputs(dout_ ^ value, doe_); return;
    case dev::gpio::DOE31_0: set_outputs(dout_, value); return;
    case dev::gpio::DOESET31_0: set_outputs(dout_, doe_ | value); return;
    case dev::gpio::DOECLR31_0: set_outputs(dout_, doe_ & ~value); return;
    case dev::gpio::POLARITY15_0: polarity_lo_ = value; return;
    case dev::gpio::POLARITY31_16: polarity_hi_ = value; return;
    case dev::gpio::CTL: ctl_ = value; return;
    case dev::gpio::FASTWAKE: fastwake_ = value; return;
    case dev::gpio::SUB0CFG: sub0cfg_ = value; return;
    case dev::gpio::SUB1CFG: sub1cfg_ = value; return;
    case dev::gpio::FILTEREN15_0: filteren_lo_ = value; return;
    case dev::gpio::FILTEREN31_16: filteren_hi_ = value; return;
    case dev::gpio::DMAMASK: dmamask_ = value; return;
    // Read-only words ignore writes.
    case dev::gpio::DESC:
    case dev::gpio::DIN31_0: return;
    default: unmapped(offset, "write of an unmapped GPIO register");
    }
}

} // namespace morvane::sim
