#include "modules/sixstep/halltrap.h"

#include "modules/sixstep/pole_divisor.h"

#include <cstddef>

Halltrap_Plan hallPlan;

void Halltrap_Init(Halltrap_Instance* hallTrap)
{
    // The plan first: the Hall line may fire as soon as it is enabled.
    Halltrap_makePlan(&hallPlan, hallTrap);
    // The three Hall inputs share group line 1; the capture timer has its own line.
    HAL_enableGPIOInterrupt(hallTrap->hallA);
    HAL_enableGPIOInterrupt(hallTrap->hallB);
    HAL_enableGPIOInterrupt(hallTrap->hallC);
    HAL_enableCaptureInterrupt(hallTrap->captureInput);
}

namespace {

// The six forward rows in one word, four bits per Hall state: the positive phase in the low
// two bits, the ground phase in the high two (0 = A, 1 = B, 2 = C); the open phase is the
// third. One constant, so a commutation costs no table walk.
constexpr uint32_t kA = 0, kB = 1, kC = 2;
constexpr uint32_t row(uint32_t state, uint32_t pos, uint32_t gnd) { return (pos | gnd << 2) << (4u * state); }
constexpr uint32_t kForwardRows = row(HALLTRAP_COMM_STATE_B_TO_A, kB, kA) | row(HALLTRAP_COMM_STATE_C_TO_A, kC, kA) |
                                  row(HALLTRAP_COMM_STATE_C_TO_B, kC, kB) | row(HALLTRAP_COMM_STATE_A_TO_B, kA, kB) |
                                  row(HALLTRAP_COMM_STATE_A_TO_C, kA, kC) | row(HALLTRAP_COMM_STATE_B_TO_C, kB, kC);

// The three phase fields follow one another, so a role number picks its field's byte.
static_assert(offsetof(Halltrap_Instance, phaseB) == offsetof(Halltrap_Instance, phaseA) + 1 &&
              offsetof(Halltrap_Instance, phaseC) == offsetof(Halltrap_Instance, phaseA) + 2);
inline HAL_PWM phaseOf(const Halltrap_Instance* hallTrap, uint32_t role)
{
    return static_cast<HAL_PWM>(reinterpret_cast<const uint8_t*>(hallTrap)[offsetof(Halltrap_Instance, phaseA) + role]);
}

// States 0 and 7 are no position: the pattern in force stays, at the duty asked for (a ramp
// step must not leave the pins at the duty before it).
__attribute__((always_inline)) inline void applyRow(Halltrap_Instance* hallTrap, uint16_t pwmDuty,
                                                    HALLTRAP_COMM_STATE commState, bool reverse)
{
    const uint32_t state = commState;
    if (state - 1u >= 6u) {
        HAL_rescalePWM(pwmDuty);
        return;
    }
    const uint32_t r = kForwardRows >> (4u * state);
    const uint32_t first = r & 3u;
    const uint32_t second = (r >> 2) & 3u;
    const uint32_t open = 3u - first - second;
    // Reverse: the forward row with positive and ground exchanged.
    const uint32_t pos = reverse ? second : first;
    const uint32_t gnd = reverse ? first : second;
    HAL_updatePWM(phaseOf(hallTrap, pos), phaseOf(hallTrap, gnd), phaseOf(hallTrap, open), pwmDuty);
}

} // namespace

// Out of line: start-up code, kept out of main's frame.
__attribute__((noinline, noipa)) void Halltrap_makePlan(Halltrap_Plan* plan, const Halltrap_Instance* hallTrap)
{
    plan->din = nullptr; // no plan until it is whole
    const HAL_GPIO_Instance& a = gpioInputPin[hallTrap->hallA];
    const HAL_GPIO_Instance& b = gpioInputPin[hallTrap->hallB];
    const HAL_GPIO_Instance& c = gpioInputPin[hallTrap->hallC];
    GPTIMER_Regs* const timer = PWMBase[hallTrap->phaseA].gptimer;
    const uint32_t units = (1u << PWMBase[hallTrap->phaseA].ccIndex) | (1u << PWMBase[hallTrap->phaseB].ccIndex) |
                           (1u << PWMBase[hallTrap->phaseC].ccIndex);
    if (a.port == nullptr || b.port != a.port || c.port != a.port || PWMBase[hallTrap->phaseB].gptimer != timer ||
        PWMBase[hallTrap->phaseC].gptimer != timer || (units != 0x7u && units != 0xEu)) {
        return; // one port, one timer, three adjacent units of its four: one store-multiple
    }
    const uint32_t firstUnit = units == 0x7u ? 0u : 1u;
    // One multiplier carries each pin's bit to its place in the state; taken only when all
    // eight level combinations come out right (other bits of the product never carry into them).
    const uint32_t masks[HALL_MAX] = {a.pin, b.pin, c.pin};
    uint32_t gather = 0;
    for (uint32_t i = 0; i < HALL_MAX; ++i) {
        uint32_t at = 0;
        while (at <= 29u + i && masks[i] != 1u << at) {
            ++at; // a plain search: the bit functions would link library routines
        }
        if (at > 29u + i) {
            return; // not one bit, or too high for its place
        }
        gather += 1u << (29u + i - at);
    }
    for (uint32_t levels = 0; levels < 8u; ++levels) {
        const uint32_t din =
            ((levels & 1u) ? masks[0] : 0u) | ((levels & 2u) ? masks[1] : 0u) | ((levels & 4u) ? masks[2] : 0u);
        if (((din * gather) >> 29) != levels) {
            return;
        }
    }
    // The rows: the same table as applyRow, each unit's action word whole: its configuration
    // (read here, after the timer's set-up; nothing changes it later) with its role's force.
    constexpr uint32_t kForce = GPTIMER_CCACT_SWFRCACT_MASK | GPTIMER_CCACT_SWFRCACT_CMPL_MASK;
    constexpr uint32_t kRelease = DL_TIMER_FORCE_OUT_DISABLED | DL_TIMER_FORCE_CMPL_OUT_DISABLED;
    constexpr uint32_t kGround = DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_HIGH;
    constexpr uint32_t kOff = DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_LOW;
    for (uint32_t state = 0; state < 8u; ++state) {
        Halltrap_Plan::Row& row = plan->rows[state];
        row.cc = nullptr;
        if (state - 1u >= 6u) {
            continue; // the action words of these rows are never read
        }
        const uint32_t r = kForwardRows >> (4u * state);
        const uint32_t pos = PWMBase[phaseOf(hallTrap, r & 3u)].ccIndex;
        const uint32_t gnd = PWMBase[phaseOf(hallTrap, (r >> 2) & 3u)].ccIndex;
        for (uint32_t i = 0; i < 3u; ++i) {
            const uint32_t unit = firstUnit + i;
            const uint32_t force = unit == pos ? kRelease : unit == gnd ? kGround : kOff;
            row.act[i] = (static_cast<uint32_t>(timer->CCACT[unit]) & ~kForce) | force;
        }
        row.cc = &timer->CC[pos];
    }
    plan->iclr = &a.port->CPU_INT_ICLR;
    plan->pins = masks[0] | masks[1] | masks[2];
    plan->gather = gather;
    plan->load = &timer->LOAD;
    plan->act = &timer->CCACT[firstUnit];
    plan->din = &a.port->DIN31_0; // last: a plan with din set is whole
}

void Halltrap_PWMUpdate(Halltrap_Instance* hallTrap, MOTOR_DIR dir, uint16_t pwmDuty)
{
    // The record is constant after start-up: its inputs are taken before the mask, where the
    // Hall interrupt has just taken them for its acknowledge.
    const HAL_GPIO_IN hallA = hallTrap->hallA;
    const HAL_GPIO_IN hallB = hallTrap->hallB;
    const HAL_GPIO_IN hallC = hallTrap->hallC;
    MorvaneCriticalSection masked;
    uint8_t sensorStatus[HALL_MAX];
    sensorStatus[HALL_A] = HAL_readGPIOPin(hallA) ? 1u : 0u;
    sensorStatus[HALL_B] = HAL_readGPIOPin(hallB) ? 1u : 0u;
    sensorStatus[HALL_C] = HAL_readGPIOPin(hallC) ? 1u : 0u;
    const auto commState =
        static_cast<HALLTRAP_COMM_STATE>(sensorStatus[HALL_A] + 2u * sensorStatus[HALL_B] + 4u * sensorStatus[HALL_C]);
    // The same rows as Halltrap_PWMUpdateForward and Halltrap_PWMUpdateReverse, expanded here:
    // this is the interrupt path.
    applyRow(hallTrap, pwmDuty, commState, dir != MOTOR_DIR_FORWARD);
}

void Halltrap_PWMUpdateForward(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState)
{
    applyRow(hallTrap, pwmDuty, commState, false);
}

void Halltrap_PWMUpdateReverse(Halltrap_Instance* hallTrap, uint16_t pwmDuty, HALLTRAP_COMM_STATE commState)
{
    applyRow(hallTrap, pwmDuty, commState, true);
}

namespace {
// The pole count's figures, made on the capture interrupt only, so never read half made. They
// start as those of the count the firmware starts with: only a count the host writes pays for
// making them, on the capture after it.
Halltrap_PoleDivisor poleDivisor = Halltrap_poleDivisorFor(HALLTRAP_DEFAULT_POLES);
} // namespace

uint32_t Halltrap_speedFromRate(uint32_t rate, uint32_t poles)
{
    Halltrap_PoleDivisor& divisor = poleDivisor;
    uint32_t key = divisor.poles;
    if (poles != key) [[unlikely]] {
        key = Halltrap_makePoleDivisor(&divisor, poles); // a new pole count from the host: once, bounded
    }
    // Both edges of Hall A are captured: the edge rate is twice the electrical frequency,
    // so dividing by the pole count (not the pairs) gives the mechanical speed.
    return Halltrap_speedOf(rate, divisor, key); // the key already in a register
}

uint32_t Halltrap_calculateMotorSpeed(Halltrap_Instance* hallTrap, uint32_t poles)
{
    return Halltrap_speedFromRate(HAL_getCaptureFrequency(hallTrap->captureInput), poles);
}

bool Halltrap_checkMotorStall(Halltrap_Instance* hallTrap) { return HAL_countCaptureZero(hallTrap->captureInput); }
