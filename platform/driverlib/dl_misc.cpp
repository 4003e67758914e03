// SPI and voltage-reference set-up: called once by the configuration.
#include "driverlib/dl_spi.h"
#include "driverlib/dl_vref.h"

void DL_SPI_setClockConfig(SPI_Regs* spi, const DL_SPI_ClockConfig* config)
{
    // Both registers are written whole. The ratio is stored as divisor minus one: dividing by 4
    // writes 3.
    spi->CLKSEL = config->clockSel;
    spi->CLKDIV = config->divideRatio;
}

void DL_SPI_init(SPI_Regs* spi, const DL_SPI_Config* config)
{
    // The fields occupy separate bits, so OR joins them: 0x020 | 7 | 0x1000 = 0x1027 for
    // four-wire, 8 bits, chip select 1.
    spi->CTL0 = static_cast<uint32_t>(config->frameFormat) | static_cast<uint32_t>(config->dataSize) |
                static_cast<uint32_t>(config->chipSelectPin);
    spi->CTL1 = static_cast<uint32_t>(config->mode) | static_cast<uint32_t>(config->bitOrder) |
                static_cast<uint32_t>(config->parity);
}

void DL_VREF_setClockConfig(VREF_Regs* vref, const DL_VREF_ClockConfig* config)
{
    vref->CLKSEL = config->clockSel;
    vref->CLKDIV = config->divideRatio;
}

void DL_VREF_configReference(VREF_Regs* vref, const DL_VREF_Config* config)
{
    // The mask limits the change to these three settings; zero values clear theirs.
    DL_Common_updateReg(&vref->CTL0,
                        static_cast<uint32_t>(config->vrefEnable) | static_cast<uint32_t>(config->bufConfig) |
                            static_cast<uint32_t>(config->shModeEnable),
                        VREF_CTL0_ENABLE | VREF_CTL0_BUFCONFIG_1P4V | VREF_CTL0_SHMODE);
    // Counts above 65535 lose their high bits. Sample 10 and hold 5 give 0x0005000A.
    vref->CTL2 = (config->shCycleCount & 0xFFFFu) | ((config->holdCycleCount & 0xFFFFu) << 16);
}
