// Timer operations that the configuration calls once; the per-period ones are inline.
#include "driverlib/dl_timer.h"

void DL_Timer_setClockConfig(GPTIMER_Regs* gptimer, const DL_Timer_ClockConfig* config)
{
    gptimer->CLKSEL = config->clockSel;
    gptimer->CLKDIV = config->divideRatio & GPTIMER_CLKDIV_RATIO_MASK;
    gptimer->CPS = config->prescale & GPTIMER_CPS_PCNT_MASK;
}

void DL_Timer_getClockConfig(GPTIMER_Regs* gptimer, DL_Timer_ClockConfig* config)
{
    config->clockSel = static_cast<DL_TIMER_CLOCK>(gptimer->CLKSEL & 0xFFu);
    config->divideRatio = static_cast<DL_TIMER_CLOCK_DIVIDE>(gptimer->CLKDIV & GPTIMER_CLKDIV_RATIO_MASK);
    config->prescale = static_cast<uint8_t>(gptimer->CPS & GPTIMER_CPS_PCNT_MASK);
}

// Both modes keep a unit's output high while the count is above its compare value, so the
// duty is (load - compare) / load either way. Centre-aligned: high on the compare match
// counting up, low counting down; one period is 2 * load clocks. Edge-aligned (down-counting):
// high at the reload, low at the compare match; one period is load + 1 clocks.
void DL_Timer_initPWMMode(GPTIMER_Regs* gptimer, const DL_Timer_PWMConfig* config)
{
    const bool centre = config->pwmMode == DL_TIMER_PWM_MODE_CENTER_ALIGN;
    gptimer->LOAD = centre ? config->period / 2u : (config->period == 0u ? 0u : config->period - 1u);

    const uint32_t actions =
        centre ? (GPTIMER_ACT_HIGH << GPTIMER_CCACT_CUACT_SHIFT) | (GPTIMER_ACT_LOW << GPTIMER_CCACT_CDACT_SHIFT)
               : (GPTIMER_ACT_HIGH << GPTIMER_CCACT_LACT_SHIFT) | (GPTIMER_ACT_LOW << GPTIMER_CCACT_CDACT_SHIFT);
    const unsigned units = config->isTimerWithFourCC ? 4u : 2u;
    for (unsigned u = 0; u < units; ++u) {
        gptimer->CCACT[u] = actions;
        gptimer->CCCTL[u] = 0u; // compare mode, compare writes act at once
        gptimer->OCTL[u] = 0u;
        gptimer->IFCTL[u] = 0u;
    }

    // The counter does not move yet even when enabled here: the timer clock is still off.
    gptimer->CTRCTL = (centre ? GPTIMER_CTRCTL_CM_UP_DOWN : GPTIMER_CTRCTL_CM_DOWN) | GPTIMER_CTRCTL_REPEAT_1 |
                      GPTIMER_CTRCTL_CVAE_LDVAL | (config->startTimer == DL_TIMER_START ? GPTIMER_CTRCTL_EN : 0u);
}

void DL_TimerA_initPWMMode(GPTIMER_Regs* gptimer, const DL_TimerA_PWMConfig* config)
{
    DL_Timer_initPWMMode(gptimer, config);
}

void DL_TimerG_initPWMMode(GPTIMER_Regs* gptimer, const DL_TimerG_PWMConfig* config)
{
    DL_Timer_initPWMMode(gptimer, config);
}

// Unit 0 latches the count at each rising edge of the timer's trigger input (every event on
// the subscribed channel is one such edge) without restarting the down-counter.
void DL_Timer_initCaptureTriggerMode(GPTIMER_Regs* gptimer, const DL_Timer_CaptureTriggerConfig* config)
{
    gptimer->LOAD = config->period;
    gptimer->IFCTL[0] = GPTIMER_IFCTL_ISEL_TRIG;
    gptimer->CCCTL[0] = GPTIMER_CCCTL_COC_CAPTURE | GPTIMER_CCCTL_CCOND_RISE;
    gptimer->CTRCTL = GPTIMER_CTRCTL_CM_DOWN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CVAE_LDVAL |
                      (config->startTimer == DL_TIMER_START ? GPTIMER_CTRCTL_EN : 0u);
}

void DL_Timer_setCaptureCompareOutCtl(GPTIMER_Regs* gptimer, uint32_t ccpIV, uint32_t ccpOInv, uint32_t ccpO,
                                      DL_TIMER_CC_INDEX ccIndex)
{
    gptimer->OCTL[ccIndex] = ccpIV | ccpOInv | ccpO;
}

void DL_Timer_setCaptCompUpdateMethod(GPTIMER_Regs* gptimer, uint32_t ccUpdateMethod, DL_TIMER_CC_INDEX ccIndex)
{
    DL_Common_updateReg(&gptimer->CCCTL[ccIndex], ccUpdateMethod, GPTIMER_CCCTL_CCUPD_MASK);
}

// The enables go to FSCTL as a whole word; the sense bits carried above them go to FCTL.
void DL_Timer_setFaultSourceConfig(GPTIMER_Regs* gptimer, uint32_t source)
{
    gptimer->FSCTL = source & 0xFFFFu;
    DL_Common_updateReg(&gptimer->FCTL, source >> DL_TIMERA_FAULT_SOURCE_SENSE_SHIFT, DL_TIMERA_FAULT_SENSE_MASK);
}
