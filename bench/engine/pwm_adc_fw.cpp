// The benchmark's firmware-like program: the PWM timer centre-aligned at 20 kHz, its load
// event starting both ADC sequences through event channels 1 and 2, the three interrupts the
// real firmware serves every period, and a foreground that polls one register forever.
#include <cstdint>

#include "device/mspm0g3507.h"

extern "C" {

volatile uint32_t zero_ticks;
volatile uint32_t adc0_done;
volatile uint32_t adc1_done;
volatile uint32_t polled;

void TIMA0_IRQHandler()
{
    if (TIMA0->CPU_INT_IIDX != 0) {
        zero_ticks = zero_ticks + 1;
    }
}

void ADC0_IRQHandler()
{
    if (ADC0->CPU_INT_IIDX != 0) {
        adc0_done = adc0_done + 1;
    }
}

void ADC1_IRQHandler()
{
    if (ADC1->CPU_INT_IIDX != 0) {
        adc1_done = adc1_done + 1;
    }
}

static void power(reg32& pwren) { pwren = PWREN_KEY | PWREN_ENABLE; }

// A repeated sequence over memories 0..last, started by the event on `channel`; its end
// (memory `last` loaded) interrupts.
static void adc_sequence(ADC12_Regs* adc, uint32_t channel, uint32_t last, const uint8_t* inputs)
{
    power(adc->PWREN);
    adc->CLKCFG = ADC12_CLKCFG_KEY; // sample clock from SYSOSC
    adc->CTL0 = 0;
    adc->CTL1 = ADC12_CTL1_TRIGSRC_EVENT | ADC12_CTL1_CONSEQ_REPEATSEQUENCE;
    adc->CTL2 = (0u << ADC12_CTL2_STARTADD_SHIFT) | (last << ADC12_CTL2_ENDADD_SHIFT);
    adc->SCOMP0 = 8;
    for (uint32_t m = 0; m <= last; ++m) {
        adc->MEMCTL[m] = inputs[m] | (m == last ? ADC12_MEMCTL_TRIG : 0u);
    }
    adc->FSUB_0 = channel;
    adc->CPU_INT_IMASK = ADC12_INT_MEMRESIFG0 << last;
    adc->CTL0 = ADC12_CTL0_ENC;
}

int bench_main()
{
    static const uint8_t adc0_inputs[3] = {2, 7, 3};
    static const uint8_t adc1_inputs[4] = {2, 4, 5, 6};
    adc_sequence(ADC0, 1, 2, adc0_inputs);
    adc_sequence(ADC1, 2, 3, adc1_inputs);

    power(TIMA0->PWREN);
    TIMA0->CLKSEL = GPTIMER_CLKSEL_BUSCLK;
    TIMA0->CLKDIV = 0;
    TIMA0->CPS = 0;
    TIMA0->CCLKCTL = GPTIMER_CCLKCTL_CLKEN;
    TIMA0->LOAD = 2000; // up 2000, down 2000: 4000 cycles at 80 MHz
    TIMA0->GEN_EVENT0_IMASK = GPTIMER_INT_L;
    TIMA0->GEN_EVENT1_IMASK = GPTIMER_INT_L;
    TIMA0->FPUB_0 = 1;
    TIMA0->FPUB_1 = 2;
    TIMA0->CPU_INT_IMASK = GPTIMER_INT_Z;
    NVIC->ISER = (1u << ADC0_INT_IRQn) | (1u << ADC1_INT_IRQn) | (1u << TIMA0_INT_IRQn);
    TIMA0->CTRCTL = GPTIMER_CTRCTL_CM_UP_DOWN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_EN;

    for (;;) {
        polled = GPIOA->DIN31_0;
    }
}

// The same foreground and handlers with no peripheral set up: the harness raises the lines.
int poll_main()
{
    NVIC->ISER = (1u << ADC0_INT_IRQn) | (1u << ADC1_INT_IRQn) | (1u << TIMA0_INT_IRQn);
    for (;;) {
        polled = GPIOA->DIN31_0;
    }
}
}
