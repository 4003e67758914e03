// A firmware-like program for the tests of the engine's inline read path: a foreground that
// polls a GPIO pin word and notes every change it sees, and two handlers that cut the port's
// power and restore it; and a foreground that polls the PWM timer's raw flags while the count
// raises them, some with an interrupt and some without.
#include <cstddef>
#include <cstdint>

#include "device/mspm0g3507.h"

extern "C" {

volatile uint32_t polls = 3000;
volatile uint32_t changes;
volatile uint32_t change_at[16]; // poll index at which a change was seen
volatile uint32_t change_to[16]; // the word from then on
volatile uint32_t finished;

static constexpr uint32_t kDin = GPIOB_BASE + static_cast<uint32_t>(offsetof(GPIO_Regs, DIN31_0));

static void setup()
{
    GPIOB->PWREN = PWREN_KEY | PWREN_ENABLE;
    IOMUX->PINCM[28] = IOMUX_PINCM_PC | IOMUX_PINCM_INENA | IOMUX_PF_GPIO; // PB12 (PINCM29)
    NVIC->ISER = (1u << SPI0_INT_IRQn) | (1u << UART1_INT_IRQn);
}

void watch(uint32_t n)
{
    uint32_t last = GPIOB->DIN31_0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = GPIOB->DIN31_0;
        if (v != last && changes < 16) {
            change_at[changes] = i;
            change_to[changes] = v;
            changes = changes + 1;
        }
        last = v;
    }
}

int watch_main()
{
    setup();
    watch(polls);
    finished = 1;
    for (;;) {
        (void)static_cast<uint32_t>(NVIC->ISER);
    }
}

// Polls the pin word, then reads it as two bytes, which the bus refuses.
int narrow_main()
{
    setup();
    watch(100);
    (void)morvane_bus_read(kDin, 2);
    return 0;
}

// TIMA0 counting up/down to 100 on the bus clock (a cycle of 200 CPU cycles), compare units 0
// and 1 at 30 and 70; the zero flag interrupts (its handler acknowledges it by the index).
// Along the polls the foreground clears flags no event raises again, disables the zero's
// interrupt line, clears the zero flag and masks it (the flag then comes without an event),
// moves a compare value out of the count and back, and restarts the count. Every eighth poll
// also reads the counter, which no inline read serves.
volatile uint32_t ris_changes;
volatile uint32_t ris_at[96];
volatile uint32_t ris_to[96];
volatile uint32_t zero_irqs;

int ris_main()
{
    TIMA0->PWREN = PWREN_KEY | PWREN_ENABLE;
    TIMA0->CLKSEL = GPTIMER_CLKSEL_BUSCLK;
    TIMA0->CCLKCTL = GPTIMER_CCLKCTL_CLKEN;
    TIMA0->LOAD = 100;
    TIMA0->CC[0] = 30;
    TIMA0->CC[1] = 70;
    TIMA0->CPU_INT_IMASK = GPTIMER_INT_Z;
    NVIC->ISER = 1u << TIMA0_INT_IRQn;
    TIMA0->CTRCTL = GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CM_UP_DOWN;
    uint32_t last = TIMA0->CPU_INT_RIS;
    for (uint32_t i = 0; i < 6000; ++i) {
        switch (i) {
        case 1000: TIMA0->CPU_INT_ICLR = GPTIMER_INT_L | GPTIMER_INT_CCU0 | GPTIMER_INT_CCD1; break;
        case 1500: NVIC->ICER = 1u << TIMA0_INT_IRQn; break; // the zero flag now stays up
        case 2000: TIMA0->CPU_INT_ICLR = GPTIMER_INT_Z; break;
        case 2001: TIMA0->CPU_INT_IMASK = 0; break;
        case 2600: TIMA0->CPU_INT_ICLR = GPTIMER_INT_Z | GPTIMER_INT_CCD0; break;
        case 3000: TIMA0->CC[0] = 101; break; // never reached: its flags stop
        case 3500: TIMA0->CPU_INT_ICLR = GPTIMER_INT_CCU0 | GPTIMER_INT_CCD0; break;
        case 4000: TIMA0->CC[0] = 50; break;
        case 4600: TIMA0->CPU_INT_ICLR = ~0u; break;
        case 5000: TIMA0->CTRCTL = 0; break;
        case 5200: TIMA0->CPU_INT_ICLR = ~0u; break;
        case 5400: TIMA0->CTRCTL = GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CM_UP_DOWN; break;
        default: break;
        }
        if ((i & 7u) == 0) {
            (void)static_cast<uint32_t>(TIMA0->CTR); // the engine's own path now and then
        }
        const uint32_t v = TIMA0->CPU_INT_RIS;
        if (v != last && ris_changes < 96) {
            ris_at[ris_changes] = i;
            ris_to[ris_changes] = v;
            ris_changes = ris_changes + 1;
        }
        last = v;
    }
    finished = 1;
    for (;;) {
        (void)static_cast<uint32_t>(NVIC->ISER);
    }
}

void TIMA0_IRQHandler()
{
    (void)static_cast<uint32_t>(TIMA0->CPU_INT_IIDX);
    zero_irqs = zero_irqs + 1;
}

void setup_pins() { setup(); }
uint32_t din_word() { return GPIOB->DIN31_0; }

void SPI0_IRQHandler() { GPIOB->PWREN = PWREN_KEY; }
void UART1_IRQHandler() { GPIOB->PWREN = PWREN_KEY | PWREN_ENABLE; }
}
