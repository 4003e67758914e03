// Six-step (trapezoidal, 120 degree) commutation from three Hall sensors, the stop patterns,
// the direction change, and the motor speed from Hall A's edge times. The module keeps no
// pattern of its own: the pattern in force lives in the PWM timer.
#pragma once

#include <cstdint>

#include "modules/hal/hal.h"
#include "reg.h"

enum MOTOR_STATE : uint8_t { MOTOR_STATE_RUN = 0, MOTOR_STATE_STOP = 1 };
enum MOTOR_DIR : uint8_t { MOTOR_DIR_FORWARD = 0, MOTOR_DIR_REVERSE = 1 };
enum MOTOR_BRAKE_TYPE : uint8_t { MOTOR_BRAKE_TYPE_COAST = 0, MOTOR_BRAKE_TYPE_BRAKE = 1 };

enum HALL_SENSOR : uint8_t { HALL_A = 0, HALL_B = 1, HALL_C = 2, HALL_MAX = 3 };

// Hall state = A + 2 B + 4 C; the name gives the forward pattern, positive TO ground phase.
enum HALLTRAP_COMM_STATE : uint8_t {
    HALLTRAP_COMM_STATE_C_TO_A = 1,
    HALLTRAP_COMM_STATE_A_TO_B = 2,
    HALLTRAP_COMM_STATE_C_TO_B = 3,
    HALLTRAP_COMM_STATE_B_TO_C = 4,
    HALLTRAP_COMM_STATE_B_TO_A = 5,
    HALLTRAP_COMM_STATE_A_TO_C = 6
};

struct Halltrap_Instance {
    HAL_GPIO_IN hallA;
    HAL_GPIO_IN hallB;
    HAL_GPIO_IN hallC;
    HAL_PWM phaseA;
    HAL_PWM phaseB;
    HAL_PWM phaseC;
    HAL_CAPTURE_TIMER captureInput;
};

void Halltrap_Init(Halltrap_Instance* hallTrap);
// Applies the pattern of the present Hall state. The Hall reads and the register writes are
// one masked step, so an interrupt never leaves the outputs holding a mix of two patterns.
void Halltrap_PWMUpdate(Halltrap_Instance* hallTrap, MOTOR_DIR dir, uint16_t pwmDuty);
void Halltrap_PWMUpdateForward(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState);
void Halltrap_PWMUpdateReverse(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState);
uint32_t Halltrap_calculateMotorSpeed(Halltrap_Instance* hallTrap, uint32_t poles);
// Counts a zero event of the capture timer; true when the rotor is to be read as stopped.
bool Halltrap_checkMotorStall(Halltrap_Instance* hallTrap);

MORVANE_INLINE void Halltrap_stopMotor(Halltrap_Instance* hallTrap, MOTOR_BRAKE_TYPE brakeType)
{
    // Coast turns every switch off; any other type turns the three low sides on.
    const uint32_t outComp =
        brakeType == MOTOR_BRAKE_TYPE_COAST ? DL_TIMER_FORCE_CMPL_OUT_LOW : DL_TIMER_FORCE_CMPL_OUT_HIGH;
    const HAL_Timer_Instance& a = PWMBase[hallTrap->phaseA];
    const HAL_Timer_Instance& b = PWMBase[hallTrap->phaseB];
    const HAL_Timer_Instance& c = PWMBase[hallTrap->phaseC];
    MorvaneCriticalSection masked;
    DL_Timer_overrideCCPOut(a.gptimer, DL_TIMER_FORCE_OUT_LOW, outComp, a.ccIndex);
    DL_Timer_overrideCCPOut(b.gptimer, DL_TIMER_FORCE_OUT_LOW, outComp, b.ccIndex);
    DL_Timer_overrideCCPOut(c.gptimer, DL_TIMER_FORCE_OUT_LOW, outComp, c.ccIndex);
}

MORVANE_INLINE void Halltrap_disablePWM(Halltrap_Instance* hallTrap)
{
    MorvaneCriticalSection masked;
    HAL_PWMOutputLow(hallTrap->phaseA, hallTrap->phaseB, hallTrap->phaseC);
}

MORVANE_INLINE void Halltrap_changeMotorDirection(Halltrap_Instance* hallTrap, MOTOR_DIR dir)
{
    Halltrap_disablePWM(hallTrap);
    HAL_delayMicroSeconds(1000000); // 1 s with every switch off; interrupts stay live
    Halltrap_PWMUpdate(hallTrap, dir, 0);
}

MORVANE_INLINE void Halltrap_setPWMFreq(Halltrap_Instance* hallTrap, uint32_t pwmFreq)
{
    HAL_setPWMFreq(hallTrap->phaseA, pwmFreq);
    HAL_setPWMFreq(hallTrap->phaseB, pwmFreq);
    HAL_setPWMFreq(hallTrap->phaseC, pwmFreq);
}

MORVANE_INLINE void Halltrap_setDeadband(Halltrap_Instance* hallTrap, uint16_t deadtime_ns)
{
    HAL_setDeadband(hallTrap->phaseA, deadtime_ns);
    HAL_setDeadband(hallTrap->phaseB, deadtime_ns);
    HAL_setDeadband(hallTrap->phaseC, deadtime_ns);
}
