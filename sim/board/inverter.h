// The three-phase inverter and the windings it connects: how each terminal connects in a step,
// the star point, the winding currents over the step, the bus current and the terminal
// voltages (inverter.cpp tells the modelling choices).
#pragma once

#include <array>

#include "sim/board/board.h"
#include "sim/board/gate_driver.h"
#include "sim/board/motor.h"

namespace morvane::sim::parts {

// How a half-bridge terminal connects during one step.
enum class Leg : uint8_t { open, high, low, shorted, diode_high, diode_low };

struct Legs {
    std::array<Leg, 3> leg{};
    std::array<double, 3> v0{};  // the voltage each connected terminal is held at
    std::array<double, 3> rsw{}; // the switch resistance in series (0 through a diode)
    int shorts = 0;              // legs with both switches on
};

// Each terminal's connection from its switches, and through a body diode from the direction of
// its current.
Legs connect(const Switches& s, const std::array<double, 3>& i, double vbus, const BoardParams::Inverter& inv);

// The star point's voltage; an open terminal whose voltage passes a rail by a diode drop starts
// conducting through that diode (the legs are updated).
double star_point(Legs& L, const std::array<double, 3>& i, const std::array<double, 3>& e, double vbus, double phase_r_ohm,
                  const BoardParams::Inverter& inv);

// The winding currents over a step of at most n cycles: at its end (ni) and their means (ia).
// The step ends early where a diode's current reaches zero (n and dt are updated).
struct WindingCurrents {
    std::array<double, 3> ni{};
    std::array<double, 3> ia{};
};
WindingCurrents winding_currents(const Legs& L, const std::array<double, 3>& i, const std::array<double, 3>& e, double vn,
                                 Cycles& n, double& dt, const BoardParams::Motor& m);

// Bus (DC-link) current the bridge draws: the mean over the step (ib) and at its end (ib_end).
void bus_current(const Legs& L, const WindingCurrents& w, double& ib, double& ib_end);

// Terminal voltages at the end of the step, with the bus at nv.
void terminal_voltages(const Legs& L, double vn, const std::array<double, 3>& e, double nv, const std::array<double, 3>& ni,
                       const BoardParams::Inverter& inv, std::array<double, 3>& v);

// The current through each leg's conducting switch (the driver's drain-source sensing).
std::array<double, 3> switch_currents(const Legs& L, const std::array<double, 3>& i, double vbus,
                                      const BoardParams::Inverter& inv);

} // namespace morvane::sim::parts
