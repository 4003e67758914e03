// Placeholder until the GPIO model lands.
#include "sim/mcu/peripheral_classes.h"
#include "device/mspm0g3507.h"
namespace morvane::sim {
Gpio::Gpio(Mcu& mcu, Port port, uint32_t base, int irq_source)
    : Peripheral(mcu, port == Port::A ? "GPIOA" : "GPIOB", base, 0x2000, true), port_(port), irq_source_(irq_source) {}
void Gpio::input_changed(unsigned, bool) {}
void Gpio::on_channel(uint8_t) {}
void Gpio::update_irq() {}
uint32_t Gpio::read_reg(uint32_t) { return 0; }
void Gpio::write_reg(uint32_t, uint32_t) {}
void Gpio::reset_regs() {}
}
