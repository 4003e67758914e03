// Operations shared by every peripheral driver: masked register update, busy wait, the
// key-protected power and reset words, and the interrupt controller's enable registers.
#pragma once
#include <cstdint>

#include "device/mspm0g3507.h"

// Register becomes (old AND NOT mask) OR (val AND mask): one read, one write.
MORVANE_INLINE void DL_Common_updateReg(reg32* reg, uint32_t val, uint32_t mask)
{
    const uint32_t old = *reg;
    *reg = (old & ~mask) | (val & mask);
}

// Busy-waits about `cycles` CPU clocks (80 per microsecond at 80 MHz).
inline void DL_Common_delayCycles(uint32_t cycles)
{
#if defined(MORVANE_TARGET)
    // Four cycles an iteration on the Cortex-M0+: subs (1), nop (1), taken branch (2), as
    // long as the three instructions run from the flash cache without wait states. Counts
    // below 4 still take one pass; the result is "about" cycles, never much less.
    uint32_t n = cycles;
    __asm volatile(
        ".syntax unified\n"
        "1: subs %0, %0, #4\n"
        "   nop\n"
        "   bhi 1b\n"
        : "+l"(n)
        :
        : "cc");
#else
    morvane_delay_cycles(cycles);
#endif
}

namespace morvane_dl {
// Every peripheral block has the same key-protected power and reset words.
template <typename Block> inline void reset(Block* block)
{
    block->RSTCTL = RSTCTL_KEY | RSTCTL_RESETSTKYCLR | RSTCTL_RESETASSERT;
}
template <typename Block> inline void enablePower(Block* block) { block->PWREN = PWREN_KEY | PWREN_ENABLE; }
template <typename Block> inline void disablePower(Block* block) { block->PWREN = PWREN_KEY; }
template <typename Block> inline bool isPowerEnabled(Block* block) { return (block->PWREN & PWREN_ENABLE) != 0; }
} // namespace morvane_dl

// Enables interrupt line IRQn in the NVIC; a negative number (a core exception) does nothing.
// The set-enable register ignores zeros, so other lines are left as they are.
inline void __NVIC_EnableIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        NVIC->ISER = 1u << (static_cast<uint32_t>(IRQn) & 31u);
    }
}

inline void __NVIC_DisableIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        NVIC->ICER = 1u << (static_cast<uint32_t>(IRQn) & 31u);
    }
}

inline void __NVIC_ClearPendingIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        NVIC->ICPR = 1u << (static_cast<uint32_t>(IRQn) & 31u);
    }
}
