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
// and writes the registers of its row with no table lookup and no read-back. Only when the three
// Hall inputs share a port and the three phases are three adjacent units of one timer; otherwise
// `din` is null and the record's path runs.
struct Halltrap_Plan {
    reg32* din;      // the Halls' port input register
    reg32* iclr;     // the same port's interrupt clear register
    uint32_t pins;   // the three Hall masks
    uint32_t gather; // (din & pins) x gather has Hall A, B, C in bits 29, 30, 31
    reg32* load;     // the phases' timer's load register
    reg32* act;      // the action register of the lowest of the three units
    // Per Hall state, the forward pattern (reverse drives the forward row of the complementary
    // state, 7 - s): the whole action words of the three units from `act` up, in unit order (the
    // fields other than the software force are the configuration's, constant after start-up),
    // then the positive unit's compare register; null for the states that are no position.
    struct Row {
        uint32_t act[3];
        reg32* cc;
    };
    Row rows[8];
};
extern Halltrap_Plan hallPlan;

// Makes a plan from the record; a wiring it cannot serve leaves plan.din null.
void Halltrap_makePlan(Halltrap_Plan* plan, const Halltrap_Instance* hallTrap);

void Halltrap_Init(Halltrap_Instance* hallTrap);
// Applies the pattern of the present Hall state. The Hall reads and the register writes are
// one masked step, so an interrupt never leaves the outputs holding a mix of two patterns.
void Halltrap_PWMUpdate(Halltrap_Instance* hallTrap, MOTOR_DIR dir, uint16_t pwmDuty);
void Halltrap_PWMUpdateForward(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState);
void Halltrap_PWMUpdateReverse(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState);
// The motor's pole count until the host writes another (guiMotorPoles starts at it).
inline constexpr uint32_t HALLTRAP_DEFAULT_POLES = 8u;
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
    HAL_rescalePWM(0);              // through the pause the generators wind down to the 0 % of the restart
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
// between the writes (one priority), so nothing is masked: the compare value first (so that
// the rest needs few registers), the port read once, the row of its state, the positive
// phase's compare, then the three action words with one store-multiple, so the positive phase
// is let go only onto its new compare. The words are those the record's read-modify-writes
// leave (its force fields on fields that nothing changes after start-up); they land in unit
// order on three consecutive bus cycles, not in the record's order of roles: each word sets a
// whole phase pair, so no order can turn on both switches of one leg. The direction and the
// duty are read where they are needed, so that neither holds a register.
MORVANE_INLINE void Halltrap_PWMUpdateByPlan(const Halltrap_Plan& plan, const volatile MOTOR_DIR& dir,
                                             const volatile uint16_t& duty)
{
    const uint16_t pwmDuty = duty;
    const auto period = static_cast<uint16_t>(static_cast<uint32_t>(*plan.load) & GPTIMER_LOAD_MASK);
    const uint16_t compare = HAL_getPWMCompareValue(period, pwmDuty);
    const uint32_t levels = (static_cast<uint32_t>(*plan.din) & plan.pins) * plan.gather;
    // Reverse: the forward row of state 7 - s, the bits inverted.
    const uint32_t flip = dir != MOTOR_DIR_FORWARD ? ~0u : 0u;
    const Halltrap_Plan::Row* row = &plan.rows[(levels ^ flip) >> 29];
    morvane_keep_address(row); // one address for the compare register's load and the words' load-multiple
    reg32* const cc = row->cc;
    if (cc == nullptr) {
        return; // states 0 and 7: the pattern in force stays
    }
    *cc = compare;
    morvane_store3(plan.act, row->act);
}
