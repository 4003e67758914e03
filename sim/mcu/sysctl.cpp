// Placeholder until the clock-system model lands.
#include "sim/mcu/peripheral_classes.h"
#include "device/mspm0g3507.h"
namespace morvane::sim {
struct Sysctl::State {};
Sysctl::Sysctl(Mcu& mcu) : Peripheral(mcu, "SYSCTL", SYSCTL_BASE, 0x3000, false), s_(std::make_unique<State>()) {}
Sysctl::~Sysctl() = default;
uint32_t Sysctl::read_reg(uint32_t) { return 0; }
void Sysctl::write_reg(uint32_t, uint32_t) {}
void Sysctl::reset_regs() {}
}
