// The bridge's safe state, reached without RAM: all six gate inputs low and the gate driver
// asleep. Used by the image's Default_Handler; written on plain registers so that it also runs
// (and is tested) on the host model.
#pragma once
#include "device/mspm0g3507.h"

inline void morvane_bridge_safe_state()
{
    // Units 1-3 carry the three phase pairs; a software force overrides the PWM generator and
    // dead band at once, for the main and the complementary output.
    constexpr uint32_t force_mask = GPTIMER_CCACT_SWFRCACT_MASK | GPTIMER_CCACT_SWFRCACT_CMPL_MASK;
    constexpr uint32_t force_low = GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_LOW;
    for (unsigned unit = 1; unit <= 3; ++unit) {
        uint32_t act = TIMA0->CCACT[unit];
        TIMA0->CCACT[unit] = (act & ~force_mask) | force_low;
    }
    // nSLEEP (PA26) low: the driver then holds every switch off whatever the timer does.
    GPIOA->DOUTCLR31_0 = 1u << 26;
}
