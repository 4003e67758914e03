// 12-bit ADCs: sample clock, conversion sequence, conversion memories, interrupts and the
// event trigger. A memory's settings may change only while conversions are disabled.
#pragma once
#include <cstdint>

#include "device/mspm0g3507.h"
#include "driverlib/dl_common.h"

// ---- clock ----------------------------------------------------------------------------------
// Sample-clock source; the codes are still open on silicon (see ADC12_CLKCFG_SAMPCLK_SYSOSC).
enum DL_ADC12_CLOCK : uint32_t {
    // The three sources take their codes from the device header rather than literals, so a
    // corrected register description carries through without an edit here.
    DL_ADC12_CLOCK_SYSOSC = ADC12_CLKCFG_SAMPCLK_SYSOSC,
    DL_ADC12_CLOCK_ULPCLK = ADC12_CLKCFG_SAMPCLK_ULPCLK,
    DL_ADC12_CLOCK_HFCLK = ADC12_CLKCFG_SAMPCLK_HFCLK,
};

// Band of the sample clock, in MHz. The codes are not in the register description (a band
// list from other text): check on first board bring-up (docs/registers.md).
enum DL_ADC12_CLOCK_FREQ_RANGE : uint32_t {
    // The codes rise with frequency, from 0 for the slowest band to 7 for the fastest.
    // Neighbouring bands share a limit: 4 MHz ends code 0 and begins code 1.
    DL_ADC12_CLOCK_FREQ_RANGE_1_TO_4 = 0,
    DL_ADC12_CLOCK_FREQ_RANGE_4_TO_8 = 1,
    DL_ADC12_CLOCK_FREQ_RANGE_8_TO_16 = 2,
    DL_ADC12_CLOCK_FREQ_RANGE_16_TO_20 = 3,
    DL_ADC12_CLOCK_FREQ_RANGE_20_TO_24 = 4,
    DL_ADC12_CLOCK_FREQ_RANGE_24_TO_32 = 5,
    DL_ADC12_CLOCK_FREQ_RANGE_32_TO_40 = 6,
    DL_ADC12_CLOCK_FREQ_RANGE_40_TO_48 = 7,
};

// Sample-clock divider code (CTL0 SCLKDIV).
enum DL_ADC12_CLOCK_DIVIDE : uint32_t {
    DL_ADC12_CLOCK_DIVIDE_1 = 0,
    DL_ADC12_CLOCK_DIVIDE_2 = 1,
    DL_ADC12_CLOCK_DIVIDE_4 = 2,
    DL_ADC12_CLOCK_DIVIDE_8 = 3,
    DL_ADC12_CLOCK_DIVIDE_16 = 4,
    // The steps stop being powers of two here: code 4 divides by 16, code 5 by 24 and code 6 by
    // 32. A ratio computed as 1 << code therefore holds only up to code 4.
    DL_ADC12_CLOCK_DIVIDE_24 = 5,
    DL_ADC12_CLOCK_DIVIDE_32 = 6,
    DL_ADC12_CLOCK_DIVIDE_48 = 7,
};

// One complete clock setting, handed by pointer to DL_ADC12_setClockConfig. The fields depend on
// each other: a new source or divider can call for another frequency band.
struct DL_ADC12_ClockConfig {
    DL_ADC12_CLOCK clockSel;
    // This has to agree with the real clock frequency; nothing in the type ties it to clockSel.
    DL_ADC12_CLOCK_FREQ_RANGE freqRange;
    DL_ADC12_CLOCK_DIVIDE divideRatio;
};

// ---- sequence (CTL1, CTL2) ------------------------------------------------------------------
// A repeated sequence starts again at its first memory after its last one; the last memory's
// TRIGGER_NEXT makes it wait there for the next trigger.
inline constexpr uint32_t DL_ADC12_REPEAT_MODE_DISABLED = 0u;
// DL_ADC12_initSeqSample ORs this with the sequence code of CONSEQ, so the two together select a
// repeated sequence, not a repeated single conversion.
inline constexpr uint32_t DL_ADC12_REPEAT_MODE_ENABLED = ADC12_CTL1_CONSEQ_REPEATSINGLE; // the repeat bit of CONSEQ
inline constexpr uint32_t DL_ADC12_SAMPLING_SOURCE_AUTO = 0u;
// Manual and automatic sampling share one bit of CTL1. In automatic mode the sample timer ends the
// sampling, so the SCOMP values matter there.
inline constexpr uint32_t DL_ADC12_SAMPLING_SOURCE_MANUAL = ADC12_CTL1_SAMPMODE_MANUAL;
inline constexpr uint32_t DL_ADC12_TRIG_SRC_SOFTWARE = 0u;
// With the event source, triggers arrive over the channel set by DL_ADC12_setSubscriberChanID.
// With the software source, DL_ADC12_startConversion gives them.
inline constexpr uint32_t DL_ADC12_TRIG_SRC_EVENT = ADC12_CTL1_TRIGSRC_EVENT;
inline constexpr uint32_t DL_ADC12_SAMP_CONV_RES_12_BIT = 0u;
// The resolution values are already in register position and are ORed into CTL2 unshifted, which
// is why 10 bits is 2 and 8 bits is 4, not 1 and 2.
inline constexpr uint32_t DL_ADC12_SAMP_CONV_RES_10_BIT = 2u;
inline constexpr uint32_t DL_ADC12_SAMP_CONV_RES_8_BIT = 4u;
inline constexpr uint32_t DL_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED = 0u;
inline constexpr uint32_t DL_ADC12_SAMP_CONV_DATA_FORMAT_SIGNED = ADC12_CTL2_DF_SIGNED;
// Start addresses are shifted into their CTL2 field in advance. Pass these constants to
// DL_ADC12_initSeqSample and not a bare memory index, which would land in other fields.
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_00 = 0u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_01 = 1u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_02 = 2u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_03 = 3u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_04 = 4u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_05 = 5u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_06 = 6u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_07 = 7u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_08 = 8u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_09 = 9u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_10 = 10u << ADC12_CTL2_STARTADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_START_ADDR_11 = 11u << ADC12_CTL2_STARTADD_SHIFT;
// The end address names the last memory converted, not the one after it: START_ADDR_02 with
// END_ADDR_04 converts memories 2, 3 and 4. Equal start and end give a sequence of one.
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_00 = 0u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_01 = 1u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_02 = 2u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_03 = 3u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_04 = 4u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_05 = 5u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_06 = 6u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_07 = 7u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_08 = 8u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_09 = 9u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_10 = 10u << ADC12_CTL2_ENDADD_SHIFT;
inline constexpr uint32_t DL_ADC12_SEQ_END_ADDR_11 = 11u << ADC12_CTL2_ENDADD_SHIFT;

// ---- conversion memories (MEMCTL) -----------------------------------------------------------
enum DL_ADC12_MEM_IDX : uint8_t {
    // The value is used directly as the subscript of MEMCTL and MEMRES, with no range check, so it
    // must stay within 0-11.
    DL_ADC12_MEM_IDX_0 = 0,
    DL_ADC12_MEM_IDX_1 = 1,
    DL_ADC12_MEM_IDX_2 = 2,
    DL_ADC12_MEM_IDX_3 = 3,
    DL_ADC12_MEM_IDX_4 = 4,
    DL_ADC12_MEM_IDX_5 = 5,
    DL_ADC12_MEM_IDX_6 = 6,
    DL_ADC12_MEM_IDX_7 = 7,
    DL_ADC12_MEM_IDX_8 = 8,
    DL_ADC12_MEM_IDX_9 = 9,
    DL_ADC12_MEM_IDX_10 = 10,
    DL_ADC12_MEM_IDX_11 = 11,
};

// Channel numbers sit unshifted in the low field of MEMCTL. A memory and a channel are
// independent: memory 0 may convert channel 7, and several memories may convert the same channel.
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_0 = 0u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_1 = 1u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_2 = 2u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_3 = 3u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_4 = 4u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_5 = 5u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_6 = 6u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_7 = 7u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_8 = 8u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_9 = 9u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_10 = 10u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_11 = 11u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_12 = 12u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_13 = 13u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_14 = 14u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_15 = 15u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_16 = 16u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_17 = 17u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_18 = 18u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_19 = 19u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_20 = 20u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_21 = 21u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_22 = 22u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_23 = 23u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_24 = 24u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_25 = 25u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_26 = 26u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_27 = 27u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_28 = 28u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_29 = 29u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_30 = 30u;
inline constexpr uint32_t DL_ADC12_INPUT_CHAN_31 = 31u;
// The reference is chosen for each memory, so one sequence can mix references. Results taken
// against different references are not on the same scale.
inline constexpr uint32_t DL_ADC12_REFERENCE_VOLTAGE_VDDA = ADC12_MEMCTL_VRSEL_VDDA;
inline constexpr uint32_t DL_ADC12_REFERENCE_VOLTAGE_EXTREF = ADC12_MEMCTL_VRSEL_EXTREF;
inline constexpr uint32_t DL_ADC12_REFERENCE_VOLTAGE_INTREF = ADC12_MEMCTL_VRSEL_INTREF;
inline constexpr uint32_t DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0 = 0u;
// Selects which of the two shared sample times a memory uses: SCOMP0 is set by
// DL_ADC12_setSampleTime0, SCOMP1 by DL_ADC12_setSampleTime1. Changing one of them affects all
// memories that selected it.
inline constexpr uint32_t DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP1 = ADC12_MEMCTL_STIME_SCOMP1;
inline constexpr uint32_t DL_ADC12_AVERAGING_MODE_DISABLED = 0u;
// Turns averaging on for a single memory; its neighbours in the sequence can stay unaveraged.
inline constexpr uint32_t DL_ADC12_AVERAGING_MODE_ENABLED = ADC12_MEMCTL_AVGEN;
inline constexpr uint32_t DL_ADC12_BURN_OUT_SOURCE_DISABLED = 0u;
inline constexpr uint32_t DL_ADC12_BURN_OUT_SOURCE_ENABLED = ADC12_MEMCTL_BCSEN;
// The step after a memory: AUTO_NEXT goes on to the next memory at once; TRIGGER_NEXT waits
// for a trigger first (after the last memory of a repeated sequence, before the first again).
inline constexpr uint32_t DL_ADC12_TRIGGER_MODE_AUTO_NEXT = 0u;
// With TRIGGER_NEXT on memory 0 of a sequence 0-1, one trigger converts memory 0 and a second is
// needed for memory 1.
inline constexpr uint32_t DL_ADC12_TRIGGER_MODE_TRIGGER_NEXT = ADC12_MEMCTL_TRIG;
inline constexpr uint32_t DL_ADC12_WINDOWS_COMP_MODE_DISABLED = 0u;
// A memory with this bit has its result compared with the window limits, and reports through the
// window-high, window-low and INIFG interrupts.
inline constexpr uint32_t DL_ADC12_WINDOWS_COMP_MODE_ENABLED = ADC12_MEMCTL_WINCOMP;

// ---- interrupts -----------------------------------------------------------------------------
inline constexpr uint32_t DL_ADC12_INTERRUPT_OVERFLOW = 0x00000001u;
// The interrupt constants are single bits of one common layout, used alike for the mask, clear,
// raw and masked status registers, so several can be ORed into one argument.
inline constexpr uint32_t DL_ADC12_INTERRUPT_TRIG_OVERFLOW = 0x00000002u;
inline constexpr uint32_t DL_ADC12_INTERRUPT_WINDOW_COMP_HIGH = 0x00000004u;
inline constexpr uint32_t DL_ADC12_INTERRUPT_WINDOW_COMP_LOW = 0x00000008u;
inline constexpr uint32_t DL_ADC12_INTERRUPT_INIFG = 0x00000010u;
inline constexpr uint32_t DL_ADC12_INTERRUPT_DMA_DONE = 0x00000020u;
inline constexpr uint32_t DL_ADC12_INTERRUPT_UNDERFLOW = 0x00000040u;
// Memory flags follow each other from bit 8: memory 0 is 0x100 and memory 11 is 0x100 << 11 =
// 0x80000. Bit 7 has no constant.
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM0_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 0;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM1_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 1;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM2_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 2;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM3_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 3;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM4_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 4;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM5_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 5;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM6_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 6;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM7_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 7;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM8_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 8;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM9_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 9;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM10_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 10;
inline constexpr uint32_t DL_ADC12_INTERRUPT_MEM11_RESULT_LOADED = ADC12_INT_MEMRESIFG0 << 11;
// Pins down the base bit at compile time: 0x400 is 0x100 << 2 and 0x800 is 0x100 << 3, so a
// changed ADC12_INT_MEMRESIFG0 stops the build instead of shifting the flags silently.
static_assert(DL_ADC12_INTERRUPT_MEM2_RESULT_LOADED == 0x400u && DL_ADC12_INTERRUPT_MEM3_RESULT_LOADED == 0x800u);

// Pending-interrupt index: source bit k reads as k + 1 (memory n loaded = 9 + n), 0 for none.
enum DL_ADC12_IIDX : uint32_t {
    DL_ADC12_IIDX_NO_INT = 0,
    DL_ADC12_IIDX_OVERFLOW = 1,
    DL_ADC12_IIDX_TRIG_OVERFLOW = 2,
    DL_ADC12_IIDX_WINDOW_COMP_HIGH = 3,
    DL_ADC12_IIDX_WINDOW_COMP_LOW = 4,
    DL_ADC12_IIDX_INIFG = 5,
    DL_ADC12_IIDX_DMA_DONE = 6,
    DL_ADC12_IIDX_UNDERFLOW = 7,
    // The index jumps from 7 to 9 because bit 7 has no source here. Memory 0 is bit 8 and so reads
    // as 9; subtract 9 from a memory index to get the memory number.
    DL_ADC12_IIDX_MEM0_RESULT_LOADED = 9,
    DL_ADC12_IIDX_MEM1_RESULT_LOADED = 10,
    DL_ADC12_IIDX_MEM2_RESULT_LOADED = 11,
    DL_ADC12_IIDX_MEM3_RESULT_LOADED = 12,
    DL_ADC12_IIDX_MEM4_RESULT_LOADED = 13,
    DL_ADC12_IIDX_MEM5_RESULT_LOADED = 14,
    DL_ADC12_IIDX_MEM6_RESULT_LOADED = 15,
    DL_ADC12_IIDX_MEM7_RESULT_LOADED = 16,
    DL_ADC12_IIDX_MEM8_RESULT_LOADED = 17,
    DL_ADC12_IIDX_MEM9_RESULT_LOADED = 18,
    DL_ADC12_IIDX_MEM10_RESULT_LOADED = 19,
    DL_ADC12_IIDX_MEM11_RESULT_LOADED = 20,
};

// ---- power and clock ------------------------------------------------------------------------
inline void DL_ADC12_reset(ADC12_Regs* adc12) { morvane_dl::reset(adc12); }
// Power must be on before the block's other registers are used, so this comes ahead of the clock
// and sequence setup.
inline void DL_ADC12_enablePower(ADC12_Regs* adc12) { morvane_dl::enablePower(adc12); }
// Writes the key with the enable bit left at zero; without the key the hardware ignores the write.
inline void DL_ADC12_disablePower(ADC12_Regs* adc12) { morvane_dl::disablePower(adc12); }
inline bool DL_ADC12_isPowerEnabled(ADC12_Regs* adc12) { return morvane_dl::isPowerEnabled(adc12); }

// Takes source, band and divider together from one struct. The config is const, so the caller's
// copy is not changed and can be a constant table entry.
void DL_ADC12_setClockConfig(ADC12_Regs* adc12, const DL_ADC12_ClockConfig* config);

// ---- sequence and memories ------------------------------------------------------------------
inline void DL_ADC12_initSeqSample(ADC12_Regs* adc12, uint32_t repeatMode, uint32_t sampleMode, uint32_t trigSrc,
                                   uint32_t startAdd, uint32_t endAdd, uint32_t sampConvRes, uint32_t sampConvDataFormat)
{
    // The mask names just the sequence, sampling and trigger fields, so other CTL1 bits keep their
    // values. A zero argument such as REPEAT_MODE_DISABLED still clears an earlier setting,
    // because its field is in the mask.
    DL_Common_updateReg(&adc12->CTL1, ADC12_CTL1_CONSEQ_SEQUENCE | repeatMode | sampleMode | trigSrc,
                        ADC12_CTL1_CONSEQ_MASK | ADC12_CTL1_SAMPMODE_MANUAL | ADC12_CTL1_TRIGSRC_EVENT);
    // Start, end, resolution and format are replaced in one write. Bits of an argument that fall
    // outside these four fields are dropped by the mask.
    DL_Common_updateReg(&adc12->CTL2, startAdd | endAdd | sampConvRes | sampConvDataFormat,
                        ADC12_CTL2_STARTADD_MASK | ADC12_CTL2_ENDADD_MASK | ADC12_CTL2_RES_MASK | ADC12_CTL2_DF_SIGNED);
}

// Sets up one memory completely. Call it with conversions disabled, and give each option
// explicitly, since nothing is kept from an earlier call.
inline void DL_ADC12_configConversionMem(ADC12_Regs* adc12, DL_ADC12_MEM_IDX idx, uint32_t chansel, uint32_t vref,
                                         uint32_t stime, uint32_t avgEn, uint32_t bcsEn, uint32_t trigger, uint32_t winComp)
{
    // This is a plain assignment, not a masked update. Only the channel is cut to its field; the
    // other arguments are ORed as they come, so they have to be the MEMCTL constants above.
    adc12->MEMCTL[idx] = (chansel & ADC12_MEMCTL_CHANSEL_MASK) | vref | stime | avgEn | bcsEn | trigger | winComp;
}

// The time counts sample-clock periods, so it changes in real time with the clock source and
// divider. A value too large for the field loses its high bits; it is not limited to the maximum.
inline void DL_ADC12_setSampleTime0(ADC12_Regs* adc12, uint16_t adcclks) { adc12->SCOMP0 = adcclks & ADC12_SCOMP_VAL_MASK; }
inline void DL_ADC12_setSampleTime1(ADC12_Regs* adc12, uint16_t adcclks) { adc12->SCOMP1 = adcclks & ADC12_SCOMP_VAL_MASK; }

// Stop or re-arm the sequence; re-armed, the next trigger starts it.
inline void DL_ADC12_enableConversions(ADC12_Regs* adc12) { adc12->CTL0 |= ADC12_CTL0_ENC; }
// Clears just the ENC bit. The order for changing a memory is disable,
// DL_ADC12_configConversionMem, then enable.
inline void DL_ADC12_disableConversions(ADC12_Regs* adc12) { adc12->CTL0 &= ~ADC12_CTL0_ENC; }
inline bool DL_ADC12_isConversionsEnabled(ADC12_Regs* adc12) { return (adc12->CTL0 & ADC12_CTL0_ENC) != 0; }
// Gives the software trigger. It has an effect with conversions enabled and the software trigger
// source selected, so enable first and start second.
inline void DL_ADC12_startConversion(ADC12_Regs* adc12) { adc12->CTL1 |= ADC12_CTL1_SC; }

// Last result of conversion memory idx (12-bit unsigned: 0-4095).
MORVANE_INLINE uint16_t DL_ADC12_getMemResult(ADC12_Regs* adc12, DL_ADC12_MEM_IDX idx)
{
    // The result comes back as raw bits. With the signed data format the caller has to reinterpret
    // them as a signed 16-bit value.
    return static_cast<uint16_t>(adc12->MEMRES[idx] & 0xFFFFu);
}

// The ADC's result region, where its MEMRES words read faster than in its own map while MCLK
// runs above ULPCLK. Both regions lie as far from their ADC's block, so the region is an offset
// from the block, with no test of which ADC it is (a constant for a constant ADC).
static_assert(ADC1_RESULTS_BASE - ADC1_BASE == ADC0_RESULTS_BASE - ADC0_BASE);
MORVANE_INLINE ADC12_RESULTS_Regs* DL_ADC12_getResultRegion(ADC12_Regs* adc12)
{
    // Device addresses are 32 bits wide. Going through uintptr_t keeps the pointer conversion
    // valid where host pointers are wider.
    const auto block = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(adc12));
    // For ADC1 this gives ADC1_BASE + (ADC0_RESULTS_BASE - ADC0_BASE), which the assertion above
    // makes equal to ADC1_RESULTS_BASE.
    return morvane_block<ADC12_RESULTS_Regs>(block + (ADC0_RESULTS_BASE - ADC0_BASE));
}

// ---- events and interrupts ------------------------------------------------------------------
inline void DL_ADC12_setSubscriberChanID(ADC12_Regs* adc12, uint8_t chanID) { adc12->FSUB_0 = chanID & FPORT_CHANID_MASK; }
// The ADC publishes through port FPUB_1 and subscribes through FSUB_0. A publisher and a
// subscriber are joined by having the same channel number; extra high bits of chanID are dropped.
inline void DL_ADC12_setPublisherChanID(ADC12_Regs* adc12, uint8_t chanID) { adc12->FPUB_1 = chanID & FPORT_CHANID_MASK; }

// Adds sources to those already enabled. This reads and then writes the mask, so code that shares
// it with an interrupt handler must keep the two changes from overlapping.
inline void DL_ADC12_enableInterrupt(ADC12_Regs* adc12, uint32_t interruptMask) { adc12->CPU_INT_IMASK |= interruptMask; }
inline void DL_ADC12_disableInterrupt(ADC12_Regs* adc12, uint32_t interruptMask) { adc12->CPU_INT_IMASK &= ~interruptMask; }
// A plain write is enough: ones clear their flag and zeros leave theirs alone, so no read is
// needed and other pending flags survive.
inline void DL_ADC12_clearInterruptStatus(ADC12_Regs* adc12, uint32_t interruptMask) { adc12->CPU_INT_ICLR = interruptMask; }
inline uint32_t DL_ADC12_getRawInterruptStatus(ADC12_Regs* adc12, uint32_t interruptMask)
{
    // Raw status shows a flag even if its interrupt is not enabled, which suits polling. Reading
    // it clears nothing.
    return adc12->CPU_INT_RIS & interruptMask;
}
inline uint32_t DL_ADC12_getEnabledInterruptStatus(ADC12_Regs* adc12, uint32_t interruptMask)
{
    // Shows flags that are both raised and enabled in the mask; a source that is raised but masked
    // reads as zero here.
    return adc12->CPU_INT_MIS & interruptMask;
}
// Index of the highest-priority pending interrupt, 0 when none; reading acknowledges it.
MORVANE_INLINE DL_ADC12_IIDX DL_ADC12_getPendingInterrupt(ADC12_Regs* adc12)
{
    // The inner cast makes the single volatile read, the outer one names the value. As the read
    // has a side effect, store the result and switch on it; a second call would return the next
    // source.
    return static_cast<DL_ADC12_IIDX>(static_cast<uint32_t>(adc12->CPU_INT_IIDX));
}
