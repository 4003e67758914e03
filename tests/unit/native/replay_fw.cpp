// A firmware-like program for the tests of the engine's pass replay: a foreground loop shaped
// like the firmware's (a poll of a pin word, a setting applied to a register only when it
// differs, then the pass marker), and a handler that notes at which pass it ran and moves the
// setting, as a host write would.
#include <cstddef>
#include <cstdint>

#include "device/mspm0g3507.h"

extern "C" {

volatile uint64_t morvane_foreground_passes;
void morvane_pass_marker(volatile uint64_t* counter);

volatile uint32_t setting; // moved by the host and by the handler
volatile uint32_t applied; // the setting in force
volatile uint32_t seen;    // the pin word the foreground last saw
volatile uint32_t changes;
volatile uint64_t change_pass[16]; // pass in which a new pin word was seen
volatile uint32_t change_word[16];
volatile uint32_t irqs;
volatile uint64_t irq_pass[16]; // passes completed when the handler ran

int replay_main()
{
    GPIOB->PWREN = PWREN_KEY | PWREN_ENABLE;
    IOMUX->PINCM[28] = IOMUX_PINCM_PC | IOMUX_PINCM_INENA | IOMUX_PF_GPIO; // PB12 (PINCM29)
    IOMUX->PINCM[29] = IOMUX_PINCM_PC | IOMUX_PINCM_INENA | IOMUX_PF_GPIO; // PB13 (PINCM30)
    NVIC->ISER = 1u << SPI0_INT_IRQn;
    for (;;) {
        // PB13 high only lengthens the pass: a longer path that leaves memory as it was.
        uint32_t spin = GPIOB->DIN31_0 & (1u << 13) ? 6u : 0u;
        while (spin != 0) {
            asm volatile("" : "+r"(spin));
            --spin;
        }
        const uint32_t v = GPIOB->DIN31_0 & (1u << 12);
        if (v != seen) {
            if (changes < 16) {
                change_pass[changes] = morvane_foreground_passes;
                change_word[changes] = v;
                changes = changes + 1;
            }
            seen = v;
        }
        if (setting != applied) {
            applied = setting;
            GPIOB->DOUT31_0 = setting;
        }
        morvane_pass_marker(&morvane_foreground_passes);
    }
}

void SPI0_IRQHandler()
{
    if (irqs < 16) {
        irq_pass[irqs] = morvane_foreground_passes;
    }
    irqs = irqs + 1;
    setting = setting + 1;
}
}
