// Fast path of the ADC: its sampling and conversion times in CPU cycles, kept between the
// memories of a run (each time is a division of the sample clock, which the plain path,
// Adc::compute_times, makes at every memory). Kept: the times as computed, with SYSCTL's clock
// serial they were computed at. Stale: when that serial moves (every SYSCTL write, the PLL's
// settling, a reset) or after forget(), which the ADC calls at each write that changes a field
// the times derive from (CLKCFG, CTL0.SCLKDIV, CTL2.RES, SCOMP0/1). Used only while
// Mcu::fast_paths() is on.
#pragma once

#include <cstdint>

#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

class FastAdcTiming {
public:
    // The kept times, computed again by compute(Adc::Times&) -> bool when stale; false when
    // there is no sample clock (nothing is kept then).
    template <class Compute> bool get(uint64_t clock_serial, Adc::Times& out, Compute&& compute)
    {
        if (serial_ != clock_serial) [[unlikely]] {
            if (!compute(times_)) {
                return false;
            }
            serial_ = clock_serial;
        }
        out = times_;
        return true;
    }
    void forget() { serial_ = 0; } // matches no clock serial

private:
    uint64_t serial_ = 0;
    Adc::Times times_;
};

} // namespace morvane::sim
