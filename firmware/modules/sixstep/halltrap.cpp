#include "modules/sixstep/halltrap.h"

void Halltrap_Init(Halltrap_Instance* hallTrap)
{
    // The three Hall inputs share group line 1; the capture timer has its own line.
    HAL_enableGPIOInterrupt(hallTrap->hallA);
    HAL_enableGPIOInterrupt(hallTrap->hallB);
    HAL_enableGPIOInterrupt(hallTrap->hallC);
    HAL_enableCaptureInterrupt(hallTrap->captureInput);
}

void Halltrap_PWMUpdate(Halltrap_Instance* hallTrap, MOTOR_DIR dir, uint16_t pwmDuty)
{
    MorvaneCriticalSection masked;
    uint8_t sensorStatus[HALL_MAX];
    sensorStatus[HALL_A] = HAL_readGPIOPin(hallTrap->hallA) ? 1u : 0u;
    sensorStatus[HALL_B] = HAL_readGPIOPin(hallTrap->hallB) ? 1u : 0u;
    sensorStatus[HALL_C] = HAL_readGPIOPin(hallTrap->hallC) ? 1u : 0u;
    const auto commState =
        static_cast<HALLTRAP_COMM_STATE>(sensorStatus[HALL_A] + 2u * sensorStatus[HALL_B] + 4u * sensorStatus[HALL_C]);
    if (dir == MOTOR_DIR_FORWARD) {
        Halltrap_PWMUpdateForward(hallTrap, pwmDuty, commState);
    } else {
        Halltrap_PWMUpdateReverse(hallTrap, pwmDuty, commState);
    }
}

// Positive, ground, open. States 0 and 7 are no position: the pattern in force stays.
void Halltrap_PWMUpdateForward(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState)
{
    const HAL_PWM a = hallTrap->phaseA;
    const HAL_PWM b = hallTrap->phaseB;
    const HAL_PWM c = hallTrap->phaseC;
    switch (commState) {
    case HALLTRAP_COMM_STATE_B_TO_A: HAL_updatePWM(b, a, c, pwmDuty); break;
    case HALLTRAP_COMM_STATE_C_TO_A: HAL_updatePWM(c, a, b, pwmDuty); break;
    case HALLTRAP_COMM_STATE_C_TO_B: HAL_updatePWM(c, b, a, pwmDuty); break;
    case HALLTRAP_COMM_STATE_A_TO_B: HAL_updatePWM(a, b, c, pwmDuty); break;
    case HALLTRAP_COMM_STATE_A_TO_C: HAL_updatePWM(a, c, b, pwmDuty); break;
    case HALLTRAP_COMM_STATE_B_TO_C: HAL_updatePWM(b, c, a, pwmDuty); break;
    default: break;
    }
}

// The forward rows with positive and ground exchanged; the open phase is the same.
void Halltrap_PWMUpdateReverse(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState)
{
    const HAL_PWM a = hallTrap->phaseA;
    const HAL_PWM b = hallTrap->phaseB;
    const HAL_PWM c = hallTrap->phaseC;
    switch (commState) {
    case HALLTRAP_COMM_STATE_B_TO_A: HAL_updatePWM(a, b, c, pwmDuty); break;
    case HALLTRAP_COMM_STATE_C_TO_A: HAL_updatePWM(a, c, b, pwmDuty); break;
    case HALLTRAP_COMM_STATE_C_TO_B: HAL_updatePWM(b, c, a, pwmDuty); break;
    case HALLTRAP_COMM_STATE_A_TO_B: HAL_updatePWM(b, a, c, pwmDuty); break;
    case HALLTRAP_COMM_STATE_A_TO_C: HAL_updatePWM(c, a, b, pwmDuty); break;
    case HALLTRAP_COMM_STATE_B_TO_C: HAL_updatePWM(c, b, a, pwmDuty); break;
    default: break;
    }
}

uint32_t Halltrap_calculateMotorSpeed(Halltrap_Instance* hallTrap, uint32_t poles)
{
    const uint32_t frequency = HAL_getCaptureFrequency(hallTrap->captureInput);
    if (poles == 0u) {
        return 0u;
    }
    // Both edges of Hall A are captured: the edge rate is twice the electrical frequency,
    // so dividing by the pole count (not the pairs) gives the mechanical speed.
    return (frequency * 60u) / poles;
}

bool Halltrap_checkMotorStall(Halltrap_Instance* hallTrap) { return HAL_countCaptureZero(hallTrap->captureInput); }
