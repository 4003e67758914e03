// The DRV8323RS in 6x PWM mode, as far as the firmware can see it.
//
// - Inputs: INHx/INLx drive the high and low switch of phase x directly once the driver is
//   awake; an undriven input pin reads low (the driver's pull-downs). Unlike the real part,
//   which turns a leg off when both of its inputs are high, the model switches both on: the
//   short is the bench's evidence of a firmware fault, counted in shoot_through, and it trips
//   the over-current protection at once.
// - Sleep: nSLEEP low turns all gates off at once and clears a latched fault; nSLEEP high wakes
//   the driver after wake_time_s, before which the gates stay off.
// - Protection: switch current (drain-source sensing) above overcurrent_a, or the bus below
//   undervoltage_v, latches a fault: all six switches off and nFAULT low until a sleep/wake
//   cycle. A fault injected by the bench also holds the gates off while it lasts.
// - Current-sense amplifier: out = csa_vref_v / 2 - gain x shunt x ibus, clamped to the ADC
//   pin's range; unpowered with the driver, so it reads 0 V while the driver is not awake.
// - Not modelled: the SPI registers (settings are the defaults the firmware relies on), gate
//   drive timing and dead time inside the driver, the charge pump.
#include "sim/board/gate_driver.h"

#include <algorithm>

#include "sim/board/units.h"

namespace morvane::sim::parts {

void GateDriver::count_shoot_through(const Inputs& n)
{
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        const bool both = n.h(x) && n.l(x);
        if (both && !both_prev[x]) {
            ++shoot;
        }
        both_prev[x] = both;
    }
}

void GateDriver::follow_nsleep(const Inputs& n, Cycles at, const BoardParams::GateDriver& g)
{
    if (!n.nsleep) {
        // Asleep: gates off; a sleep/wake cycle is what clears a latched fault.
        awake = false;
        wake_at = kNever;
        fault = false;
    } else if (!awake && wake_at == kNever) {
        wake_at = at + seconds_to_cycles(g.wake_time_s);
    }
}

void GateDriver::protect(const std::array<double, 3>& switch_current, double vbus, const BoardParams::GateDriver& g)
{
    if (!awake || fault) {
        return;
    }
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        if (switch_current[x] > g.overcurrent_a) {
            fault = true;
        }
    }
    if (vbus < g.undervoltage_v) {
        fault = true;
    }
}

double GateDriver::sense_out(double amps, double adc_pin_max_v, const BoardParams::GateDriver& g) const
{
    if (!awake) {
        return 0.0; // the amplifier is unpowered with the driver (board.h)
    }
    return std::clamp(0.5 * g.csa_vref_v - g.csa_gain_v_per_v * g.shunt_ohm * amps, 0.0, adc_pin_max_v);
}

} // namespace morvane::sim::parts
