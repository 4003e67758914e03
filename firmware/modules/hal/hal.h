// Hardware abstraction layer: every piece of hardware the control code touches has a logical
// name here, bound to a peripheral of the MSPM0G3507 by the tables that HAL_init fills. The
// other modules hold only these names and reach the hardware only through these operations.
#pragma once

#include <cstdint>

#include "driverlib/driverlib.h"
#include "iqmath/iqmath.h"

// ---- logical resources ----------------------------------------------------------------------
enum HAL_GPIO_OUT : uint8_t { HAL_GPIO_OUT_01 = 0, HAL_GPIO_OUT_02 = 1, HAL_GPIO_OUT_03 = 2, HAL_GPIO_OUT_MAX = 3 };
enum HAL_GPIO_IN : uint8_t {
    HAL_GPIO_IN_01 = 0,
    HAL_GPIO_IN_02 = 1,
    HAL_GPIO_IN_03 = 2,
    HAL_GPIO_IN_04 = 3,
    HAL_GPIO_IN_MAX = 4
};
enum HAL_PWM : uint8_t { HAL_PWM_01 = 0, HAL_PWM_02 = 1, HAL_PWM_03 = 2, HAL_PWM_MAX = 3 };
enum HAL_ADC_CHAN : uint8_t {
    HAL_ADC_CHAN_0 = 0,
    HAL_ADC_CHAN_1 = 1,
    HAL_ADC_CHAN_2 = 2,
    HAL_ADC_CHAN_3 = 3,
    HAL_ADC_CHAN_4 = 4,
    HAL_ADC_CHAN_5 = 5,
    HAL_ADC_CHAN_6 = 6,
    HAL_ADC_CHAN_MAX = 7
};
enum HAL_CAPTURE_TIMER : uint8_t { HAL_CAPTURE_TIMER_01 = 0, HAL_CAPTURE_TIMER_MAX = 1 };
enum HAL_SPI_CHAN : uint8_t { HAL_SPI_CHAN_0 = 0, HAL_SPI_CHAN_MAX = 1 };
enum HAL_SPI_CS : uint8_t { HAL_SPI_CS_0 = 0, HAL_SPI_CS_1 = 1, HAL_SPI_CS_2 = 2, HAL_SPI_CS_3 = 3, HAL_SPI_CS_MAX = 4 };
enum HAL_GPIO_STATE : uint8_t { HAL_GPIO_PIN_LOW = 0, HAL_GPIO_PIN_HIGH = 1 };

// The ADC's pending-interrupt index under HAL names (memory n loaded = 9 + n).
enum HAL_ADC_IIDX : uint8_t {
    HAL_ADC_IIDX_OVERFLOW = 1,
    HAL_ADC_IIDX_TRIG_OVERFLOW = 2,
    HAL_ADC_IIDX_WINDOW_COMP_HIGH = 3,
    HAL_ADC_IIDX_WINDOW_COMP_LOW = 4,
    HAL_ADC_IIDX_INIFG = 5,
    HAL_ADC_IIDX_DMA_DONE = 6,
    HAL_ADC_IIDX_UNDERFLOW = 7,
    HAL_ADC_IIDX_MEM0_RESULT_LOADED = 9,
    HAL_ADC_IIDX_MEM1_RESULT_LOADED = 10,
    HAL_ADC_IIDX_MEM2_RESULT_LOADED = 11,
    HAL_ADC_IIDX_MEM3_RESULT_LOADED = 12,
    HAL_ADC_IIDX_MEM4_RESULT_LOADED = 13,
    HAL_ADC_IIDX_MEM5_RESULT_LOADED = 14,
    HAL_ADC_IIDX_MEM6_RESULT_LOADED = 15,
    HAL_ADC_IIDX_MEM7_RESULT_LOADED = 16,
    HAL_ADC_IIDX_MEM8_RESULT_LOADED = 17,
    HAL_ADC_IIDX_MEM9_RESULT_LOADED = 18,
    HAL_ADC_IIDX_MEM10_RESULT_LOADED = 19,
    HAL_ADC_IIDX_MEM11_RESULT_LOADED = 20
};

enum HAL_ADC_VREF : uint8_t { HAL_ADC_VREF_VDDA = 0, HAL_ADC_VREF_INTERNAL = 1, HAL_ADC_VREF_EXternal = 2 };
enum HAL_ADC_INT_VREF : uint8_t { HAL_ADC_INT_VREF_2P5V = 0, HAL_ADC_INT_VREF_1P4V = 128 };

// A timer's pending-interrupt index: source bit k reads as k + 1.
enum HAL_TIMER_IIDX : uint8_t { HAL_TIMER_IIDX_NONE = 0, HAL_TIMER_IIDX_ZERO = 1, HAL_TIMER_IIDX_CC0_DN = 5 };

// What woke the capture timer's interrupt, one event per call, oldest first.
enum HAL_CAPTURE_EVENT : uint8_t { HAL_CAPTURE_EVENT_NONE = 0, HAL_CAPTURE_EVENT_ZERO = 1, HAL_CAPTURE_EVENT_EDGE = 2 };

// ---- records --------------------------------------------------------------------------------
struct HAL_GPIO_Instance {
    IOMUX_PINCM iomux;
    GPIO_Regs* port;
    uint32_t pin;
    IRQn_Type IRQn;
};

// The binding of a channel is constant and lives in flash; its latest result and its
// reference voltage are the only parts that change, so they live in RAM, reached from here.
struct HAL_ADC_instance {
    ADC12_Regs* inst;
    HAL_ADC_IIDX endOfSeq;
    IRQn_Type IRQn;
    volatile uint16_t& value; // written by the ADC interrupt, read by the foreground
    uint16_t& refVoltagemV;
    DL_ADC12_MEM_IDX memIdx;
};

struct HAL_Timer_Instance {
    GPTIMER_Regs* gptimer;
    DL_TIMER_CC_INDEX ccIndex;
    IRQn_Type IRQn;
};

// A plain cast, unlike the device header's block accessor: the tables below are then constant
// data that the linker lays out in flash, never code that builds them at start-up.
#define HAL_BLOCK(type, base) (reinterpret_cast<type*>(static_cast<uintptr_t>(base)))

// ---- tables: the board's wiring, constant; defined here so every caller sees the entries ----
inline const HAL_GPIO_Instance gpioOutputPin[HAL_GPIO_OUT_MAX] = {
    {IOMUX_PINCM22, HAL_BLOCK(GPIO_Regs, GPIOA_BASE), 0x00000800u, static_cast<IRQn_Type>(0)}, // PA11, fault LED
    {IOMUX_PINCM59, HAL_BLOCK(GPIO_Regs, GPIOA_BASE), 0x04000000u, static_cast<IRQn_Type>(0)}, // PA26, nSLEEP
    {static_cast<IOMUX_PINCM>(0), nullptr, 0u, static_cast<IRQn_Type>(0)},                     // unassigned
};

inline const HAL_GPIO_Instance gpioInputPin[HAL_GPIO_IN_MAX] = {
    {IOMUX_PINCM29, HAL_BLOCK(GPIO_Regs, GPIOB_BASE), 0x00001000u, GPIOB_INT_IRQn}, // PB12, Hall A
    {IOMUX_PINCM43, HAL_BLOCK(GPIO_Regs, GPIOB_BASE), 0x00020000u, GPIOB_INT_IRQn}, // PB17, Hall B
    {IOMUX_PINCM23, HAL_BLOCK(GPIO_Regs, GPIOB_BASE), 0x00000040u, GPIOB_INT_IRQn}, // PB6, Hall C
    {static_cast<IOMUX_PINCM>(0), nullptr, 0u, static_cast<IRQn_Type>(0)},          // unassigned
};

// Latest raw results and reference voltages of the channels, in channel order. A result is
// the low half of a word of its own, so that an end of sequence stores its ADC's results as
// whole words, two or three at a time (the high half takes the rest of the result register,
// and nothing reads it).
struct alignas(4) HAL_ADC_result {
    volatile uint16_t value;
    uint16_t rest;
};
extern HAL_ADC_result adcResult[HAL_ADC_CHAN_MAX];
extern uint16_t adcRefVoltagemV[HAL_ADC_CHAN_MAX];

// ADC0 converts memories 0-2, ADC1 memories 0-3; each sequence ends on its last memory.
inline const HAL_ADC_instance ADCChannel[HAL_ADC_CHAN_MAX] = {
    {HAL_BLOCK(ADC12_Regs, ADC0_BASE), HAL_ADC_IIDX_MEM2_RESULT_LOADED, ADC0_INT_IRQn, adcResult[0].value,
     adcRefVoltagemV[0], DL_ADC12_MEM_IDX_0},
    {HAL_BLOCK(ADC12_Regs, ADC0_BASE), HAL_ADC_IIDX_MEM2_RESULT_LOADED, ADC0_INT_IRQn, adcResult[1].value,
     adcRefVoltagemV[1], DL_ADC12_MEM_IDX_1},
    {HAL_BLOCK(ADC12_Regs, ADC0_BASE), HAL_ADC_IIDX_MEM2_RESULT_LOADED, ADC0_INT_IRQn, adcResult[2].value,
     adcRefVoltagemV[2], DL_ADC12_MEM_IDX_2},
    {HAL_BLOCK(ADC12_Regs, ADC1_BASE), HAL_ADC_IIDX_MEM3_RESULT_LOADED, ADC1_INT_IRQn, adcResult[3].value,
     adcRefVoltagemV[3], DL_ADC12_MEM_IDX_0},
    {HAL_BLOCK(ADC12_Regs, ADC1_BASE), HAL_ADC_IIDX_MEM3_RESULT_LOADED, ADC1_INT_IRQn, adcResult[4].value,
     adcRefVoltagemV[4], DL_ADC12_MEM_IDX_1},
    {HAL_BLOCK(ADC12_Regs, ADC1_BASE), HAL_ADC_IIDX_MEM3_RESULT_LOADED, ADC1_INT_IRQn, adcResult[5].value,
     adcRefVoltagemV[5], DL_ADC12_MEM_IDX_2},
    {HAL_BLOCK(ADC12_Regs, ADC1_BASE), HAL_ADC_IIDX_MEM3_RESULT_LOADED, ADC1_INT_IRQn, adcResult[6].value,
     adcRefVoltagemV[6], DL_ADC12_MEM_IDX_3},
};

inline const HAL_Timer_Instance PWMBase[HAL_PWM_MAX] = {
    {HAL_BLOCK(GPTIMER_Regs, TIMA0_BASE), DL_TIMER_CC_1_INDEX, TIMA0_INT_IRQn},
    {HAL_BLOCK(GPTIMER_Regs, TIMA0_BASE), DL_TIMER_CC_2_INDEX, TIMA0_INT_IRQn},
    {HAL_BLOCK(GPTIMER_Regs, TIMA0_BASE), DL_TIMER_CC_3_INDEX, TIMA0_INT_IRQn},
};

inline const HAL_Timer_Instance inputCapture[HAL_CAPTURE_TIMER_MAX] = {
    {HAL_BLOCK(GPTIMER_Regs, TIMG0_BASE), DL_TIMER_CC_0_INDEX, TIMG0_INT_IRQn},
};

inline SPI_Regs* const SPIChannel[HAL_SPI_CHAN_MAX] = {HAL_BLOCK(SPI_Regs, SPI1_BASE)};
inline const DL_SPI_CHIP_SELECT SPICS[HAL_SPI_CS_MAX] = {DL_SPI_CHIP_SELECT_0, DL_SPI_CHIP_SELECT_1, DL_SPI_CHIP_SELECT_2,
                                                         DL_SPI_CHIP_SELECT_3};

// Operations on the interrupt paths and the small operations of the interface are expanded at
// the call site.
#define HAL_INLINE MORVANE_INLINE

// ---- tables, GPIO, interrupt lines ----------------------------------------------------------
void HAL_init(void);

// The unassigned entries have no port: they read low and write nothing.
HAL_INLINE bool HAL_readGPIOPin(HAL_GPIO_IN pin)
{
    const HAL_GPIO_Instance& p = gpioInputPin[pin];
    if (p.port == nullptr) {
        return false;
    }
    return DL_GPIO_readPins(p.port, p.pin) != 0u;
}

void HAL_writeGPIOPin(HAL_GPIO_OUT pin, HAL_GPIO_STATE value);

// The level an output pin is driven to, from its port's output register.
HAL_INLINE bool HAL_readGPIOOutputPin(HAL_GPIO_OUT pin)
{
    const HAL_GPIO_Instance& p = gpioOutputPin[pin];
    return p.port != nullptr && (static_cast<uint32_t>(p.port->DOUT31_0) & p.pin) != 0u;
}

// Acknowledges the pin's edge flag at its port, so the group line falls once served.
HAL_INLINE void HAL_clearGPIOInterrupt(HAL_GPIO_IN pin)
{
    const HAL_GPIO_Instance& p = gpioInputPin[pin];
    if (p.port != nullptr) {
        DL_GPIO_clearInterruptStatus(p.port, p.pin);
    }
}

void HAL_enableGPIOInterrupt(HAL_GPIO_IN pin);
void HAL_enableADCInterrupt(HAL_ADC_CHAN chan);
void HAL_enablePWMInterrupt(HAL_PWM pwm);
void HAL_enableCaptureInterrupt(HAL_CAPTURE_TIMER capture);

HAL_INLINE void HAL_delayMicroSeconds(uint32_t microSeconds)
{
    DL_Common_delayCycles(microSeconds * 80u); // 80 CPU cycles per microsecond at 80 MHz
}

// ---- PWM and timer fault --------------------------------------------------------------------
inline constexpr uint32_t HAL_PWM_LOAD_MAX = 0xFFFFu; // the timer's load value is 16 bits wide

// Load value for a PWM frequency: 80 MHz / (2 x PWMFreq), truncated, which is the double
// quotient's value wherever the timer can count it, in integers. 610 Hz and below (0 included)
// would need more than 16 bits and get the longest period; above 40 MHz the shortest.
HAL_INLINE constexpr uint32_t HAL_getPWMLoadValue(uint32_t PWMFreq)
{
    if (PWMFreq <= 610u) {
        return HAL_PWM_LOAD_MAX;
    }
    if (PWMFreq > 40000000u) {
        return 1u;
    }
    return 40000000u / PWMFreq;
}

// PWMPeriod - PWMPeriod x PWMDuty / 100 for a duty of 0 to 100, with no division: a 16-bit
// reciprocal of duty / 100 gives the quotient or one less, and one comparison settles it.
// Equal to the plain formula for every 16-bit period and every duty 0-100.
HAL_INLINE constexpr uint16_t HAL_getPWMCompareValue(uint16_t PWMPeriod, uint16_t PWMDuty)
{
    const uint32_t product = static_cast<uint32_t>(PWMPeriod) * PWMDuty;
    const uint32_t reciprocal = (static_cast<uint32_t>(PWMDuty) * 21474837u) >> 15; // duty x 2^16 / 100
    uint32_t quotient = (static_cast<uint32_t>(PWMPeriod) * reciprocal) >> 16;
    if ((quotient + 1u) * 100u <= product) {
        ++quotient;
    }
    return static_cast<uint16_t>(PWMPeriod - quotient);
}

void HAL_setPWMFreq(HAL_PWM pwm, uint32_t PWMFreq);
void HAL_setDeadband(HAL_PWM pwm, uint16_t deadband);
bool HAL_getTimerFaultStatus(HAL_PWM pwm);
void HAL_clearTimerFault(HAL_PWM pwm);
// True while the timer's counter stands still, as the fault input holds it: the fault flag is
// an event, so once it is cleared this is what shows that the fault goes on.
bool HAL_getTimerCounterHeld(HAL_PWM pwm);

// Reads, and so acknowledges, the PWM timer's highest pending interrupt.
HAL_INLINE HAL_TIMER_IIDX HAL_acknowledgePWMInterrupt(HAL_PWM pwm)
{
    return static_cast<HAL_TIMER_IIDX>(static_cast<uint32_t>(PWMBase[pwm].gptimer->CPU_INT_IIDX));
}

HAL_INLINE void HAL_updatePWM(const HAL_PWM posPhase, const HAL_PWM gndPhase, const HAL_PWM opnPhase, const uint16_t PWMDuty)
{
    const HAL_Timer_Instance& pos = PWMBase[posPhase];
    const HAL_Timer_Instance& gnd = PWMBase[gndPhase];
    const HAL_Timer_Instance& opn = PWMBase[opnPhase];
    const uint16_t PWMPeriod = static_cast<uint16_t>(DL_Timer_getLoadValue(pos.gptimer));
    // The new compare value is in place before the phase is released onto it; the forced phases
    // take it too, so that their generators run at the duty in force until they are released.
    const uint16_t compare = HAL_getPWMCompareValue(PWMPeriod, PWMDuty);
    DL_Timer_setCaptureCompareValue(gnd.gptimer, compare, gnd.ccIndex);
    DL_Timer_setCaptureCompareValue(opn.gptimer, compare, opn.ccIndex);
    DL_Timer_setCaptureCompareValue(pos.gptimer, compare, pos.ccIndex);
    DL_Timer_overrideCCPOut(pos.gptimer, DL_TIMER_FORCE_OUT_DISABLED, DL_TIMER_FORCE_CMPL_OUT_DISABLED, pos.ccIndex);
    DL_Timer_overrideCCPOut(gnd.gptimer, DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_HIGH, gnd.ccIndex);
    DL_Timer_overrideCCPOut(opn.gptimer, DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW, opn.ccIndex);
}

// Writes the compare of a duty at the present period to every PWM entry: the one released to
// the PWM takes it to its pins, the forced ones keep their forced levels while their generators
// follow it, so that a unit released later switches from a generator of the duty in force, not
// of one it last had (a generator changes its level only at a compare match). The three entries
// are units of one timer, so of one period.
void HAL_rescalePWM(uint16_t PWMDuty);
// A new PWM frequency for the timer of `pwm` (the three entries share it), with every entry's
// compare rescaled to the duty in force, read at the moment of the writes: both are written
// masked while the count is near the bottom of the period, where every generator is low and
// below every compare, old or new (elsewhere a compare moved past the count leaves a generator
// at the wrong level for up to a period). A count that stands (a driver fault holds it) is not
// waited for past a period's worth of polls.
void HAL_setPWMFreqAtDuty(HAL_PWM pwm, uint32_t PWMFreq, const volatile uint16_t& PWMDuty);
// Returns once the up/down count has risen and then fallen: it has passed a top, where every
// generator meets a compare at or below the load value. Bounded by more polls than a period.
void HAL_waitPastTop(HAL_PWM pwm);

HAL_INLINE void HAL_PWMOutputLow(const HAL_PWM gndPhase_1, const HAL_PWM gndPhase_2, const HAL_PWM gndPhase_3)
{
    const HAL_Timer_Instance& first = PWMBase[gndPhase_1];
    const HAL_Timer_Instance& second = PWMBase[gndPhase_2];
    const HAL_Timer_Instance& third = PWMBase[gndPhase_3];
    DL_Timer_overrideCCPOut(first.gptimer, DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW, first.ccIndex);
    DL_Timer_overrideCCPOut(second.gptimer, DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW, second.ccIndex);
    DL_Timer_overrideCCPOut(third.gptimer, DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW, third.ccIndex);
}

// ---- capture timer --------------------------------------------------------------------------
// Edge frequency in Hz from the last two captures; 0 when there is no interval to measure (the
// first edge after reset or after a stall) or the interval is longer than one counter cycle.
uint32_t HAL_getCaptureFrequency(HAL_CAPTURE_TIMER capture);
// Takes one pending capture-timer event, acknowledging it; when a zero and an edge wait
// together, the one that happened first is taken.
HAL_CAPTURE_EVENT HAL_getCaptureEvent(HAL_CAPTURE_TIMER capture);
// Counts a zero event of the capture timer; true exactly once, when the time since the last
// edge has outgrown one counter cycle: the rotor is taken as stopped and the edge forgotten.
bool HAL_countCaptureZero(HAL_CAPTURE_TIMER capture);

// ---- ADC ------------------------------------------------------------------------------------
// Reading the index acknowledges that interrupt. With the table in view the channel loop
// folds, in each ADC's handler, to a copy of that ADC's own results: its channels follow one
// another in the table with memories 0 up, so their results are one run of registers to one
// run of words (any other table takes each result on its own). The results are read in the
// ADC's result region: with MCLK above ULPCLK its reads are the faster ones.
HAL_INLINE HAL_ADC_IIDX HAL_processADCIRQ(ADC12_Regs* adcInst)
{
    // The index and the results lie too far apart for one base register: each gets its own.
    reg32* index = &adcInst->CPU_INT_IIDX;
    morvane_keep_address(index);
    const auto pendIRQ = static_cast<HAL_ADC_IIDX>(static_cast<uint8_t>(static_cast<uint32_t>(*index)));
    reg32* results = &DL_ADC12_getResultRegion(adcInst)->MEMRES[0];
    morvane_keep_address(results);
    int first = -1;
    unsigned count = 0;
    bool run = true;
#pragma GCC unroll 7
    for (int c = HAL_ADC_CHAN_0; c <= HAL_ADC_CHAN_6; ++c) {
        const HAL_ADC_instance& ch = ADCChannel[c];
        if (ch.inst == adcInst) {
            first = first < 0 ? c : first;
            run = run && c == first + static_cast<int>(count) && ch.memIdx == count &&
                  ch.endOfSeq == ADCChannel[first].endOfSeq;
            ++count;
        }
    }
    if (run && first >= 0) {
        if (ADCChannel[first].endOfSeq == pendIRQ) {
            morvane_copy_words(&adcResult[first], results, count,
                               [](HAL_ADC_result& to, uint32_t value) { morvane_store_low16(to.value, value); });
        }
        return pendIRQ;
    }
#pragma GCC unroll 7
    for (int c = HAL_ADC_CHAN_0; c <= HAL_ADC_CHAN_6; ++c) {
        const HAL_ADC_instance& ch = ADCChannel[c];
        if (ch.inst == adcInst && ch.endOfSeq == pendIRQ) {
            morvane_store_low16(ch.value, results[ch.memIdx]);
        }
    }
    return pendIRQ;
}

HAL_INLINE uint32_t HAL_getmvFromADC(HAL_ADC_CHAN chan)
{
    // 4095, not 4096: a full-scale result reads exactly the reference voltage.
    return (static_cast<uint32_t>(ADCChannel[chan].value) * ADCChannel[chan].refVoltagemV) / 4095u;
}

_iq20 HAL_getIQ20VoltageFromADC(HAL_ADC_CHAN chan);
void HAL_setADCVRefVDDA(HAL_ADC_CHAN chan);
void HAL_setADCVRefInternal(HAL_ADC_CHAN chan, HAL_ADC_INT_VREF internalVRef);
void HAL_setADCVRefExternal(HAL_ADC_CHAN chan, uint16_t externalVRef);
