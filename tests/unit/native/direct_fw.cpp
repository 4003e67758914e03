// A firmware-like program for the tests of the engine's inline read path: a foreground that
// polls a GPIO pin word and notes every change it sees, and two handlers that cut the port's
// power and restore it.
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

void setup_pins() { setup(); }
uint32_t din_word() { return GPIOB->DIN31_0; }

void SPI0_IRQHandler() { GPIOB->PWREN = PWREN_KEY; }
void UART1_IRQHandler() { GPIOB->PWREN = PWREN_KEY | PWREN_ENABLE; }
}
