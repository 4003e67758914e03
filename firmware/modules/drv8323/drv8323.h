// DRV8323RS gate driver: its sleep pin and wake-up pulse, and the scaling of its sense
// signals into volts and amperes. The driver is reached only through the HAL; there is no SPI
// traffic to it.
#pragma once

#include <cstdint>

#include "modules/hal/hal.h"

enum DRV8323_DRV_NSLEEP_STAT : uint8_t { DRV8323_DRV_NSLEEP_SLEEP = 0, DRV8323_DRV_NSLEEP_AWAKE = 1 };
enum DRV8323_CSAGAIN : uint8_t {
    DRV8323_CSAGAIN_5 = 0,
    DRV8323_CSAGAIN_10 = 1,
    DRV8323_CSAGAIN_20 = 2,
    DRV8323_CSAGAIN_40 = 3
};

struct DRV8323_Instance {
    HAL_GPIO_OUT nsleep;
    HAL_GPIO_OUT led;
    HAL_GPIO_IN nfault;
    _iq20 csa_sf;  // amperes per volt: 1 / (gain x shunt in ohms)
    _iq20 csaVRef; // amplifier reference, volts
    HAL_ADC_CHAN Vsen;
    HAL_ADC_CHAN VsenA;
    HAL_ADC_CHAN VsenB;
    HAL_ADC_CHAN VsenC;
    HAL_ADC_CHAN Isen;
    HAL_PWM faultIn;
};

void DRV8323_init(DRV8323_Instance* drvHandle);
void DRV8323_enable(DRV8323_Instance* drvHandle);
void DRV8323_updateCSAScaleFactor(DRV8323_Instance* drvHandle, DRV8323_CSAGAIN csa, uint16_t rSense);
_iq20 DRV8323_getVoltage(HAL_ADC_CHAN chan);
_iq20 DRV8323_getCurrent(HAL_ADC_CHAN chan, DRV8323_Instance* drvHandle, _iq20 vRef);
// The largest positive current the sense can read with the scale factor and reference in force.
_iq20 DRV8323_getMaxCurrent(DRV8323_Instance* drvHandle);
void DRV8323_ADCVRefSel(HAL_ADC_VREF adcRef, HAL_ADC_CHAN chan, HAL_ADC_INT_VREF internalVRef, uint16_t externalVRef);

MORVANE_INLINE void DRV8323_setnSleep(DRV8323_Instance* drvHandle, DRV8323_DRV_NSLEEP_STAT value)
{
    if (value == DRV8323_DRV_NSLEEP_SLEEP) {
        HAL_writeGPIOPin(drvHandle->nsleep, HAL_GPIO_PIN_LOW);
    } else if (value == DRV8323_DRV_NSLEEP_AWAKE) {
        HAL_writeGPIOPin(drvHandle->nsleep, HAL_GPIO_PIN_HIGH);
    }
    HAL_delayMicroSeconds(2000); // the driver settles after every sleep-pin write, valid or not
}

// True while the sleep pin is driven high: the driver, and its sense amplifier, are powered.
MORVANE_INLINE bool DRV8323_isAwake(const DRV8323_Instance* drvHandle) { return HAL_readGPIOOutputPin(drvHandle->nsleep); }

MORVANE_INLINE _iq20 DRV8323_getcsaVref(uint16_t vRef)
{
    const _iq13 volts = _IQ13div(static_cast<int32_t>(static_cast<uint32_t>(vRef) << 13), 8192000); // / 1000.0
    return static_cast<_iq20>(static_cast<uint32_t>(volts) << 7);
}
