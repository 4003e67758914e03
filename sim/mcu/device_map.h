// The model's own register map of the MSPM0G3507 subset it decodes: base addresses, interrupt
// lines, register offsets, field positions and codes, written from the device's register
// description. It deliberately does not include platform/device: the driver layer's header is
// what the firmware believes, this is what the model holds the chip to be, so a wrong fact in
// the driver's header makes the model misbehave and a test fail instead of agreeing by
// construction. docs/registers.md lists every fact and whether it is checked or still open.
#pragma once

// The two maps must never meet in one translation unit of the model.
#if defined(MORVANE_DRIVER_DEVICE_HEADER)
#error "sim/mcu keeps its own register map: do not include platform/device/mspm0g3507.h here"
#endif
#define MORVANE_MODEL_DEVICE_MAP 1

#include <cstdint>
#include <initializer_list>

namespace morvane::sim::dev {

// ---- memory map and interrupt lines -------------------------------------------------------
namespace base {
inline constexpr uint32_t ADC0 = 0x40000000u;
inline constexpr uint32_t ADC1 = 0x40002000u;
inline constexpr uint32_t VREFB = 0x40030000u;
inline constexpr uint32_t TIMG0B = 0x40084000u;
inline constexpr uint32_t GPIOAB = 0x400A0000u;
inline constexpr uint32_t GPIOBB = 0x400A2000u;
inline constexpr uint32_t SYSCTLB = 0x400AF000u;
inline constexpr uint32_t CPUSSB = 0x40400000u;
inline constexpr uint32_t MATHACLB = 0x40410000u;
inline constexpr uint32_t IOMUXB = 0x40428000u;
inline constexpr uint32_t SPI1B = 0x4046A000u;
inline constexpr uint32_t TIMA0B = 0x40860000u;
// The ADCs' result regions: their MEMRES words once more, faster to read than through the ADC's
// own map when MCLK runs above ULPCLK.
inline constexpr uint32_t ADC0_RESULTS = 0x40556000u;
inline constexpr uint32_t ADC1_RESULTS = 0x40558000u;
inline constexpr uint32_t ADC_RESULTS_SIZE = 0x1000u;
inline constexpr uint32_t NVICB = 0xE000E100u;
// Factory constants (read-only): the PLL start-up parameters per reference band.
inline constexpr uint32_t FACTORY = 0x41C40000u;
inline constexpr uint32_t FACTORY_SIZE = 0x40u;
} // namespace base

namespace irq {
inline constexpr int GROUP0 = 0;
inline constexpr int GROUP1 = 1; // GPIOA, GPIOB
inline constexpr int ADC0 = 4;
inline constexpr int ADC1 = 5;
inline constexpr int TIMG0 = 16;
inline constexpr int TIMA0 = 18;
} // namespace irq

// ---- words every powered block has --------------------------------------------------------
namespace common {
inline constexpr uint32_t FSUB_0 = 0x400, FSUB_1 = 0x404, FPUB_0 = 0x444, FPUB_1 = 0x448;
inline constexpr uint32_t PWREN = 0x800, RSTCTL = 0x804, CLKCFG = 0x808, STAT = 0x814;
inline constexpr uint32_t PWREN_KEY = 0x26000000u;
inline constexpr uint32_t PWREN_ENABLE = 0x00000001u;
inline constexpr uint32_t RSTCTL_KEY = 0xB1000000u;
inline constexpr uint32_t RSTCTL_RESETASSERT = 0x00000001u;
inline constexpr uint32_t RSTCTL_RESETSTKYCLR = 0x00000002u;
inline constexpr uint32_t STAT_RESETSTKY = 0x00010000u;
inline constexpr uint32_t KEY_MASK = 0xFF000000u;
inline constexpr uint32_t FPORT_CHANID_MASK = 0x0000000Fu;
// An interrupt or event group: IIDX, IMASK, RIS, MIS, ISET, ICLR at these offsets from its start.
inline constexpr uint32_t G_IIDX = 0x00, G_IMASK = 0x08, G_RIS = 0x10, G_MIS = 0x18, G_ISET = 0x20, G_ICLR = 0x28;
inline constexpr uint32_t CPU_INT = 0x1020, GEN_EVENT0 = 0x1050, GEN_EVENT1 = 0x1080;
inline constexpr uint32_t EVT_MODE = 0x10E0, DESC = 0x10FC;
inline constexpr uint32_t CPU_INT_IIDX = 0x1020, CPU_INT_IMASK = 0x1028, CPU_INT_RIS = 0x1030, CPU_INT_MIS = 0x1038;
inline constexpr uint32_t CPU_INT_ISET = 0x1040, CPU_INT_ICLR = 0x1048;
inline constexpr uint32_t GEN_EVENT0_IIDX = 0x1050, GEN_EVENT0_IMASK = 0x1058, GEN_EVENT0_RIS = 0x1060;
inline constexpr uint32_t GEN_EVENT0_MIS = 0x1068, GEN_EVENT0_ISET = 0x1070, GEN_EVENT0_ICLR = 0x1078;
inline constexpr uint32_t GEN_EVENT1_IIDX = 0x1080, GEN_EVENT1_IMASK = 0x1088, GEN_EVENT1_RIS = 0x1090;
inline constexpr uint32_t GEN_EVENT1_MIS = 0x1098, GEN_EVENT1_ISET = 0x10A0, GEN_EVENT1_ICLR = 0x10A8;
// Whether `o` is one of the words every powered block has: the event ports named, the power
// and reset words, and the interrupt/event groups given (by their start offsets).
constexpr bool in_group(uint32_t o, uint32_t group) { return o >= group && o <= group + G_ICLR && (o - group) % 8u == 0; }
} // namespace common

// ---- GPIO -----------------------------------------------------------------------------------
namespace gpio {
using namespace common;
inline constexpr uint32_t DOUT31_0 = 0x1280, DOUTSET31_0 = 0x1290, DOUTCLR31_0 = 0x12A0, DOUTTGL31_0 = 0x12B0;
inline constexpr uint32_t DOE31_0 = 0x12C0, DOESET31_0 = 0x12D0, DOECLR31_0 = 0x12E0;
inline constexpr uint32_t DIN31_0 = 0x1380, POLARITY15_0 = 0x1390, POLARITY31_16 = 0x13A0;
inline constexpr uint32_t CTL = 0x1400, FASTWAKE = 0x1404;
inline constexpr uint32_t SUB0CFG = 0x1500, FILTEREN15_0 = 0x1508, FILTEREN31_16 = 0x150C, DMAMASK = 0x1510;
inline constexpr uint32_t SUB1CFG = 0x1520;
// POLARITY: 2 bits a pin; bit 0 of a field rising, bit 1 falling.
inline constexpr uint32_t POLARITY_RISE = 1u, POLARITY_FALL = 2u;
constexpr bool is_register(uint32_t o)
{
    switch (o) {
    case FSUB_0:
    case FSUB_1:
    case FPUB_0:
    case FPUB_1:
    case PWREN:
    case RSTCTL:
    case STAT:
    case EVT_MODE:
    case DESC:
    case DOUT31_0:
    case DOUTSET31_0:
    case DOUTCLR31_0:
    case DOUTTGL31_0:
    case DOE31_0:
    case DOESET31_0:
    case DOECLR31_0:
    case DIN31_0:
    case POLARITY15_0:
    case POLARITY31_16:
    case CTL:
    case FASTWAKE:
    case SUB0CFG:
    case FILTEREN15_0:
    case FILTEREN31_16:
    case DMAMASK:
    case SUB1CFG: return true;
    default: return in_group(o, CPU_INT) || in_group(o, GEN_EVENT0) || in_group(o, GEN_EVENT1);
    }
}
} // namespace gpio

// ---- timers (TIMA0, TIMG0) ------------------------------------------------------------------
namespace tim {
inline constexpr uint32_t CLKDIV = 0x1000, CLKSEL = 0x1008, PDBGCTL = 0x1018;
inline constexpr uint32_t CCPD = 0x1100, ODIS = 0x1104, CCLKCTL = 0x1108, CPS = 0x110C, CPSV = 0x1110;
inline constexpr uint32_t CTTRIGCTL = 0x1114, CTTRIG = 0x111C, FSCTL = 0x1120, GCTL = 0x1124;
inline constexpr uint32_t CTR = 0x1800, CTRCTL = 0x1804, LOAD = 0x1808;
inline constexpr uint32_t CC = 0x1810, CCCTL = 0x1830, OCTL = 0x1850, CCACT = 0x1870, IFCTL = 0x1880; // + 4 * unit
inline constexpr uint32_t PL = 0x18A0, DBCTL = 0x18A4, TSEL = 0x18B0, RC = 0x18B4, RCLD = 0x18B8;
inline constexpr uint32_t FCTL = 0x18D0, FIFCTL = 0x18D4;

inline constexpr uint32_t CCLKCTL_CLKEN = 0x00000001u;
inline constexpr uint32_t CLKSEL_LFCLK = 0x00000002u, CLKSEL_MFCLK = 0x00000004u, CLKSEL_BUSCLK = 0x00000008u;
inline constexpr uint32_t CLKDIV_RATIO_MASK = 0x00000007u; // divide by RATIO + 1
inline constexpr uint32_t CPS_PCNT_MASK = 0x000000FFu;     // divide by PCNT + 1

inline constexpr uint32_t CTRCTL_EN = 0x00000001u;
inline constexpr uint32_t CTRCTL_REPEAT_MASK = 0x0000000Eu;
inline constexpr uint32_t CTRCTL_CM_MASK = 0x00000030u;
inline constexpr uint32_t CTRCTL_CM_DOWN = 0x00000000u, CTRCTL_CM_UP_DOWN = 0x00000010u, CTRCTL_CM_UP = 0x00000020u;
// Load, advance and zero conditions: which condition loads, advances and zeroes the count.
inline constexpr uint32_t CTRCTL_CLC_MASK = 0x00000380u, CTRCTL_CAC_MASK = 0x00001C00u, CTRCTL_CZC_MASK = 0x0000E000u;
inline constexpr uint32_t CTRCTL_FB = 0x00040000u;  // 1: the counter stops during a fault
inline constexpr uint32_t CTRCTL_FRB = 0x00080000u; // 1: on leaving a fault, resume as after an enable
inline constexpr uint32_t CTRCTL_CVAE_MASK = 0x30000000u;
inline constexpr uint32_t CTRCTL_CVAE_LDVAL = 0x00000000u, CTRCTL_CVAE_NOCHANGE = 0x10000000u,
                          CTRCTL_CVAE_ZEROVAL = 0x20000000u;
inline constexpr uint32_t CTRCTL_RESET = 0x0000FF80u;

inline constexpr uint32_t LOAD_MASK = 0x0000FFFFu; // both instances count 16 bits

inline constexpr uint32_t CCCTL_CCOND_MASK = 0x00000007u;
inline constexpr uint32_t CCCTL_COC_CAPTURE = 0x00020000u;

inline constexpr uint32_t OCTL_CCPO_MASK = 0x0000000Fu;
inline constexpr uint32_t OCTL_CCPO_FUNCVAL = 0u;   // the signal generator
inline constexpr uint32_t OCTL_CCPO_LOAD = 1u;      // a pulse at each load event
inline constexpr uint32_t OCTL_CCPO_DEADBAND = 12u; // the generator after the dead band (TIMA)
inline constexpr uint32_t OCTL_CCPOINV = 0x00000010u;
inline constexpr uint32_t OCTL_CCPIV_HIGH = 0x00000020u;

inline constexpr uint32_t ACT_NONE = 0u, ACT_HIGH = 1u, ACT_LOW = 2u, ACT_TOGGLE = 3u;
inline constexpr uint32_t CCACT_ZACT_SHIFT = 0u, CCACT_LACT_SHIFT = 3u, CCACT_CDACT_SHIFT = 6u, CCACT_CUACT_SHIFT = 9u;
inline constexpr uint32_t CCACT_FENACT_SHIFT = 22u, CCACT_FEXACT_SHIFT = 25u; // 3-bit fields
inline constexpr uint32_t FACT_NONE = 0u, FACT_HIGH = 1u, FACT_LOW = 2u, FACT_TOGGLE = 3u, FACT_HIZ = 4u;
inline constexpr uint32_t CCACT_SWFRCACT_MASK = 0x30000000u;
inline constexpr uint32_t CCACT_SWFRCACT_HIGH = 0x10000000u, CCACT_SWFRCACT_LOW = 0x20000000u;
inline constexpr uint32_t CCACT_SWFRCACT_CMPL_MASK = 0xC0000000u;
inline constexpr uint32_t CCACT_SWFRCACT_CMPL_HIGH = 0x40000000u, CCACT_SWFRCACT_CMPL_LOW = 0x80000000u;

inline constexpr uint32_t IFCTL_ISEL_MASK = 0x0000000Fu;
inline constexpr uint32_t IFCTL_ISEL_CCPX = 0u; // the unit's own pin
inline constexpr uint32_t IFCTL_ISEL_PAIR = 1u; // the pin of the other unit of its pair
inline constexpr uint32_t IFCTL_ISEL_TRIG = 3u; // the timer's trigger input
inline constexpr uint32_t IFCTL_ISEL_XOR = 4u;  // XOR of the unit's CCP inputs

inline constexpr uint32_t TSEL_ETSEL_MASK = 0x0000001Fu;
inline constexpr uint32_t TSEL_ETSEL_SUB0 = 0x00000010u, TSEL_ETSEL_SUB1 = 0x00000011u;
inline constexpr uint32_t TSEL_TE = 0x00000200u;

inline constexpr uint32_t DBCTL_RISEDELAY_MASK = 0x00000FFFu;
inline constexpr uint32_t DBCTL_M1_ENABLE = 0x00001000u;
inline constexpr uint32_t DBCTL_FALLDELAY_SHIFT = 16u;
inline constexpr uint32_t DBCTL_FALLDELAY_MASK = 0x0FFF0000u;

inline constexpr uint32_t FSCTL_FCEN = 0x00000001u;
inline constexpr uint32_t FSCTL_FAC_SHIFT = 1u; // comparator sources 0-2
inline constexpr uint32_t FSCTL_FEX_SHIFT = 4u; // external inputs 0-2
inline constexpr uint32_t FCTL_FIEN = 0x00000001u;
inline constexpr uint32_t FCTL_FI = 0x00000004u;
inline constexpr uint32_t FCTL_FL_SHIFT = 3u;
inline constexpr uint32_t FCTL_FL_MASK = 0x00000018u; // 0 none, 1 latch sw clear, 2 clear on zero, 3 clear on load
inline constexpr uint32_t FCTL_TFIM = 0x00000080u;
inline constexpr uint32_t FCTL_FSENAC_SHIFT = 8u;
inline constexpr uint32_t FCTL_FSENEXT_SHIFT = 11u;     // 1: the external input is active high
inline constexpr uint32_t FIFCTL_FP_MASK = 0x00000003u; // 0: 3, 1: 5, 2: 8 periods
inline constexpr uint32_t FIFCTL_CPV = 0x00000008u;     // 1: voting
inline constexpr uint32_t FIFCTL_FILTEN = 0x00000010u;

inline constexpr uint32_t INT_Z = 0x00000001u, INT_L = 0x00000002u;
inline constexpr uint32_t INT_CCD0 = 0x00000010u, INT_CCU0 = 0x00000100u; // unit u: << u
inline constexpr uint32_t INT_F = 0x01000000u;

// The registers of a timer: TIMA (four units, dead band, fault handler, repeat counter, phase
// load, shadow load's GCTL) or TIMG (`units` units, none of those).
constexpr bool is_register(uint32_t o, bool tima, unsigned units)
{
    using namespace common;
    switch (o) {
    case FSUB_0:
    case FSUB_1:
    case FPUB_0:
    case FPUB_1:
    case PWREN:
    case RSTCTL:
    case STAT:
    case CLKDIV:
    case CLKSEL:
    case PDBGCTL:
    case EVT_MODE:
    case DESC:
    case CCPD:
    case ODIS:
    case CCLKCTL:
    case CPS:
    case CPSV:
    case CTTRIGCTL:
    case CTTRIG:
    case CTR:
    case CTRCTL:
    case LOAD:
    case TSEL: return true;
    case FSCTL:
    case GCTL:
    case PL:
    case DBCTL:
    case RC:
    case RCLD:
    case FCTL:
    case FIFCTL: return tima;
    default: break;
    }
    for (uint32_t b : {CC, CCCTL, OCTL, CCACT, IFCTL}) {
        if (o >= b && o < b + 4u * units && (o - b) % 4u == 0) {
            return true;
        }
    }
    return in_group(o, CPU_INT) || in_group(o, GEN_EVENT0) || in_group(o, GEN_EVENT1);
}
} // namespace tim

// ---- SYSCTL ---------------------------------------------------------------------------------
namespace sys {
inline constexpr uint32_t IIDX = 0x1020, IMASK = 0x1028, RIS = 0x1030, MIS = 0x1038, ISET = 0x1040, ICLR = 0x1048;
inline constexpr uint32_t NMIIIDX = 0x1050, NMIRIS = 0x1060, NMIISET = 0x1070, NMIICLR = 0x1078;
inline constexpr uint32_t SYSOSCCFG = 0x1100, MCLKCFG = 0x1104, HSCLKEN = 0x1108, HSCLKCFG = 0x110C;
inline constexpr uint32_t HFCLKCLKCFG = 0x1110, LFCLKCFG = 0x1114;
inline constexpr uint32_t SYSPLLCFG0 = 0x1120, SYSPLLCFG1 = 0x1124, SYSPLLPARAM0 = 0x1128, SYSPLLPARAM1 = 0x112C;
inline constexpr uint32_t GENCLKCFG = 0x1138, GENCLKEN = 0x113C, CLKSTATUS = 0x1204, BORTHRESHOLD = 0x1308;

inline constexpr uint32_t SYSOSCCFG_FREQ_MASK = 0x00000003u; // 0 32 MHz, 1 4 MHz, 2 user trim
inline constexpr uint32_t MCLKCFG_MDIV_MASK = 0x0000000Fu;
inline constexpr uint32_t MCLKCFG_UDIV_MASK = 0x00000030u;
inline constexpr uint32_t MCLKCFG_UDIV_SHIFT = 4u; // 1: ULPCLK = MCLK / 2
inline constexpr uint32_t MCLKCFG_FLASHWAIT_MASK = 0x00000F00u;
inline constexpr uint32_t MCLKCFG_FLASHWAIT_SHIFT = 8u;
inline constexpr uint32_t MCLKCFG_USEHSCLK = 0x00010000u;
inline constexpr uint32_t MCLKCFG_USELFCLK = 0x00100000u;
inline constexpr uint32_t HSCLKEN_HFXTEN = 0x00000001u;
inline constexpr uint32_t HSCLKEN_SYSPLLEN = 0x00000100u;
inline constexpr uint32_t HSCLKCFG_HSCLKSEL_HFCLK = 0x00000001u; // 0: the PLL
inline constexpr uint32_t SYSPLLCFG0_SYSPLLREF_HFCLK = 0x00000001u;
inline constexpr uint32_t SYSPLLCFG0_MCLK2XVCO = 0x00000002u;
inline constexpr uint32_t SYSPLLCFG0_ENABLECLK0 = 0x00000010u;
inline constexpr uint32_t SYSPLLCFG0_ENABLECLK1 = 0x00000020u;
inline constexpr uint32_t SYSPLLCFG0_ENABLECLK2X = 0x00000040u;
inline constexpr uint32_t SYSPLLCFG0_RDIVCLK0_SHIFT = 8u;
inline constexpr uint32_t SYSPLLCFG0_RDIVCLK1_SHIFT = 12u;
inline constexpr uint32_t SYSPLLCFG0_RDIVCLK2X_SHIFT = 16u;
inline constexpr uint32_t SYSPLLCFG0_RDIV_MASK = 0xFu; // after the shift
inline constexpr uint32_t SYSPLLCFG1_PDIV_MASK = 0x00000003u;
inline constexpr uint32_t SYSPLLCFG1_QDIV_MASK = 0x00007F00u;
inline constexpr uint32_t SYSPLLCFG1_QDIV_SHIFT = 8u;
inline constexpr uint32_t BORTHRESHOLD_LEVEL_MASK = 0x00000003u;
inline constexpr uint32_t CLKSTATUS_HSCLKMUX = 1u << 4;
inline constexpr uint32_t CLKSTATUS_HFCLKGOOD = 1u << 8;
inline constexpr uint32_t CLKSTATUS_SYSPLLGOOD = 1u << 9;
inline constexpr uint32_t CLKSTATUS_LFXTGOOD = 1u << 10;
inline constexpr uint32_t CLKSTATUS_LFOSCGOOD = 1u << 11;
inline constexpr uint32_t CLKSTATUS_HSCLKSOFF = 1u << 12;
inline constexpr uint32_t CLKSTATUS_HFCLKOFF = 1u << 13;
inline constexpr uint32_t CLKSTATUS_SYSPLLOFF = 1u << 14;
inline constexpr uint32_t CLKSTATUS_HSCLKDEAD = 1u << 20;
inline constexpr uint32_t CLKSTATUS_HSCLKGOOD = 1u << 21;

// Clock limits of the device.
inline constexpr double MCLK_MAX_HZ = 80e6;
inline constexpr double ULPCLK_MAX_HZ = 40e6;
} // namespace sys

// ---- factory constants ----------------------------------------------------------------------
namespace factory {
// PLL start-up parameter words PARAM0 / PARAM1 of each reference band, from the region base:
// 4-8 MHz, 8-16 MHz, 16-32 MHz, 32-48 MHz.
inline constexpr uint32_t PLL_PARAM0[4] = {0x1C, 0x24, 0x2C, 0x34};
inline constexpr uint32_t PLL_PARAM1[4] = {0x20, 0x28, 0x30, 0x38};
inline constexpr double PLL_BAND_LOW_HZ[4] = {4e6, 8e6, 16e6, 32e6};
inline constexpr double PLL_BAND_HIGH_HZ = 48e6;
} // namespace factory

// ---- SPI ------------------------------------------------------------------------------------
namespace spi {
inline constexpr uint32_t CLKDIV = 0x1000, CLKSEL = 0x1004;
inline constexpr uint32_t CTL0 = 0x1100, CTL1 = 0x1104, CLKCTL = 0x1108, IFLS = 0x110C, STAT = 0x1110;
inline constexpr uint32_t RXDATA = 0x1130, TXDATA = 0x1140;
inline constexpr uint32_t CLKSEL_BUSCLK = 0x00000008u;
inline constexpr uint32_t CLKDIV_RATIO_MASK = 0x00000007u;
inline constexpr uint32_t CTL1_ENABLE = 0x00000001u;
inline constexpr uint32_t CLKCTL_SCR_MASK = 0x000003FFu;
// FIFO interrupt levels: transmit code in [2:0], receive code in [5:3].
inline constexpr uint32_t IFLS_TX_MASK = 0x00000007u, IFLS_RX_SHIFT = 3u;
constexpr bool is_register(uint32_t o)
{
    switch (o) {
    case common::PWREN:
    case common::RSTCTL:
    case common::STAT:
    case CLKDIV:
    case CLKSEL:
    case CTL0:
    case CTL1:
    case CLKCTL:
    case IFLS:
    case STAT:
    case RXDATA:
    case TXDATA: return true;
    default: return common::in_group(o, common::CPU_INT);
    }
}
} // namespace spi

// ---- ADC12 ----------------------------------------------------------------------------------
namespace adc {
using namespace common;
inline constexpr uint32_t FPUB_1 = 0x444; // the ADC's only publisher sits where timers have FPUB_0
inline constexpr uint32_t GEN_EVENT_IIDX = 0x1050, GEN_EVENT_IMASK = 0x1058, GEN_EVENT_RIS = 0x1060;
inline constexpr uint32_t GEN_EVENT_MIS = 0x1068, GEN_EVENT_ISET = 0x1070, GEN_EVENT_ICLR = 0x1078;
inline constexpr uint32_t DMA_TRIG_IIDX = 0x1080, DMA_TRIG_IMASK = 0x1088, DMA_TRIG_RIS = 0x1090;
inline constexpr uint32_t DMA_TRIG_MIS = 0x1098, DMA_TRIG_ISET = 0x10A0, DMA_TRIG_ICLR = 0x10A8;
// 0x110C and 0x111C lie between these words but are not in the register description: reserved.
inline constexpr uint32_t CTL0 = 0x1100, CTL1 = 0x1104, CTL2 = 0x1108, CLKFREQ = 0x1110;
inline constexpr uint32_t SCOMP0 = 0x1114, SCOMP1 = 0x1118, WCLOW = 0x1148, WCHIGH = 0x1150;
inline constexpr uint32_t MEMCTL = 0x1180, MEMRES = 0x1280, STATUS = 0x1340; // + 4 * memory
inline constexpr uint32_t RESULTS_MEMRES = 0x280; // MEMRESn at a result region's base + 0x280 + 4n

inline constexpr uint32_t CLKCFG_KEY = 0xA9000000u;
// Sample-clock source: 0 SYSOSC, 1 ULPCLK, 2 HFCLK by the register description (still open:
// another source has the first two swapped on some parts).
inline constexpr uint32_t CLKCFG_SAMPCLK_MASK = 0x00000003u;
inline constexpr uint32_t CTL0_ENC = 0x00000001u;
inline constexpr uint32_t CTL0_SCLKDIV_MASK = 0x07000000u, CTL0_SCLKDIV_SHIFT = 24u;
inline constexpr uint32_t CTL1_TRIGSRC_EVENT = 0x00000001u;
inline constexpr uint32_t CTL1_SC = 0x00000100u;
inline constexpr uint32_t CTL1_CONSEQ_MASK = 0x00030000u;
inline constexpr uint32_t CTL1_CONSEQ_SINGLE = 0x00000000u, CTL1_CONSEQ_SEQUENCE = 0x00010000u;
inline constexpr uint32_t CTL1_CONSEQ_REPEATSINGLE = 0x00020000u, CTL1_CONSEQ_REPEATSEQUENCE = 0x00030000u;
inline constexpr uint32_t CTL1_SAMPMODE_MANUAL = 0x00100000u;
inline constexpr uint32_t CTL2_DF_SIGNED = 0x00000001u;
inline constexpr uint32_t CTL2_RES_MASK = 0x00000006u;
inline constexpr uint32_t CTL2_STARTADD_MASK = 0x001F0000u, CTL2_STARTADD_SHIFT = 16u;
inline constexpr uint32_t CTL2_ENDADD_MASK = 0x1F000000u, CTL2_ENDADD_SHIFT = 24u;
inline constexpr uint32_t SCOMP_VAL_MASK = 0x000003FFu;
inline constexpr uint32_t MEMCTL_CHANSEL_MASK = 0x0000001Fu;
inline constexpr uint32_t MEMCTL_VRSEL_MASK = 0x00000300u;
inline constexpr uint32_t MEMCTL_VRSEL_VDDA = 0x00000000u, MEMCTL_VRSEL_EXTREF = 0x00000100u,
                          MEMCTL_VRSEL_INTREF = 0x00000200u;
inline constexpr uint32_t MEMCTL_STIME_SCOMP1 = 0x00001000u;
inline constexpr uint32_t MEMCTL_TRIG = 0x01000000u; // a trigger is needed to step to the next memory
inline constexpr uint32_t MEMCTL_WINCOMP = 0x10000000u;
inline constexpr uint32_t INT_OVIFG = 0x00000001u, INT_TOVIFG = 0x00000002u, INT_UVIFG = 0x00000040u;
inline constexpr uint32_t INT_MEMRESIFG0 = 0x00000100u;
inline constexpr uint32_t STATUS_BUSY = 0x00000001u;
constexpr bool is_register(uint32_t o)
{
    switch (o) {
    case FSUB_0:
    case FPUB_1:
    case PWREN:
    case RSTCTL:
    case CLKCFG:
    case STAT:
    case EVT_MODE:
    case DESC:
    case CTL0:
    case CTL1:
    case CTL2:
    case CLKFREQ:
    case SCOMP0:
    case SCOMP1:
    case WCLOW:
    case WCHIGH:
    case STATUS: return true;
    default: break;
    }
    if ((o >= MEMCTL && o < MEMCTL + 48u) || (o >= MEMRES && o < MEMRES + 48u)) {
        return o % 4u == 0;
    }
    return in_group(o, CPU_INT) || in_group(o, GEN_EVENT0) || in_group(o, DMA_TRIG_IIDX);
}
} // namespace adc

// ---- IOMUX ----------------------------------------------------------------------------------
namespace iomux {
inline constexpr uint32_t PINCM1 = 0x4; // PINCMn at base + 4 * n
inline constexpr uint32_t PINCM_PF_MASK = 0x0000003Fu;
inline constexpr uint32_t PINCM_PC = 0x00000080u;
inline constexpr uint32_t PINCM_INENA = 0x00040000u;
inline constexpr uint32_t PINCM_HIZ1 = 0x02000000u;
inline constexpr uint32_t PINCM_INV = 0x04000000u;
inline constexpr uint32_t PF_GPIO = 1u;
} // namespace iomux

// ---- VREF, MATHACL, CPUSS -------------------------------------------------------------------
namespace vref {
inline constexpr uint32_t CLKDIV = 0x1000, CLKSEL = 0x1008, CTL0 = 0x1100, CTL1 = 0x1104, CTL2 = 0x1108;
inline constexpr uint32_t CTL0_ENABLE = 0x00000001u;
inline constexpr uint32_t CTL0_BUFCONFIG_1P4V = 0x00000080u;
inline constexpr uint32_t CTL1_READY = 0x00000001u;
constexpr bool is_register(uint32_t o)
{
    switch (o) {
    case common::PWREN:
    case common::RSTCTL:
    case common::STAT:
    case CLKDIV:
    case CLKSEL:
    case CTL0:
    case CTL1:
    case CTL2: return true;
    default: return false;
    }
}
} // namespace vref

namespace mathacl {
inline constexpr uint32_t CTL = 0x1100, OP2 = 0x1118, OP1 = 0x111C, RES1 = 0x1120, RES2 = 0x1124;
inline constexpr uint32_t STATUS = 0x1130, STATUSCLR = 0x1140;
constexpr bool is_register(uint32_t o)
{
    switch (o) {
    case common::PWREN:
    case common::RSTCTL:
    case common::STAT:
    case CTL:
    case OP2:
    case OP1:
    case RES1:
    case RES2:
    case STATUS:
    case STATUSCLR: return true;
    default: return false;
    }
}
} // namespace mathacl

namespace cpuss {
inline constexpr uint32_t GROUP0 = 0x1100, GROUP1 = 0x1130; // interrupt groups (common::G_* offsets)
} // namespace cpuss

} // namespace morvane::sim::dev
