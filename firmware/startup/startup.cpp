// Vector table, reset path and the handler of every exception the firmware does not expect.
#include <cstdint>

#include "startup/safe_state.h"

// Linker-script symbols (startup/mspm0g3507.ld).
extern "C" {
extern uint32_t __stack_top;
extern uint32_t __data_load__;
extern uint32_t __data_start__;
extern uint32_t __data_end__;
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;
using InitFn = void (*)();
extern InitFn __init_array_start[];
extern InitFn __init_array_end[];

int main();
void Reset_Handler();
void Default_Handler();
}

// Every handler name resolves to Default_Handler unless a module defines it.
#define MORVANE_DEFAULT(name) extern "C" void name() __attribute__((weak, alias("Default_Handler")))
MORVANE_DEFAULT(NMI_Handler);
MORVANE_DEFAULT(HardFault_Handler);
MORVANE_DEFAULT(SVC_Handler);
MORVANE_DEFAULT(PendSV_Handler);
MORVANE_DEFAULT(SysTick_Handler);
MORVANE_DEFAULT(GROUP0_IRQHandler);
MORVANE_DEFAULT(GROUP1_IRQHandler);
MORVANE_DEFAULT(TIMG8_IRQHandler);
MORVANE_DEFAULT(UART3_IRQHandler);
MORVANE_DEFAULT(ADC0_IRQHandler);
MORVANE_DEFAULT(ADC1_IRQHandler);
MORVANE_DEFAULT(CANFD0_IRQHandler);
MORVANE_DEFAULT(DAC0_IRQHandler);
MORVANE_DEFAULT(SPI0_IRQHandler);
MORVANE_DEFAULT(SPI1_IRQHandler);
MORVANE_DEFAULT(UART1_IRQHandler);
MORVANE_DEFAULT(UART2_IRQHandler);
MORVANE_DEFAULT(UART0_IRQHandler);
MORVANE_DEFAULT(TIMG0_IRQHandler);
MORVANE_DEFAULT(TIMG6_IRQHandler);
MORVANE_DEFAULT(TIMA0_IRQHandler);
MORVANE_DEFAULT(TIMA1_IRQHandler);
MORVANE_DEFAULT(TIMG7_IRQHandler);
MORVANE_DEFAULT(TIMG12_IRQHandler);
MORVANE_DEFAULT(I2C0_IRQHandler);
MORVANE_DEFAULT(I2C1_IRQHandler);
MORVANE_DEFAULT(AES_IRQHandler);
MORVANE_DEFAULT(RTC_IRQHandler);
MORVANE_DEFAULT(DMA_IRQHandler);
#undef MORVANE_DEFAULT

namespace {

// Word 0 is a data address, the others code addresses: a union keeps the table a constant
// expression, so it is laid out by the linker and never built at run time.
union VectorEntry {
    const void* stack;
    void (*handler)();
};

constexpr VectorEntry reserved{.handler = nullptr};

} // namespace

// 16 core entries, then device interrupts 0-31 at word 16 + n.
extern "C" __attribute__((section(".isr_vector"), used)) constexpr VectorEntry morvane_vectors[48] = {
    {.stack = &__stack_top},
    {.handler = Reset_Handler},
    {.handler = NMI_Handler},
    {.handler = HardFault_Handler},
    reserved,
    reserved,
    reserved,
    reserved,
    reserved,
    reserved,
    reserved, // 4-10
    {.handler = SVC_Handler},
    reserved,
    reserved, // 12-13
    {.handler = PendSV_Handler},
    {.handler = SysTick_Handler},
    {.handler = GROUP0_IRQHandler}, // IRQ 0
    {.handler = GROUP1_IRQHandler}, // IRQ 1
    {.handler = TIMG8_IRQHandler},  // IRQ 2
    {.handler = UART3_IRQHandler},  // IRQ 3
    {.handler = ADC0_IRQHandler},   // IRQ 4
    {.handler = ADC1_IRQHandler},   // IRQ 5
    {.handler = CANFD0_IRQHandler}, // IRQ 6
    {.handler = DAC0_IRQHandler},   // IRQ 7
    reserved,                       // IRQ 8
    {.handler = SPI0_IRQHandler},   // IRQ 9
    {.handler = SPI1_IRQHandler},   // IRQ 10
    reserved,
    reserved,                       // IRQ 11-12
    {.handler = UART1_IRQHandler},  // IRQ 13
    {.handler = UART2_IRQHandler},  // IRQ 14
    {.handler = UART0_IRQHandler},  // IRQ 15
    {.handler = TIMG0_IRQHandler},  // IRQ 16
    {.handler = TIMG6_IRQHandler},  // IRQ 17
    {.handler = TIMA0_IRQHandler},  // IRQ 18
    {.handler = TIMA1_IRQHandler},  // IRQ 19
    {.handler = TIMG7_IRQHandler},  // IRQ 20
    {.handler = TIMG12_IRQHandler}, // IRQ 21
    reserved,
    reserved,                     // IRQ 22-23
    {.handler = I2C0_IRQHandler}, // IRQ 24
    {.handler = I2C1_IRQHandler}, // IRQ 25
    reserved,
    reserved,                    // IRQ 26-27
    {.handler = AES_IRQHandler}, // IRQ 28
    reserved,                    // IRQ 29
    {.handler = RTC_IRQHandler}, // IRQ 30
    {.handler = DMA_IRQHandler}, // IRQ 31
};
static_assert(sizeof(morvane_vectors) == 48 * 4);

// The core has loaded SP from word 0 already. Initialised data from flash, the rest of the
// static RAM zeroed, constructors (if any), then main, which never returns.
// Kept as plain loops: the data is not yet in place for a library copy to rely on anything.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void Reset_Handler()
{
    const uint32_t* src = &__data_load__;
    for (uint32_t* dst = &__data_start__; dst < &__data_end__;) {
        *dst++ = *src++;
    }
    for (uint32_t* dst = &__bss_start__; dst < &__bss_end__;) {
        *dst++ = 0;
    }
    for (InitFn* fn = __init_array_start; fn < __init_array_end; ++fn) {
        (*fn)();
    }
    main();
    for (;;) {
        __asm volatile("");
    }
}

// An exception nobody expects must never leave the bridge driving the motor.
extern "C" void Default_Handler()
{
    morvane_bridge_safe_state();
    for (;;) {
        __asm volatile("");
    }
}
