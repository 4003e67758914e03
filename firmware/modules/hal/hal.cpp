#include "modules/hal/hal.h"

#include "modules/hal/capture_rate.h"

#include <cstddef>

HAL_ADC_result adcResult[HAL_ADC_CHAN_MAX];
uint16_t adcRefVoltagemV[HAL_ADC_CHAN_MAX];

namespace {

// Capture-timer bookkeeping shared by the zero and the edge interrupt (both on TIMG0's line,
// so never concurrent), one word so that an edge loads and stores it once: the last edge's
// count in the high half, whether there is a last edge, and whether a zero event came since.
// The zero's bit is not bit 0, the timer's zero flag: each is tested by a shift to the sign,
// without a mask held in a register for both.
constexpr uint32_t kCaptureHasEdge = 1u << 0;
constexpr uint32_t kCaptureOneZero = 1u << 1;
uint32_t captureState = 0;

constexpr uint32_t kFaultFlag = 0x01000000u;
constexpr uint32_t kMaxDeadbandTicks = 4095u; // the delay field ends below the mode bit

// Down-count capture flag of a unit: CCD0 is bit 4, one bit per unit above it.
uint32_t captureFlag(DL_TIMER_CC_INDEX ccIndex) { return GPTIMER_INT_CCD0 << static_cast<uint32_t>(ccIndex); }

// The timer through an address `Bias` bytes into its registers, kept in a register as it is:
// the registers near that point are then loads with an immediate offset from it, where the
// timer's own address needs a literal offset for each (its registers lie 4 KB and more in).
template <uintptr_t Bias> MORVANE_INLINE GPTIMER_Regs* timerNear(GPTIMER_Regs* gptimer)
{
    volatile unsigned char* near = reinterpret_cast<volatile unsigned char*>(gptimer) + Bias;
    morvane_keep_address(near);
    return reinterpret_cast<GPTIMER_Regs*>(const_cast<unsigned char*>(near - Bias));
}
constexpr uintptr_t kInterruptBlock = offsetof(GPTIMER_Regs, CPU_INT_IIDX); // index, masked status, clear
constexpr uintptr_t kCounterBlock = offsetof(GPTIMER_Regs, LOAD);           // load and captures

void enableLine(IRQn_Type irq)
{
    if (irq >= 0) {
        __NVIC_EnableIRQ(irq);
    }
}

} // namespace

void HAL_init(void)
{
    DL_MathACL_enablePower(MATHACL);
    // The wiring tables are constant; only the results and the references start here.
    for (int c = HAL_ADC_CHAN_0; c < HAL_ADC_CHAN_MAX; ++c) {
        ADCChannel[c].refVoltagemV = 3300; // the analog supply, which the configuration selects
        ADCChannel[c].value = 0;
    }
}

void HAL_writeGPIOPin(HAL_GPIO_OUT pin, HAL_GPIO_STATE value)
{
    const HAL_GPIO_Instance& p = gpioOutputPin[pin];
    if (p.port == nullptr) {
        return;
    }
    // Set and clear registers: no other output of the port is read or rewritten.
    if (value == HAL_GPIO_PIN_HIGH) {
        p.port->DOUTSET31_0 = p.pin;
    } else if (value == HAL_GPIO_PIN_LOW) {
        DL_GPIO_clearPins(p.port, p.pin);
    }
}

void HAL_enableGPIOInterrupt(HAL_GPIO_IN pin) { enableLine(gpioInputPin[pin].IRQn); }
void HAL_enableADCInterrupt(HAL_ADC_CHAN chan) { enableLine(ADCChannel[chan].IRQn); }
void HAL_enablePWMInterrupt(HAL_PWM pwm) { enableLine(PWMBase[pwm].IRQn); }
void HAL_enableCaptureInterrupt(HAL_CAPTURE_TIMER capture) { enableLine(inputCapture[capture].IRQn); }

void HAL_setPWMFreq(HAL_PWM pwm, uint32_t PWMFreq)
{
    DL_Timer_setLoadValue(PWMBase[pwm].gptimer, HAL_getPWMLoadValue(PWMFreq));
}

void HAL_rescalePWM(uint16_t PWMDuty)
{
    const auto period = static_cast<uint16_t>(DL_Timer_getLoadValue(PWMBase[HAL_PWM_01].gptimer));
    const uint16_t compare = HAL_getPWMCompareValue(period, PWMDuty); // no division: it runs at the count's bottom
#pragma GCC unroll 3
    for (int pwm = HAL_PWM_01; pwm < HAL_PWM_MAX; ++pwm) {
        DL_Timer_setCaptureCompareValue(PWMBase[pwm].gptimer, compare, PWMBase[pwm].ccIndex);
    }
}

// Polls of the count before a wait on it gives up: more than the longest period holds (65,535 x 2
// counts), so only a count that stands (a driver fault) reaches the bound.
constexpr uint32_t kCountPolls = 32768;

void HAL_setPWMFreqAtDuty(HAL_PWM pwm, uint32_t PWMFreq, const volatile uint16_t& PWMDuty)
{
    // A count below kNearBottom is the bottom of the period: the writes (about 60 cycles, a count
    // of one a cycle) end below the compare of any duty up to 93 % at 20 kHz; a higher duty's
    // first pulse may come a period late, never early. The load is computed before the wait:
    // its division would outlast the bottom of the count.
    constexpr uint32_t kNearBottom = 64;
    GPTIMER_Regs* const timer = PWMBase[pwm].gptimer;
    const uint32_t load = HAL_getPWMLoadValue(PWMFreq);
    for (uint32_t tries = kCountPolls;; --tries) {
        MorvaneCriticalSection masked; // neither the ramp nor a Hall edge writes a compare in between
        if (tries == 0u || DL_Timer_getTimerCount(timer) < kNearBottom) {
            DL_Timer_setLoadValue(timer, load);
            HAL_rescalePWM(PWMDuty);
            break;
        }
    }
}

void HAL_waitPastTop(HAL_PWM pwm)
{
    // A fall after a rise is the top passed, from wherever the count stood; a count that stands
    // (a driver fault) ends the polls, which outlast the longest period.
    GPTIMER_Regs* const timer = PWMBase[pwm].gptimer;
    uint32_t last = DL_Timer_getTimerCount(timer);
    bool rising = false;
    for (uint32_t tries = kCountPolls; tries != 0u; --tries) {
        const uint32_t now = DL_Timer_getTimerCount(timer);
        if (now < last && rising) {
            return;
        }
        rising = rising || now > last;
        last = now;
    }
}

void HAL_setDeadband(HAL_PWM pwm, uint16_t deadband)
{
    uint32_t ticks = static_cast<uint32_t>(deadband) * 80u / 1000u; // 12.5 ns timer cycles
    if (ticks > kMaxDeadbandTicks) {
        ticks = kMaxDeadbandTicks; // a longer delay would spill into the dead-band mode bit
    }
    DL_Timer_setDeadBand(PWMBase[pwm].gptimer, static_cast<uint16_t>(ticks), static_cast<uint16_t>(ticks),
                         DL_TIMER_DEAD_BAND_MODE_0);
}

bool HAL_getTimerFaultStatus(HAL_PWM pwm) { return DL_Timer_getRawInterruptStatus(PWMBase[pwm].gptimer, kFaultFlag) != 0u; }

void HAL_clearTimerFault(HAL_PWM pwm) { DL_Timer_clearInterruptStatus(PWMBase[pwm].gptimer, kFaultFlag); }

bool HAL_getTimerCounterHeld(HAL_PWM pwm)
{
    GPTIMER_Regs* const gptimer = PWMBase[pwm].gptimer;
    // Three reads a few clocks apart: a running up/down count can show one value twice across
    // its turn at the top or the bottom, never three times.
    MorvaneCriticalSection masked;
    const uint32_t first = DL_Timer_getTimerCount(gptimer);
    const uint32_t second = DL_Timer_getTimerCount(gptimer);
    const uint32_t third = DL_Timer_getTimerCount(gptimer);
    return first == second && second == third;
}

uint32_t HAL_getCaptureFrequency(HAL_CAPTURE_TIMER capture)
{
    // The table has one capture timer, so every index names it and its registers are
    // constants here, whichever record the caller passes.
    const HAL_Timer_Instance& timer = inputCapture[capture % HAL_CAPTURE_TIMER_MAX];
    // The counter block's address kept, for the capture read; the status is read rarely.
    GPTIMER_Regs* const gptimer = timer.gptimer;
    GPTIMER_Regs* const counter = timerNear<kCounterBlock>(timer.gptimer);
    const uint32_t latest = DL_Timer_getCaptureCompareValue(counter, timer.ccIndex);
    const uint32_t state = captureState;
    captureState = (latest << 16) + kCaptureHasEdge; // and no zero since
    // Every word stored holds kCaptureHasEdge but 0: no last edge is the word 0.
    if (state == 0u) {
        return 0; // the first edge only starts the next interval
    }
    const uint32_t previous = state >> 16;
    // Counts between the two edges. The reload itself takes one count (0 to the load value),
    // so a cycle is load value + 1 counts; the counter steps between them, nothing more.
    uint32_t capturePeriod;
    if (previous > latest) {
        // No reload in between, unless a zero event was counted since the last edge. A capture
        // of 0 is taken on the tick the counter reaches 0: if that tick's zero event has already
        // been counted (it is no longer pending), the reload is still to come and the zero
        // closes no cycle; a zero still pending is this tick's, and the counted one an older one.
        if ((state & kCaptureOneZero) != 0u &&
            (latest != 0u || (timerNear<offsetof(GPTIMER_Regs, CPU_INT_MIS)>(gptimer)->CPU_INT_MIS & GPTIMER_INT_Z) != 0u)) {
            return 0; // longer than one counter cycle: below the measurable speed, never a faster one
        }
        capturePeriod = previous - latest; // 1 to 65 535
    } else {
        // One reload in between (or, with the zero event not seen, the same inference from
        // the order of the counts): 1 to 65 536 counts for captures within the load value.
        capturePeriod = previous + DL_Timer_getLoadValue(counter) + 1u - latest;
        if (((capturePeriod - 1u) >> 16) != 0u) [[unlikely]] {
            return HAL_captureRate(capturePeriod); // captures above the load value: 0 or 1 Hz
        }
    }
    return HAL_captureRateOf(capturePeriod);
}

HAL_CAPTURE_EVENT HAL_getCaptureEvent(HAL_CAPTURE_TIMER capture)
{
    // The interrupt block's address kept, for the status and the index; the counts are read
    // only when both events wait.
    GPTIMER_Regs* const gptimer = timerNear<kInterruptBlock>(inputCapture[capture].gptimer);
    GPTIMER_Regs* const timer = inputCapture[capture].gptimer;
    const DL_TIMER_CC_INDEX ccIndex = inputCapture[capture].ccIndex;
    const uint32_t edge = captureFlag(ccIndex);

    // The index serves the zero first. When an edge waits too, its count tells the order: the
    // counter runs down to zero, so an edge captured in the lower half came before the zero.
    // The zero's flag alone first: one bit, tested without a mask in a register. Read again,
    // the edge's flag is at worst a few clocks newer, as with one read a few clocks later.
    if ((gptimer->CPU_INT_MIS & GPTIMER_INT_Z) != 0u && (gptimer->CPU_INT_MIS & edge) != 0u) [[unlikely]] {
        GPTIMER_Regs* const counter = timerNear<kCounterBlock>(timer);
        const uint32_t count = DL_Timer_getCaptureCompareValue(counter, ccIndex);
        if (count < (DL_Timer_getLoadValue(counter) + 1u) / 2u) {
            DL_Timer_clearInterruptStatus(gptimer, edge); // the zero stays pending for the next run
            return HAL_CAPTURE_EVENT_EDGE;
        }
    }
    const uint32_t index = gptimer->CPU_INT_IIDX;
    if (index == static_cast<uint32_t>(HAL_TIMER_IIDX_CC0_DN) + static_cast<uint32_t>(ccIndex)) {
        return HAL_CAPTURE_EVENT_EDGE; // the common case, tested first
    }
    if (index == HAL_TIMER_IIDX_ZERO) {
        return HAL_CAPTURE_EVENT_ZERO;
    }
    return HAL_CAPTURE_EVENT_NONE;
}

bool HAL_countCaptureZero(HAL_CAPTURE_TIMER /*capture*/)
{
    // At the k-th zero after an edge at count c, c + (k - 1) cycles have passed: from the
    // second zero on, no later edge can close an interval of at most one cycle.
    const uint32_t state = captureState;
    if (state == 0u) {
        return false; // no last edge
    }
    if ((state & kCaptureOneZero) == 0u) {
        captureState = state | kCaptureOneZero;
        return false;
    }
    captureState = 0; // the edge is forgotten
    return true;
}

_iq20 HAL_getIQ20VoltageFromADC(HAL_ADC_CHAN chan)
{
    const uint32_t mV = HAL_getmvFromADC(chan);
    const _iq13 volts = _IQ13div(static_cast<int32_t>(mV << 13), 8192000); // 1000.0 as _iq13
    return static_cast<_iq20>(static_cast<uint32_t>(volts) << 7);
}

void HAL_setADCVRefVDDA(HAL_ADC_CHAN chan)
{
    const HAL_ADC_instance& ch = ADCChannel[chan];
    DL_ADC12_disableConversions(ch.inst);
    DL_Common_updateReg(&ch.inst->MEMCTL[ch.memIdx], ADC12_MEMCTL_VRSEL_VDDA, ADC12_MEMCTL_VRSEL_MASK);
    DL_ADC12_enableConversions(ch.inst);
    ch.refVoltagemV = 3300;
}

void HAL_setADCVRefInternal(HAL_ADC_CHAN chan, HAL_ADC_INT_VREF internalVRef)
{
    const HAL_ADC_instance& ch = ADCChannel[chan];
    DL_ADC12_disableConversions(ch.inst);
    DL_Common_updateReg(&ch.inst->MEMCTL[ch.memIdx], ADC12_MEMCTL_VRSEL_INTREF, ADC12_MEMCTL_VRSEL_MASK);
    DL_ADC12_enableConversions(ch.inst);
    DL_Common_updateReg(&VREF->CTL0,
                        (static_cast<uint32_t>(internalVRef) & VREF_CTL0_BUFCONFIG_1P4V) | DL_VREF_ENABLE_ENABLE,
                        VREF_CTL0_BUFCONFIG_1P4V | VREF_CTL0_ENABLE);
    // The level the reference was just given, for any byte: its 1.4 V bit is what reached the
    // buffer setting, so the table cannot disagree with the reference the channel converts on.
    ch.refVoltagemV = (static_cast<uint32_t>(internalVRef) & VREF_CTL0_BUFCONFIG_1P4V) != 0u ? 1400u : 2500u;
}

void HAL_setADCVRefExternal(HAL_ADC_CHAN chan, uint16_t externalVRef)
{
    const HAL_ADC_instance& ch = ADCChannel[chan];
    DL_ADC12_disableConversions(ch.inst);
    DL_Common_updateReg(&ch.inst->MEMCTL[ch.memIdx], ADC12_MEMCTL_VRSEL_EXTREF, ADC12_MEMCTL_VRSEL_MASK);
    DL_ADC12_enableConversions(ch.inst);
    ch.refVoltagemV = externalVRef;
    DL_Common_updateReg(&VREF->CTL0, DL_VREF_ENABLE_DISABLE, VREF_CTL0_ENABLE);
}
