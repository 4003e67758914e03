// Driver library against a recording bus: which register, at which device address, gets
// which value, and which bits survive where only a field may change. Addresses are written
// out as numbers (base + offset) so that a wrong register block or field shows up here.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driverlib/driverlib.h"
#include "fake_bus.h"

namespace {

// Calls driver functions and checks the register traffic they leave on a shared recording bus.
// Single-write cases run through SingleWrite, which compares the complete access log;
// read-modify-write cases run through FieldUpdate, which seeds a register, runs the call and
// compares the word left behind. The remaining tests use this plain fixture for reads, set-up
// records and clock waits, where the order of log entries matters as much as the final values.
// Tests seed registers and scripted reads first, then call the driver, then inspect the bus. Every
// fixture clears the bus beforehand, because all of them work on the same object.
class Driverlib : public testing::Test {
protected:
    // clear() assigns a new FakeBus, so registers, scripted reads, log and delays all go at once.
    // A reference obtained from bus() stays usable, since the object itself is kept.
    void SetUp() override { bus().clear(); }
};

// ---- operations that write one register once ----------------------------------------------
struct WriteCase {
    std::string what;
    // Kept as a callable so that the driver call runs inside the test body, after SetUp has
    // cleared the bus, and not while the parameter list is being built.
    std::function<void()> op;
    // Absolute device address, block base plus register offset. It is a literal so that the
    // expectation does not come from the same definitions the driver uses.
    uint32_t addr;
    // The whole 32-bit word expected on the bus, not just the field of interest.
    uint32_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WriteCase. Without it a failing parameter would be printed as raw bytes, because the struct has
// no stream operator.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

// TEST_P needs a fixture derived from TestWithParam, so this one cannot reuse Driverlib and
// repeats the clearing itself.
class SingleWrite : public testing::TestWithParam<WriteCase> {
protected:
    void SetUp() override { bus().clear(); }
};

// Comparing the whole log is stricter than checking the register: a second write, a write
// elsewhere or even a preceding read makes the vectors differ. An operation that has to read its
// register first therefore belongs in FieldUpdate.
TEST_P(SingleWrite, WritesExactlyThatRegister)
{
    const WriteCase& c = GetParam();
    c.op();
    const std::vector<BusAccess> expected{{true, c.addr, c.value}};
    EXPECT_EQ(bus().log, expected) << c.what;
}

// Power enable sits at offset 0x800 and reset at 0x804 of each block. GPIOB, for example, starts
// at 0x400A2000, so its power write goes to 0x400A2800. The cases spread over several peripheral
// types to catch a block whose layout or base differs.
INSTANTIATE_TEST_SUITE_P(
    Power, SingleWrite,
    testing::Values(WriteCase{"GPIOA reset", [] { DL_GPIO_reset(GPIOA); }, 0x400A0804, 0xB1000003},
                    WriteCase{"GPIOB power", [] { DL_GPIO_enablePower(GPIOB); }, 0x400A2800, 0x26000001},
                    WriteCase{"TIMA0 reset", [] { DL_Timer_reset(TIMA0); }, 0x40860804, 0xB1000003},
                    WriteCase{"TIMG0 power", [] { DL_Timer_enablePower(TIMG0); }, 0x40084800, 0x26000001},
                    WriteCase{"SPI1 reset", [] { DL_SPI_reset(SPI1); }, 0x4046A804, 0xB1000003},
                    WriteCase{"ADC1 power", [] { DL_ADC12_enablePower(ADC1); }, 0x40002800, 0x26000001},
                    WriteCase{"VREF reset", [] { DL_VREF_reset(VREF); }, 0x40030804, 0xB1000003},
                    WriteCase{"MATHACL power", [] { DL_MathACL_enablePower(MATHACL); }, 0x40410800, 0x26000001}));

// A pin's IOMUX entry lies at 0x40428000 + 4 * n: PINCM48 gives 48 * 4 = 0xC0. The function number
// is combined with 0x80, and inputs add 0x40000, so function 5 as input is 0x40085. Edge polarity
// takes two bits per pin, 1 for rise and 2 for fall, with pins 0 to 15 in the lower register. PB6
// on both edges is 3 << 12 and PB12 is 3 << 24, together 0x03003000. PB17 is the second pin of the
// upper register, hence 3 << 2 = 0xC.
INSTANTIATE_TEST_SUITE_P(
    Gpio, SingleWrite,
    testing::Values(
        WriteCase{"PB20 timer output", [] { DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM48, 7); }, 0x404280C0, 0x87},
        WriteCase{"PA27 fault input", [] { DL_GPIO_initPeripheralInputFunction(IOMUX_PINCM60, 5); }, 0x404280F0, 0x40085},
        WriteCase{"PINCM1 is the first entry", [] { DL_GPIO_initDigitalOutput(IOMUX_PINCM1); }, 0x40428004, 0x81},
        WriteCase{"PA26 GPIO output", [] { DL_GPIO_initDigitalOutput(IOMUX_PINCM59); }, 0x404280EC, 0x81},
        WriteCase{"PB12 GPIO input", [] { DL_GPIO_initDigitalInput(IOMUX_PINCM29); }, 0x40428074, 0x40081},
        WriteCase{"output enable", [] { DL_GPIO_enableOutput(GPIOB, DL_GPIO_PIN_20); }, 0x400A32D0, 0x00100000},
        WriteCase{"set pins", [] { DL_GPIO_setPins(GPIOA, DL_GPIO_PIN_26); }, 0x400A1290, 0x04000000},
        WriteCase{"clear pins", [] { DL_GPIO_clearPins(GPIOA, DL_GPIO_PIN_26 | DL_GPIO_PIN_11); }, 0x400A12A0, 0x04000800},
        WriteCase{"lower polarity: PB6 and PB12 both edges",
                  [] { DL_GPIO_setLowerPinsPolarity(GPIOB, DL_GPIO_PIN_6_EDGE_RISE_FALL | DL_GPIO_PIN_12_EDGE_RISE_FALL); },
                  0x400A3390, 0x03003000},
        WriteCase{"upper polarity: PB17 both edges",
                  [] { DL_GPIO_setUpperPinsPolarity(GPIOB, DL_GPIO_PIN_17_EDGE_RISE_FALL); }, 0x400A33A0, 0x0000000C},
        WriteCase{"lower polarity: rise and fall codes",
                  [] { DL_GPIO_setLowerPinsPolarity(GPIOA, DL_GPIO_PIN_0_EDGE_RISE | DL_GPIO_PIN_15_EDGE_FALL); },
                  0x400A1390, 0x80000001},
        WriteCase{"clear interrupt flags", [] { DL_GPIO_clearInterruptStatus(GPIOB, DL_GPIO_PIN_6 | DL_GPIO_PIN_12); },
                  0x400A3048, 0x00001040},
        WriteCase{"publisher 0", [] { DL_GPIO_setPublisherChanID(GPIOB, DL_GPIO_PUBLISHER_INDEX_0, 3); }, 0x400A2444, 3},
        WriteCase{"publisher 1", [] { DL_GPIO_setPublisherChanID(GPIOB, DL_GPIO_PUBLISHER_INDEX_1, 5); }, 0x400A2448, 5}));

// Compare values lie at 0x1810 + 4 * unit, so unit 3 is at 0x181C. The dead-band word holds the
// fall delay from bit 16, the rise delay from bit 0 and mode 1 as bit 12: 25 and 30 become 0x0019
// and 0x01E, giving 0x0019101E. The unequal pair would expose swapped delays, and 4095 shows that
// a full 12-bit delay does not spill into the mode bit.
INSTANTIATE_TEST_SUITE_P(
    Timer, SingleWrite,
    testing::Values(
        WriteCase{"load value", [] { DL_Timer_setLoadValue(TIMA0, 2000); }, 0x40861808, 2000},
        WriteCase{"compare unit 3", [] { DL_Timer_setCaptureCompareValue(TIMA0, 1000, DL_TIMER_CC_3_INDEX); }, 0x4086181C,
                  1000},
        WriteCase{"compare unit 0", [] { DL_Timer_setCaptureCompareValue(TIMG0, 7, DL_TIMER_CC_0_INDEX); }, 0x40085810, 7},
        WriteCase{"dead band 80/80 mode 0", [] { DL_Timer_setDeadBand(TIMA0, 80, 80, DL_TIMER_DEAD_BAND_MODE_0); },
                  0x408618A4, 0x00500050},
        WriteCase{"dead band fall 25, rise 30, mode 1",
                  [] { DL_Timer_setDeadBand(TIMA0, 25, 30, DL_TIMER_DEAD_BAND_MODE_1); }, 0x408618A4, 0x0019101E},
        WriteCase{"dead band 4095", [] { DL_Timer_setDeadBand(TIMA0, 4095, 4095, DL_TIMER_DEAD_BAND_MODE_0); }, 0x408618A4,
                  0x0FFF0FFF},
        WriteCase{"output direction",
                  [] { DL_Timer_setCCPDirection(TIMA0, DL_TIMER_CC1_OUTPUT | DL_TIMER_CC2_OUTPUT | DL_TIMER_CC3_OUTPUT); },
                  0x40861100, 0xE},
        WriteCase{"output control from the dead band",
                  [] {
                      // The control word for unit 2 is at 0x1850 + 4 * 2 = 0x1858. Initial value
                      // low and no inversion both encode as zero, which leaves just the source
                      // code in the word.
                      DL_Timer_setCaptureCompareOutCtl(TIMA0, DL_TIMER_CC_OCTL_INIT_VAL_LOW,
                                                       DL_TIMER_CC_OCTL_INV_OUT_DISABLED, DL_TIMER_CC_OCTL_SRC_DEAD_BAND,
                                                       DL_TIMER_CC_2_INDEX);
                  },
                  0x40861858, 12u}, // CCPO 12: the dead-band output (code 1 is the load pulse)
        WriteCase{"clear fault flag", [] { DL_Timer_clearInterruptStatus(TIMA0, DL_TIMER_INTERRUPT_FAULT_EVENT); },
                  0x40861048, 0x01000000},
        WriteCase{"publisher 0", [] { DL_Timer_setPublisherChanID(TIMA0, DL_TIMER_PUBLISHER_INDEX_0, 1); }, 0x40860444, 1},
        WriteCase{"publisher 1", [] { DL_Timer_setPublisherChanID(TIMA0, DL_TIMER_PUBLISHER_INDEX_1, 2); }, 0x40860448, 2},
        WriteCase{"subscriber 0", [] { DL_Timer_setSubscriberChanID(TIMG0, DL_TIMER_SUBSCRIBER_INDEX_0, 3); }, 0x40084400,
                  3},
        WriteCase{"fault filter",
                  [] {
                      // FILTEN gives 0x10, consecutive-period checking leaves CPV at 0, and the
                      // code for 8 periods is 2, so the sum is 0x12. The following case changes
                      // both CPV and the period code, so that neither field can be stuck.
                      DL_Timer_setFaultInputFilterConfig(TIMA0, DL_TIMERA_FAULT_FILTER_FILTERED,
                                                         DL_TIMERA_FAULT_FILTER_CPV_CONSEC_PER,
                                                         DL_TIMERA_FAULT_FILTER_FP_PER_8);
                  },
                  0x408618D4, 0x12}, // FIFCTL at 0x18D4
        WriteCase{"fault filter voting over 5 periods",
                  [] {
                      DL_Timer_setFaultInputFilterConfig(TIMA0, DL_TIMERA_FAULT_FILTER_FILTERED,
                                                         DL_TIMERA_FAULT_FILTER_CPV_VOTING, DL_TIMERA_FAULT_FILTER_FP_PER_5);
                  },
                  0x408618D4, 0x10 | 0x08 | 0x01}, // FILTEN bit 4, CPV bit 3, FP 1
        WriteCase{"clock on", [] { DL_Timer_enableClock(TIMA0); }, 0x40861108, 1}));

// The two converters are 0x2000 apart, so ADC1's sample time 1 at offset 0x1118 appears at
// 0x40003118. Memory control words lie at 0x1180 + 4 * index, and the result flag of memory 2 is
// bit 10, which is 0x400.
INSTANTIATE_TEST_SUITE_P(
    Adc, SingleWrite,
    testing::Values(
        WriteCase{"sample time 0", [] { DL_ADC12_setSampleTime0(ADC0, 32); }, 0x40001114, 32},
        WriteCase{"sample time 1", [] { DL_ADC12_setSampleTime1(ADC1, 32); }, 0x40003118, 32},
        WriteCase{"subscriber", [] { DL_ADC12_setSubscriberChanID(ADC1, 2); }, 0x40002400, 2},
        WriteCase{"clear memory 2 flag", [] { DL_ADC12_clearInterruptStatus(ADC0, DL_ADC12_INTERRUPT_MEM2_RESULT_LOADED); },
                  0x40001048, 0x400},
        WriteCase{"memory 2: channel 7, VDDA, follows at once",
                  [] {
                      // All options except the channel encode as zero here, so the word is the
                      // bare channel number 7.
                      DL_ADC12_configConversionMem(ADC0, DL_ADC12_MEM_IDX_2, DL_ADC12_INPUT_CHAN_7,
                                                   DL_ADC12_REFERENCE_VOLTAGE_VDDA, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                                   DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                                   DL_ADC12_TRIGGER_MODE_AUTO_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
                  },
                  0x40001188, 7},
        WriteCase{"memory 0: channel 2, internal reference, waits for a trigger",
                  [] {
                      // Unlike the memory 2 case, two options are nonzero: the internal reference
                      // and waiting for a trigger supply 0x200 and 0x01000000 on top of channel 2.
                      DL_ADC12_configConversionMem(ADC1, DL_ADC12_MEM_IDX_0, DL_ADC12_INPUT_CHAN_2,
                                                   DL_ADC12_REFERENCE_VOLTAGE_INTREF, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                                   DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                                   DL_ADC12_TRIGGER_MODE_TRIGGER_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
                  },
                  0x40003180, 0x01000202}));

INSTANTIATE_TEST_SUITE_P(
    Misc, SingleWrite,
    testing::Values(
        WriteCase{"NVIC line 18", [] { __NVIC_EnableIRQ(TIMA0_INT_IRQn); }, 0xE000E100, 1u << 18},
        WriteCase{"NVIC line 1 (group 1)", [] { __NVIC_EnableIRQ(GPIOB_INT_IRQn); }, 0xE000E100, 1u << 1},
        WriteCase{"NVIC line 0", [] { __NVIC_EnableIRQ(GROUP0_INT_IRQn); }, 0xE000E100, 1u},
        WriteCase{"NVIC line 31", [] { __NVIC_EnableIRQ(DMA_INT_IRQn); }, 0xE000E100, 1u << 31},
        WriteCase{"BOR level 0", [] { DL_SYSCTL_setBORThreshold(DL_SYSCTL_BOR_THRESHOLD_LEVEL_0); }, 0x400B0308, 0},
        // IFLS codes: 5 is "transmit FIFO empty" and "receive FIFO full".
        WriteCase{"SPI FIFO levels",
                  [] { DL_SPI_setFIFOThreshold(SPI1, DL_SPI_RX_FIFO_LEVEL_FULL, DL_SPI_TX_FIFO_LEVEL_EMPTY); }, 0x4046B10C,
                  (5u << 3) | 5u},
        WriteCase{"SPI FIFO levels, quarter and half",
                  [] { DL_SPI_setFIFOThreshold(SPI1, DL_SPI_RX_FIFO_LEVEL_1_4_FULL, DL_SPI_TX_FIFO_LEVEL_1_2_EMPTY); },
                  0x4046B10C, (1u << 3) | 2u}));

TEST_F(Driverlib, NvicIgnoresCoreExceptions)
{
    __NVIC_EnableIRQ(SysTick_IRQn);
    __NVIC_EnableIRQ(HardFault_IRQn);
    EXPECT_TRUE(bus().log.empty());
}

// ---- operations that change a field and must keep the rest ----------------------------------
struct FieldCase {
    std::string what;
    uint32_t addr;
    // Seeded with bits both inside and outside the field where possible, so that a value merely
    // ORed in and a mask that is too wide both change the result.
    uint32_t before;
    std::function<void()> op;
    // The complete register afterwards, made of the kept bits plus the new field. It equals the
    // starting value where an operation must change nothing.
    uint32_t after;
};

// A separate overload is needed because the parameter type differs; it keeps failure messages down
// to the case name.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.what; }

class FieldUpdate : public testing::TestWithParam<FieldCase> {
protected:
    void SetUp() override { bus().clear(); }
};

// Unlike SingleWrite this accepts reads and does not count writes, since read-modify-write is how
// a field is changed. It checks the final word and that no write went to another address.
TEST_P(FieldUpdate, ChangesOnlyItsField)
{
    const FieldCase& c = GetParam();
    // Stored directly in the map, so the seeding leaves no entry in the log.
    bus().regs[c.addr] = c.before;
    c.op();
    EXPECT_EQ(bus().value(c.addr), c.after) << c.what;
    // The value check sees a single address; this loop covers the rest of the device. It passes
    // when nothing was written, which is acceptable for the empty-mask case, while a missing
    // update elsewhere shows up in the value check.
    for (const BusAccess& w : bus().writes()) {
        EXPECT_EQ(w.addr, c.addr) << c.what << ": stray write";
    }
}

// CCACT of TIMA0 unit 1 with PWM actions (CUACT high, CDACT low) and fault actions (low/low).
constexpr uint32_t kActions = (1u << 9) | (2u << 6) | (2u << 18) | (2u << 22);

// Action words lie at 0x1870 + 4 * unit. Their top four bits hold two forcing codes, the main
// output in [29:28] and the complementary one in [31:30], with 1 for high and 2 for low. Mask and
// trigger cases start from a nonzero word, so a plain overwrite would lose a bit: 0x1 plus the
// load event must become 0x3. The trigger source goes from 0x11 to 0x10, which a simple OR could
// not achieve.
INSTANTIATE_TEST_SUITE_P(
    Timer, FieldUpdate,
    testing::Values(
        FieldCase{"force low / complementary high keeps the actions", 0x40861874, kActions | 0x10000000,
                  [] {
                      // The main output starts forced high, code 1. The result must be 2 << 28
                      // plus 1 << 30, that is 0x60000000; ORing without clearing the field first
                      // would leave 0x70000000.
                      DL_Timer_overrideCCPOut(TIMA0, DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_HIGH,
                                              DL_TIMER_CC_1_INDEX);
                  },
                  kActions | 0x60000000},
        FieldCase{"release both keeps the actions", 0x40861874, kActions | 0xA0000000,
                  [] {
                      // Disabled is code 0 for both outputs, so releasing them depends entirely on
                      // the old codes being cleared while the actions below stay.
                      DL_Timer_overrideCCPOut(TIMA0, DL_TIMER_FORCE_OUT_DISABLED, DL_TIMER_FORCE_CMPL_OUT_DISABLED,
                                              DL_TIMER_CC_1_INDEX);
                  },
                  kActions},
        FieldCase{
            "force both low on unit 3", 0x4086187C, kActions,
            [] { DL_Timer_overrideCCPOut(TIMA0, DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW, DL_TIMER_CC_3_INDEX); },
            kActions | 0xA0000000},
        FieldCase{"fault output action keeps PWM actions and forcing", 0x40861878, (1u << 9) | (2u << 6) | 0x20000000,
                  [] {
                      // The seed has bits on both sides of the fault fields, bits 7 and 9 below
                      // and bit 29 above, so a mask reaching too far in either direction is
                      // noticed.
                      DL_Timer_configFaultOutputAction(TIMA0, DL_TIMER_FAULT_ENTRY_CCP_LOW, DL_TIMER_FAULT_EXIT_CCP_LOW,
                                                       DL_TIMER_CC_2_INDEX);
                  },
                  (1u << 9) | (2u << 6) | 0x20000000 | (2u << 22) | (2u << 25)}, // FENACT [24:22], FEXACT [27:25]
        FieldCase{"immediate update keeps capture settings", 0x40861834, 0x00040000 | 0x00020001,
                  [] { DL_Timer_setCaptCompUpdateMethod(TIMA0, DL_TIMER_CC_UPDATE_METHOD_IMMEDIATE, DL_TIMER_CC_1_INDEX); },
                  0x00020001},
        FieldCase{"fault counter keeps the count mode", 0x40861804, 0x00000013,
                  [] {
                      // The seeded 0x13 is a running up/down, repeating counter. Losing any of it
                      // would stop the timer or change its waveform while the fault behaviour is
                      // being set.
                      DL_Timer_configFaultCounter(TIMA0, DL_TIMER_FAULT_ENTRY_CTR_SUSP_COUNT,
                                                  DL_TIMER_FAULT_EXIT_CTR_CVAE_ACTION);
                  },
                  0x00000013 | (1u << 18) | (1u << 19)}, // FB bit 18, FRB bit 19
        FieldCase{"fault input enable", 0x408618D0, 0x00004018, [] { DL_Timer_enableFaultInput(TIMA0); }, 0x00004019},
        FieldCase{"clock-fault detection off", 0x40861120, 0x00000041, [] { DL_Timer_disableClockFaultDetection(TIMA0); },
                  0x00000040}, // FCEN bit 0
        // TFIM bit 7, FL [4:3], FI bit 2; the external inputs' sense (FSENEXT2, bit 13) stays.
        FieldCase{"fault configuration keeps the sense bits", 0x408618D0, 1u << 13,
                  [] {
                      // The options add up to 0x80 + 0x10 + 0x04 = 0x94. Bit 13 belongs to the
                      // source configuration, which shares this register, and has to survive.
                      DL_Timer_setFaultConfig(
                          TIMA0, DL_TIMERA_FAULT_CONFIG_TFIM_ENABLED | DL_TIMERA_FAULT_CONFIG_FL_LATCH_Z_CLR |
                                     DL_TIMERA_FAULT_CONFIG_FI_DEPENDENT | DL_TIMERA_FAULT_CONFIG_FIEN_DISABLED);
                  },
                  (1u << 13) | 0x80 | (2u << 3) | 0x04},
        FieldCase{"clock-fault detection on keeps the sources", 0x40861120, 0x00000040,
                  [] { DL_Timer_enableClockFaultDetection(TIMA0); }, 0x00000041},
        FieldCase{"trigger source keeps the enable", 0x400858B0, 0x00000200 | 0x11,
                  [] { DL_Timer_setExternalTriggerEvent(TIMG0, DL_TIMER_EXT_TRIG_SEL_TRIG_SUB_0); }, 0x00000210},
        FieldCase{"trigger enable keeps the source", 0x400858B0, 0x00000010, [] { DL_Timer_enableExternalTrigger(TIMG0); },
                  0x00000210},
        FieldCase{"event route 2 adds to its mask", 0x40861088, 0x1,
                  [] { DL_Timer_enableEvent(TIMA0, DL_TIMER_EVENT_ROUTE_2, DL_TIMER_EVENT_LOAD_EVENT); }, 0x3},
        FieldCase{"event route 1 adds to its mask", 0x40861058, 0x1,
                  [] { DL_Timer_enableEvent(TIMA0, DL_TIMER_EVENT_ROUTE_1, DL_TIMER_EVENT_LOAD_EVENT); }, 0x3},
        FieldCase{"interrupt mask adds", 0x40085028, 0x1,
                  [] { DL_Timer_enableInterrupt(TIMG0, DL_TIMER_INTERRUPT_CC0_DN_EVENT); }, 0x11}));

// The clock cases shrink one field of a shared word: wait states go from 0x300 to 0x200 while
// 0x10000 stays. The SPI divider 39 is 0x27 and replaces 0x3FF under an untouched top nibble. The
// last three cases pin down DL_Common_updateReg as (old & ~mask) | (value & mask): 0x1234 under
// mask 0xFF contributes 0x34, and value bits outside the mask are dropped.
INSTANTIATE_TEST_SUITE_P(
    Others, FieldUpdate,
    testing::Values(
        FieldCase{"GPIO interrupt mask adds", 0x400A3028, 0x1, [] { DL_GPIO_enableInterrupt(GPIOB, DL_GPIO_PIN_12); },
                  0x1001},
        FieldCase{"GPIO event route 1 adds", 0x400A3058, 0x2,
                  [] { DL_GPIO_enableEvents(GPIOB, DL_GPIO_EVENT_ROUTE_1, DL_GPIO_PIN_12); }, 0x1002},
        FieldCase{"ADC conversions on", 0x40001100, 0x01010000, [] { DL_ADC12_enableConversions(ADC0); }, 0x01010001},
        FieldCase{"ADC conversions off", 0x40003100, 0x01010001, [] { DL_ADC12_disableConversions(ADC1); }, 0x01010000},
        FieldCase{"ADC interrupt mask adds", 0x40003028, 0x400,
                  [] { DL_ADC12_enableInterrupt(ADC1, DL_ADC12_INTERRUPT_MEM3_RESULT_LOADED); }, 0xC00},
        FieldCase{"flash wait states keep the MCLK source", 0x400B0104, 0x00010300,
                  [] { DL_SYSCTL_setFlashWaitState(DL_SYSCTL_FLASH_WAIT_STATE_2); }, 0x00010200},
        FieldCase{"ULPCLK divider keeps the rest", 0x400B0104, 0x00010231,
                  [] { DL_SYSCTL_setULPCLKDivider(DL_SYSCTL_ULPCLK_DIV_1); }, 0x00010201},
        FieldCase{"MCLK divider keeps the rest", 0x400B0104, 0x00010235,
                  [] { DL_SYSCTL_setMCLKDivider(DL_SYSCTL_MCLK_DIVIDER_DISABLE); }, 0x00010230},
        FieldCase{"SYSOSC base frequency", 0x400B0100, 0x00000101,
                  [] { DL_SYSCTL_setSYSOSCFreq(DL_SYSCTL_SYSOSC_FREQ_BASE); }, 0x00000100},
        FieldCase{"SPI bit-rate divider", 0x4046B108, 0xF00003FF, [] { DL_SPI_setBitRateSerialClockDivider(SPI1, 39); },
                  0xF0000027},
        FieldCase{"SPI enable", 0x4046B104, 0x14, [] { DL_SPI_enable(SPI1); }, 0x15},
        FieldCase{"updateReg: masked bits only", 0x40031100, 0xFFFF0000,
                  [] { DL_Common_updateReg(&VREF->CTL0, 0x00001234, 0x000000FF); }, 0xFFFF0034},
        FieldCase{"updateReg: empty mask keeps everything", 0x40031100, 0xAAAAAAAA,
                  [] { DL_Common_updateReg(&VREF->CTL0, 0xFFFFFFFF, 0); }, 0xAAAAAAAA},
        FieldCase{"updateReg: full mask takes the value", 0x40031100, 0xAAAAAAAA,
                  [] { DL_Common_updateReg(&VREF->CTL0, 0x12345678, 0xFFFFFFFF); }, 0x12345678}));

// ---- reads ----------------------------------------------------------------------------------
TEST_F(Driverlib, ReadsAreMaskedAndLeaveRegistersAlone)
{
    // Bits 8 and 31 are set although no check asks for them, so a read that returned the whole
    // port would fail.
    bus().regs[0x400A3380] = 0x00021040 | 0x80000100; // GPIOB DIN: PB17, PB12, PB6 and strangers
    bus().regs[0x40861808] = 0xFF0007D0;              // TIMA0 LOAD with junk above 24 bits
    bus().regs[0x40085810] = 0xABCD1234;              // TIMG0 CC0
    bus().regs[0x40861030] = 0x01000003;              // TIMA0 RIS: fault, load, zero

    // The result is the pin's own bit in place, not 0 or 1, so callers may compare it with the pin
    // mask or test it for nonzero.
    EXPECT_EQ(DL_GPIO_readPins(GPIOB, DL_GPIO_PIN_12), DL_GPIO_PIN_12);
    EXPECT_EQ(DL_GPIO_readPins(GPIOB, DL_GPIO_PIN_11), 0u);
    // Pin 0 is asked for but low, so it has to be absent from the result: several pins yield the
    // subset that is high, not an all-or-nothing answer.
    EXPECT_EQ(DL_GPIO_readPins(GPIOB, DL_GPIO_PIN_6 | DL_GPIO_PIN_17 | DL_GPIO_PIN_0), DL_GPIO_PIN_6 | DL_GPIO_PIN_17);
    // 0x7D0 is 2000; the 0xFF in the top byte must not reach the caller.
    EXPECT_EQ(DL_Timer_getLoadValue(TIMA0), 0x7D0u);
    // The upper half 0xABCD is discarded, leaving a 16-bit compare value.
    EXPECT_EQ(DL_Timer_getCaptureCompareValue(TIMG0, DL_TIMER_CC_0_INDEX), 0x1234u);
    EXPECT_EQ(DL_Timer_getRawInterruptStatus(TIMA0, DL_TIMER_INTERRUPT_FAULT_EVENT), 0x01000000u);
    // Load and zero are pending too, yet asking for an event that is not pending must give 0.
    EXPECT_EQ(DL_Timer_getRawInterruptStatus(TIMA0, DL_TIMER_INTERRUPT_CC0_DN_EVENT), 0u);
    EXPECT_TRUE(bus().writes().empty());
}

// Checks that fetching the pending cause costs exactly one bus read per call. The index is one
// more than the bit number of the flag: memory 2 has flag bit 10 and index 11, and the timer's
// zero event has bit 0 and index 1.
TEST_F(Driverlib, PendingIndexIsOneReadOfTheIndexRegister)
{
    bus().regs[0x40001020] = 11; // ADC0 CPU_INT_IIDX
    bus().regs[0x40861020] = 1;  // TIMA0 CPU_INT_IIDX
    EXPECT_EQ(DL_ADC12_getPendingInterrupt(ADC0), DL_ADC12_IIDX_MEM2_RESULT_LOADED);
    EXPECT_EQ(DL_Timer_getPendingInterrupt(TIMA0), DL_TIMER_IIDX_ZERO);
    const std::vector<BusAccess> expected{{false, 0x40001020, 11}, {false, 0x40861020, 1}};
    EXPECT_EQ(bus().log, expected); // the read is the acknowledge: nothing else may touch it
}

// Result slots lie at 0x1280 + 4 * index, so slot 3 of ADC1 is 0x40002000 + 0x1280 + 0xC =
// 0x4000328C. Two converters, two slots and two different values catch a mix-up of either; 4095 is
// the largest 12-bit result.
TEST_F(Driverlib, MemResultReadsItsSlot)
{
    bus().regs[0x4000328C] = 4095; // ADC1 MEMRES3
    bus().regs[0x40001280] = 17;   // ADC0 MEMRES0
    EXPECT_EQ(DL_ADC12_getMemResult(ADC1, DL_ADC12_MEM_IDX_3), 4095);
    EXPECT_EQ(DL_ADC12_getMemResult(ADC0, DL_ADC12_MEM_IDX_0), 17);
}

// Outputs change only through the set and clear registers: the latch itself is never read
// or rewritten, so a concurrent change of another pin cannot be lost.
TEST_F(Driverlib, PinWritesNeverTouchTheOutputLatch)
{
    // Set and clear act on different pins, so the two log entries cannot be confused with one
    // another.
    DL_GPIO_setPins(GPIOA, DL_GPIO_PIN_11);
    DL_GPIO_clearPins(GPIOA, DL_GPIO_PIN_26);
    EXPECT_TRUE(bus().accesses_to(0x400A1280).empty());
    // The set register is at offset 0x1290 and the clear register at 0x12A0. Each call is one
    // write carrying just its own pin, with no read before it.
    const std::vector<BusAccess> expected{{true, 0x400A1290, DL_GPIO_PIN_11}, {true, 0x400A12A0, DL_GPIO_PIN_26}};
    EXPECT_EQ(bus().log, expected);
}

// The bus records requested delays in their own list instead of waiting, so the cycle counts must
// arrive unchanged and in call order, the long one as a single request and not split up.
TEST_F(Driverlib, DelayIsHandedToTheEngine)
{
    DL_Common_delayCycles(160000);
    DL_Common_delayCycles(16);
    EXPECT_EQ(bus().delays, (std::vector<uint32_t>{160000, 16}));
}

// ---- set-up records -------------------------------------------------------------------------
TEST_F(Driverlib, CentreAlignedPwmInit)
{
    // The third member selects four compare units instead of two, and the last one starts the
    // counter as part of the set-up.
    const DL_TimerA_PWMConfig config{4000, DL_TIMER_PWM_MODE_CENTER_ALIGN, true, DL_TIMER_START};
    DL_TimerA_initPWMMode(TIMA0, &config);
    // The counter runs up and then down again within one period, so it needs to reach just half of
    // the 4000 ticks.
    EXPECT_EQ(bus().value(0x40861808), 2000u); // LOAD = period / 2
    // Each bank of per-unit registers is spaced by four bytes, so u = 2 addresses 0x1838, 0x1858,
    // 0x1878 and 0x1888.
    for (uint32_t u = 0; u < 4; ++u) {
        SCOPED_TRACE(u);
        // High on the upward match and low on the downward one centres the pulse on the counter's
        // peak. With a compare value of 500 and a load of 2000 the output is high for 2 * (2000 -
        // 500) = 3000 of 4000 ticks, so a larger compare value means a shorter pulse.
        EXPECT_EQ(bus().value(0x40861870 + 4 * u), (1u << 9) | (2u << 6)); // up: high, down: low
        // The log is checked here because value() returns 0 for a register that was never written.
        // A single logged write of zero proves that the set-up really clears these registers and
        // does not rely on their earlier contents.
        EXPECT_EQ(bus().accesses_to(0x40861830 + 4 * u), (std::vector<BusAccess>{{true, 0x40861830 + 4 * u, 0}}));
        EXPECT_EQ(bus().accesses_to(0x40861850 + 4 * u), (std::vector<BusAccess>{{true, 0x40861850 + 4 * u, 0}}));
        EXPECT_EQ(bus().accesses_to(0x40861880 + 4 * u), (std::vector<BusAccess>{{true, 0x40861880 + 4 * u, 0}}));
    }
    // Up/down, repeat, start from the load value, enabled.
    EXPECT_EQ(bus().value(0x40861804), 0x10u | 0x2u | 0x1u);
    // Running the timer therefore takes a separate DL_Timer_enableClock call, even when the record
    // asks for a start.
    EXPECT_TRUE(bus().accesses_to(0x40861108).empty()); // the clock stays as it was
}

// The counterpart of the centre-aligned test: a down-counting timer, two units and no start, so
// each of the record's members takes a different value.
TEST_F(Driverlib, PwmInitWithTwoUnitsAndWithoutStart)
{
    const DL_TimerG_PWMConfig config{1000, DL_TIMER_PWM_MODE_EDGE_ALIGN, false, DL_TIMER_STOP};
    DL_TimerG_initPWMMode(TIMG0, &config);
    // Counting from 999 down to 0 takes 1000 ticks, so the edge-aligned load is the period minus
    // one, where the centre-aligned mode halves it.
    EXPECT_EQ(bus().value(0x40085808), 999u);
    // The output rises when the counter reloads and falls when it comes down to the compare value.
    // Here too a larger compare value gives a shorter pulse: 250 of 1000 leaves the output high
    // for about three quarters of the period.
    EXPECT_EQ(bus().value(0x40085870), (1u << 3) | (2u << 6)); // high at reload, low at the match
    // The log is used again because value() could not tell an untouched register from one cleared
    // to zero. A two-unit timer must see no access at all to the other two action words.
    EXPECT_TRUE(bus().accesses_to(0x40085878).empty());        // unit 2 not touched
    EXPECT_TRUE(bus().accesses_to(0x4008587C).empty());
    EXPECT_EQ(bus().value(0x40085804), 0x2u); // down, repeat, not enabled
}

// Trigger capture uses compare unit 0 of the timer; its input selection, capture control and the
// counter's load and mode are checked as final values.
TEST_F(Driverlib, CaptureTriggerInit)
{
    const DL_TimerG_CaptureTriggerConfig config{DL_TIMER_CAPTURE_MODE_EDGE_TIME, 49999, DL_TIMER_START};
    DL_Timer_initCaptureTriggerMode(TIMG0, &config);
    // The record carries the load value itself here and it is written unchanged, unlike the PWM
    // set-up, which takes a period and derives the load from it.
    EXPECT_EQ(bus().value(0x40085808), 49999u);
    EXPECT_EQ(bus().value(0x40085880), 3u); // ISEL 3: the trigger input (4 would be the XOR of the CCP inputs)
    // The same two bits that the immediate-update case above must leave in place, so changing the
    // update method later does not undo the capture set-up.
    EXPECT_EQ(bus().value(0x40085830), 0x00020000u | 0x00000001u);
    EXPECT_EQ(bus().value(0x40085804), 0x0u | 0x2u | 0x1u); // down, repeat, enabled
}

// One record is spread over three registers. The divider is stored as divisor minus one, so
// dividing by 8 gives 7, whereas the prescaler value 99 goes out as given.
TEST_F(Driverlib, TimerClockConfig)
{
    const DL_TimerG_ClockConfig config{DL_TIMER_CLOCK_BUSCLK, DL_TIMER_CLOCK_DIVIDE_8, 99};
    DL_Timer_setClockConfig(TIMG0, &config);
    EXPECT_EQ(bus().value(0x40085008), 0x8u); // CLKSEL bus clock
    EXPECT_EQ(bus().value(0x40085000), 7u);   // CLKDIV: divide by 8
    EXPECT_EQ(bus().value(0x4008510C), 99u);  // CPS
}

TEST_F(Driverlib, FaultSourceAndConfigShareFctlWithoutLosingEachOther)
{
    // The input's sense lives in FCTL next to the bits that DL_Timer_setFaultConfig writes, while
    // its enable goes to FSCTL. The configuration call comes second and must merge with what it
    // finds.
    DL_Timer_setFaultSourceConfig(TIMA0,
                                  DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_SENSE_LOW | DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_ENABLE);
    DL_Timer_setFaultConfig(TIMA0, DL_TIMERA_FAULT_CONFIG_TFIM_DISABLED | DL_TIMERA_FAULT_CONFIG_FL_LATCH_SW_CLR |
                                       DL_TIMERA_FAULT_CONFIG_FI_DEPENDENT | DL_TIMERA_FAULT_CONFIG_FIEN_ENABLED);
    EXPECT_EQ(bus().value(0x40861120), 0x40u); // FSCTL: external input 2 only
    // Latch mode 1 gives 0x08, the dependency bit 0x04 and the enable 0x01, together 0x0D; active
    // low leaves bit 13 clear.
    EXPECT_EQ(bus().value(0x408618D0), 0x0Du); // FCTL: active low, latch mode 1 in [4:3], FI bit 2, enabled

    // Starting again from zeroed registers makes the next FCTL value the result of the two calls
    // that follow and of nothing left from the first round.
    bus().clear();
    DL_Timer_setFaultSourceConfig(TIMA0,
                                  DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_SENSE_HIGH | DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_ENABLE);
    DL_Timer_setFaultConfig(TIMA0, DL_TIMERA_FAULT_CONFIG_FL_LATCH_LD_CLR | DL_TIMERA_FAULT_CONFIG_FIEN_ENABLED);
    EXPECT_EQ(bus().value(0x40861120), 0x40u);
    // Clearing on load is latch mode 3, so 3 << 3 plus the enable is 0x19. The sense bit written
    // by the first call has to outlive the second.
    EXPECT_EQ(bus().value(0x408618D0), 0x19u | (1u << 13)); // FSENEXT2 bit 13: active high
}

TEST_F(Driverlib, AdcClockAndSequence)
{
    // Both control registers are shared by several settings, so each gets a seeded bit that the
    // two calls below do not own.
    bus().regs[0x40001100] = 0x00010000u; // CTL0 bit that must survive
    bus().regs[0x40001104] = 0x01000000;  // CTL1 averaging field that must survive
    const DL_ADC12_ClockConfig clock{DL_ADC12_CLOCK_SYSOSC, DL_ADC12_CLOCK_FREQ_RANGE_24_TO_32, DL_ADC12_CLOCK_DIVIDE_8};
    DL_ADC12_setClockConfig(ADC0, &clock);
    EXPECT_EQ(bus().value(0x40000808), 0xA9000000u);              // CLKCFG: key, SYSOSC
    // Divide by 8 is code 3 here, not 7 as in the timer's divider, so the two encodings cannot be
    // interchanged.
    EXPECT_EQ(bus().value(0x40001100), 0x00010000u | (3u << 24)); // CTL0 SCLKDIV
    EXPECT_EQ(bus().value(0x40001110), 5u);                       // CLKFREQ 24-32 MHz

    // Runs on the registers left by the clock set-up; the seeded CTL1 bit therefore has to pass
    // through both calls.
    DL_ADC12_initSeqSample(ADC0, DL_ADC12_REPEAT_MODE_ENABLED, DL_ADC12_SAMPLING_SOURCE_AUTO, DL_ADC12_TRIG_SRC_EVENT,
                           DL_ADC12_SEQ_START_ADDR_00, DL_ADC12_SEQ_END_ADDR_02, DL_ADC12_SAMP_CONV_RES_12_BIT,
                           DL_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
    // Repeated sequence, automatic sampling, event trigger; memories 0 to 2, 12-bit unsigned.
    EXPECT_EQ(bus().value(0x40001104), 0x01000000u | 0x00030000u | 0x00000001u);
    // The end index goes in from bit 24, and the start index 0 adds nothing to the word.
    EXPECT_EQ(bus().value(0x40001108), 2u << 24);
}

// Splits set-up from start: after DL_SPI_init the control word holds the full configuration
// without bit 0, and DL_SPI_enable adds that bit and nothing else. Settings can thus be completed,
// FIFO levels and bit rate included, before the port runs.
TEST_F(Driverlib, SpiInitLeavesItDisabledUntilEnable)
{
    const DL_SPI_ClockConfig clock{DL_SPI_CLOCK_BUSCLK, DL_SPI_CLOCK_DIVIDE_RATIO_1};
    const DL_SPI_Config config{DL_SPI_MODE_CONTROLLER, DL_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1, DL_SPI_PARITY_NONE,
                               DL_SPI_DATA_SIZE_16,    DL_SPI_BIT_ORDER_MSB_FIRST,          DL_SPI_CHIP_SELECT_2};
    DL_SPI_setClockConfig(SPI1, &clock);
    DL_SPI_init(SPI1, &config);
    EXPECT_EQ(bus().value(0x4046B004), 0x8u); // CLKSEL at 0x1004: the bus clock
    EXPECT_EQ(bus().value(0x4046B000), 0u);
    // 4-wire Motorola (FRF 1), phase 1, 16 bits (DSS 15), chip select 2.
    EXPECT_EQ(bus().value(0x4046B100), 0x20u | 0x00000200u | 15u | 0x2000u);
    // Controller mode and MSB-first order account for 0x4 and 0x10; bit 0, the enable, must still
    // be clear.
    EXPECT_EQ(bus().value(0x4046B104), 0x00000004u | 0x00000010u);
    DL_SPI_enable(SPI1);
    EXPECT_EQ(bus().value(0x4046B104), 0x00000004u | 0x00000010u | 0x00000001u);
}

TEST_F(Driverlib, VrefSetUp)
{
    // The new setting, 2.5 V, encodes as zero, so it takes effect only if the old selection is
    // cleared. Starting from 1.4 V makes a plain OR visible.
    bus().regs[0x40031100] = VREF_CTL0_BUFCONFIG_1P4V | 0x00010000; // 1.4 V selected, an unrelated bit
    const DL_VREF_ClockConfig clock{DL_VREF_CLOCK_BUSCLK, DL_VREF_CLOCK_DIVIDE_1};
    const DL_VREF_Config config{DL_VREF_ENABLE_ENABLE, DL_VREF_BUFCONFIG_OUTPUT_2_5V, DL_VREF_SHMODE_DISABLE, 0, 0};
    DL_VREF_setClockConfig(VREF, &clock);
    DL_VREF_configReference(VREF, &config);
    EXPECT_EQ(bus().value(0x40031008), 0x8u);
    EXPECT_EQ(bus().value(0x40031000), 0u);
    EXPECT_EQ(bus().value(0x40031100), 0x00000001u | 0x00010000u); // on, 2.5 V
    // The two trailing zeros of the record belong here; sample-and-hold mode is off in this
    // set-up.
    EXPECT_EQ(bus().value(0x40031108), 0u);
}

// ---- clock waits ----------------------------------------------------------------------------
constexpr uint32_t kClkStatus = 0x400B0204;

// Gives the log position of the first write to an address, or log.size() if there was none. In an
// EXPECT_LT a missing left-hand write fails the check, but a missing right-hand one passes, so the
// tests also check the value of the register expected later.
size_t index_of_write(uint32_t addr)
{
    const auto& log = bus().log;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].write && log[i].addr == addr) {
            return i;
        }
    }
    return log.size();
}

TEST_F(Driverlib, PllIsProgrammedStartedAndAwaited)
{
    bus().regs[0x400B0108] = SYSCTL_HSCLKEN_HFXTEN; // HSCLKEN: another source that must stay on
    // The status stays without the good bit for three reads, one of which is nonzero. A wait that
    // merely tested for a nonzero status would leave after the second read.
    bus().scripted_reads[kClkStatus] = {0, SYSCTL_CLKSTATUS_SYSPLLOFF, 0};
    // Returned once the script is used up. Without it the wait would never see the good bit.
    bus().regs[kClkStatus] = SYSCTL_CLKSTATUS_SYSPLLGOOD;
    // The factory region's PLL start-up pairs (4-8, 8-16, 16-32, 32-48 MHz).
    for (uint32_t band = 0; band < 4; ++band) {
        // Each pair gets its own marker values, so the parameter registers reveal which pair was
        // copied. The 16-32 MHz band is index 2: 0x41C4001C + 16 = 0x41C4002C, holding 0xA2.
        bus().regs[0x41C4001Cu + 8u * band] = 0xA0u + band;
        bus().regs[0x41C40020u + 8u * band] = 0xB0u + band;
    }

    // The three leading zeros are the output dividers; the last member selects which factory pair
    // is used.
    const DL_SYSCTL_SYSPLLConfig config{0,
                                        0,
                                        0,
                                        DL_SYSCTL_SYSPLL_CLK2X_DISABLE,
                                        DL_SYSCTL_SYSPLL_CLK1_DISABLE,
                                        DL_SYSCTL_SYSPLL_CLK0_ENABLE,
                                        DL_SYSCTL_SYSPLL_MCLK_CLK0,
                                        DL_SYSCTL_SYSPLL_REF_SYSOSC,
                                        9,
                                        DL_SYSCTL_SYSPLL_PDIV_2,
                                        DL_SYSCTL_SYSPLL_INPUT_FREQ_16_32_MHZ};
    DL_SYSCTL_configSYSPLL(&config);

    EXPECT_EQ(bus().value(0x400B0120), 0x10u);          // SYSPLLCFG0: SYSOSC reference, output 0 on
    EXPECT_EQ(bus().value(0x400B0124), 1u | (9u << 8)); // SYSPLLCFG1: PDIV /2, QDIV 9
    EXPECT_EQ(bus().value(0x400B0128), 0xA2u) << "SYSPLLPARAM0 from factory +0x2C";
    EXPECT_EQ(bus().value(0x400B012C), 0xB2u) << "SYSPLLPARAM1 from factory +0x30";
    EXPECT_LT(index_of_write(0x400B012C), index_of_write(0x400B0108)) << "parameters before the enable";
    // The seeded source bit 0x1 must remain next to the PLL's own 0x100, since clearing it would
    // switch off an oscillator that something else may be running from.
    EXPECT_EQ(bus().value(0x400B0108), 0x00000001u | 0x00000100u);
    // Programmed before it is switched on, and polled until good: three reads without the
    // good bit, then the fourth with it.
    EXPECT_LT(index_of_write(0x400B0124), index_of_write(0x400B0108));
    EXPECT_EQ(bus().accesses_to(kClkStatus).size(), 4u);
    // The last bus access must be the status read that saw the good bit, so the function returns
    // straight from its wait.
    EXPECT_FALSE(bus().log.back().write);
    EXPECT_EQ(bus().log.back().addr, kClkStatus);
}

// The PLL's output dividers and MCLK source: RDIVCLK0 [11:8], RDIVCLK1 [15:12], RDIVCLK2X
// [19:16], MCLK2XVCO bit 1; and each reference band reads its own factory pair.
TEST_F(Driverlib, PllFieldsAndFactoryBands)
{
    // Good from the outset and with no script, so each configuration call finishes its wait on the
    // first read.
    bus().regs[kClkStatus] = SYSCTL_CLKSTATUS_SYSPLLGOOD;
    for (uint32_t band = 0; band < 4; ++band) {
        bus().regs[0x41C4001Cu + 8u * band] = 0xA0u + band;
        bus().regs[0x41C40020u + 8u * band] = 0xB0u + band;
    }
    // Listed in the same order as the factory pairs seeded above, because the loop index serves
    // both as position in this array and as expected marker.
    const DL_SYSCTL_SYSPLL_INPUT_FREQ bands[] = {DL_SYSCTL_SYSPLL_INPUT_FREQ_4_8_MHZ, DL_SYSCTL_SYSPLL_INPUT_FREQ_8_16_MHZ,
                                                 DL_SYSCTL_SYSPLL_INPUT_FREQ_16_32_MHZ,
                                                 DL_SYSCTL_SYSPLL_INPUT_FREQ_32_48_MHZ};
    // The bus is not cleared between rounds, so each call finds the parameters of the previous
    // band. They have to be replaced, not merged: 0xA1 ORed with 0xA2 would read 0xA3.
    for (uint32_t band = 0; band < 4; ++band) {
        const DL_SYSCTL_SYSPLLConfig config{3,
                                            2,
                                            1,
                                            DL_SYSCTL_SYSPLL_CLK2X_ENABLE,
                                            DL_SYSCTL_SYSPLL_CLK1_ENABLE,
                                            DL_SYSCTL_SYSPLL_CLK0_ENABLE,
                                            DL_SYSCTL_SYSPLL_MCLK_CLK2X,
                                            DL_SYSCTL_SYSPLL_REF_SYSOSC,
                                            9,
                                            DL_SYSCTL_SYSPLL_PDIV_2,
                                            bands[band]};
        DL_SYSCTL_configSYSPLL(&config);
        // The dividers 3, 2 and 1 are all different, so two swapped fields cannot cancel out. With
        // three outputs enabled (0x70) and the doubled clock as MCLK source (0x2) the word is
        // 0x32172, the same for every band.
        EXPECT_EQ(bus().value(0x400B0120), 0x70u | 0x2u | (1u << 8) | (2u << 12) | (3u << 16));
        EXPECT_EQ(bus().value(0x400B0128), 0xA0u + band) << "band " << band;
        EXPECT_EQ(bus().value(0x400B012C), 0xB0u + band) << "band " << band;
    }
}

// Checks a handover with two waits around one write: the high-speed clock must be good before MCLK
// is moved, and the function must then stay until the multiplexer reports the change.
TEST_F(Driverlib, MclkMovesOnlyOnceHsclkIsGoodAndWaitsForTheMux)
{
    bus().regs[0x400B0104] = 0x00000200; // MCLKCFG: 2 wait states to keep
    // The first two entries serve the wait for the clock. The third makes the multiplexer lag by
    // one read after the switch, so a function that returned without a second wait would be
    // noticed.
    bus().scripted_reads[kClkStatus] = {0, SYSCTL_CLKSTATUS_HSCLKGOOD, SYSCTL_CLKSTATUS_HSCLKGOOD};
    bus().regs[kClkStatus] = SYSCTL_CLKSTATUS_HSCLKGOOD | SYSCTL_CLKSTATUS_HSCLKMUX;

    DL_SYSCTL_switchMCLKfromSYSOSCtoHSCLK(DL_SYSCTL_HSCLK_SOURCE_SYSPLL);

    // Selecting the PLL means writing zero, which value() could not tell from no write at all, so
    // the log is compared.
    EXPECT_EQ(bus().accesses_to(0x400B010C), (std::vector<BusAccess>{{true, 0x400B010C, 0}})); // HSCLKCFG: PLL
    EXPECT_EQ(bus().value(0x400B0104), 0x00000200u | 0x00010000u);
    // Status reads: not good, good (then the switch), good without the mux, mux.
    const std::vector<BusAccess> status = bus().accesses_to(kClkStatus);
    // An assertion, because the count of reads before the switch below means little if the total
    // is already wrong.
    ASSERT_EQ(status.size(), 4u);
    const size_t mclk_write = index_of_write(0x400B0104);
    size_t reads_before = 0;
    for (size_t i = 0; i < mclk_write; ++i) {
        // Only reads can match here, as the driver has no reason to write the status register; the
        // sum is the number of polls before the switch.
        reads_before += (bus().log[i].addr == kClkStatus) ? 1 : 0;
    }
    // One read without the good bit and one with it. A count of 1 would mean that MCLK moved to a
    // clock not yet reported good, and more than 2 would mean that the multiplexer was awaited
    // before it was switched.
    EXPECT_EQ(reads_before, 2u);
}

} // namespace
