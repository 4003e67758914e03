// GPIO ports and the IOMUX pin control: pin functions, levels, edge detection, interrupts and
// the event publisher. Outputs change only through the set and clear registers, so a write
// never disturbs another pin of the port.
#pragma once
#include <cstdint>

#include "device/mspm0g3507.h"
#include "driverlib/dl_common.h"

// Pin-control register index of the IOMUX: PINCMn is entry n - 1.
enum IOMUX_PINCM : uint8_t {
    // The enumerator can index IOMUX->PINCM directly: IOMUX_PINCM21 is 20. Passing a plain
    // datasheet number instead would configure the following pin.
    IOMUX_PINCM1 = 0,
    IOMUX_PINCM2 = 1,
    IOMUX_PINCM3 = 2,
    IOMUX_PINCM4 = 3,
    IOMUX_PINCM5 = 4,
    IOMUX_PINCM6 = 5,
    IOMUX_PINCM7 = 6,
    IOMUX_PINCM8 = 7,
    IOMUX_PINCM9 = 8,
    IOMUX_PINCM10 = 9,
    IOMUX_PINCM11 = 10,
    IOMUX_PINCM12 = 11,
    IOMUX_PINCM13 = 12,
    IOMUX_PINCM14 = 13,
    IOMUX_PINCM15 = 14,
    IOMUX_PINCM16 = 15,
    IOMUX_PINCM17 = 16,
    IOMUX_PINCM18 = 17,
    IOMUX_PINCM19 = 18,
    IOMUX_PINCM20 = 19,
    IOMUX_PINCM21 = 20,
    IOMUX_PINCM22 = 21,
    IOMUX_PINCM23 = 22,
    IOMUX_PINCM24 = 23,
    IOMUX_PINCM25 = 24,
    IOMUX_PINCM26 = 25,
    IOMUX_PINCM27 = 26,
    IOMUX_PINCM28 = 27,
    IOMUX_PINCM29 = 28,
    IOMUX_PINCM30 = 29,
    IOMUX_PINCM31 = 30,
    IOMUX_PINCM32 = 31,
    IOMUX_PINCM33 = 32,
    IOMUX_PINCM34 = 33,
    IOMUX_PINCM35 = 34,
    IOMUX_PINCM36 = 35,
    IOMUX_PINCM37 = 36,
    IOMUX_PINCM38 = 37,
    IOMUX_PINCM39 = 38,
    IOMUX_PINCM40 = 39,
    IOMUX_PINCM41 = 40,
    IOMUX_PINCM42 = 41,
    IOMUX_PINCM43 = 42,
    IOMUX_PINCM44 = 43,
    IOMUX_PINCM45 = 44,
    IOMUX_PINCM46 = 45,
    IOMUX_PINCM47 = 46,
    IOMUX_PINCM48 = 47,
    IOMUX_PINCM49 = 48,
    IOMUX_PINCM50 = 49,
    IOMUX_PINCM51 = 50,
    IOMUX_PINCM52 = 51,
    IOMUX_PINCM53 = 52,
    IOMUX_PINCM54 = 53,
    IOMUX_PINCM55 = 54,
    IOMUX_PINCM56 = 55,
    IOMUX_PINCM57 = 56,
    IOMUX_PINCM58 = 57,
    IOMUX_PINCM59 = 58,
    // The last valid index is 59, for 60 pin-control registers. The init functions below do not
    // check the range.
    IOMUX_PINCM60 = 59,
};

// Pin masks of a port.
inline constexpr uint32_t DL_GPIO_PIN_0 = 0x00000001u;
// Pin n is bit n, so masks of several pins of a port can be ORed and handled in one call: pins 1
// and 3 together are 0x0000000A.
inline constexpr uint32_t DL_GPIO_PIN_1 = 0x00000002u;
inline constexpr uint32_t DL_GPIO_PIN_2 = 0x00000004u;
inline constexpr uint32_t DL_GPIO_PIN_3 = 0x00000008u;
inline constexpr uint32_t DL_GPIO_PIN_4 = 0x00000010u;
inline constexpr uint32_t DL_GPIO_PIN_5 = 0x00000020u;
inline constexpr uint32_t DL_GPIO_PIN_6 = 0x00000040u;
inline constexpr uint32_t DL_GPIO_PIN_7 = 0x00000080u;
inline constexpr uint32_t DL_GPIO_PIN_8 = 0x00000100u;
inline constexpr uint32_t DL_GPIO_PIN_9 = 0x00000200u;
inline constexpr uint32_t DL_GPIO_PIN_10 = 0x00000400u;
inline constexpr uint32_t DL_GPIO_PIN_11 = 0x00000800u;
inline constexpr uint32_t DL_GPIO_PIN_12 = 0x00001000u;
inline constexpr uint32_t DL_GPIO_PIN_13 = 0x00002000u;
inline constexpr uint32_t DL_GPIO_PIN_14 = 0x00004000u;
inline constexpr uint32_t DL_GPIO_PIN_15 = 0x00008000u;
inline constexpr uint32_t DL_GPIO_PIN_16 = 0x00010000u;
inline constexpr uint32_t DL_GPIO_PIN_17 = 0x00020000u;
inline constexpr uint32_t DL_GPIO_PIN_18 = 0x00040000u;
inline constexpr uint32_t DL_GPIO_PIN_19 = 0x00080000u;
inline constexpr uint32_t DL_GPIO_PIN_20 = 0x00100000u;
inline constexpr uint32_t DL_GPIO_PIN_21 = 0x00200000u;
inline constexpr uint32_t DL_GPIO_PIN_22 = 0x00400000u;
inline constexpr uint32_t DL_GPIO_PIN_23 = 0x00800000u;
inline constexpr uint32_t DL_GPIO_PIN_24 = 0x01000000u;
inline constexpr uint32_t DL_GPIO_PIN_25 = 0x02000000u;
inline constexpr uint32_t DL_GPIO_PIN_26 = 0x04000000u;
inline constexpr uint32_t DL_GPIO_PIN_27 = 0x08000000u;
inline constexpr uint32_t DL_GPIO_PIN_28 = 0x10000000u;
inline constexpr uint32_t DL_GPIO_PIN_29 = 0x20000000u;
inline constexpr uint32_t DL_GPIO_PIN_30 = 0x40000000u;
// The unsigned suffix matters most here: bit 31 stays an ordinary bit and shifts or complements of
// the mask stay unsigned.
inline constexpr uint32_t DL_GPIO_PIN_31 = 0x80000000u;

// Edge selection, 2 bits a pin: pins 0-15 go to setLowerPinsPolarity, 16-31 to
// setUpperPinsPolarity, each word covering its half of the port.
inline constexpr uint32_t DL_GPIO_PIN_0_EDGE_RISE = 0x00000001u;
// In each pair the low bit selects the rising edge and the high bit the falling edge.
inline constexpr uint32_t DL_GPIO_PIN_0_EDGE_FALL = 0x00000002u;
// Both edges are the two bits together: 1 | 2 = 3.
inline constexpr uint32_t DL_GPIO_PIN_0_EDGE_RISE_FALL = 0x00000003u;
// The DISABLE constants are all zero, so ORing one into a word changes nothing. A pin is disabled
// by leaving its other edge constants out of the word that is written.
inline constexpr uint32_t DL_GPIO_PIN_0_EDGE_DISABLE = 0u;
// For pins 0-15 the pair starts at bit 2n: pin 1 has bits 2 and 3, so rise is 0x4, fall 0x8 and
// both 0xC.
inline constexpr uint32_t DL_GPIO_PIN_1_EDGE_RISE = 0x00000004u;
inline constexpr uint32_t DL_GPIO_PIN_1_EDGE_FALL = 0x00000008u;
inline constexpr uint32_t DL_GPIO_PIN_1_EDGE_RISE_FALL = 0x0000000Cu;
inline constexpr uint32_t DL_GPIO_PIN_1_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_2_EDGE_RISE = 0x00000010u;
inline constexpr uint32_t DL_GPIO_PIN_2_EDGE_FALL = 0x00000020u;
inline constexpr uint32_t DL_GPIO_PIN_2_EDGE_RISE_FALL = 0x00000030u;
inline constexpr uint32_t DL_GPIO_PIN_2_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_3_EDGE_RISE = 0x00000040u;
inline constexpr uint32_t DL_GPIO_PIN_3_EDGE_FALL = 0x00000080u;
inline constexpr uint32_t DL_GPIO_PIN_3_EDGE_RISE_FALL = 0x000000C0u;
inline constexpr uint32_t DL_GPIO_PIN_3_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_4_EDGE_RISE = 0x00000100u;
inline constexpr uint32_t DL_GPIO_PIN_4_EDGE_FALL = 0x00000200u;
inline constexpr uint32_t DL_GPIO_PIN_4_EDGE_RISE_FALL = 0x00000300u;
inline constexpr uint32_t DL_GPIO_PIN_4_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_5_EDGE_RISE = 0x00000400u;
inline constexpr uint32_t DL_GPIO_PIN_5_EDGE_FALL = 0x00000800u;
inline constexpr uint32_t DL_GPIO_PIN_5_EDGE_RISE_FALL = 0x00000C00u;
inline constexpr uint32_t DL_GPIO_PIN_5_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_6_EDGE_RISE = 0x00001000u;
inline constexpr uint32_t DL_GPIO_PIN_6_EDGE_FALL = 0x00002000u;
inline constexpr uint32_t DL_GPIO_PIN_6_EDGE_RISE_FALL = 0x00003000u;
inline constexpr uint32_t DL_GPIO_PIN_6_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_7_EDGE_RISE = 0x00004000u;
inline constexpr uint32_t DL_GPIO_PIN_7_EDGE_FALL = 0x00008000u;
inline constexpr uint32_t DL_GPIO_PIN_7_EDGE_RISE_FALL = 0x0000C000u;
inline constexpr uint32_t DL_GPIO_PIN_7_EDGE_DISABLE = 0u;
// Pin 8 begins the upper half of the word: 2 x 8 = bit 16, so rise is 0x00010000.
inline constexpr uint32_t DL_GPIO_PIN_8_EDGE_RISE = 0x00010000u;
inline constexpr uint32_t DL_GPIO_PIN_8_EDGE_FALL = 0x00020000u;
inline constexpr uint32_t DL_GPIO_PIN_8_EDGE_RISE_FALL = 0x00030000u;
inline constexpr uint32_t DL_GPIO_PIN_8_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_9_EDGE_RISE = 0x00040000u;
inline constexpr uint32_t DL_GPIO_PIN_9_EDGE_FALL = 0x00080000u;
inline constexpr uint32_t DL_GPIO_PIN_9_EDGE_RISE_FALL = 0x000C0000u;
inline constexpr uint32_t DL_GPIO_PIN_9_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_10_EDGE_RISE = 0x00100000u;
inline constexpr uint32_t DL_GPIO_PIN_10_EDGE_FALL = 0x00200000u;
inline constexpr uint32_t DL_GPIO_PIN_10_EDGE_RISE_FALL = 0x00300000u;
inline constexpr uint32_t DL_GPIO_PIN_10_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_11_EDGE_RISE = 0x00400000u;
inline constexpr uint32_t DL_GPIO_PIN_11_EDGE_FALL = 0x00800000u;
inline constexpr uint32_t DL_GPIO_PIN_11_EDGE_RISE_FALL = 0x00C00000u;
inline constexpr uint32_t DL_GPIO_PIN_11_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_12_EDGE_RISE = 0x01000000u;
inline constexpr uint32_t DL_GPIO_PIN_12_EDGE_FALL = 0x02000000u;
inline constexpr uint32_t DL_GPIO_PIN_12_EDGE_RISE_FALL = 0x03000000u;
inline constexpr uint32_t DL_GPIO_PIN_12_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_13_EDGE_RISE = 0x04000000u;
inline constexpr uint32_t DL_GPIO_PIN_13_EDGE_FALL = 0x08000000u;
inline constexpr uint32_t DL_GPIO_PIN_13_EDGE_RISE_FALL = 0x0C000000u;
inline constexpr uint32_t DL_GPIO_PIN_13_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_14_EDGE_RISE = 0x10000000u;
inline constexpr uint32_t DL_GPIO_PIN_14_EDGE_FALL = 0x20000000u;
inline constexpr uint32_t DL_GPIO_PIN_14_EDGE_RISE_FALL = 0x30000000u;
inline constexpr uint32_t DL_GPIO_PIN_14_EDGE_DISABLE = 0u;
// Pin 15 fills the last pair, bits 30 and 31, and completes the lower word.
inline constexpr uint32_t DL_GPIO_PIN_15_EDGE_RISE = 0x40000000u;
inline constexpr uint32_t DL_GPIO_PIN_15_EDGE_FALL = 0x80000000u;
inline constexpr uint32_t DL_GPIO_PIN_15_EDGE_RISE_FALL = 0xC0000000u;
inline constexpr uint32_t DL_GPIO_PIN_15_EDGE_DISABLE = 0u;
// Counting starts again at bit 0: the pair of pin n is now at bit 2(n - 16). Pin 16 has the same
// values as pin 0, so the compiler cannot tell them apart; given to setLowerPinsPolarity, this
// constant would select the edge of pin 0.
inline constexpr uint32_t DL_GPIO_PIN_16_EDGE_RISE = 0x00000001u;
inline constexpr uint32_t DL_GPIO_PIN_16_EDGE_FALL = 0x00000002u;
inline constexpr uint32_t DL_GPIO_PIN_16_EDGE_RISE_FALL = 0x00000003u;
inline constexpr uint32_t DL_GPIO_PIN_16_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_17_EDGE_RISE = 0x00000004u;
inline constexpr uint32_t DL_GPIO_PIN_17_EDGE_FALL = 0x00000008u;
inline constexpr uint32_t DL_GPIO_PIN_17_EDGE_RISE_FALL = 0x0000000Cu;
inline constexpr uint32_t DL_GPIO_PIN_17_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_18_EDGE_RISE = 0x00000010u;
inline constexpr uint32_t DL_GPIO_PIN_18_EDGE_FALL = 0x00000020u;
inline constexpr uint32_t DL_GPIO_PIN_18_EDGE_RISE_FALL = 0x00000030u;
inline constexpr uint32_t DL_GPIO_PIN_18_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_19_EDGE_RISE = 0x00000040u;
inline constexpr uint32_t DL_GPIO_PIN_19_EDGE_FALL = 0x00000080u;
inline constexpr uint32_t DL_GPIO_PIN_19_EDGE_RISE_FALL = 0x000000C0u;
inline constexpr uint32_t DL_GPIO_PIN_19_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_20_EDGE_RISE = 0x00000100u;
inline constexpr uint32_t DL_GPIO_PIN_20_EDGE_FALL = 0x00000200u;
inline constexpr uint32_t DL_GPIO_PIN_20_EDGE_RISE_FALL = 0x00000300u;
inline constexpr uint32_t DL_GPIO_PIN_20_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_21_EDGE_RISE = 0x00000400u;
inline constexpr uint32_t DL_GPIO_PIN_21_EDGE_FALL = 0x00000800u;
inline constexpr uint32_t DL_GPIO_PIN_21_EDGE_RISE_FALL = 0x00000C00u;
inline constexpr uint32_t DL_GPIO_PIN_21_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_22_EDGE_RISE = 0x00001000u;
inline constexpr uint32_t DL_GPIO_PIN_22_EDGE_FALL = 0x00002000u;
inline constexpr uint32_t DL_GPIO_PIN_22_EDGE_RISE_FALL = 0x00003000u;
inline constexpr uint32_t DL_GPIO_PIN_22_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_23_EDGE_RISE = 0x00004000u;
inline constexpr uint32_t DL_GPIO_PIN_23_EDGE_FALL = 0x00008000u;
inline constexpr uint32_t DL_GPIO_PIN_23_EDGE_RISE_FALL = 0x0000C000u;
inline constexpr uint32_t DL_GPIO_PIN_23_EDGE_DISABLE = 0u;
// Pin 24 is 2 x (24 - 16) = bit 16 of the upper word, the same position as pin 8 in the lower one.
inline constexpr uint32_t DL_GPIO_PIN_24_EDGE_RISE = 0x00010000u;
inline constexpr uint32_t DL_GPIO_PIN_24_EDGE_FALL = 0x00020000u;
inline constexpr uint32_t DL_GPIO_PIN_24_EDGE_RISE_FALL = 0x00030000u;
inline constexpr uint32_t DL_GPIO_PIN_24_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_25_EDGE_RISE = 0x00040000u;
inline constexpr uint32_t DL_GPIO_PIN_25_EDGE_FALL = 0x00080000u;
inline constexpr uint32_t DL_GPIO_PIN_25_EDGE_RISE_FALL = 0x000C0000u;
inline constexpr uint32_t DL_GPIO_PIN_25_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_26_EDGE_RISE = 0x00100000u;
inline constexpr uint32_t DL_GPIO_PIN_26_EDGE_FALL = 0x00200000u;
inline constexpr uint32_t DL_GPIO_PIN_26_EDGE_RISE_FALL = 0x00300000u;
inline constexpr uint32_t DL_GPIO_PIN_26_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_27_EDGE_RISE = 0x00400000u;
inline constexpr uint32_t DL_GPIO_PIN_27_EDGE_FALL = 0x00800000u;
inline constexpr uint32_t DL_GPIO_PIN_27_EDGE_RISE_FALL = 0x00C00000u;
inline constexpr uint32_t DL_GPIO_PIN_27_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_28_EDGE_RISE = 0x01000000u;
inline constexpr uint32_t DL_GPIO_PIN_28_EDGE_FALL = 0x02000000u;
inline constexpr uint32_t DL_GPIO_PIN_28_EDGE_RISE_FALL = 0x03000000u;
inline constexpr uint32_t DL_GPIO_PIN_28_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_29_EDGE_RISE = 0x04000000u;
inline constexpr uint32_t DL_GPIO_PIN_29_EDGE_FALL = 0x08000000u;
inline constexpr uint32_t DL_GPIO_PIN_29_EDGE_RISE_FALL = 0x0C000000u;
inline constexpr uint32_t DL_GPIO_PIN_29_EDGE_DISABLE = 0u;
inline constexpr uint32_t DL_GPIO_PIN_30_EDGE_RISE = 0x10000000u;
inline constexpr uint32_t DL_GPIO_PIN_30_EDGE_FALL = 0x20000000u;
inline constexpr uint32_t DL_GPIO_PIN_30_EDGE_RISE_FALL = 0x30000000u;
inline constexpr uint32_t DL_GPIO_PIN_30_EDGE_DISABLE = 0u;
// Pin 31 is 2 x (31 - 16) = bit 30, the last pair of the upper word.
inline constexpr uint32_t DL_GPIO_PIN_31_EDGE_RISE = 0x40000000u;
inline constexpr uint32_t DL_GPIO_PIN_31_EDGE_FALL = 0x80000000u;
inline constexpr uint32_t DL_GPIO_PIN_31_EDGE_RISE_FALL = 0xC0000000u;
inline constexpr uint32_t DL_GPIO_PIN_31_EDGE_DISABLE = 0u;

// Selects which of the port's two publisher ports, FPUB_0 or FPUB_1, is given a channel.
enum DL_GPIO_PUBLISHER_INDEX : uint8_t { DL_GPIO_PUBLISHER_INDEX_0 = 0, DL_GPIO_PUBLISHER_INDEX_1 = 1 };
// Selects between FSUB_0 and FSUB_1 in the same way. It is a separate type, so a publisher index
// cannot be passed by mistake.
enum DL_GPIO_SUBSCRIBER_INDEX : uint8_t { DL_GPIO_SUBSCRIBER_INDEX_0 = 0, DL_GPIO_SUBSCRIBER_INDEX_1 = 1 };
// Route 1 is the port's event group 0, route 2 its group 1.
enum DL_GPIO_EVENT_ROUTE : uint8_t { DL_GPIO_EVENT_ROUTE_1 = 0, DL_GPIO_EVENT_ROUTE_2 = 1 };

// Interrupt index of a port: pin n reads as n + 1, 0 when nothing is pending.
enum DL_GPIO_IIDX : uint32_t {
    // Zero is free to mean "nothing pending" because pin numbers are offset by one; pin 0 is
    // therefore still distinguishable.
    DL_GPIO_IIDX_NO_INTR = 0,
    // Only the two ends of the range are named. The pins between are reached by arithmetic: pin 7
    // is DL_GPIO_IIDX_DIO0 + 7 = 8. Such unnamed values are valid in the enum because its
    // underlying type is fixed.
    DL_GPIO_IIDX_DIO0 = 1,
    DL_GPIO_IIDX_DIO31 = 32,
};

// ---- power ----------------------------------------------------------------------------------
inline void DL_GPIO_reset(GPIO_Regs* gpio) { morvane_dl::reset(gpio); }
// Needed before the port's other registers are used. It powers the port; the pin functions live in
// the separate IOMUX block.
inline void DL_GPIO_enablePower(GPIO_Regs* gpio) { morvane_dl::enablePower(gpio); }
// The write carries the key and no enable bit, which turns the port off as a whole, for all its
// pins.
inline void DL_GPIO_disablePower(GPIO_Regs* gpio) { morvane_dl::disablePower(gpio); }
// Reads back the enable bit of the power word, so it can be used to skip setting up a port that is
// already powered.
inline bool DL_GPIO_isPowerEnabled(GPIO_Regs* gpio) { return morvane_dl::isPowerEnabled(gpio); }

// ---- pin functions (whole PINCM word: no pull, hysteresis, inversion or drive strength) ------
inline void DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM pincmIndex, uint32_t function)
{
    // The PC bit connects the pin to the chosen function. Input enable is left out, so the pin's
    // input path is off. As the whole word is assigned, a pull or other option set earlier is
    // lost, and the function code is cut to its field so that it cannot reach those bits.
    IOMUX->PINCM[pincmIndex] = IOMUX_PINCM_PC | (function & IOMUX_PINCM_PF_MASK);
}

inline void DL_GPIO_initPeripheralInputFunction(IOMUX_PINCM pincmIndex, uint32_t function)
{
    // Differs from the output version by INENA, without which the peripheral would not see the
    // level at the pin. Use this one too for a function that both drives and reads its pin.
    IOMUX->PINCM[pincmIndex] = IOMUX_PINCM_PC | IOMUX_PINCM_INENA | (function & IOMUX_PINCM_PF_MASK);
}

// Connects the pin to the GPIO port but does not drive it yet; DL_GPIO_enableOutput does that.
// Setting the wanted level with setPins or clearPins before enabling the output avoids a brief
// wrong level on the pin.
inline void DL_GPIO_initDigitalOutput(IOMUX_PINCM pincmIndex) { IOMUX->PINCM[pincmIndex] = IOMUX_PINCM_PC | IOMUX_PF_GPIO; }

inline void DL_GPIO_initDigitalInput(IOMUX_PINCM pincmIndex)
{
    // Input enable lets DL_GPIO_readPins and the edge detection see the pin. No pull is set, so
    // the level has to be defined by the outside circuit.
    IOMUX->PINCM[pincmIndex] = IOMUX_PINCM_PC | IOMUX_PINCM_INENA | IOMUX_PF_GPIO;
}

// ---- levels ---------------------------------------------------------------------------------
inline void DL_GPIO_enableOutput(GPIO_Regs* gpio, uint32_t pins) { gpio->DOESET31_0 = pins; }
// Stops driving the pins given as ones. The output level register is separate, so the earlier
// level returns if the output is enabled again.
inline void DL_GPIO_disableOutput(GPIO_Regs* gpio, uint32_t pins) { gpio->DOECLR31_0 = pins; }
// Ones raise their pins and zeros have no effect. No read of the port is involved, so an interrupt
// handler may change other pins of the port at any moment without either change being lost.
inline void DL_GPIO_setPins(GPIO_Regs* gpio, uint32_t pins) { gpio->DOUTSET31_0 = pins; }
// The counterpart of setPins: a one here drives the pin low. To write a mixed pattern, use one
// call for the high pins and one for the low pins; the two groups then change one after the other.
inline void DL_GPIO_clearPins(GPIO_Regs* gpio, uint32_t pins) { gpio->DOUTCLR31_0 = pins; }
// The hardware inverts the pins itself, so the caller need not know or read the present level.
inline void DL_GPIO_togglePins(GPIO_Regs* gpio, uint32_t pins) { gpio->DOUTTGL31_0 = pins; }
// The bits stay in their places and are not reduced to 0 or 1: pin 5 high returns 0x20. Compare
// with zero for a single pin, or with the full mask to ask whether all the pins are high.
MORVANE_INLINE uint32_t DL_GPIO_readPins(GPIO_Regs* gpio, uint32_t pins) { return gpio->DIN31_0 & pins; }

// ---- edge detection and interrupts ----------------------------------------------------------
// Both write their half of the port's edge selection as a whole.
inline void DL_GPIO_setLowerPinsPolarity(GPIO_Regs* gpio, uint32_t polarity) { gpio->POLARITY15_0 = polarity; }
// Takes the constants of pins 16-31. As the word is replaced, include the edges of all pins of
// this half that are in use; one left out loses its edge detection.
inline void DL_GPIO_setUpperPinsPolarity(GPIO_Regs* gpio, uint32_t polarity) { gpio->POLARITY31_16 = polarity; }

// Ones clear their flag, zeros do nothing. Call it after choosing the edges and before enabling
// the interrupt, so that an edge recorded earlier does not cause an interrupt at once.
MORVANE_INLINE void DL_GPIO_clearInterruptStatus(GPIO_Regs* gpio, uint32_t pins) { gpio->CPU_INT_ICLR = pins; }
// Adds pins to those already enabled, by reading and writing back the mask. Unlike setPins this
// takes more than one step, so it must not overlap with a handler that changes the same mask.
inline void DL_GPIO_enableInterrupt(GPIO_Regs* gpio, uint32_t pins) { gpio->CPU_INT_IMASK |= pins; }
// Masks the pins but leaves their flags: an edge that arrives meanwhile is still recorded and
// shows in the raw status.
inline void DL_GPIO_disableInterrupt(GPIO_Regs* gpio, uint32_t pins) { gpio->CPU_INT_IMASK &= ~pins; }
// Works for pins whose interrupt is masked, so edges can be polled with no handler. The flag stays
// set until it is cleared.
inline uint32_t DL_GPIO_getRawInterruptStatus(GPIO_Regs* gpio, uint32_t pins) { return gpio->CPU_INT_RIS & pins; }
// Covers only pins that are both flagged and enabled. In a handler shared by several sources this
// tells whether the port has something to serve, without acknowledging it.
inline uint32_t DL_GPIO_getEnabledInterruptStatus(GPIO_Regs* gpio, uint32_t pins) { return gpio->CPU_INT_MIS & pins; }
// Reading the index acknowledges the pin it names.
inline DL_GPIO_IIDX DL_GPIO_getPendingInterrupt(GPIO_Regs* gpio)
{
    // Read once per pass and keep the value: two reads may name two different pins, and the first
    // would already be acknowledged. Subtract 1 to get the pin number, after testing for 0.
    return static_cast<DL_GPIO_IIDX>(static_cast<uint32_t>(gpio->CPU_INT_IIDX));
}

// ---- events ---------------------------------------------------------------------------------
inline void DL_GPIO_setPublisherChanID(GPIO_Regs* gpio, DL_GPIO_PUBLISHER_INDEX index, uint8_t chanID)
{
    // The test is for index 0 alone, so another value of the enum goes to the second port.
    if (index == DL_GPIO_PUBLISHER_INDEX_0) {
        // The assignment replaces the earlier channel of this port; the other publisher port is
        // not touched. High bits beyond the channel field are dropped.
        gpio->FPUB_0 = chanID & FPORT_CHANID_MASK;
    } else {
        gpio->FPUB_1 = chanID & FPORT_CHANID_MASK;
    }
}

// Connects one of the port's event inputs to a channel. The publisher at the other end has to be
// given the same number.
inline void DL_GPIO_setSubscriberChanID(GPIO_Regs* gpio, DL_GPIO_SUBSCRIBER_INDEX index, uint8_t chanID)
{
    // Same choice as for publishers: index 0 selects FSUB_0, anything else FSUB_1.
    if (index == DL_GPIO_SUBSCRIBER_INDEX_0) {
        gpio->FSUB_0 = chanID & FPORT_CHANID_MASK;
    } else {
        gpio->FSUB_1 = chanID & FPORT_CHANID_MASK;
    }
}

// Chooses which pins raise an event on a route. For the event to reach another peripheral, the
// port's publisher also needs a channel from DL_GPIO_setPublisherChanID, and the pin an edge
// selection.
inline void DL_GPIO_enableEvents(GPIO_Regs* gpio, DL_GPIO_EVENT_ROUTE route, uint32_t pins)
{
    if (route == DL_GPIO_EVENT_ROUTE_1) {
        // The pins are added to those already on the route. The event mask is separate from
        // CPU_INT_IMASK, so a pin can start a peripheral without interrupting the CPU, or do both.
        gpio->GEN_EVENT0_IMASK |= pins;
    } else {
        // Group 1 has a mask of its own, so the same pin may be enabled on both routes.
        gpio->GEN_EVENT1_IMASK |= pins;
    }
}

// Takes pins off one route. A pin enabled on both routes goes on publishing on the other until it
// is removed there too.
inline void DL_GPIO_disableEvents(GPIO_Regs* gpio, DL_GPIO_EVENT_ROUTE route, uint32_t pins)
{
    if (route == DL_GPIO_EVENT_ROUTE_1) {
        // Only the given bits are cleared; other pins stay on the route. The edge selection and
        // the channel number are kept, so enabling the pins again restores the connection.
        gpio->GEN_EVENT0_IMASK &= ~pins;
    } else {
        gpio->GEN_EVENT1_IMASK &= ~pins;
    }
}
