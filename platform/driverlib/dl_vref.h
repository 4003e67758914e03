// Internal voltage reference shared by both ADCs: clock, enable, 2.5 V / 1.4 V buffer and
// sample-and-hold.
#pragma once
#include <cstdint>

#include "device/mspm0g3507.h"
#include "driverlib/dl_common.h"

enum DL_VREF_CLOCK : uint32_t {
    DL_VREF_CLOCK_BUSCLK = VREF_CLKSEL_BUSCLK,
    DL_VREF_CLOCK_MFCLK = 0x4u,
    DL_VREF_CLOCK_LFCLK = 0x2u
};

// What the CLKDIV codes divide by is still open (check on first board bring-up); the
// configuration uses code 0, undivided, either way.
enum DL_VREF_CLOCK_DIVIDE : uint32_t {
    DL_VREF_CLOCK_DIVIDE_1 = 0,
    DL_VREF_CLOCK_DIVIDE_2 = 1,
    DL_VREF_CLOCK_DIVIDE_4 = 3,
    DL_VREF_CLOCK_DIVIDE_6 = 5,
    DL_VREF_CLOCK_DIVIDE_8 = 7,
};

struct DL_VREF_ClockConfig {
    DL_VREF_CLOCK clockSel;
    DL_VREF_CLOCK_DIVIDE divideRatio;
};

enum DL_VREF_ENABLE : uint32_t { DL_VREF_ENABLE_DISABLE = 0, DL_VREF_ENABLE_ENABLE = VREF_CTL0_ENABLE };
enum DL_VREF_BUFCONFIG : uint32_t {
    DL_VREF_BUFCONFIG_OUTPUT_2_5V = 0,
    DL_VREF_BUFCONFIG_OUTPUT_1_4V = VREF_CTL0_BUFCONFIG_1P4V
};
static_assert(DL_VREF_BUFCONFIG_OUTPUT_1_4V == 128);
enum DL_VREF_SHMODE : uint32_t { DL_VREF_SHMODE_DISABLE = 0, DL_VREF_SHMODE_ENABLE = VREF_CTL0_SHMODE };

struct DL_VREF_Config {
    DL_VREF_ENABLE vrefEnable;
    DL_VREF_BUFCONFIG bufConfig;
    DL_VREF_SHMODE shModeEnable;
    uint32_t shCycleCount;   // sample phase, CTL2 [15:0]
    uint32_t holdCycleCount; // hold phase, CTL2 [31:16]
};

inline void DL_VREF_reset(VREF_Regs* vref) { morvane_dl::reset(vref); }
inline void DL_VREF_enablePower(VREF_Regs* vref) { morvane_dl::enablePower(vref); }
inline void DL_VREF_disablePower(VREF_Regs* vref) { morvane_dl::disablePower(vref); }
inline bool DL_VREF_isPowerEnabled(VREF_Regs* vref) { return morvane_dl::isPowerEnabled(vref); }

void DL_VREF_setClockConfig(VREF_Regs* vref, const DL_VREF_ClockConfig* config);
void DL_VREF_configReference(VREF_Regs* vref, const DL_VREF_Config* config);

inline void DL_VREF_enableInternalRef(VREF_Regs* vref) { vref->CTL0 |= VREF_CTL0_ENABLE; }
inline void DL_VREF_disableInternalRef(VREF_Regs* vref) { vref->CTL0 &= ~VREF_CTL0_ENABLE; }
inline bool DL_VREF_isReady(VREF_Regs* vref) { return (vref->CTL1 & VREF_CTL1_READY) != 0; }
