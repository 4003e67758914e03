#include "guilink.h"

#include <climits>
#include <cstddef>

// The host finds these by symbol name: global scope, unmangled, kept even where the firmware
// itself never reads them. The image's toolchain ignores retain; there the linker script keeps
// their sections through the garbage collection instead.
#if defined(MORVANE_TARGET)
#define MORVANE_HOST_VISIBLE __attribute__((used))
#else
#define MORVANE_HOST_VISIBLE __attribute__((used, retain))
#endif

MORVANE_HOST_VISIBLE GUI_Params guiVar;
MORVANE_HOST_VISIBLE GUI_Params firmVar;
MORVANE_HOST_VISIBLE GUI_faults fault;
MORVANE_HOST_VISIBLE GUI_readings reading;
// Stopped from reset: a Hall edge or a ramp tick before the start-up's pause drives nothing (a
// board reset while the rotor still turns must not brake it through two low sides); the first
// pass starts the motor by the direction change, as it would from run.
MORVANE_HOST_VISIBLE volatile MOTOR_STATE motorState = MOTOR_STATE_STOP;
MORVANE_HOST_VISIBLE uint16_t faultCounter = 0;
MORVANE_HOST_VISIBLE volatile uint16_t accCount = 0;
MORVANE_HOST_VISIBLE volatile uint16_t accValue;
MORVANE_HOST_VISIBLE volatile uint32_t guiOverVoltageLimit = 24;
MORVANE_HOST_VISIBLE volatile uint32_t guiUnderVoltageLimit = 6;
MORVANE_HOST_VISIBLE volatile uint32_t guiOverCurrentLimit = 30;
MORVANE_HOST_VISIBLE volatile uint8_t guiADCStatus = 0;
MORVANE_HOST_VISIBLE volatile uint32_t guiMotorPoles = HALLTRAP_DEFAULT_POLES;
MORVANE_HOST_VISIBLE volatile uint32_t guiMotorSpeed;
MORVANE_HOST_VISIBLE _iq20 moduleVoltage;
MORVANE_HOST_VISIBLE _iq20 voltagePhaseA;
MORVANE_HOST_VISIBLE _iq20 voltagePhaseB;
MORVANE_HOST_VISIBLE _iq20 voltagePhaseC;
MORVANE_HOST_VISIBLE _iq20 moduleCurrent;

// The host reads the blocks by offset: keep the layout it was given.
static_assert(sizeof(GUI_Params) == 22 && offsetof(GUI_Params, csaRef) == 6 && offsetof(GUI_Params, pulseWidth) == 14 &&
              offsetof(GUI_Params, adcVRef) == 16 && offsetof(GUI_Params, rShunt_mohm) == 20);
static_assert(sizeof(GUI_faults) == 6 && sizeof(GUI_readings) == 20);

namespace {

constexpr uint8_t kBothSequencesDone = 0x03;
constexpr uint16_t kTripCount = 10; // the 11th out-of-limit measurement trips
constexpr _iq20 kTwenty = 20 << 20;
constexpr int kRingLength = 20;
// Whole volts or amperes as _iq20; 2048 and more lie above the range and read as the largest
// value, so such a limit stays above every measurement instead of wrapping to a small one.
_iq20 limitToIQ20(uint32_t whole) { return whole >= 2048u ? INT32_MAX : static_cast<_iq20>(whole << 20); }

// Set by every clear of the timer's fault flag (start-up's included): the driver may still hold
// nFAULT low then, and the fault goes on with the counter suspended, so the counter is watched
// until it is seen running again.
bool faultFlagCleared = true;
// A driver fault stops the bridge, and it comes back only from 0 % once the fault has ended and
// a measurement taken since has passed the limits: through the fault the timer's counter stands
// still and nothing is converted, so the readings of before it say nothing of the supply now.
bool restartHeld = false;

// The timer has already forced its outputs low. The fault reads as one from its start to its
// end, also after its flag has been cleared while nFAULT is still low; while it reads true the
// readings are stale (nothing is converted). The LED stays the monitor's.
bool mirrorDriverFault(DRV8323_Instance* drvHandle)
{
    bool drvFault = HAL_getTimerFaultStatus(drvHandle->faultIn);
    if (!drvFault && faultFlagCleared) {
        drvFault = HAL_getTimerCounterHeld(drvHandle->faultIn);
        faultFlagCleared = drvFault;
    }
    fault.drvFault = drvFault;
    return drvFault;
}

// The stop of a running motor: the state first, so a Hall edge in between applies the same
// stop pattern; the generators wind down with it, ready for a start at 0 %.
__attribute__((noinline)) void stopBridge(Halltrap_Instance* hallTrap)
{
    motorState = MOTOR_STATE_STOP;
    hallEdgeStopped(hallTrap);
    firmVar.pulseWidth = 0;
    // The generators are low only once the count has passed a top after the 0 % compare went
    // in: written behind a falling count it leaves a high generator high to that top, and a
    // restart before then would show it (up to a period of high side at 0 %).
    HAL_rescalePWM(0);
    HAL_waitPastTop(hallTrap->phaseA);
    guiADCStatus = 0;
}

} // namespace

void GUI_setupGuiValues(DRV8323_Instance* drvHandle)
{
    // firmVar starts one unit above every host default, so the first pass applies them all
    // through the same path as any later host write.
    guiVar.motorDirection = MOTOR_DIR_FORWARD;
    firmVar.motorDirection = MOTOR_DIR_REVERSE;
    guiVar.nsleepSignal = DRV8323_DRV_NSLEEP_AWAKE;
    firmVar.nsleepSignal = static_cast<DRV8323_DRV_NSLEEP_STAT>(2);
    guiVar.stopMotor = MOTOR_STATE_RUN;
    firmVar.stopMotor = MOTOR_STATE_STOP;
    guiVar.CSAGain = DRV8323_CSAGAIN_20;
    firmVar.CSAGain = DRV8323_CSAGAIN_40;
    guiVar.pwmFreq = 20000;
    firmVar.pwmFreq = 20001;
    guiVar.deadTime_ns = 320;
    firmVar.deadTime_ns = 321;
    guiVar.accRate = 20;
    firmVar.accRate = 21;
    guiVar.pulseWidth = 0;
    firmVar.pulseWidth = 1;
    guiVar.motorBraketype = MOTOR_BRAKE_TYPE_COAST;
    firmVar.motorBraketype = MOTOR_BRAKE_TYPE_BRAKE;
    guiVar.csaRef = 3300;
    firmVar.csaRef = 3301;
    guiVar.adcVRef = HAL_ADC_VREF_VDDA;
    firmVar.adcVRef = HAL_ADC_VREF_INTERNAL;
    guiVar.adcInternalVRef = HAL_ADC_INT_VREF_2P5V;
    firmVar.adcInternalVRef = static_cast<HAL_ADC_INT_VREF>(1);
    guiVar.adcExternalVRef = 3300;
    firmVar.adcExternalVRef = 3301;
    guiVar.rShunt_mohm = 7;
    firmVar.rShunt_mohm = 8;

    drvHandle->csaVRef = DRV8323_getcsaVref(firmVar.csaRef);
    DRV8323_updateCSAScaleFactor(drvHandle, firmVar.CSAGain, firmVar.rShunt_mohm);
}

// Kept a function of its own in the image (never folded into main's loop), so the pass can be
// run and inspected by itself there too.
__attribute__((noinline)) void GUI_changeCheck(DRV8323_Instance* drvHandle, Halltrap_Instance* hallTrap)
{
    // ---- host settings into the settings in force, each applied only when it differs ----
    if (firmVar.adcVRef != guiVar.adcVRef || firmVar.adcInternalVRef != guiVar.adcInternalVRef ||
        firmVar.adcExternalVRef != guiVar.adcExternalVRef) {
        firmVar.adcVRef = guiVar.adcVRef;
        firmVar.adcInternalVRef = guiVar.adcInternalVRef;
        firmVar.adcExternalVRef = guiVar.adcExternalVRef;
        const HAL_ADC_CHAN channels[5] = {drvHandle->Vsen, drvHandle->VsenA, drvHandle->VsenB, drvHandle->VsenC,
                                          drvHandle->Isen};
        for (const HAL_ADC_CHAN chan : channels) {
            DRV8323_ADCVRefSel(firmVar.adcVRef, chan, firmVar.adcInternalVRef, firmVar.adcExternalVRef);
        }
    }
    if (firmVar.rShunt_mohm != guiVar.rShunt_mohm) {
        firmVar.rShunt_mohm = guiVar.rShunt_mohm;
        DRV8323_updateCSAScaleFactor(drvHandle, firmVar.CSAGain, firmVar.rShunt_mohm);
    }
    if (firmVar.csaRef != guiVar.csaRef) {
        firmVar.csaRef = guiVar.csaRef;
        drvHandle->csaVRef = DRV8323_getcsaVref(firmVar.csaRef);
    }
    if (firmVar.stopMotor != guiVar.stopMotor) {
        firmVar.stopMotor = guiVar.stopMotor;
    }
    if (firmVar.motorBraketype != guiVar.motorBraketype) {
        firmVar.motorBraketype = guiVar.motorBraketype;
    }
    if (firmVar.accRate != guiVar.accRate) {
        firmVar.accRate = guiVar.accRate;
        // PWM periods per 1 % step, from the frequency in force before this pass. Saturated:
        // a slow ramp must never wrap into a fast one.
        const uint32_t periods = static_cast<uint32_t>(firmVar.accRate) * (firmVar.pwmFreq / 1000u);
        accValue = periods > 0xFFFFu ? static_cast<uint16_t>(0xFFFFu) : static_cast<uint16_t>(periods);
    }
    if (firmVar.nsleepSignal != guiVar.nsleepSignal) {
        firmVar.nsleepSignal = guiVar.nsleepSignal;
        DRV8323_setnSleep(drvHandle, firmVar.nsleepSignal);
    }
    if (firmVar.CSAGain != guiVar.CSAGain) {
        firmVar.CSAGain = guiVar.CSAGain;
        DRV8323_updateCSAScaleFactor(drvHandle, firmVar.CSAGain, firmVar.rShunt_mohm);
    }
    if (firmVar.pwmFreq != guiVar.pwmFreq) {
        firmVar.pwmFreq = guiVar.pwmFreq;
        // The released phase's compare still holds the old period (30 % at 20 kHz would read
        // 65 % at 10 kHz): the new load and the compare of the duty in force, for the three
        // phases, go in together at the bottom of the count, whatever the Hall state.
        HAL_setPWMFreqAtDuty(hallTrap->phaseA, firmVar.pwmFreq, firmVar.pulseWidth);
    }
    if (firmVar.deadTime_ns != guiVar.deadTime_ns) {
        firmVar.deadTime_ns = guiVar.deadTime_ns;
        Halltrap_setDeadband(hallTrap, firmVar.deadTime_ns);
    }

    // ---- measurement and fault monitor, once both conversion sequences are in ----
    if (guiADCStatus == kBothSequencesDone) {
        GUI_getADCdata(drvHandle);
        GUI_faultCheck(drvHandle);
        guiADCStatus = 0;
    }

    bool running = motorState == MOTOR_STATE_RUN;
    if (mirrorDriverFault(drvHandle)) {
        restartHeld = true;
        guiADCStatus = 0; // conversions of before the fault are no measurement of after it
        // The timer holds the outputs low only while its flag stays set: an acknowledge below
        // clears it, and a fault that ended in a long wait (the sleep pin's) would then re-drive
        // the pattern and duty of before it until the state machine stops. Stop first.
        if (running) {
            stopBridge(hallTrap);
        }
    }

    if (GUI_flagSet(fault.Reset)) {
        fault.ledIndiaction = false;
        fault.overVoltage = false;
        fault.underVoltage = false;
        fault.overCurrent = false;
        fault.drvFault = false;
        faultCounter = 0;
        fault.Reset = false;
        // The release shows whatever the outputs were last set to: a brake a Hall edge applied
        // in the fault would short the windings until the next tick, whatever the host chose since.
        if (motorState != MOTOR_STATE_RUN) {
            hallEdgeStopped(hallTrap);
        }
        HAL_clearTimerFault(drvHandle->faultIn);
        HAL_writeGPIOPin(drvHandle->led, HAL_GPIO_PIN_LOW);
        faultFlagCleared = true;
        mirrorDriverFault(drvHandle); // a fault that goes on reads as one from this pass on
    }

    // ---- motor state machine ----
    const bool hostStop = firmVar.nsleepSignal == DRV8323_DRV_NSLEEP_SLEEP || firmVar.stopMotor != MOTOR_STATE_RUN ||
                          GUI_flagSet(fault.ledIndiaction);
    if (running) { // as the pass found it: a driver fault's early stop above still ends here
        if (hostStop || restartHeld) {
            stopBridge(hallTrap);
            if (hostStop) {
                guiVar.pulseWidth = 0; // a driver fault alone keeps the target: the restart ramps back to it
            }
            return;
        }
    } else {
        if (hostStop || restartHeld) {
            return;
        }
        HAL_clearTimerFault(drvHandle->faultIn);
        faultFlagCleared = true;
        firmVar.pulseWidth = 0; // every start is at 0 %, the first too (its start value is 1)
        running = true;
        // A direction still to change starts by its own sequence below (all off, the pause, the
        // new direction at 0 %): a pattern in the old one would stand for a few microseconds
        // only, and at start-up, before the pause, nothing is to be driven.
        if (guiVar.motorDirection == firmVar.motorDirection) {
            motorState = MOTOR_STATE_RUN;
            Halltrap_PWMUpdate(hallTrap, firmVar.motorDirection, firmVar.pulseWidth);
        }
    }

    // ---- direction change: stop, 1 s all off, restart at 0 % ----
    if (running && guiVar.motorDirection != firmVar.motorDirection) {
        motorState = MOTOR_STATE_STOP; // before the new direction is stored: no edge commutates it early
        firmVar.motorDirection = guiVar.motorDirection;
        firmVar.pulseWidth = 0;
        Halltrap_changeMotorDirection(hallTrap, firmVar.motorDirection);
        motorState = MOTOR_STATE_RUN;
    }
}

void GUI_faultCheck(DRV8323_Instance* drvHandle)
{
    const _iq20 overVoltageLimit = limitToIQ20(guiOverVoltageLimit);
    const _iq20 underVoltageLimit = limitToIQ20(guiUnderVoltageLimit);
    const _iq20 overCurrentLimit = limitToIQ20(guiOverCurrentLimit);

    const bool over = moduleVoltage > overVoltageLimit;
    const bool under = moduleVoltage < underVoltageLimit;
    // A limit beyond what the sense can read could never be passed: there the end of the
    // range is the limit in force, and a reading at it counts as over. A sense with no range
    // (a reference of 0) has no end to reach.
    const _iq20 senseMax = DRV8323_getMaxCurrent(drvHandle);
    const bool overCurrent =
        senseMax > 0 && overCurrentLimit >= senseMax ? moduleCurrent >= senseMax : moduleCurrent > overCurrentLimit;
    if (!(over || under || overCurrent)) {
        restartHeld = false; // a fresh measurement in limits: a driver fault's restart may go on
        return;              // an in-limit measurement leaves the count as it is
    }
    faultCounter = static_cast<uint16_t>(faultCounter + 1u);
    if (faultCounter > kTripCount) {
        // The specific flags describe the measurement that trips; earlier flags stay set.
        fault.ledIndiaction = true;
        if (over) {
            fault.overVoltage = true;
        }
        if (under) {
            fault.underVoltage = true;
        }
        if (overCurrent && motorState == MOTOR_STATE_RUN) {
            fault.overCurrent = true;
        }
        faultCounter = 0;
        HAL_writeGPIOPin(drvHandle->led, HAL_GPIO_PIN_HIGH);
    }
}

void GUI_getADCdata(DRV8323_Instance* drvHandle)
{
    static _iq20 current[kRingLength];
    // Exact sum of the ring in 64 bits: twenty large samples cannot wrap it into a negative
    // one, and the mean of twenty 32-bit values always fits 32 bits again.
    static int64_t currentSum;
    static int i;

    moduleVoltage = DRV8323_getVoltage(drvHandle->Vsen);
    voltagePhaseA = DRV8323_getVoltage(drvHandle->VsenA);
    voltagePhaseB = DRV8323_getVoltage(drvHandle->VsenB);
    voltagePhaseC = DRV8323_getVoltage(drvHandle->VsenC);

    currentSum -= current[i];
    // The sense amplifier is unpowered while the driver sleeps, and the bridge is off: its output
    // then says nothing, and the current is taken as none rather than as the end of the range.
    current[i] = DRV8323_isAwake(drvHandle) ? DRV8323_getCurrent(drvHandle->Isen, drvHandle, drvHandle->csaVRef) : 0;
    currentSum += current[i];
    if (currentSum >= INT32_MIN && currentSum <= INT32_MAX) {
        moduleCurrent = _IQ20div(static_cast<_iq20>(currentSum), kTwenty);
    } else {
        moduleCurrent = static_cast<_iq20>(morvane_iq::sdiv64(currentSum, kRingLength)); // a mean of 32-bit values fits
    }
    i = i > kRingLength - 2 ? 0 : i + 1;

    GUI_convertReadingsFromIQtoFloat();
}

void GUI_convertReadingsFromIQtoFloat(void)
{
    reading.busVoltage = _IQ20toF(moduleVoltage);
    reading.voltagePhaseA = _IQ20toF(voltagePhaseA);
    reading.voltagePhaseB = _IQ20toF(voltagePhaseB);
    reading.voltagePhaseC = _IQ20toF(voltagePhaseC);
    reading.busCurrent = _IQ20toF(moduleCurrent);
}

namespace {

// The ramp's step, apart from the count so that the count's path saves no register: the tick
// jumps here only when the count is reached (see morvane_tail_call).
MORVANE_TAIL_SECTION("tick") __attribute__((noinline)) void accStep(Halltrap_Instance* hallTrap)
{
    const uint16_t target = guiVar.pulseWidth; // one read: a host write mid-call cannot pass 100
    const uint16_t duty = firmVar.pulseWidth;
    if (duty != target && motorState == MOTOR_STATE_RUN && target <= 100u) {
        const uint16_t next = target > duty ? static_cast<uint16_t>(duty + 1u) : static_cast<uint16_t>(duty - 1u);
        firmVar.pulseWidth = next;
        Halltrap_PWMUpdate(hallTrap, firmVar.motorDirection, firmVar.pulseWidth);
    }
}

} // namespace

MORVANE_TAIL_SECTION("tick") void GUI_accMotor(Halltrap_Instance* hallTrap)
{
    const uint16_t count = accCount;
    if (count < accValue) {
        accCount = static_cast<uint16_t>(count + 1u);
        return;
    }
    // The count restarts in every case; nothing else runs between here and the end of this
    // interrupt, so restarting it first is the same, and keeps the tick's common path short.
    accCount = 0;
    morvane_tail_call(accStep, hallTrap);
}
