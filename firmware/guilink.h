// GUI exchange: the variables the host GUI reads and writes by symbol name, the reconciliation
// of the host's settings into the settings in force, the fault monitor and motor state
// machine, the measurements and the duty ramp.
#pragma once

#include <cstdint>

#include "iqmath/iqmath.h"
#include "modules/drv8323/drv8323.h"
#include "modules/hal/hal.h"
#include "modules/sixstep/halltrap.h"

// Settings block: the host writes guiVar, the firmware keeps what is in force in firmVar.
typedef struct _GUIParams_ {
    volatile MOTOR_DIR motorDirection;
    volatile DRV8323_DRV_NSLEEP_STAT nsleepSignal;
    volatile MOTOR_STATE stopMotor;
    volatile MOTOR_BRAKE_TYPE motorBraketype;
    volatile DRV8323_CSAGAIN CSAGain;
    volatile uint16_t csaRef;      // mV
    volatile uint16_t pwmFreq;     // Hz
    volatile uint16_t deadTime_ns; // ns
    volatile uint16_t accRate;     // ms per 1 % step
    volatile uint16_t pulseWidth;  // %
    volatile HAL_ADC_VREF adcVRef;
    volatile HAL_ADC_INT_VREF adcInternalVRef;
    volatile uint16_t adcExternalVRef; // mV
    volatile uint16_t rShunt_mohm;     // mOhm
} GUI_Params;

typedef struct _faults_ {
    volatile bool Reset;
    volatile bool overVoltage;
    volatile bool underVoltage;
    volatile bool drvFault;
    volatile bool overCurrent;
    volatile bool ledIndiaction;
} GUI_faults;

// The host's debug probe may write any byte into a flag: the firmware reads a flag through its
// byte, so any non-zero byte is true and no load of a bool ever meets a value other than 0 or 1.
inline bool GUI_flagSet(const volatile bool& flag) { return *reinterpret_cast<const volatile uint8_t*>(&flag) != 0u; }

typedef struct {
    float busVoltage;
    float voltagePhaseA;
    float voltagePhaseB;
    float voltagePhaseC;
    float busCurrent;
} GUI_readings;

extern GUI_Params guiVar;
extern GUI_Params firmVar;
extern GUI_faults fault;
extern GUI_readings reading;
extern volatile MOTOR_STATE motorState;
extern uint16_t faultCounter;
extern volatile uint16_t accCount;
extern volatile uint16_t accValue;
extern volatile uint32_t guiOverVoltageLimit;
extern volatile uint32_t guiUnderVoltageLimit;
extern volatile uint32_t guiOverCurrentLimit;
extern volatile uint8_t guiADCStatus;
extern volatile uint32_t guiMotorPoles;
extern volatile uint32_t guiMotorSpeed;
extern _iq20 moduleVoltage;
extern _iq20 voltagePhaseA;
extern _iq20 voltagePhaseB;
extern _iq20 voltagePhaseC;
extern _iq20 moduleCurrent;

void GUI_setupGuiValues(DRV8323_Instance* drvHandle);
void GUI_changeCheck(DRV8323_Instance* drvHandle, Halltrap_Instance* hallTrap);
void GUI_faultCheck(DRV8323_Instance* drvHandle);
void GUI_getADCdata(DRV8323_Instance* drvHandle);
void GUI_convertReadingsFromIQtoFloat(void);
void GUI_accMotor(Halltrap_Instance* hallTrap);
// The stop pattern of firmVar.motorBraketype on the three phases (the Hall edge's while stopped).
void hallEdgeStopped(Halltrap_Instance* record);
