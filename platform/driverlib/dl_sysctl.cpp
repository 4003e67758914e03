#include "driverlib/dl_sysctl.h"

namespace {
// The PLL's analog parameters are factory constants, one pair per reference band, that
// the device keeps in its configuration flash. They cannot be read from here, so fixed
// stand-in values are written; on silicon these must come from the factory table.
struct PllParams {
    uint32_t param0;
    uint32_t param1;
};
constexpr PllParams kPllParams[4] = {
    {0x00000000u, 0x00000000u}, // 4-8 MHz
    {0x00000000u, 0x00000000u}, // 8-16 MHz
    {0x00000000u, 0x00000000u}, // 16-32 MHz
    {0x00000000u, 0x00000000u}, // 32-48 MHz
};

void wait_for(uint32_t status_bits)
{
    while ((DL_SYSCTL_getClockStatus() & status_bits) != status_bits) {
    }
}
} // namespace

void DL_SYSCTL_configSYSPLL(const DL_SYSCTL_SYSPLLConfig* config)
{
    SYSCTL->SYSPLLCFG0 = static_cast<uint32_t>(config->sysPLLRef) | static_cast<uint32_t>(config->enableCLK0) |
                         static_cast<uint32_t>(config->enableCLK1) | static_cast<uint32_t>(config->enableCLK2x) |
                         static_cast<uint32_t>(config->sysPLLMCLK) | ((config->rDivClk0 & 0xFu) << SYSCTL_SYSPLLCFG0_RDIVCLK0_SHIFT) |
                         ((config->rDivClk1 & 0xFu) << SYSCTL_SYSPLLCFG0_RDIVCLK1_SHIFT) |
                         ((config->rDivClk2x & 0xFu) << SYSCTL_SYSPLLCFG0_RDIVCLK2X_SHIFT);
    SYSCTL->SYSPLLCFG1 = (config->pDiv & SYSCTL_SYSPLLCFG1_PDIV_MASK) |
                         ((config->qDiv << SYSCTL_SYSPLLCFG1_QDIV_SHIFT) & SYSCTL_SYSPLLCFG1_QDIV_MASK);
    const PllParams& params = kPllParams[config->inputFreq & 3u];
    SYSCTL->SYSPLLPARAM0 = params.param0;
    SYSCTL->SYSPLLPARAM1 = params.param1;
    SYSCTL->HSCLKEN |= SYSCTL_HSCLKEN_SYSPLLEN;
    wait_for(SYSCTL_CLKSTATUS_SYSPLLGOOD);
}

void DL_SYSCTL_switchMCLKfromSYSOSCtoHSCLK(DL_SYSCTL_HSCLK_SOURCE source)
{
    SYSCTL->HSCLKCFG = source;
    wait_for(SYSCTL_CLKSTATUS_HSCLKGOOD);
    SYSCTL->MCLKCFG |= SYSCTL_MCLKCFG_USEHSCLK;
    wait_for(SYSCTL_CLKSTATUS_HSCLKMUX);
}
