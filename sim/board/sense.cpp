// The sense network. The bus and each phase terminal reach their ADC pins through one divider
// ratio; the current through the shunt and the gate driver's amplifier (gate_driver.cpp). Every
// pin is clamped to 0 .. adc_pin_max_v (VDDA) and never goes below 0 V. Noise, when set, is
// Gaussian and independent on every input, drawn from a generator seeded by the parameters so
// that runs stay deterministic; it is drawn at each presentation in a fixed order (bus, phases A
// to C, current), so the same run draws the same values.
//
// Wiring: bus voltage -> ADC0 ch 2; phase A/B/C voltage -> ADC1 ch 6 / ADC0 ch 7 / ADC1 ch 5;
// current-sense amplifier output -> ADC1 ch 2.
#include "sim/board/sense.h"

namespace morvane::sim::parts {

namespace {
constexpr AnalogIn kVbusIn{0, 2};
constexpr AnalogIn kPhaseIn[3] = {{1, 6}, {0, 7}, {1, 5}};
constexpr AnalogIn kCurrentIn{1, 2};
} // namespace

void Sense::present(Mcu& mcu, double vbus, const std::array<double, 3>& ph, double csa_out_v, const BoardParams::Sense& sp)
{
    const double nv = noise_v;
    auto noisy_pin = [&](double volts) { return adc_pin(nv > 0.0 ? volts + nv * noise_(rng_) : volts, sp); };
    const double r = sp.divider_ratio;
    mcu.set_analog(kVbusIn.adc, kVbusIn.channel, noisy_pin(vbus / r));
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        mcu.set_analog(kPhaseIn[x].adc, kPhaseIn[x].channel, noisy_pin(ph[x] / r));
    }
    mcu.set_analog(kCurrentIn.adc, kCurrentIn.channel, noisy_pin(csa_out_v));
}

} // namespace morvane::sim::parts
