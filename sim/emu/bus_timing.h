// The cost of a peripheral access beyond the core's own cycles. The peripherals behind the
// slower bus domain (ULPCLK, 40 MHz while MCLK runs at 80 MHz) are those the register
// description places there: TIMG0 (power domain PD0) and the ADC register windows (the
// description recommends reading results through the fast MEMRES alias when MCLK runs faster
// than ULPCLK). It gives no figure for the crossing: one ULPCLK period, 2 MCLK cycles, per
// access is taken as an upper bound and charged with the flash wait states (the wait-state
// count; simulated time runs on the zero-wait count unless told otherwise). The alias windows
// and every other peripheral (the description names no domain for them) are the fast domain.
#pragma once

#include <cstdint>

#include "device/mspm0g3507.h"

namespace morvane::emu {

inline constexpr unsigned kSlowDomainWait = 2;

inline unsigned peripheral_wait(uint32_t addr)
{
    const bool adc = addr - ADC0_BASE < 0x2000u || addr - ADC1_BASE < 0x2000u;
    const bool timg0 = addr - TIMG0_BASE < 0x2000u;
    return adc || timg0 ? kSlowDomainWait : 0;
}

} // namespace morvane::emu
