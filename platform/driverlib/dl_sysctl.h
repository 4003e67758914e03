// System control: SYSOSC frequency, the system PLL, the MCLK switch to HSCLK, clock dividers,
// brown-out threshold, flash wait states and the clock status the configuration waits on.
#pragma once
#include <cstdint>

#include "device/mspm0g3507.h"
#include "driverlib/dl_common.h"

enum DL_SYSCTL_SYSOSC_FREQ : uint32_t {
    DL_SYSCTL_SYSOSC_FREQ_BASE = SYSCTL_SYSOSCCFG_FREQ_BASE, // 32 MHz
    DL_SYSCTL_SYSOSC_FREQ_4M = 1,
    DL_SYSCTL_SYSOSC_FREQ_USERTRIM = 2,
};

// ---- system PLL -----------------------------------------------------------------------------
enum DL_SYSCTL_SYSPLL_CLK2X : uint32_t {
    DL_SYSCTL_SYSPLL_CLK2X_DISABLE = 0,
    DL_SYSCTL_SYSPLL_CLK2X_ENABLE = SYSCTL_SYSPLLCFG0_ENABLECLK2X
};
enum DL_SYSCTL_SYSPLL_CLK1 : uint32_t {
    DL_SYSCTL_SYSPLL_CLK1_DISABLE = 0,
    DL_SYSCTL_SYSPLL_CLK1_ENABLE = SYSCTL_SYSPLLCFG0_ENABLECLK1
};
enum DL_SYSCTL_SYSPLL_CLK0 : uint32_t {
    DL_SYSCTL_SYSPLL_CLK0_DISABLE = 0,
    DL_SYSCTL_SYSPLL_CLK0_ENABLE = SYSCTL_SYSPLLCFG0_ENABLECLK0
};
static_assert(DL_SYSCTL_SYSPLL_CLK0_ENABLE == 0x10);
// Which PLL output is offered to MCLK: output 0 or the double-rate output.
enum DL_SYSCTL_SYSPLL_MCLK : uint32_t {
    DL_SYSCTL_SYSPLL_MCLK_CLK0 = 0,
    DL_SYSCTL_SYSPLL_MCLK_CLK2X = SYSCTL_SYSPLLCFG0_MCLK2XVCO
};
enum DL_SYSCTL_SYSPLL_REF : uint32_t {
    DL_SYSCTL_SYSPLL_REF_SYSOSC = 0,
    DL_SYSCTL_SYSPLL_REF_HFCLK = SYSCTL_SYSPLLCFG0_SYSPLLREF_HFCLK
};
// Reference pre-divider: by 1, 2, 4 or 8.
enum DL_SYSCTL_SYSPLL_PDIV : uint32_t {
    DL_SYSCTL_SYSPLL_PDIV_1 = 0,
    DL_SYSCTL_SYSPLL_PDIV_2 = 1,
    DL_SYSCTL_SYSPLL_PDIV_4 = 2,
    DL_SYSCTL_SYSPLL_PDIV_8 = 3,
};
// Band of the divided reference; selects the PLL's analog parameters.
enum DL_SYSCTL_SYSPLL_INPUT_FREQ : uint32_t {
    DL_SYSCTL_SYSPLL_INPUT_FREQ_4_8_MHZ = 0,
    DL_SYSCTL_SYSPLL_INPUT_FREQ_8_16_MHZ = 1,
    DL_SYSCTL_SYSPLL_INPUT_FREQ_16_32_MHZ = 2,
    DL_SYSCTL_SYSPLL_INPUT_FREQ_32_48_MHZ = 3,
};

struct DL_SYSCTL_SYSPLLConfig {
    uint32_t rDivClk2x; // double-rate output = VCO / (rDivClk2x + 1)
    uint32_t rDivClk1;  // output 1 = VCO / 2 / (rDivClk1 + 1)
    uint32_t rDivClk0;  // output 0 = VCO / 2 / (rDivClk0 + 1)
    DL_SYSCTL_SYSPLL_CLK2X enableCLK2x;
    DL_SYSCTL_SYSPLL_CLK1 enableCLK1;
    DL_SYSCTL_SYSPLL_CLK0 enableCLK0;
    DL_SYSCTL_SYSPLL_MCLK sysPLLMCLK;
    DL_SYSCTL_SYSPLL_REF sysPLLRef;
    uint32_t qDiv; // VCO = divided reference * (qDiv + 1)
    DL_SYSCTL_SYSPLL_PDIV pDiv;
    DL_SYSCTL_SYSPLL_INPUT_FREQ inputFreq;
};

// ---- clock selection and dividers -----------------------------------------------------------
enum DL_SYSCTL_HSCLK_SOURCE : uint32_t {
    DL_SYSCTL_HSCLK_SOURCE_SYSPLL = 0,
    DL_SYSCTL_HSCLK_SOURCE_HFCLK = SYSCTL_HSCLKCFG_HSCLKSEL_HFCLK
};

// MCLK divider (only while MCLK runs from SYSOSC): DISABLE is undivided, n divides by n.
enum DL_SYSCTL_MCLK_DIVIDER : uint32_t {
    DL_SYSCTL_MCLK_DIVIDER_DISABLE = 0,
    DL_SYSCTL_MCLK_DIVIDER_2 = 1,
    DL_SYSCTL_MCLK_DIVIDER_3 = 2,
    DL_SYSCTL_MCLK_DIVIDER_4 = 3,
    DL_SYSCTL_MCLK_DIVIDER_8 = 7,
    DL_SYSCTL_MCLK_DIVIDER_16 = 15,
};

// ULPCLK (the PD0 bus: GPIO, TIMG0, the ADCs' bus side) may run at 40 MHz at most.
enum DL_SYSCTL_ULPCLK_DIV : uint32_t { DL_SYSCTL_ULPCLK_DIV_1 = 0x00u, DL_SYSCTL_ULPCLK_DIV_2 = SYSCTL_MCLKCFG_UDIV_2 };

enum DL_SYSCTL_BOR_THRESHOLD_LEVEL : uint32_t {
    DL_SYSCTL_BOR_THRESHOLD_LEVEL_0 = 0,
    DL_SYSCTL_BOR_THRESHOLD_LEVEL_1 = 1,
    DL_SYSCTL_BOR_THRESHOLD_LEVEL_2 = 2,
    DL_SYSCTL_BOR_THRESHOLD_LEVEL_3 = 3,
};

enum DL_SYSCTL_FLASH_WAIT_STATE : uint32_t {
    DL_SYSCTL_FLASH_WAIT_STATE_0 = 0u << SYSCTL_MCLKCFG_FLASHWAIT_SHIFT,
    DL_SYSCTL_FLASH_WAIT_STATE_1 = 1u << SYSCTL_MCLKCFG_FLASHWAIT_SHIFT,
    DL_SYSCTL_FLASH_WAIT_STATE_2 = 2u << SYSCTL_MCLKCFG_FLASHWAIT_SHIFT,
};

// ---- clock status (CLKSTATUS bits) ----------------------------------------------------------
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_HSCLK_MUX = SYSCTL_CLKSTATUS_HSCLKMUX;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_HFCLK_GOOD = SYSCTL_CLKSTATUS_HFCLKGOOD;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_SYSPLL_GOOD = SYSCTL_CLKSTATUS_SYSPLLGOOD;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_LFXT_GOOD = SYSCTL_CLKSTATUS_LFXTGOOD;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_LFOSC_GOOD = SYSCTL_CLKSTATUS_LFOSCGOOD;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_HFCLK_OFF = SYSCTL_CLKSTATUS_HFCLKOFF;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_SYSPLL_OFF = SYSCTL_CLKSTATUS_SYSPLLOFF;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_HSCLK_SOFF = SYSCTL_CLKSTATUS_HSCLKSOFF;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_HSCLK_DEAD = SYSCTL_CLKSTATUS_HSCLKDEAD;
inline constexpr uint32_t DL_SYSCTL_CLK_STATUS_HSCLK_GOOD = SYSCTL_CLKSTATUS_HSCLKGOOD;
static_assert((DL_SYSCTL_CLK_STATUS_SYSPLL_GOOD | DL_SYSCTL_CLK_STATUS_LFOSC_GOOD | DL_SYSCTL_CLK_STATUS_HSCLK_GOOD) ==
              0x00200A00u);
static_assert(DL_SYSCTL_CLK_STATUS_SYSPLL_OFF == (1u << 14) && DL_SYSCTL_CLK_STATUS_HSCLK_MUX == (1u << 4));

// ---- operations -----------------------------------------------------------------------------
inline uint32_t DL_SYSCTL_getClockStatus(void) { return SYSCTL->CLKSTATUS; }

inline void DL_SYSCTL_setSYSOSCFreq(DL_SYSCTL_SYSOSC_FREQ freq)
{
    DL_Common_updateReg(&SYSCTL->SYSOSCCFG, freq, SYSCTL_SYSOSCCFG_FREQ_MASK);
}

// Programs the PLL from the record, copies the factory start-up parameters of the record's
// reference band, switches the PLL on and waits (without a limit) until it is good.
void DL_SYSCTL_configSYSPLL(const DL_SYSCTL_SYSPLLConfig* config);

// HSCLK takes `source`; once HSCLK is good MCLK moves onto it, and the call returns when the
// status shows MCLK running from HSCLK.
void DL_SYSCTL_switchMCLKfromSYSOSCtoHSCLK(DL_SYSCTL_HSCLK_SOURCE source);

inline void DL_SYSCTL_setMCLKDivider(DL_SYSCTL_MCLK_DIVIDER divider)
{
    DL_Common_updateReg(&SYSCTL->MCLKCFG, divider, SYSCTL_MCLKCFG_MDIV_MASK);
}

inline void DL_SYSCTL_setULPCLKDivider(DL_SYSCTL_ULPCLK_DIV divider)
{
    DL_Common_updateReg(&SYSCTL->MCLKCFG, divider, SYSCTL_MCLKCFG_UDIV_MASK);
}

inline void DL_SYSCTL_setBORThreshold(DL_SYSCTL_BOR_THRESHOLD_LEVEL level)
{
    SYSCTL->BORTHRESHOLD = level & SYSCTL_BORTHRESHOLD_LEVEL_MASK;
}

inline void DL_SYSCTL_setFlashWaitState(DL_SYSCTL_FLASH_WAIT_STATE waitState)
{
    DL_Common_updateReg(&SYSCTL->MCLKCFG, waitState, SYSCTL_MCLKCFG_FLASHWAIT_MASK);
}
