/*
 * Writes source, divider and frequency band; CLKCFG needs its key in the same word, while CTL0 is
 * updated under a mask to keep ENC.
 */
#include "driverlib/dl_adc12.h"

void DL_ADC12_setClockConfig(ADC12_Regs* adc12, const DL_ADC12_ClockConfig* config)
{
    adc12->CLKCFG = ADC12_CLKCFG_KEY | (config->clockSel & ADC12_CLKCFG_SAMPCLK_MASK);
    DL_Common_updateReg(&adc12->CTL0, static_cast<uint32_t>(config->divideRatio) << ADC12_CTL0_SCLKDIV_SHIFT,
                        ADC12_CTL0_SCLKDIV_MASK);
    adc12->CLKFREQ = config->freqRange & ADC12_CLKFREQ_FRANGE_MASK;
}
