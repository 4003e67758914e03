// Firmware entry: start-up in a fixed order, then the foreground loop forever; and the five
// interrupt handlers, each a short dispatcher onto the control modules.
#include "guilink.h"
#include "modules/drv8323/drv8323.h"
#include "modules/hal/hal.h"
#include "modules/sixstep/halltrap.h"
#include "syscfg/board_config.h"

// Bind the gate driver and the commutation to logical HAL resources; constant after start-up.
DRV8323_Instance drv8323;
Halltrap_Instance hallTrap;

#if !defined(MORVANE_TARGET)
// The host build renames main; the engine starts it by that plain, unmangled name.
extern "C" int main(void);
// Host build only: completed foreground passes, for the bench's progress watch. Plain memory,
// so it costs the simulated core nothing; the image has no such counter. The marker counts it
// and tells the engine where a pass ends (sim/native/block_hook.cpp), so that the engine can
// skip passes that would only repeat the last one: it takes a pass's state to be the static
// data, so this loop keeps nothing of its own from one pass to the next.
extern "C" {
volatile uint64_t morvane_foreground_passes;
void morvane_pass_marker(volatile uint64_t* counter);
}
#define MORVANE_COUNT_PASS() morvane_pass_marker(&morvane_foreground_passes)
#else
#define MORVANE_COUNT_PASS() ((void)0)
#endif

int main(void)
{
    SYSCFG_DL_init();
    HAL_init();

    drv8323.nsleep = HAL_GPIO_OUT_02; // PA26
    drv8323.led = HAL_GPIO_OUT_01;    // PA11
    drv8323.Vsen = HAL_ADC_CHAN_0;
    drv8323.VsenA = HAL_ADC_CHAN_6;
    drv8323.VsenB = HAL_ADC_CHAN_2;
    drv8323.VsenC = HAL_ADC_CHAN_5;
    drv8323.Isen = HAL_ADC_CHAN_3;
    drv8323.faultIn = HAL_PWM_03;    // TIMA0, whose fault input carries the driver's nFAULT
    hallTrap.hallA = HAL_GPIO_IN_01; // PB12
    hallTrap.hallB = HAL_GPIO_IN_02; // PB17
    hallTrap.hallC = HAL_GPIO_IN_03; // PB6
    hallTrap.phaseA = HAL_PWM_02;
    hallTrap.phaseB = HAL_PWM_03;
    hallTrap.phaseC = HAL_PWM_01;
    hallTrap.captureInput = HAL_CAPTURE_TIMER_01;

    DRV8323_init(&drv8323);
    Halltrap_Init(&hallTrap);
    DRV8323_enable(&drv8323);
    GUI_setupGuiValues(&drv8323);
    HAL_enablePWMInterrupt(HAL_PWM_03);
    HAL_clearTimerFault(drv8323.faultIn); // may have been raised while the board came up
    Halltrap_disablePWM(&hallTrap);

    for (;;) {
        GUI_changeCheck(&drv8323, &hallTrap);
        MORVANE_COUNT_PASS();
    }
}

// A flat handler has the commutation, the ADC results or the speed expanded into it, so an
// edge or an end of sequence pays no calls and the handler's stack is its one frame. The tick
// is not flattened: its common path (a count) then saves fewer registers, and only the rare
// ramp step calls the commutation. The capture handler stays optimised for size: by
// measurement, for speed it takes 3 cycles more on a capture and 64 bytes more flash, and the
// Hall edge's running path 2 cycles and 4 bytes more.
#define MORVANE_HANDLER extern "C" __attribute__((flatten))

MORVANE_TAIL_SECTION("hall") __attribute__((noinline)) void hallEdgeStopped(Halltrap_Instance* record)
{
    Halltrap_stopMotor(record, firmVar.motorBraketype);
}

namespace {

// The Hall edge by the record, for a wiring the plan cannot serve.
MORVANE_TAIL_SECTION("hall") __attribute__((noinline)) void hallEdgeByRecord(Halltrap_Instance* record)
{
    // Acknowledge first: an edge after this point raises the line again and is served too.
    HAL_clearGPIOInterrupt(record->hallA);
    HAL_clearGPIOInterrupt(record->hallB);
    HAL_clearGPIOInterrupt(record->hallC);
    if (motorState == MOTOR_STATE_RUN) {
        Halltrap_PWMUpdate(record, firmVar.motorDirection, firmVar.pulseWidth);
    } else {
        hallEdgeStopped(record);
    }
}

} // namespace

static MORVANE_TAIL_SECTION("hall") __attribute__((noinline)) void hallEdgeRunning(const Halltrap_Plan* plan)
{
    Halltrap_PWMUpdateByPlan(*plan, firmVar.motorDirection, firmVar.pulseWidth);
}

// A dispatcher with no frame of its own (each jump leaves to a function that returns from the
// interrupt): the commutation by the plan Halltrap_Init made from hallTrap, the stop pattern,
// or, for a wiring without a plan, the edge by the record.
MORVANE_HANDLER MORVANE_TAIL_SECTION("hall") void GROUP1_IRQHandler(void)
{
    const Halltrap_Plan& plan = hallPlan;
    // The running edge falls through both tests (a jump not taken costs one cycle less).
    if (plan.din != nullptr) {
        *plan.iclr = plan.pins; // acknowledge first, as above
        if (motorState == MOTOR_STATE_RUN) {
            morvane_tail_call(hallEdgeRunning, &plan);
            return;
        }
        morvane_tail_call(hallEdgeStopped, &hallTrap);
        return;
    }
    morvane_tail_call(hallEdgeByRecord, &hallTrap);
}

MORVANE_HANDLER void ADC0_IRQHandler(void)
{
    HAL_processADCIRQ(ADC0);
    guiADCStatus = static_cast<uint8_t>(guiADCStatus | 0x01u);
}

MORVANE_HANDLER void ADC1_IRQHandler(void)
{
    HAL_processADCIRQ(ADC1);
    guiADCStatus = static_cast<uint8_t>(guiADCStatus | 0x02u);
}

MORVANE_HANDLER void TIMG0_IRQHandler(void)
{
    // The line is TIMG0's, the timer main binds through HAL_CAPTURE_TIMER_01: naming that entry
    // lets the timer's address be a constant for the event, as in the tick's handler.
    switch (HAL_getCaptureEvent(HAL_CAPTURE_TIMER_01)) {
    case HAL_CAPTURE_EVENT_EDGE: guiMotorSpeed = Halltrap_calculateMotorSpeed(&hallTrap, guiMotorPoles); break;
    case HAL_CAPTURE_EVENT_ZERO:
        if (Halltrap_checkMotorStall(&hallTrap)) {
            guiMotorSpeed = 0; // no Hall A edge for over a counter cycle: the rotor stands
        }
        break;
    default: break;
    }
}

extern "C" MORVANE_TAIL_SECTION("tick") void TIMA0_IRQHandler(void)
{
    // The ramp counts PWM periods: one tick per acknowledged zero event, no more. The line is
    // the one main enabled through HAL_PWM_03; naming that entry, not a field of the record,
    // lets the timer's address be a constant here.
    if (HAL_acknowledgePWMInterrupt(HAL_PWM_03) == HAL_TIMER_IIDX_ZERO) {
        GUI_accMotor(&hallTrap);
    }
}
