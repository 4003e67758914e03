#include "modules/drv8323/drv8323.h"

#include <climits>

namespace {

constexpr _iq20 kDividerRatio = 18279825; // 17.433, the sense dividers' ratio

_iq20 gainOf(DRV8323_CSAGAIN csa)
{
    switch (csa) {
    case DRV8323_CSAGAIN_10: return 0x00A00000;
    case DRV8323_CSAGAIN_20: return 0x01400000;
    case DRV8323_CSAGAIN_40: return 0x02800000;
    default: return 0x00500000; // gain 5, also for codes outside the four
    }
}

} // namespace

void DRV8323_init(DRV8323_Instance* drvHandle)
{
    HAL_enableADCInterrupt(drvHandle->Vsen);
    HAL_enableADCInterrupt(drvHandle->Isen);
    HAL_enableADCInterrupt(drvHandle->VsenA);
    HAL_enableADCInterrupt(drvHandle->VsenB);
    HAL_enableADCInterrupt(drvHandle->VsenC);
}

void DRV8323_enable(DRV8323_Instance* drvHandle)
{
    DRV8323_setnSleep(drvHandle, DRV8323_DRV_NSLEEP_SLEEP);
    DRV8323_setnSleep(drvHandle, DRV8323_DRV_NSLEEP_AWAKE);
}

void DRV8323_updateCSAScaleFactor(DRV8323_Instance* drvHandle, DRV8323_CSAGAIN csa, uint16_t rSense)
{
    if (rSense == 0u) {
        drvHandle->csa_sf = INT32_MAX; // no shunt: the largest factor, without dividing by zero
        return;
    }
    // 1 / (gain x shunt in ohms), as the _iq20 quotients truncate: the shunt in ohms to 20
    // fractional bits, its product with the whole gain (exact: the gain has no fraction), one
    // over that. In 64 bits, so every shunt up to 65.5 ohms takes the one path (a product of at
    // most 40 x 65.5 ohms stays below 2^32; the factor always fits).
    const auto resistance = static_cast<uint32_t>(morvane_iq::udiv64(static_cast<uint64_t>(rSense) << 20, 1000u));
    const uint32_t product = static_cast<uint32_t>(gainOf(csa) >> 20) * resistance;
    drvHandle->csa_sf = static_cast<_iq20>(morvane_iq::udiv64(uint64_t{1} << 40, product));
}

_iq20 DRV8323_getVoltage(HAL_ADC_CHAN chan) { return _IQ20mpy(HAL_getIQ20VoltageFromADC(chan), kDividerRatio); }

_iq20 DRV8323_getCurrent(HAL_ADC_CHAN chan, DRV8323_Instance* drvHandle, _iq20 vRef)
{
    const _iq20 v = HAL_getIQ20VoltageFromADC(chan);
    // Zero current reads half the reference; below it the current is positive.
    return _IQ20mpy((vRef >> 1) - v, drvHandle->csa_sf);
}

_iq20 DRV8323_getMaxCurrent(DRV8323_Instance* drvHandle)
{
    // The amplifier output at 0 V, the bottom of the ADC's range: no larger current can be read.
    return _IQ20mpy(drvHandle->csaVRef >> 1, drvHandle->csa_sf);
}

void DRV8323_ADCVRefSel(HAL_ADC_VREF adcRef, HAL_ADC_CHAN chan, HAL_ADC_INT_VREF internalVRef, uint16_t externalVRef)
{
    switch (adcRef) {
    case HAL_ADC_VREF_VDDA: HAL_setADCVRefVDDA(chan); break;
    case HAL_ADC_VREF_INTERNAL: HAL_setADCVRefInternal(chan, internalVRef); break;
    case HAL_ADC_VREF_EXternal: HAL_setADCVRefExternal(chan, externalVRef); break;
    default: break;
    }
}
