// Six-step (trapezoidal, 120 degree) commutation from three Hall sensors, the stop patterns,
// the direction change, and the motor speed from Hall A's edge times. The module keeps no
// pattern of its own: the pattern in force lives in the PWM timer.
#pragma once

#include <cstddef>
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

// The wiring of one record resolved to registers, once, when Halltrap_Init takes the record
// (constant after start-up): a Hall edge then acknowledges with one store, reads the port once
// and writes the registers of its row with no table lookup. Only when the three Hall inputs
// share a port and the three phases a timer; otherwise `din` is null and the record's path runs.
struct Halltrap_Plan {
    // Per direction (forward, reverse) and Hall state: the byte offsets from `pwmBase` of the
    // positive unit's compare and of the positive, ground and open units' action registers,
    // low byte first; 0 for the states that are no position.
    uint32_t rows[2][8];
    reg32* din;       // the Halls' port input register
    reg32* iclr;      // the same port's interrupt clear register
    uint32_t pins;    // the three Hall masks
    uint32_t gather;  // (din & pins) x gather has Hall A, B, C in bits 29, 30, 31
    uintptr_t pwmBase; // the phases' timer's address + kHalltrapPlanWindow
};
inline constexpr uintptr_t kHalltrapPlanWindow = 0x1800u; // load, compare and action registers lie within 256 bytes of it
extern Halltrap_Plan hallPlan;

// Makes a plan from the record; a wiring it cannot serve leaves plan.din null.
void Halltrap_makePlan(Halltrap_Plan* plan, const Halltrap_Instance* hallTrap);

void Halltrap_Init(Halltrap_Instance* hallTrap);
// Applies the pattern of the present Hall state. The Hall reads and the register writes are
// one masked step, so an interrupt never leaves the outputs holding a mix of two patterns.
void Halltrap_PWMUpdate(Halltrap_Instance* hallTrap, MOTOR_DIR dir, uint16_t pwmDuty);
void Halltrap_PWMUpdateForward(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState);
void Halltrap_PWMUpdateReverse(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState);
// rpm from the edge rate: rate x 60 / poles truncated, 0 for 0 poles; rate at most 100 000.
uint32_t Halltrap_speedFromRate(uint32_t rate, uint32_t poles);
// The speed from the record's capture timer's last interval.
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

// Halltrap_PWMUpdate by the plan, for the Hall interrupt, where no other interrupt can come
// between the writes (one priority), so nothing is masked: the port read once, the row of its
// state, the positive phase's compare, then its release, the ground phase, the open phase.
MORVANE_INLINE void Halltrap_PWMUpdateByPlan(const Halltrap_Plan& plan, MOTOR_DIR dir, uint16_t pwmDuty)
{
    const uint32_t state = ((static_cast<uint32_t>(*plan.din) & plan.pins) * plan.gather) >> 29;
    const uint32_t row = plan.rows[dir != MOTOR_DIR_FORWARD ? 1 : 0][state];
    if (row == 0u) {
        return; // states 0 and 7: the pattern in force stays
    }
    const uintptr_t base = plan.pwmBase;
    auto reg = [base](uint32_t offset) -> reg32& { return *reinterpret_cast<reg32*>(base + offset); };
    constexpr uint32_t kLoad = offsetof(GPTIMER_Regs, LOAD) - kHalltrapPlanWindow;
    constexpr uint32_t kForce = GPTIMER_CCACT_SWFRCACT_MASK | GPTIMER_CCACT_SWFRCACT_CMPL_MASK;
    const auto period = static_cast<uint16_t>(static_cast<uint32_t>(reg(kLoad)) & GPTIMER_LOAD_MASK);
    reg(row & 0xFFu) = HAL_getPWMCompareValue(period, pwmDuty);
    DL_Common_updateReg(&reg((row >> 8) & 0xFFu), DL_TIMER_FORCE_OUT_DISABLED | DL_TIMER_FORCE_CMPL_OUT_DISABLED, kForce);
    DL_Common_updateReg(&reg((row >> 16) & 0xFFu), DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_HIGH, kForce);
    DL_Common_updateReg(&reg(row >> 24), DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_LOW, kForce);
}
