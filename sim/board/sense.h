// The sense network: dividers, the ADC pins' clamp and the noise on every analog input
// (sense.cpp tells the modelling choices).
#pragma once

#include <algorithm>
#include <array>
#include <random>

#include "sim/board/board.h"

namespace morvane::sim::parts {

// Analog inputs (adc, channel) of the wiring.
struct AnalogIn {
    int adc;
    int channel;
};

class Sense {
public:
    explicit Sense(const BoardParams::Sense& sp) : noise_v(sp.noise_v) { rng_.seed(sp.noise_seed); }

    double noise_v; // standard deviation at the pin, V; 0: none

    // Presents bus, phase voltages and the current-sense output at their ADC pins.
    void present(Mcu& mcu, double vbus, const std::array<double, 3>& phases, double csa_out_v, const BoardParams::Sense& sp);

    static double adc_pin(double volts, const BoardParams::Sense& sp) { return std::clamp(volts, 0.0, sp.adc_pin_max_v); }

private:
    std::mt19937_64 rng_;
    std::normal_distribution<double> noise_{0.0, 1.0};
};

} // namespace morvane::sim::parts
