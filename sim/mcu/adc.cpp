// Placeholder until the ADC model lands.
#include "sim/mcu/peripheral_classes.h"
namespace morvane::sim {
struct Adc::State {};
Adc::Adc(Mcu& mcu, int index, uint32_t base, int)
    : Peripheral(mcu, index == 0 ? "ADC0" : "ADC1", base, 0x2000, true), index_(index), s_(std::make_unique<State>()) {}
Adc::~Adc() = default;
void Adc::on_channel(uint8_t) {}
uint32_t Adc::read_reg(uint32_t) { return 0; }
void Adc::write_reg(uint32_t, uint32_t) {}
void Adc::reset_regs() {}
}
