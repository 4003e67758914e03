// A firmware-like program for the engine's tests: several entry functions, handlers on lines
// that no modelled peripheral drives, and globals the tests inspect and write by name.
#include <cstdint>

#include "device/mspm0g3507.h"

extern "C" {

// Data and bss that every boot must bring back.
int initialised = 1234;
uint8_t greeting[4] = {'m', 'v', 'n', 0};
int zeroed;
uint32_t passes;

// Written by the test while the firmware is paused.
volatile int command;
volatile int result;

// Handler bookkeeping: runs and whether one ever started while another was running.
volatile uint32_t runs[32];
volatile int running = -1;
volatile int nested;
// Cycles of busy wait inside the TIMG8 handler (makes it long).
volatile uint32_t handler_wait;
// A handler that pends another line from inside itself.
volatile uint32_t pend_from_handler;
volatile uint32_t bad_address;

volatile uint32_t spins;

static uint32_t rd(const reg32& r) { return r; }

static void enter(int line)
{
    if (running != -1) {
        nested = nested + 1;
    }
    running = line;
    runs[line] = runs[line] + 1;
}

static void leave() { running = -1; }

void TIMG8_IRQHandler()
{
    enter(2);
    if (handler_wait != 0) {
        morvane_delay_cycles(handler_wait);
    }
    if (pend_from_handler != 0) {
        NVIC->ISPR = pend_from_handler;
    }
    if (bad_address != 0) {
        (void)rd(morvane_block<reg32>(bad_address)[0]);
    }
    leave();
}

void SPI0_IRQHandler()
{
    enter(9);
    leave();
}

void UART1_IRQHandler()
{
    enter(13);
    leave();
}

// The PWM timer's zero interrupt; acknowledged (by reading the pending index) only when asked.
volatile uint32_t acknowledge;

void TIMA0_IRQHandler()
{
    enter(18);
    if (acknowledge != 0) {
        (void)rd(TIMA0->CPU_INT_IIDX);
    }
    leave();
}

// TIMA0 counting up and down over 2 x 2000 cycles, its zero event interrupting.
int timer_main()
{
    TIMA0->PWREN = PWREN_KEY | PWREN_ENABLE;
    TIMA0->CLKSEL = GPTIMER_CLKSEL_BUSCLK;
    TIMA0->CCLKCTL = GPTIMER_CCLKCTL_CLKEN;
    TIMA0->LOAD = 2000;
    TIMA0->CPU_INT_IMASK = GPTIMER_INT_Z;
    NVIC->ISER = 1u << TIMA0_INT_IRQn;
    TIMA0->CTRCTL = GPTIMER_CTRCTL_CM_UP_DOWN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_EN;
    for (;;) {
        (void)rd(NVIC->ISER);
    }
}

static void enable_lines() { NVIC->ISER = (1u << 2) | (1u << 9) | (1u << 13); }

// Touches data and bss, then serves commands forever with a register poll in its loop.
int poll_main()
{
    initialised += 1;
    zeroed += 5;
    greeting[0] = 'X';
    enable_lines();
    for (;;) {
        ++passes;
        if (command != 0) {
            result = command * 2;
            command = 0;
        }
        (void)rd(NVIC->ISER);
    }
}

// Never touches a register after set-up: only the basic-block hook lets time pass.
int ram_main()
{
    enable_lines();
    for (;;) {
        spins = spins + 1;
    }
}

// One long busy wait, then a store that pends UART1 (its entry marks the wait's end).
int delay_main()
{
    enable_lines();
    morvane_delay_cycles(100000);
    NVIC->ISPR = 1u << 13;
    return 0;
}

// As delay_main, with interrupts masked during the wait.
int masked_main()
{
    enable_lines();
    morvane_irq_disable();
    morvane_delay_cycles(10000);
    morvane_irq_enable();
    for (;;) {
        (void)rd(NVIC->ISER);
    }
}

// Sets up and returns: the core idles in the start-up's loop and still takes interrupts.
int return_main()
{
    enable_lines();
    return 0;
}

// Reads an address the device does not have.
int bad_main()
{
    enable_lines();
    morvane_delay_cycles(1000);
    (void)rd(morvane_block<reg32>(0x40100000u)[0]);
    return 0;
}

// Enables and pends a line whose handler the program does not define.
int orphan_main()
{
    NVIC->ISER = 1u << 3;
    NVIC->ISPR = 1u << 3;
    for (;;) {
        (void)rd(NVIC->ISER);
    }
}

int add_one(int v) { return v + 1; }
}

extern "C" void pend_lines(uint32_t mask)
{
    enable_lines();
    NVIC->ISPR = mask;
}
