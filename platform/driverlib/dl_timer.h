// General-purpose timers (TIMA0 with four compare units, dead band and fault handling; TIMG0
// with two): clocking, PWM and capture set-up, compare values, output forcing, faults,
// interrupts and the event fabric. Field positions are those of device/mspm0g3507.h.
#pragma once
#include <cstdint>

#include "device/mspm0g3507.h"
#include "driverlib/dl_common.h"

// ---- clocking -------------------------------------------------------------------------------
enum DL_TIMER_CLOCK : uint8_t {
    DL_TIMER_CLOCK_BUSCLK = GPTIMER_CLKSEL_BUSCLK,
    DL_TIMER_CLOCK_MFCLK = GPTIMER_CLKSEL_MFCLK,
    DL_TIMER_CLOCK_LFCLK = GPTIMER_CLKSEL_LFCLK,
};

// Divides the selected clock by the number in the name.
enum DL_TIMER_CLOCK_DIVIDE : uint8_t {
    DL_TIMER_CLOCK_DIVIDE_1 = 0,
    DL_TIMER_CLOCK_DIVIDE_2 = 1,
    DL_TIMER_CLOCK_DIVIDE_3 = 2,
    DL_TIMER_CLOCK_DIVIDE_4 = 3,
    DL_TIMER_CLOCK_DIVIDE_5 = 4,
    DL_TIMER_CLOCK_DIVIDE_6 = 5,
    DL_TIMER_CLOCK_DIVIDE_7 = 6,
    DL_TIMER_CLOCK_DIVIDE_8 = 7,
};

struct DL_Timer_ClockConfig {
    DL_TIMER_CLOCK clockSel;
    DL_TIMER_CLOCK_DIVIDE divideRatio;
    uint8_t prescale; // the prescaler divides by prescale + 1
};
static_assert(sizeof(DL_Timer_ClockConfig) == 3);
using DL_TimerA_ClockConfig = DL_Timer_ClockConfig;
using DL_TimerG_ClockConfig = DL_Timer_ClockConfig;

// ---- counting modes -------------------------------------------------------------------------
enum DL_TIMER_START_MODE : uint32_t { DL_TIMER_STOP = 0, DL_TIMER_START = 1 };

// Edge-aligned counts down from the load value; centre-aligned counts up to it and back.
enum DL_TIMER_PWM_MODE : uint32_t {
    DL_TIMER_PWM_MODE_EDGE_ALIGN = GPTIMER_CTRCTL_CM_DOWN,
    DL_TIMER_PWM_MODE_CENTER_ALIGN = GPTIMER_CTRCTL_CM_UP_DOWN,
};

struct DL_Timer_PWMConfig {
    uint32_t period; // timer clocks per PWM period
    DL_TIMER_PWM_MODE pwmMode;
    bool isTimerWithFourCC; // units 2 and 3 exist and are set up too
    DL_TIMER_START_MODE startTimer;
};
using DL_TimerA_PWMConfig = DL_Timer_PWMConfig;
using DL_TimerG_PWMConfig = DL_Timer_PWMConfig;

// Only edge-time capture is implemented: the count is latched at each trigger edge.
enum DL_TIMER_CAPTURE_MODE : uint32_t { DL_TIMER_CAPTURE_MODE_EDGE_TIME = 0 };

struct DL_Timer_CaptureTriggerConfig {
    DL_TIMER_CAPTURE_MODE captureMode;
    uint16_t period; // load value of the down-counter
    DL_TIMER_START_MODE startTimer;
};
using DL_TimerG_CaptureTriggerConfig = DL_Timer_CaptureTriggerConfig;
using DL_TimerA_CaptureTriggerConfig = DL_Timer_CaptureTriggerConfig;

// ---- compare units --------------------------------------------------------------------------
enum DL_TIMER_CC_INDEX : uint8_t {
    DL_TIMER_CC_0_INDEX = 0,
    DL_TIMER_CC_1_INDEX = 1,
    DL_TIMER_CC_2_INDEX = 2,
    DL_TIMER_CC_3_INDEX = 3,
    DL_TIMER_CC_4_INDEX = 4,
    DL_TIMER_CC_5_INDEX = 5,
};

// Pin direction of the units (CCPD is written as a whole).
inline constexpr uint32_t DL_TIMER_CC0_INPUT = 0u;
inline constexpr uint32_t DL_TIMER_CC0_OUTPUT = 0x1u;
inline constexpr uint32_t DL_TIMER_CC1_INPUT = 0u;
inline constexpr uint32_t DL_TIMER_CC1_OUTPUT = 0x2u;
inline constexpr uint32_t DL_TIMER_CC2_INPUT = 0u;
inline constexpr uint32_t DL_TIMER_CC2_OUTPUT = 0x4u;
inline constexpr uint32_t DL_TIMER_CC3_INPUT = 0u;
inline constexpr uint32_t DL_TIMER_CC3_OUTPUT = 0x8u;

// Output control: level while disabled, inversion, and what drives the pin.
inline constexpr uint32_t DL_TIMER_CC_OCTL_INIT_VAL_LOW = 0u;
inline constexpr uint32_t DL_TIMER_CC_OCTL_INIT_VAL_HIGH = GPTIMER_OCTL_CCPIV_HIGH;
inline constexpr uint32_t DL_TIMER_CC_OCTL_INV_OUT_DISABLED = 0u;
inline constexpr uint32_t DL_TIMER_CC_OCTL_INV_OUT_ENABLED = GPTIMER_OCTL_CCPOINV;
inline constexpr uint32_t DL_TIMER_CC_OCTL_SRC_FUNCVAL = GPTIMER_OCTL_CCPO_FUNCVAL;
inline constexpr uint32_t DL_TIMER_CC_OCTL_SRC_LOAD = GPTIMER_OCTL_CCPO_LOAD;
inline constexpr uint32_t DL_TIMER_CC_OCTL_SRC_DEAD_BAND = GPTIMER_OCTL_CCPO_DEADBAND;
static_assert(DL_TIMER_CC_OCTL_SRC_DEAD_BAND == 12u);

// When a compare write takes effect.
inline constexpr uint32_t DL_TIMER_CC_UPDATE_METHOD_IMMEDIATE = 0u;
inline constexpr uint32_t DL_TIMER_CC_UPDATE_METHOD_ZERO_EVT = GPTIMER_CCCTL_CCUPD_ZERO;

// Software forcing of a unit's output and of its complementary output.
inline constexpr uint32_t DL_TIMER_FORCE_OUT_DISABLED = 0u;
inline constexpr uint32_t DL_TIMER_FORCE_OUT_HIGH = GPTIMER_CCACT_SWFRCACT_HIGH;
inline constexpr uint32_t DL_TIMER_FORCE_OUT_LOW = GPTIMER_CCACT_SWFRCACT_LOW;
inline constexpr uint32_t DL_TIMER_FORCE_CMPL_OUT_DISABLED = 0u;
inline constexpr uint32_t DL_TIMER_FORCE_CMPL_OUT_HIGH = GPTIMER_CCACT_SWFRCACT_CMPL_HIGH;
inline constexpr uint32_t DL_TIMER_FORCE_CMPL_OUT_LOW = GPTIMER_CCACT_SWFRCACT_CMPL_LOW;
static_assert(DL_TIMER_FORCE_OUT_HIGH == 0x10000000u && DL_TIMER_FORCE_OUT_LOW == 0x20000000u);
static_assert(DL_TIMER_FORCE_CMPL_OUT_HIGH == 0x40000000u && DL_TIMER_FORCE_CMPL_OUT_LOW == 0x80000000u);

// Dead band: mode 1 is the alternate mode meant for up/down counting.
inline constexpr uint32_t DL_TIMER_DEAD_BAND_MODE_0 = 0u;
inline constexpr uint32_t DL_TIMER_DEAD_BAND_MODE_1 = GPTIMER_DBCTL_M1_ENABLE;
static_assert(DL_TIMER_DEAD_BAND_MODE_1 == 0x1000u);

// ---- interrupts and events (same bit in the interrupt and both event groups) -----------------
inline constexpr uint32_t DL_TIMER_INTERRUPT_ZERO_EVENT = GPTIMER_INT_Z;
inline constexpr uint32_t DL_TIMER_INTERRUPT_LOAD_EVENT = GPTIMER_INT_L;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC0_DN_EVENT = GPTIMER_INT_CCD0;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC1_DN_EVENT = GPTIMER_INT_CCD1;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC2_DN_EVENT = GPTIMER_INT_CCD2;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC3_DN_EVENT = GPTIMER_INT_CCD3;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC0_UP_EVENT = GPTIMER_INT_CCU0;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC1_UP_EVENT = GPTIMER_INT_CCU1;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC2_UP_EVENT = GPTIMER_INT_CCU2;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC3_UP_EVENT = GPTIMER_INT_CCU3;
inline constexpr uint32_t DL_TIMER_INTERRUPT_FAULT_EVENT = GPTIMER_INT_F;
static_assert(DL_TIMER_INTERRUPT_FAULT_EVENT == 0x01000000u);

inline constexpr uint32_t DL_TIMERA_INTERRUPT_ZERO_EVENT = DL_TIMER_INTERRUPT_ZERO_EVENT;
inline constexpr uint32_t DL_TIMERA_INTERRUPT_LOAD_EVENT = DL_TIMER_INTERRUPT_LOAD_EVENT;
inline constexpr uint32_t DL_TIMERA_INTERRUPT_FAULT_EVENT = DL_TIMER_INTERRUPT_FAULT_EVENT;
inline constexpr uint32_t DL_TIMERG_INTERRUPT_ZERO_EVENT = DL_TIMER_INTERRUPT_ZERO_EVENT;
inline constexpr uint32_t DL_TIMERG_INTERRUPT_LOAD_EVENT = DL_TIMER_INTERRUPT_LOAD_EVENT;
inline constexpr uint32_t DL_TIMERG_INTERRUPT_CC0_DN_EVENT = DL_TIMER_INTERRUPT_CC0_DN_EVENT;
inline constexpr uint32_t DL_TIMERG_INTERRUPT_CC1_DN_EVENT = DL_TIMER_INTERRUPT_CC1_DN_EVENT;
inline constexpr uint32_t DL_TIMERG_INTERRUPT_CC0_UP_EVENT = DL_TIMER_INTERRUPT_CC0_UP_EVENT;
inline constexpr uint32_t DL_TIMERG_INTERRUPT_CC1_UP_EVENT = DL_TIMER_INTERRUPT_CC1_UP_EVENT;

inline constexpr uint32_t DL_TIMER_EVENT_ZERO_EVENT = GPTIMER_INT_Z;
inline constexpr uint32_t DL_TIMER_EVENT_LOAD_EVENT = GPTIMER_INT_L;
inline constexpr uint32_t DL_TIMER_EVENT_CC0_DN_EVENT = GPTIMER_INT_CCD0;
inline constexpr uint32_t DL_TIMER_EVENT_CC1_DN_EVENT = GPTIMER_INT_CCD1;
inline constexpr uint32_t DL_TIMER_EVENT_CC0_UP_EVENT = GPTIMER_INT_CCU0;
inline constexpr uint32_t DL_TIMER_EVENT_CC1_UP_EVENT = GPTIMER_INT_CCU1;
inline constexpr uint32_t DL_TIMER_EVENT_FAULT_EVENT = GPTIMER_INT_F;

// Pending-interrupt index: source bit k reads as k + 1, 0 when nothing is pending.
enum DL_TIMER_IIDX : uint32_t {
    DL_TIMER_IIDX_ZERO = 1,
    DL_TIMER_IIDX_LOAD = 2,
    DL_TIMER_IIDX_CC0_DN = 5,
    DL_TIMER_IIDX_CC1_DN = 6,
    DL_TIMER_IIDX_CC2_DN = 7,
    DL_TIMER_IIDX_CC3_DN = 8,
    DL_TIMER_IIDX_CC0_UP = 9,
    DL_TIMER_IIDX_CC1_UP = 10,
    DL_TIMER_IIDX_CC2_UP = 11,
    DL_TIMER_IIDX_CC3_UP = 12,
    DL_TIMER_IIDX_FAULT = 25,
};
inline constexpr DL_TIMER_IIDX DL_TIMER_IIDX_NONE = static_cast<DL_TIMER_IIDX>(0);

// Route 1 is event group 0, route 2 event group 1.
enum DL_TIMER_EVENT_ROUTE : uint8_t { DL_TIMER_EVENT_ROUTE_1 = 0, DL_TIMER_EVENT_ROUTE_2 = 1 };
enum DL_TIMER_PUBLISHER_INDEX : uint8_t { DL_TIMER_PUBLISHER_INDEX_0 = 0, DL_TIMER_PUBLISHER_INDEX_1 = 1 };
enum DL_TIMER_SUBSCRIBER_INDEX : uint8_t { DL_TIMER_SUBSCRIBER_INDEX_0 = 0, DL_TIMER_SUBSCRIBER_INDEX_1 = 1 };

// External trigger source: one of the timer's subscriber ports.
enum DL_TIMER_EXT_TRIG_SEL : uint32_t {
    DL_TIMER_EXT_TRIG_SEL_TRIG_SUB_0 = GPTIMER_TSEL_ETSEL_SUB0,
    DL_TIMER_EXT_TRIG_SEL_TRIG_SUB_1 = GPTIMER_TSEL_ETSEL_SUB1,
};

// ---- fault handling (TIMA) ------------------------------------------------------------------
// Fault sources, ORed into one word. Enables are FSCTL bits. An external input's sense lives in
// FCTL bits 11-13; its SENSE_HIGH constant carries that bit 8 places higher so that one word can
// hold both, and DL_Timer_setFaultSourceConfig moves it into place.
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_SENSE_SHIFT = 8u;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_0_ENABLE = GPTIMER_FSCTL_FEX0EN;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_1_ENABLE = GPTIMER_FSCTL_FEX1EN;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_ENABLE = GPTIMER_FSCTL_FEX2EN;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_0_DISABLE = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_1_DISABLE = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_DISABLE = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_0_SENSE_LOW = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_1_SENSE_LOW = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_SENSE_LOW = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_0_SENSE_HIGH = GPTIMER_FCTL_FSENEXT0_HIGH
                                                                         << DL_TIMERA_FAULT_SOURCE_SENSE_SHIFT;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_1_SENSE_HIGH = (GPTIMER_FCTL_FSENEXT0_HIGH << 1)
                                                                         << DL_TIMERA_FAULT_SOURCE_SENSE_SHIFT;
inline constexpr uint32_t DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_SENSE_HIGH = (GPTIMER_FCTL_FSENEXT0_HIGH << 2)
                                                                         << DL_TIMERA_FAULT_SOURCE_SENSE_SHIFT;
// FCTL bits that hold the external inputs' sense.
inline constexpr uint32_t DL_TIMERA_FAULT_SENSE_MASK = GPTIMER_FCTL_FSENEXT0_HIGH * 7u;

// Fault configuration word (FCTL apart from the sense bits).
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_FIEN_DISABLED = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_FIEN_ENABLED = GPTIMER_FCTL_FIEN;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_FL_NO_LATCH = 0u << GPTIMER_FCTL_FL_SHIFT;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_FL_LATCH_SW_CLR = 1u << GPTIMER_FCTL_FL_SHIFT;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_FL_LATCH_Z_CLR = 2u << GPTIMER_FCTL_FL_SHIFT;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_FL_LATCH_LD_CLR = 3u << GPTIMER_FCTL_FL_SHIFT;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_FI_INDEPENDENT = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_FI_DEPENDENT = GPTIMER_FCTL_FI;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_TFIM_DISABLED = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_CONFIG_TFIM_ENABLED = GPTIMER_FCTL_TFIM;
static_assert((DL_TIMERA_FAULT_CONFIG_TFIM_DISABLED | DL_TIMERA_FAULT_CONFIG_FL_LATCH_SW_CLR |
               DL_TIMERA_FAULT_CONFIG_FI_DEPENDENT | DL_TIMERA_FAULT_CONFIG_FIEN_ENABLED) == 0x0Du);

// Fault input filter (FIFCTL).
inline constexpr uint32_t DL_TIMERA_FAULT_FILTER_BYPASS = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_FILTER_FILTERED = GPTIMER_FIFCTL_FILTEN;
inline constexpr uint32_t DL_TIMERA_FAULT_FILTER_CPV_CONSEC_PER = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_FILTER_CPV_VOTING = GPTIMER_FIFCTL_CPV_VOTING;
inline constexpr uint32_t DL_TIMERA_FAULT_FILTER_FP_PER_3 = 0u;
inline constexpr uint32_t DL_TIMERA_FAULT_FILTER_FP_PER_5 = 1u;
inline constexpr uint32_t DL_TIMERA_FAULT_FILTER_FP_PER_8 = 2u;
static_assert((DL_TIMERA_FAULT_FILTER_FILTERED | DL_TIMERA_FAULT_FILTER_CPV_CONSEC_PER | DL_TIMERA_FAULT_FILTER_FP_PER_8) ==
              0x12u);

// What a unit's output does on entering and on leaving a fault (CCACT FENACT / FEXACT).
inline constexpr uint32_t DL_TIMER_FAULT_ENTRY_CCP_DISABLED = GPTIMER_FACT_NONE << GPTIMER_CCACT_FENACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_ENTRY_CCP_HIGH = GPTIMER_FACT_HIGH << GPTIMER_CCACT_FENACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_ENTRY_CCP_LOW = GPTIMER_FACT_LOW << GPTIMER_CCACT_FENACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_ENTRY_CCP_TOGGLE = GPTIMER_FACT_TOGGLE << GPTIMER_CCACT_FENACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_ENTRY_CCP_HIGHZ = GPTIMER_FACT_HIZ << GPTIMER_CCACT_FENACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_EXIT_CCP_DISABLED = GPTIMER_FACT_NONE << GPTIMER_CCACT_FEXACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_EXIT_CCP_HIGH = GPTIMER_FACT_HIGH << GPTIMER_CCACT_FEXACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_EXIT_CCP_LOW = GPTIMER_FACT_LOW << GPTIMER_CCACT_FEXACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_EXIT_CCP_TOGGLE = GPTIMER_FACT_TOGGLE << GPTIMER_CCACT_FEXACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_EXIT_CCP_HIGHZ = GPTIMER_FACT_HIZ << GPTIMER_CCACT_FEXACT_SHIFT;
inline constexpr uint32_t DL_TIMER_FAULT_ACTION_MASK =
    (7u << GPTIMER_CCACT_FENACT_SHIFT) | (7u << GPTIMER_CCACT_FEXACT_SHIFT);

// What the counter does during a fault and how it resumes (CTRCTL FB / FRB).
inline constexpr uint32_t DL_TIMER_FAULT_ENTRY_CTR_CONT_COUNT = 0u;
inline constexpr uint32_t DL_TIMER_FAULT_ENTRY_CTR_SUSP_COUNT = GPTIMER_CTRCTL_FB_SUSPEND;
inline constexpr uint32_t DL_TIMER_FAULT_EXIT_CTR_RESUME = 0u;
inline constexpr uint32_t DL_TIMER_FAULT_EXIT_CTR_CVAE_ACTION = GPTIMER_CTRCTL_FRB_CVAE;

// Register copy for saving and restoring a timer around low-power modes; this firmware never
// saves, it only marks the record not ready.
struct DL_Timer_backupConfig {
    uint32_t sub0PortConf;
    uint32_t sub1PortConf;
    uint32_t pub0PortConf;
    uint32_t pub1PortConf;
    uint32_t clkDivConf;
    uint32_t clockPscConf;
    uint32_t clkSelConf;
    uint32_t countClkConf;
    uint32_t intEvnt0Conf;
    uint32_t intEvnt1Conf;
    uint32_t intEvnt2Conf;
    uint32_t ccpDirConf;
    uint32_t outDisConf;
    uint32_t cntVal;
    uint32_t cntCtlConf;
    uint32_t loadVal;
    uint32_t cc0Val;
    uint32_t cc1Val;
    uint32_t cc2Val;
    uint32_t cc3Val;
    uint32_t cc0Ctl;
    uint32_t cc1Ctl;
    uint32_t cc2Ctl;
    uint32_t cc3Ctl;
    uint32_t cc0OutCtl;
    uint32_t cc1OutCtl;
    uint32_t cc2OutCtl;
    uint32_t cc3OutCtl;
    uint32_t cc0ActCtl;
    uint32_t cc1ActCtl;
    uint32_t cc2ActCtl;
    uint32_t cc3ActCtl;
    uint32_t in0FiltCtl;
    uint32_t in1FiltCtl;
    uint32_t in2FiltCtl;
    uint32_t in3FiltCtl;
    uint32_t phaseLoad;
    uint32_t deadBandCtl;
    uint32_t trigSelCtl;
    uint32_t faultCtl;
    uint32_t faultInFiltCtl;
    uint32_t faultSrcCtl;
    bool backupRdy;
};
using DL_TimerA_backupConfig = DL_Timer_backupConfig;
using DL_TimerG_backupConfig = DL_Timer_backupConfig;

// ---- power and clock ------------------------------------------------------------------------
inline void DL_Timer_reset(GPTIMER_Regs* gptimer) { morvane_dl::reset(gptimer); }
inline void DL_Timer_enablePower(GPTIMER_Regs* gptimer) { morvane_dl::enablePower(gptimer); }
inline void DL_Timer_disablePower(GPTIMER_Regs* gptimer) { morvane_dl::disablePower(gptimer); }
inline bool DL_Timer_isPowerEnabled(GPTIMER_Regs* gptimer) { return morvane_dl::isPowerEnabled(gptimer); }

void DL_Timer_setClockConfig(GPTIMER_Regs* gptimer, const DL_Timer_ClockConfig* config);
void DL_Timer_getClockConfig(GPTIMER_Regs* gptimer, DL_Timer_ClockConfig* config);

// The counter moves only while the timer clock is enabled.
inline void DL_Timer_enableClock(GPTIMER_Regs* gptimer) { gptimer->CCLKCTL = GPTIMER_CCLKCTL_CLKEN; }
inline void DL_Timer_disableClock(GPTIMER_Regs* gptimer) { gptimer->CCLKCTL = 0u; }

// ---- initialisation -------------------------------------------------------------------------
void DL_Timer_initPWMMode(GPTIMER_Regs* gptimer, const DL_Timer_PWMConfig* config);
void DL_TimerA_initPWMMode(GPTIMER_Regs* gptimer, const DL_TimerA_PWMConfig* config);
void DL_TimerG_initPWMMode(GPTIMER_Regs* gptimer, const DL_TimerG_PWMConfig* config);
void DL_Timer_initCaptureTriggerMode(GPTIMER_Regs* gptimer, const DL_Timer_CaptureTriggerConfig* config);

inline void DL_Timer_startCounter(GPTIMER_Regs* gptimer) { gptimer->CTRCTL |= GPTIMER_CTRCTL_EN; }
inline void DL_Timer_stopCounter(GPTIMER_Regs* gptimer) { gptimer->CTRCTL &= ~GPTIMER_CTRCTL_EN; }
inline uint32_t DL_Timer_getTimerCount(GPTIMER_Regs* gptimer) { return gptimer->CTR & 0xFFFFu; }

// ---- load and compare values ----------------------------------------------------------------
MORVANE_INLINE void DL_Timer_setLoadValue(GPTIMER_Regs* gptimer, uint32_t value) { gptimer->LOAD = value; }
MORVANE_INLINE uint32_t DL_Timer_getLoadValue(GPTIMER_Regs* gptimer) { return gptimer->LOAD & GPTIMER_LOAD_MASK; }

// Expanded where it is called: it is on the commutation path.
MORVANE_INLINE void DL_Timer_setCaptureCompareValue(GPTIMER_Regs* gptimer, uint32_t value, DL_TIMER_CC_INDEX ccIndex)
{
    gptimer->CC[ccIndex] = value;
}
// Low 16 bits: the compare value, or on a capture unit the count latched at the last capture.
MORVANE_INLINE uint32_t DL_Timer_getCaptureCompareValue(GPTIMER_Regs* gptimer, DL_TIMER_CC_INDEX ccIndex)
{
    return gptimer->CC[ccIndex] & 0xFFFFu;
}

void DL_Timer_setCaptureCompareOutCtl(GPTIMER_Regs* gptimer, uint32_t ccpIV, uint32_t ccpOInv, uint32_t ccpO,
                                      DL_TIMER_CC_INDEX ccIndex);
void DL_Timer_setCaptCompUpdateMethod(GPTIMER_Regs* gptimer, uint32_t ccUpdateMethod, DL_TIMER_CC_INDEX ccIndex);

// Forces a unit's output and complementary output at once; the other action fields survive.
MORVANE_INLINE void DL_Timer_overrideCCPOut(GPTIMER_Regs* gptimer, uint32_t out, uint32_t outComp, DL_TIMER_CC_INDEX ccIndex)
{
    DL_Common_updateReg(&gptimer->CCACT[ccIndex], out | outComp,
                        GPTIMER_CCACT_SWFRCACT_MASK | GPTIMER_CCACT_SWFRCACT_CMPL_MASK);
}

// Replaces the whole setting: fall delay from bit 16, rise delay in the bits below the mode
// bit. Delays of 4096 or more are not clamped and spill into the neighbouring fields.
inline void DL_Timer_setDeadBand(GPTIMER_Regs* gptimer, uint16_t falldelay, uint16_t risedelay, uint32_t mode)
{
    gptimer->DBCTL = (static_cast<uint32_t>(falldelay) << GPTIMER_DBCTL_FALLDELAY_SHIFT) | risedelay | mode;
}

inline void DL_Timer_setCCPDirection(GPTIMER_Regs* gptimer, uint32_t ccpConfig) { gptimer->CCPD = ccpConfig; }

// ---- interrupts -----------------------------------------------------------------------------
inline void DL_Timer_enableInterrupt(GPTIMER_Regs* gptimer, uint32_t interruptMask)
{
    gptimer->CPU_INT_IMASK |= interruptMask;
}
inline void DL_Timer_disableInterrupt(GPTIMER_Regs* gptimer, uint32_t interruptMask)
{
    gptimer->CPU_INT_IMASK &= ~interruptMask;
}
// Raw flags, enabled or not; reading does not clear them.
inline uint32_t DL_Timer_getRawInterruptStatus(GPTIMER_Regs* gptimer, uint32_t interruptMask)
{
    return gptimer->CPU_INT_RIS & interruptMask;
}
inline uint32_t DL_Timer_getEnabledInterruptStatus(GPTIMER_Regs* gptimer, uint32_t interruptMask)
{
    return gptimer->CPU_INT_MIS & interruptMask;
}
inline void DL_Timer_clearInterruptStatus(GPTIMER_Regs* gptimer, uint32_t interruptMask)
{
    gptimer->CPU_INT_ICLR = interruptMask;
}
// Reading the index acknowledges the interrupt it names.
inline DL_TIMER_IIDX DL_Timer_getPendingInterrupt(GPTIMER_Regs* gptimer)
{
    return static_cast<DL_TIMER_IIDX>(static_cast<uint32_t>(gptimer->CPU_INT_IIDX));
}

// ---- events ---------------------------------------------------------------------------------
inline void DL_Timer_enableEvent(GPTIMER_Regs* gptimer, DL_TIMER_EVENT_ROUTE route, uint32_t eventMask)
{
    if (route == DL_TIMER_EVENT_ROUTE_1) {
        gptimer->GEN_EVENT0_IMASK |= eventMask;
    } else {
        gptimer->GEN_EVENT1_IMASK |= eventMask;
    }
}

inline void DL_Timer_disableEvent(GPTIMER_Regs* gptimer, DL_TIMER_EVENT_ROUTE route, uint32_t eventMask)
{
    if (route == DL_TIMER_EVENT_ROUTE_1) {
        gptimer->GEN_EVENT0_IMASK &= ~eventMask;
    } else {
        gptimer->GEN_EVENT1_IMASK &= ~eventMask;
    }
}

inline void DL_Timer_setPublisherChanID(GPTIMER_Regs* gptimer, DL_TIMER_PUBLISHER_INDEX index, uint8_t chanID)
{
    if (index == DL_TIMER_PUBLISHER_INDEX_0) {
        gptimer->FPUB_0 = chanID & FPORT_CHANID_MASK;
    } else {
        gptimer->FPUB_1 = chanID & FPORT_CHANID_MASK;
    }
}

inline void DL_Timer_setSubscriberChanID(GPTIMER_Regs* gptimer, DL_TIMER_SUBSCRIBER_INDEX index, uint8_t chanID)
{
    if (index == DL_TIMER_SUBSCRIBER_INDEX_0) {
        gptimer->FSUB_0 = chanID & FPORT_CHANID_MASK;
    } else {
        gptimer->FSUB_1 = chanID & FPORT_CHANID_MASK;
    }
}

inline void DL_Timer_setExternalTriggerEvent(GPTIMER_Regs* gptimer, DL_TIMER_EXT_TRIG_SEL trigSel)
{
    DL_Common_updateReg(&gptimer->TSEL, trigSel, GPTIMER_TSEL_ETSEL_MASK);
}
inline void DL_Timer_enableExternalTrigger(GPTIMER_Regs* gptimer) { gptimer->TSEL |= GPTIMER_TSEL_TE; }
inline void DL_Timer_disableExternalTrigger(GPTIMER_Regs* gptimer) { gptimer->TSEL &= ~GPTIMER_TSEL_TE; }

// ---- faults ---------------------------------------------------------------------------------
void DL_Timer_setFaultSourceConfig(GPTIMER_Regs* gptimer, uint32_t source);

// Keeps the external inputs' sense bits that DL_Timer_setFaultSourceConfig placed.
inline void DL_Timer_setFaultConfig(GPTIMER_Regs* gptimer, uint32_t faultConfig)
{
    DL_Common_updateReg(&gptimer->FCTL, faultConfig, ~DL_TIMERA_FAULT_SENSE_MASK);
}

inline void DL_Timer_setFaultInputFilterConfig(GPTIMER_Regs* gptimer, uint32_t filten, uint32_t cpv, uint32_t fp)
{
    gptimer->FIFCTL = filten | cpv | fp;
}

inline void DL_Timer_configFaultOutputAction(GPTIMER_Regs* gptimer, uint32_t faultEntry, uint32_t faultExit,
                                             DL_TIMER_CC_INDEX ccIndex)
{
    DL_Common_updateReg(&gptimer->CCACT[ccIndex], faultEntry | faultExit, DL_TIMER_FAULT_ACTION_MASK);
}

inline void DL_Timer_configFaultCounter(GPTIMER_Regs* gptimer, uint32_t faultEntry, uint32_t faultExit)
{
    DL_Common_updateReg(&gptimer->CTRCTL, faultEntry | faultExit, GPTIMER_CTRCTL_FB_SUSPEND | GPTIMER_CTRCTL_FRB_CVAE);
}

inline void DL_Timer_enableFaultInput(GPTIMER_Regs* gptimer) { gptimer->FCTL |= GPTIMER_FCTL_FIEN; }
inline void DL_Timer_disableFaultInput(GPTIMER_Regs* gptimer) { gptimer->FCTL &= ~GPTIMER_FCTL_FIEN; }
inline void DL_Timer_enableClockFaultDetection(GPTIMER_Regs* gptimer) { gptimer->FSCTL |= GPTIMER_FSCTL_FCEN; }
inline void DL_Timer_disableClockFaultDetection(GPTIMER_Regs* gptimer) { gptimer->FSCTL &= ~GPTIMER_FSCTL_FCEN; }
