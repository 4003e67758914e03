// Placeholder until the timer model lands.
#include "sim/mcu/peripheral_classes.h"
namespace morvane::sim {
struct Timer::State {};
Timer::Timer(Mcu& mcu, std::string name, uint32_t base, Kind, int, int)
    : Peripheral(mcu, std::move(name), base, 0x2000, true), s_(std::make_unique<State>()) {}
Timer::~Timer() = default;
bool Timer::ccp_out(unsigned) const { return false; }
bool Timer::ccp_out_n(unsigned) const { return false; }
bool Timer::ccp_is_output(unsigned) const { return false; }
Cycles Timer::next_output_change(Cycles) const { return kNever; }
void Timer::fault_input(unsigned, bool) {}
void Timer::on_channel(uint8_t) {}
uint32_t Timer::counter() const { return 0; }
uint32_t Timer::read_reg(uint32_t) { return 0; }
void Timer::write_reg(uint32_t, uint32_t) {}
void Timer::reset_regs() {}
}
