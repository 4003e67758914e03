/*
 * Starts the system PLL and moves MCLK onto HSCLK, polling CLKSTATUS after each stage. To run from
 * the PLL, configure it first, because the switch enables no clock source and waits without a
 * limit.
 */
#include "driverlib/dl_sysctl.h"

namespace {
// The PLL's analog start-up parameters are factory constants of each part, one pair per band
// of the divided reference; the PLL locks only with the pair of its band.
struct PllParams {
    reg32* param0;
    reg32* param1;
};
PllParams factory_pll_params(DL_SYSCTL_SYSPLL_INPUT_FREQ band)
{
    switch (band) {
    case DL_SYSCTL_SYSPLL_INPUT_FREQ_4_8_MHZ:
        return {&FACTORYREGION->PLLSTARTUP0_4_8MHZ, &FACTORYREGION->PLLSTARTUP1_4_8MHZ};
    case DL_SYSCTL_SYSPLL_INPUT_FREQ_8_16_MHZ:
        return {&FACTORYREGION->PLLSTARTUP0_8_16MHZ, &FACTORYREGION->PLLSTARTUP1_8_16MHZ};
    case DL_SYSCTL_SYSPLL_INPUT_FREQ_16_32_MHZ:
        return {&FACTORYREGION->PLLSTARTUP0_16_32MHZ, &FACTORYREGION->PLLSTARTUP1_16_32MHZ};
    // Takes the 32 to 48 MHz band and also any value outside the enum.
    default: return {&FACTORYREGION->PLLSTARTUP0_32_48MHZ, &FACTORYREGION->PLLSTARTUP1_32_48MHZ};
    }
}

void wait_for(uint32_t status_bits)
{
    // All requested bits must be set together; a mask of zero returns at once.
    while ((DL_SYSCTL_getClockStatus() & status_bits) != status_bits) {
    }
}
} // namespace

void DL_SYSCTL_configSYSPLL(const DL_SYSCTL_SYSPLLConfig* config)
{
    // The enum values already sit at their register positions, while the raw dividers are masked
    // before shifting, so an oversized one is truncated.
    SYSCTL->SYSPLLCFG0 = static_cast<uint32_t>(config->sysPLLRef) | static_cast<uint32_t>(config->enableCLK0) |
                         static_cast<uint32_t>(config->enableCLK1) | static_cast<uint32_t>(config->enableCLK2x) |
                         static_cast<uint32_t>(config->sysPLLMCLK) |
                         ((config->rDivClk0 & SYSCTL_SYSPLLCFG0_RDIV_MASK) << SYSCTL_SYSPLLCFG0_RDIVCLK0_SHIFT) |
                         ((config->rDivClk1 & SYSCTL_SYSPLLCFG0_RDIV_MASK) << SYSCTL_SYSPLLCFG0_RDIVCLK1_SHIFT) |
                         ((config->rDivClk2x & SYSCTL_SYSPLLCFG0_RDIV_MASK) << SYSCTL_SYSPLLCFG0_RDIVCLK2X_SHIFT);
    SYSCTL->SYSPLLCFG1 = (config->pDiv & SYSCTL_SYSPLLCFG1_PDIV_MASK) |
                         ((config->qDiv << SYSCTL_SYSPLLCFG1_QDIV_SHIFT) & SYSCTL_SYSPLLCFG1_QDIV_MASK);
    // The band is not checked against pDiv: a 40 MHz reference divided by 2 gives 20 MHz and needs
    // the 16 to 32 MHz band.
    const PllParams params = factory_pll_params(config->inputFreq);
    SYSCTL->SYSPLLPARAM0 = static_cast<uint32_t>(*params.param0);
    SYSCTL->SYSPLLPARAM1 = static_cast<uint32_t>(*params.param1);
    SYSCTL->HSCLKEN |= SYSCTL_HSCLKEN_SYSPLLEN;
    wait_for(SYSCTL_CLKSTATUS_SYSPLLGOOD);
}

void DL_SYSCTL_switchMCLKfromSYSOSCtoHSCLK(DL_SYSCTL_HSCLK_SOURCE source)
{
    SYSCTL->HSCLKCFG = source;
    wait_for(SYSCTL_CLKSTATUS_HSCLKGOOD);
    // ORing keeps the dividers and flash wait states already in MCLKCFG.
    SYSCTL->MCLKCFG |= SYSCTL_MCLKCFG_USEHSCLK;
    wait_for(SYSCTL_CLKSTATUS_HSCLKMUX);
}
