// MSPM0G3507 register blocks, base addresses and interrupt numbers: the subset this firmware
// uses, with the offsets, field positions and codes of the device's register description.
// docs/registers.md lists every fact the firmware relies on and its status (checked, or
// open until the first board bring-up). The model in sim/mcu keeps its own map of the
// device (sim/mcu/device_map.h) and does not read this one, so a wrong fact here shows up as
// a failing test rather than a model that agrees by construction.
#pragma once
// The model (sim/mcu) holds its own map of the device and must not see this one.
#if defined(MORVANE_MODEL_DEVICE_MAP)
#error "platform/device/mspm0g3507.h included into the model, which keeps its own register map"
#endif
// A macro, unlike the constants below, because the preprocessor can test it: other headers can
// tell with an #if whether the driver's register map is already in the translation unit. It is
// defined after the model's guard, so it is not reached in a build that the guard rejects.
#define MORVANE_DRIVER_DEVICE_HEADER 1
#include <cstddef>
#include <cstdint>

#include "reg.h"

// ---- memory map ---------------------------------------------------------------------------
inline constexpr uint32_t MORVANE_FLASH_BASE = 0x00000000u;
// 128 * 1024 = 0x20000 bytes, so the last flash byte is at 0x0001FFFF. The size is in bytes; an
// end address is base plus size and lies one past the last byte.
inline constexpr uint32_t MORVANE_FLASH_SIZE = 128u * 1024u;
inline constexpr uint32_t MORVANE_SRAM_BASE = 0x20200000u;
// 32 * 1024 = 0x8000 bytes from 0x20200000, so SRAM ends with 0x20207FFF, and base plus size gives
// 0x20208000.
inline constexpr uint32_t MORVANE_SRAM_SIZE = 32u * 1024u;

// These bases are paired with the register structs further down, and a register's address is base
// plus the struct offset. For example ADC0's CTL0 is at 0x40000000 + 0x1100 = 0x40001100. ADC1
// starts 0x2000 higher with the same layout, so one struct serves both.
inline constexpr uint32_t ADC0_BASE = 0x40000000u;
inline constexpr uint32_t ADC1_BASE = 0x40002000u;
inline constexpr uint32_t VREF_BASE = 0x40030000u;
inline constexpr uint32_t TIMG0_BASE = 0x40084000u;
inline constexpr uint32_t GPIOA_BASE = 0x400A0000u;
inline constexpr uint32_t GPIOB_BASE = 0x400A2000u;
// The first register named in SYSCTL_Regs is at offset 0x1020, so the addresses in use start at
// 0x400B0020, not at this base. CLKSTATUS, for instance, is at 0x400AF000 + 0x1204 = 0x400B0204.
// Changing the base without the offsets moves them all.
inline constexpr uint32_t SYSCTL_BASE = 0x400AF000u;
inline constexpr uint32_t CPUSS_BASE = 0x40400000u;
inline constexpr uint32_t MATHACL_BASE = 0x40410000u;
// The pin words start one word above this base: the first, PINCM1, is at 0x40428004.
inline constexpr uint32_t IOMUX_BASE = 0x40428000u;
inline constexpr uint32_t SPI0_BASE = 0x40468000u;
inline constexpr uint32_t SPI1_BASE = 0x4046A000u;
inline constexpr uint32_t TIMA0_BASE = 0x40860000u;
inline constexpr uint32_t TIMA1_BASE = 0x40862000u;
// The ADCs' result regions: their MEMRES words again, faster to read than through the ADC's own
// map when MCLK runs above ULPCLK (as here: 80 against 40 MHz).
inline constexpr uint32_t ADC0_RESULTS_BASE = 0x40556000u;
inline constexpr uint32_t ADC1_RESULTS_BASE = 0x40558000u;
// This is the address of ISER, the first interrupt controller register, not the start of the
// processor's system control space. NVIC_Regs counts its offsets from here, so the priority words
// at 0x300 are at 0xE000E400.
inline constexpr uint32_t NVIC_BASE = 0xE000E100u;
// Factory constants in flash (read-only), among them the PLL start-up parameters.
inline constexpr uint32_t FACTORYREGION_BASE = 0x41C40000u;

// ---- interrupt numbers --------------------------------------------------------------------
enum IRQn_Type : int8_t {
    // Negative numbers are the processor's own exceptions, written as exception number minus 16:
    // the non-maskable interrupt is 2 - 16 = -14 and SysTick 15 - 16 = -1. They have no bit in
    // ISER or ICER, so code that shifts by an interrupt number must first rule out negative
    // values. The signed underlying type is what lets them share the enumeration.
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    SVCall_IRQn = -5,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    GROUP0_INT_IRQn = 0,
    // GROUP1, GPIOA and GPIOB deliberately share number 1, as both ports arrive on one processor
    // line. Enabling or prioritising one therefore does so for the other, and the handler has to
    // find out which port raised the interrupt, through the INT_GROUP1 registers of CPUSS_Regs or
    // the ports' own status. The Hall inputs on GPIOB come in here.
    GROUP1_INT_IRQn = 1,
    GPIOA_INT_IRQn = 1,
    GPIOB_INT_IRQn = 1,
    TIMG8_INT_IRQn = 2,
    UART3_INT_IRQn = 3,
    ADC0_INT_IRQn = 4,
    ADC1_INT_IRQn = 5,
    CANFD0_INT_IRQn = 6,
    DAC0_INT_IRQn = 7,
    // The numbers are positions in the vector table and in the NVIC bit masks, so they must not be
    // closed up. The gaps, 8 here and later 11, 12, 22, 23, 26, 27 and 29, are lines without a
    // name in this list.
    SPI0_INT_IRQn = 9,
    SPI1_INT_IRQn = 10,
    UART1_INT_IRQn = 13,
    UART2_INT_IRQn = 14,
    UART0_INT_IRQn = 15,
    TIMG0_INT_IRQn = 16,
    TIMG6_INT_IRQn = 17,
    TIMA0_INT_IRQn = 18,
    TIMA1_INT_IRQn = 19,
    TIMG7_INT_IRQn = 20,
    TIMG12_INT_IRQn = 21,
    I2C0_INT_IRQn = 24,
    I2C1_INT_IRQn = 25,
    AES_INT_IRQn = 28,
    RTC_INT_IRQn = 30,
    // The highest line, 31, is also the last bit of a 32-bit word, which is why NVIC_Regs needs a
    // single ISER and why NVIC_IRQ_LINES is 32.
    DMA_INT_IRQn = 31,
};

// ---- register blocks ----------------------------------------------------------------------
struct GPIO_Regs {
    // Padding is counted in 32-bit words, not bytes: 256 words are 0x400 bytes, which puts FSUB_0
    // at 0x400. To name a register inside a gap, split the array so that the words before it, the
    // register itself and the words after it add up to the old count. The numeric suffixes only
    // keep the member names unique.
    uint32_t RESERVED0[256];
    // Subscriber ports receive events from the fabric and the publisher ports below send them. Two
    // peripherals are connected when the sender's FPUB and the receiver's FSUB hold the same
    // channel number. For Hall A that is channel 3, written to publisher 0 of GPIOB and to
    // subscriber 0 of TIMG0.
    reg32 FSUB_0;
    reg32 FSUB_1;
    uint32_t RESERVED1[15];
    reg32 FPUB_0;
    reg32 FPUB_1;
    uint32_t RESERVED2[237];
    reg32 PWREN;
    reg32 RSTCTL;
    uint32_t RESERVED3[3];
    reg32 STAT;
    uint32_t RESERVED4[514];
    // Six registers form one group: index, mask, raw status, masked status, software set and
    // clear. MIS is RIS filtered by IMASK, so a masked source can still be seen in RIS. Reading
    // IIDX is not neutral: it returns the highest-priority pending source and clears that source's
    // flag, so read it once per source handled and keep the value.
    reg32 CPU_INT_IIDX;
    uint32_t RESERVED5[1];
    reg32 CPU_INT_IMASK;
    uint32_t RESERVED6[1];
    reg32 CPU_INT_RIS;
    uint32_t RESERVED7[1];
    reg32 CPU_INT_MIS;
    uint32_t RESERVED8[1];
    reg32 CPU_INT_ISET;
    uint32_t RESERVED9[1];
    reg32 CPU_INT_ICLR;
    uint32_t RESERVED10[1];
    // The same six-register group again, 0x30 higher, but its output goes to the event fabric
    // instead of the processor. The masks are independent, which lets a Hall A edge raise a CPU
    // interrupt and trigger the capture timer at once. Unmasking a pin in one group leaves the
    // other as it was.
    reg32 GEN_EVENT0_IIDX;
    uint32_t RESERVED11[1];
    reg32 GEN_EVENT0_IMASK;
    uint32_t RESERVED12[1];
    reg32 GEN_EVENT0_RIS;
    uint32_t RESERVED13[1];
    reg32 GEN_EVENT0_MIS;
    uint32_t RESERVED14[1];
    reg32 GEN_EVENT0_ISET;
    uint32_t RESERVED15[1];
    reg32 GEN_EVENT0_ICLR;
    uint32_t RESERVED16[1];
    reg32 GEN_EVENT1_IIDX;
    uint32_t RESERVED17[1];
    reg32 GEN_EVENT1_IMASK;
    uint32_t RESERVED18[1];
    reg32 GEN_EVENT1_RIS;
    uint32_t RESERVED19[1];
    reg32 GEN_EVENT1_MIS;
    uint32_t RESERVED20[1];
    reg32 GEN_EVENT1_ISET;
    uint32_t RESERVED21[1];
    reg32 GEN_EVENT1_ICLR;
    uint32_t RESERVED22[13];
    reg32 EVT_MODE;
    uint32_t RESERVED23[6];
    reg32 DESC;
    uint32_t RESERVED24[96];
    reg32 DOUT31_0;
    uint32_t RESERVED25[3];
    // Writing ones here raises those outputs and leaves the pins written as zero alone;
    // DOUTCLR31_0 does the same for lowering. No read-modify-write of DOUT31_0 is needed, so an
    // interrupt that changes another pin in between cannot have its change undone. The nSLEEP and
    // LED pins, 26 and 11, give the mask 0x04000800.
    reg32 DOUTSET31_0;
    uint32_t RESERVED26[3];
    reg32 DOUTCLR31_0;
    uint32_t RESERVED27[3];
    reg32 DOUTTGL31_0;
    uint32_t RESERVED28[3];
    reg32 DOE31_0;
    uint32_t RESERVED29[3];
    // Output enables have the same set and clear pair as the output levels. Because level and
    // enable are separate registers, a pin's level can be latched first and its driver switched on
    // afterwards, as the set-up does for nSLEEP and the LED.
    reg32 DOESET31_0;
    uint32_t RESERVED30[3];
    reg32 DOECLR31_0;
    uint32_t RESERVED31[39];
    reg32 DIN31_0;
    uint32_t RESERVED32[3];
    // Two bits a pin make 32 pins too many for one word, hence the split at pin 16. Pin n is at
    // bit 2 * n here, and at 2 * (n - 16) in POLARITY31_16. Both edges on pins 6 and 12 give
    // 0x03003000 here, and pin 17 gives 0x0000000C in the upper word.
    reg32 POLARITY15_0;
    uint32_t RESERVED33[3];
    reg32 POLARITY31_16;
    uint32_t RESERVED34[23];
    reg32 CTL;
    reg32 FASTWAKE;
    uint32_t RESERVED35[62];
    reg32 SUB0CFG;
    uint32_t RESERVED36[1];
    reg32 FILTEREN15_0;
    reg32 FILTEREN31_16;
    reg32 DMAMASK;
    uint32_t RESERVED37[3];
    reg32 SUB1CFG;
    uint32_t RESERVED38[695];
};
// These checks turn a wrong padding count into a compile error. An error early in the struct
// shifts all the registers behind it, so when several checks fail together, look at the gap just
// before the first one.
static_assert(offsetof(GPIO_Regs, FSUB_0) == 0x400);
static_assert(offsetof(GPIO_Regs, FSUB_1) == 0x404);
static_assert(offsetof(GPIO_Regs, FPUB_0) == 0x444);
static_assert(offsetof(GPIO_Regs, FPUB_1) == 0x448);
static_assert(offsetof(GPIO_Regs, PWREN) == 0x800);
static_assert(offsetof(GPIO_Regs, RSTCTL) == 0x804);
static_assert(offsetof(GPIO_Regs, STAT) == 0x814);
static_assert(offsetof(GPIO_Regs, CPU_INT_IIDX) == 0x1020);
static_assert(offsetof(GPIO_Regs, CPU_INT_IMASK) == 0x1028);
static_assert(offsetof(GPIO_Regs, CPU_INT_RIS) == 0x1030);
static_assert(offsetof(GPIO_Regs, CPU_INT_MIS) == 0x1038);
static_assert(offsetof(GPIO_Regs, CPU_INT_ISET) == 0x1040);
static_assert(offsetof(GPIO_Regs, CPU_INT_ICLR) == 0x1048);
static_assert(offsetof(GPIO_Regs, GEN_EVENT0_IIDX) == 0x1050);
static_assert(offsetof(GPIO_Regs, GEN_EVENT0_IMASK) == 0x1058);
static_assert(offsetof(GPIO_Regs, GEN_EVENT0_RIS) == 0x1060);
static_assert(offsetof(GPIO_Regs, GEN_EVENT0_MIS) == 0x1068);
static_assert(offsetof(GPIO_Regs, GEN_EVENT0_ISET) == 0x1070);
static_assert(offsetof(GPIO_Regs, GEN_EVENT0_ICLR) == 0x1078);
static_assert(offsetof(GPIO_Regs, GEN_EVENT1_IIDX) == 0x1080);
static_assert(offsetof(GPIO_Regs, GEN_EVENT1_IMASK) == 0x1088);
static_assert(offsetof(GPIO_Regs, GEN_EVENT1_RIS) == 0x1090);
static_assert(offsetof(GPIO_Regs, GEN_EVENT1_MIS) == 0x1098);
static_assert(offsetof(GPIO_Regs, GEN_EVENT1_ISET) == 0x10A0);
static_assert(offsetof(GPIO_Regs, GEN_EVENT1_ICLR) == 0x10A8);
static_assert(offsetof(GPIO_Regs, EVT_MODE) == 0x10E0);
static_assert(offsetof(GPIO_Regs, DESC) == 0x10FC);
static_assert(offsetof(GPIO_Regs, DOUT31_0) == 0x1280);
static_assert(offsetof(GPIO_Regs, DOUTSET31_0) == 0x1290);
static_assert(offsetof(GPIO_Regs, DOUTCLR31_0) == 0x12A0);
static_assert(offsetof(GPIO_Regs, DOUTTGL31_0) == 0x12B0);
static_assert(offsetof(GPIO_Regs, DOE31_0) == 0x12C0);
static_assert(offsetof(GPIO_Regs, DOESET31_0) == 0x12D0);
static_assert(offsetof(GPIO_Regs, DOECLR31_0) == 0x12E0);
static_assert(offsetof(GPIO_Regs, DIN31_0) == 0x1380);
static_assert(offsetof(GPIO_Regs, POLARITY15_0) == 0x1390);
static_assert(offsetof(GPIO_Regs, POLARITY31_16) == 0x13A0);
static_assert(offsetof(GPIO_Regs, CTL) == 0x1400);
static_assert(offsetof(GPIO_Regs, FASTWAKE) == 0x1404);
static_assert(offsetof(GPIO_Regs, SUB0CFG) == 0x1500);
static_assert(offsetof(GPIO_Regs, FILTEREN15_0) == 0x1508);
static_assert(offsetof(GPIO_Regs, FILTEREN31_16) == 0x150C);
static_assert(offsetof(GPIO_Regs, DMAMASK) == 0x1510);
static_assert(offsetof(GPIO_Regs, SUB1CFG) == 0x1520);

// One layout serves both the PWM timer TIMA0 and the capture timer TIMG0. The configuration uses
// the dead-band and fault settings on TIMA0 alone; that a register has a name here does not mean
// that each timer instance implements it.
struct GPTIMER_Regs {
    uint32_t RESERVED0[256];
    reg32 FSUB_0;
    reg32 FSUB_1;
    uint32_t RESERVED1[15];
    reg32 FPUB_0;
    reg32 FPUB_1;
    uint32_t RESERVED2[237];
    reg32 PWREN;
    reg32 RSTCTL;
    uint32_t RESERVED3[3];
    reg32 STAT;
    uint32_t RESERVED4[506];
    // First of two dividers in series; the second is CPS, further down. For the capture timer, 40
    // MHz with ratio code 3 gives 10 MHz, and a prescale of 99 then gives 10 MHz / 100 = 100 kHz,
    // or 10 us a count. Both codes are one less than the divisor.
    reg32 CLKDIV;
    uint32_t RESERVED5[1];
    reg32 CLKSEL;
    uint32_t RESERVED6[3];
    reg32 PDBGCTL;
    uint32_t RESERVED7[1];
    reg32 CPU_INT_IIDX;
    uint32_t RESERVED8[1];
    reg32 CPU_INT_IMASK;
    uint32_t RESERVED9[1];
    reg32 CPU_INT_RIS;
    uint32_t RESERVED10[1];
    reg32 CPU_INT_MIS;
    uint32_t RESERVED11[1];
    reg32 CPU_INT_ISET;
    uint32_t RESERVED12[1];
    reg32 CPU_INT_ICLR;
    uint32_t RESERVED13[1];
    reg32 GEN_EVENT0_IIDX;
    uint32_t RESERVED14[1];
    reg32 GEN_EVENT0_IMASK;
    uint32_t RESERVED15[1];
    reg32 GEN_EVENT0_RIS;
    uint32_t RESERVED16[1];
    reg32 GEN_EVENT0_MIS;
    uint32_t RESERVED17[1];
    reg32 GEN_EVENT0_ISET;
    uint32_t RESERVED18[1];
    reg32 GEN_EVENT0_ICLR;
    uint32_t RESERVED19[1];
    reg32 GEN_EVENT1_IIDX;
    uint32_t RESERVED20[1];
    reg32 GEN_EVENT1_IMASK;
    uint32_t RESERVED21[1];
    reg32 GEN_EVENT1_RIS;
    uint32_t RESERVED22[1];
    reg32 GEN_EVENT1_MIS;
    uint32_t RESERVED23[1];
    reg32 GEN_EVENT1_ISET;
    uint32_t RESERVED24[1];
    reg32 GEN_EVENT1_ICLR;
    uint32_t RESERVED25[13];
    reg32 EVT_MODE;
    uint32_t RESERVED26[6];
    reg32 DESC;
    // Direction of the timer's compare/capture pins. The PWM set-up makes units 1 to 3 outputs
    // here, in addition to the pin multiplexing and the port's own output enable.
    reg32 CCPD;
    reg32 ODIS;
    reg32 CCLKCTL;
    reg32 CPS;
    reg32 CPSV;
    reg32 CTTRIGCTL;
    uint32_t RESERVED27[1];
    reg32 CTTRIG;
    // Selects which sources can raise a fault. A fault input is spread over three registers: its
    // enable is here, its active level and latching are in FCTL, and its filter is in FIFCTL.
    // Change them together, with the general enable FIEN in FCTL as the last step.
    reg32 FSCTL;
    reg32 GCTL;
    uint32_t RESERVED28[438];
    reg32 CTR;
    reg32 CTRCTL;
    // What a period lasts depends on the counting mode. Counting down takes LOAD + 1 clocks: 49999
    // gives 50 000 counts, which is 0.5 s at 100 kHz. Counting up and down takes 2 * LOAD: the
    // 4000-clock PWM period corresponds to 2000 here, and a compare value of 1000 is therefore 50
    // %.
    reg32 LOAD;
    uint32_t RESERVED29[1];
    // The index is the unit number, the same in CCCTL, OCTL, CCACT and IFCTL. The PWM uses units 1
    // to 3 and leaves index 0 alone, while the capture timer uses unit 0. Each array holds four
    // words, so an index of 4 would run into the padding behind it.
    reg32 CC[4];
    uint32_t RESERVED30[4];
    reg32 CCCTL[4];
    uint32_t RESERVED31[4];
    reg32 OCTL[4];
    uint32_t RESERVED32[4];
    reg32 CCACT[4];
    // IFCTL follows CCACT directly, without the four padding words that separate the arrays before
    // it: 0x1870 + 4 * 4 = 0x1880.
    reg32 IFCTL[4];
    uint32_t RESERVED33[4];
    reg32 PL;
    reg32 DBCTL;
    uint32_t RESERVED34[2];
    reg32 TSEL;
    reg32 RC;
    reg32 RCLD;
    uint32_t RESERVED35[5];
    reg32 FCTL;
    reg32 FIFCTL;
    uint32_t RESERVED36[458];
};
// The checks up to GEN_EVENT1_ICLR repeat the GPIO offsets for the registers both blocks share;
// only the clock registers from 0x1000 to 0x1018 are the timer's own in that range.
static_assert(offsetof(GPTIMER_Regs, FSUB_0) == 0x400);
static_assert(offsetof(GPTIMER_Regs, FSUB_1) == 0x404);
static_assert(offsetof(GPTIMER_Regs, FPUB_0) == 0x444);
static_assert(offsetof(GPTIMER_Regs, FPUB_1) == 0x448);
static_assert(offsetof(GPTIMER_Regs, PWREN) == 0x800);
static_assert(offsetof(GPTIMER_Regs, RSTCTL) == 0x804);
static_assert(offsetof(GPTIMER_Regs, STAT) == 0x814);
static_assert(offsetof(GPTIMER_Regs, CLKDIV) == 0x1000);
static_assert(offsetof(GPTIMER_Regs, CLKSEL) == 0x1008);
static_assert(offsetof(GPTIMER_Regs, PDBGCTL) == 0x1018);
static_assert(offsetof(GPTIMER_Regs, CPU_INT_IIDX) == 0x1020);
static_assert(offsetof(GPTIMER_Regs, CPU_INT_IMASK) == 0x1028);
static_assert(offsetof(GPTIMER_Regs, CPU_INT_RIS) == 0x1030);
static_assert(offsetof(GPTIMER_Regs, CPU_INT_MIS) == 0x1038);
static_assert(offsetof(GPTIMER_Regs, CPU_INT_ISET) == 0x1040);
static_assert(offsetof(GPTIMER_Regs, CPU_INT_ICLR) == 0x1048);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT0_IIDX) == 0x1050);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT0_IMASK) == 0x1058);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT0_RIS) == 0x1060);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT0_MIS) == 0x1068);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT0_ISET) == 0x1070);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT0_ICLR) == 0x1078);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT1_IIDX) == 0x1080);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT1_IMASK) == 0x1088);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT1_RIS) == 0x1090);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT1_MIS) == 0x1098);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT1_ISET) == 0x10A0);
static_assert(offsetof(GPTIMER_Regs, GEN_EVENT1_ICLR) == 0x10A8);
static_assert(offsetof(GPTIMER_Regs, EVT_MODE) == 0x10E0);
static_assert(offsetof(GPTIMER_Regs, DESC) == 0x10FC);
static_assert(offsetof(GPTIMER_Regs, CCPD) == 0x1100);
static_assert(offsetof(GPTIMER_Regs, ODIS) == 0x1104);
static_assert(offsetof(GPTIMER_Regs, CCLKCTL) == 0x1108);
static_assert(offsetof(GPTIMER_Regs, CPS) == 0x110C);
static_assert(offsetof(GPTIMER_Regs, CPSV) == 0x1110);
static_assert(offsetof(GPTIMER_Regs, CTTRIGCTL) == 0x1114);
static_assert(offsetof(GPTIMER_Regs, CTTRIG) == 0x111C);
static_assert(offsetof(GPTIMER_Regs, FSCTL) == 0x1120);
static_assert(offsetof(GPTIMER_Regs, GCTL) == 0x1124);
static_assert(offsetof(GPTIMER_Regs, CTR) == 0x1800);
static_assert(offsetof(GPTIMER_Regs, CTRCTL) == 0x1804);
static_assert(offsetof(GPTIMER_Regs, LOAD) == 0x1808);
static_assert(offsetof(GPTIMER_Regs, CC) == 0x1810);
static_assert(offsetof(GPTIMER_Regs, CCCTL) == 0x1830);
static_assert(offsetof(GPTIMER_Regs, OCTL) == 0x1850);
static_assert(offsetof(GPTIMER_Regs, CCACT) == 0x1870);
static_assert(offsetof(GPTIMER_Regs, IFCTL) == 0x1880);
static_assert(offsetof(GPTIMER_Regs, PL) == 0x18A0);
static_assert(offsetof(GPTIMER_Regs, DBCTL) == 0x18A4);
static_assert(offsetof(GPTIMER_Regs, TSEL) == 0x18B0);
static_assert(offsetof(GPTIMER_Regs, RC) == 0x18B4);
static_assert(offsetof(GPTIMER_Regs, RCLD) == 0x18B8);
static_assert(offsetof(GPTIMER_Regs, FCTL) == 0x18D0);
static_assert(offsetof(GPTIMER_Regs, FIFCTL) == 0x18D4);
// Offset checks cannot see the padding behind the last register, so the total is checked too:
// FIFCTL ends at 0x18D8, and 458 more words (0x728 bytes) reach 0x2000. That is also the distance
// between the TIMA0 and TIMA1 bases.
static_assert(sizeof(GPTIMER_Regs) == 0x2000);

// Layout of one converter, used for ADC0 and ADC1 alike. Control and status are reached through
// this block; results can be read from its MEMRES or, faster, from the separate result region.
struct ADC12_Regs {
    uint32_t RESERVED0[256];
    reg32 FSUB_0;
    uint32_t RESERVED1[16];
    // This publisher port is at 0x444, the offset that carries the name FPUB_0 in the GPIO and
    // timer blocks. Go by the offset and not by the digit when comparing the blocks.
    reg32 FPUB_1;
    uint32_t RESERVED2[238];
    reg32 PWREN;
    reg32 RSTCTL;
    // The sample clock is selected here, next to the power and reset words, and not in a CLKSEL at
    // 0x1000 or above as in the timers. Writes need ADC12_CLKCFG_KEY in the top byte.
    reg32 CLKCFG;
    uint32_t RESERVED3[2];
    reg32 STAT;
    uint32_t RESERVED4[514];
    reg32 CPU_INT_IIDX;
    uint32_t RESERVED5[1];
    reg32 CPU_INT_IMASK;
    uint32_t RESERVED6[1];
    reg32 CPU_INT_RIS;
    uint32_t RESERVED7[1];
    reg32 CPU_INT_MIS;
    uint32_t RESERVED8[1];
    reg32 CPU_INT_ISET;
    uint32_t RESERVED9[1];
    reg32 CPU_INT_ICLR;
    uint32_t RESERVED10[1];
    reg32 GEN_EVENT_IIDX;
    uint32_t RESERVED11[1];
    reg32 GEN_EVENT_IMASK;
    uint32_t RESERVED12[1];
    reg32 GEN_EVENT_RIS;
    uint32_t RESERVED13[1];
    reg32 GEN_EVENT_MIS;
    uint32_t RESERVED14[1];
    reg32 GEN_EVENT_ISET;
    uint32_t RESERVED15[1];
    reg32 GEN_EVENT_ICLR;
    uint32_t RESERVED16[1];
    // Third register group, at 0x1080, for DMA requests. The GPIO and timer blocks have their
    // second event group at this offset, so code written for GEN_EVENT1 there would act on DMA
    // triggers here.
    reg32 DMA_TRIG_IIDX;
    uint32_t RESERVED17[1];
    reg32 DMA_TRIG_IMASK;
    uint32_t RESERVED18[1];
    reg32 DMA_TRIG_RIS;
    uint32_t RESERVED19[1];
    reg32 DMA_TRIG_MIS;
    uint32_t RESERVED20[1];
    reg32 DMA_TRIG_ISET;
    uint32_t RESERVED21[1];
    reg32 DMA_TRIG_ICLR;
    uint32_t RESERVED22[13];
    reg32 EVT_MODE;
    uint32_t RESERVED23[6];
    reg32 DESC;
    reg32 CTL0;
    reg32 CTL1;
    reg32 CTL2;
    uint32_t RESERVED24A[1]; // not in the register description: reserved
    reg32 CLKFREQ;
    // Two sample times, in sample clocks; each MEMCTL word picks one through its STIME bit. The
    // set-up loads both with 32, but all seven configured memories select SCOMP0, so changing
    // SCOMP1 alone has no effect on them.
    reg32 SCOMP0;
    reg32 SCOMP1;
    uint32_t RESERVED24[11];
    reg32 WCLOW;
    uint32_t RESERVED25[1];
    reg32 WCHIGH;
    uint32_t RESERVED26[11];
    // MEMCTL[i] says what to convert and MEMRES[i], 0x100 bytes higher, receives the result. The
    // index is the step in the sequence, not the input channel: ADC0 converts channels 2, 3 and 7
    // into results 0, 1 and 2, ADC1 channels 2, 3, 5 and 6 into results 0 to 3.
    reg32 MEMCTL[12];
    uint32_t RESERVED27[52];
    reg32 MEMRES[12];
    uint32_t RESERVED28[36];
    reg32 STATUS;
    uint32_t RESERVED29[47];
};
// An ADC's result region: only its MEMRES words are the device's (the rest is not described).
struct ADC12_RESULTS_Regs {
    // 160 words are 0x280 bytes, so ADC0's first result is at 0x40556280. The offset equals that
    // of MEMRES in the full block less 0x1000 (0x1280 - 0x1000), which is why the two structs must
    // not be interchanged.
    uint32_t RESERVED0[160];
    reg32 MEMRES[12];
    uint32_t RESERVED1[852];
};
static_assert(offsetof(ADC12_RESULTS_Regs, MEMRES) == 0x280);
static_assert(sizeof(ADC12_RESULTS_Regs) == 0x1000);

static_assert(offsetof(ADC12_Regs, FSUB_0) == 0x400);
static_assert(offsetof(ADC12_Regs, FPUB_1) == 0x444);
static_assert(offsetof(ADC12_Regs, PWREN) == 0x800);
static_assert(offsetof(ADC12_Regs, RSTCTL) == 0x804);
static_assert(offsetof(ADC12_Regs, CLKCFG) == 0x808);
static_assert(offsetof(ADC12_Regs, STAT) == 0x814);
static_assert(offsetof(ADC12_Regs, CPU_INT_IIDX) == 0x1020);
static_assert(offsetof(ADC12_Regs, CPU_INT_IMASK) == 0x1028);
static_assert(offsetof(ADC12_Regs, CPU_INT_RIS) == 0x1030);
static_assert(offsetof(ADC12_Regs, CPU_INT_MIS) == 0x1038);
static_assert(offsetof(ADC12_Regs, CPU_INT_ISET) == 0x1040);
static_assert(offsetof(ADC12_Regs, CPU_INT_ICLR) == 0x1048);
static_assert(offsetof(ADC12_Regs, GEN_EVENT_IIDX) == 0x1050);
static_assert(offsetof(ADC12_Regs, GEN_EVENT_IMASK) == 0x1058);
static_assert(offsetof(ADC12_Regs, GEN_EVENT_RIS) == 0x1060);
static_assert(offsetof(ADC12_Regs, GEN_EVENT_MIS) == 0x1068);
static_assert(offsetof(ADC12_Regs, GEN_EVENT_ISET) == 0x1070);
static_assert(offsetof(ADC12_Regs, GEN_EVENT_ICLR) == 0x1078);
static_assert(offsetof(ADC12_Regs, DMA_TRIG_IIDX) == 0x1080);
static_assert(offsetof(ADC12_Regs, DMA_TRIG_IMASK) == 0x1088);
static_assert(offsetof(ADC12_Regs, DMA_TRIG_RIS) == 0x1090);
static_assert(offsetof(ADC12_Regs, DMA_TRIG_MIS) == 0x1098);
static_assert(offsetof(ADC12_Regs, DMA_TRIG_ISET) == 0x10A0);
static_assert(offsetof(ADC12_Regs, DMA_TRIG_ICLR) == 0x10A8);
static_assert(offsetof(ADC12_Regs, EVT_MODE) == 0x10E0);
static_assert(offsetof(ADC12_Regs, DESC) == 0x10FC);
static_assert(offsetof(ADC12_Regs, CTL0) == 0x1100);
static_assert(offsetof(ADC12_Regs, CTL1) == 0x1104);
static_assert(offsetof(ADC12_Regs, CTL2) == 0x1108);
static_assert(offsetof(ADC12_Regs, CLKFREQ) == 0x1110);
static_assert(offsetof(ADC12_Regs, SCOMP0) == 0x1114);
static_assert(offsetof(ADC12_Regs, SCOMP1) == 0x1118);
static_assert(offsetof(ADC12_Regs, WCLOW) == 0x1148);
static_assert(offsetof(ADC12_Regs, WCHIGH) == 0x1150);
static_assert(offsetof(ADC12_Regs, MEMCTL) == 0x1180);
static_assert(offsetof(ADC12_Regs, MEMRES) == 0x1280);
static_assert(offsetof(ADC12_Regs, STATUS) == 0x1340);

// The reference block has no interrupt or event registers in this map, so its readiness can be
// learnt only by reading CTL1.
struct VREF_Regs {
    uint32_t RESERVED0[512];
    reg32 PWREN;
    reg32 RSTCTL;
    uint32_t RESERVED1[3];
    reg32 STAT;
    uint32_t RESERVED2[506];
    reg32 CLKDIV;
    uint32_t RESERVED3[1];
    reg32 CLKSEL;
    uint32_t RESERVED4[61];
    reg32 CTL0;
    reg32 CTL1;
    reg32 CTL2;
    uint32_t RESERVED5[61];
};
static_assert(offsetof(VREF_Regs, PWREN) == 0x800);
static_assert(offsetof(VREF_Regs, RSTCTL) == 0x804);
static_assert(offsetof(VREF_Regs, STAT) == 0x814);
static_assert(offsetof(VREF_Regs, CLKDIV) == 0x1000);
static_assert(offsetof(VREF_Regs, CLKSEL) == 0x1008);
static_assert(offsetof(VREF_Regs, CTL0) == 0x1100);
static_assert(offsetof(VREF_Regs, CTL1) == 0x1104);
static_assert(offsetof(VREF_Regs, CTL2) == 0x1108);

// There is no PWREN or RSTCTL here, unlike in the peripheral blocks: the system controller is not
// powered up or reset through its own registers. The first 1032 words, 0x1020 bytes, are padding.
struct SYSCTL_Regs {
    uint32_t RESERVED0[1032];
    reg32 IIDX;
    uint32_t RESERVED1[1];
    reg32 IMASK;
    uint32_t RESERVED2[1];
    reg32 RIS;
    uint32_t RESERVED3[1];
    reg32 MIS;
    uint32_t RESERVED4[1];
    reg32 ISET;
    uint32_t RESERVED5[1];
    reg32 ICLR;
    uint32_t RESERVED6[1];
    reg32 NMIIIDX;
    uint32_t RESERVED7[3];
    reg32 NMIRIS;
    uint32_t RESERVED8[3];
    reg32 NMIISET;
    uint32_t RESERVED9[1];
    reg32 NMIICLR;
    uint32_t RESERVED10[33];
    reg32 SYSOSCCFG;
    // Several independent settings share this word: the MCLK and ULPCLK dividers, the flash wait
    // states and the clock switch. Changing one must preserve the others. With ULPCLK halved, two
    // wait states and MCLK on the high-speed clock it reads 0x00010210.
    reg32 MCLKCFG;
    reg32 HSCLKEN;
    reg32 HSCLKCFG;
    reg32 HFCLKCLKCFG;
    reg32 LFCLKCFG;
    uint32_t RESERVED11[2];
    reg32 SYSPLLCFG0;
    reg32 SYSPLLCFG1;
    // PARAM0 and PARAM1 take the PLL start-up pair that the factory region holds for the band of
    // the divided reference. They belong together: a pair mixed from two bands describes neither.
    reg32 SYSPLLPARAM0;
    reg32 SYSPLLPARAM1;
    uint32_t RESERVED12[2];
    reg32 GENCLKCFG;
    reg32 GENCLKEN;
    uint32_t RESERVED13[49];
    reg32 CLKSTATUS;
    uint32_t RESERVED14[64];
    reg32 BORTHRESHOLD;
    uint32_t RESERVED15[61];
};
static_assert(offsetof(SYSCTL_Regs, IIDX) == 0x1020);
static_assert(offsetof(SYSCTL_Regs, IMASK) == 0x1028);
static_assert(offsetof(SYSCTL_Regs, RIS) == 0x1030);
static_assert(offsetof(SYSCTL_Regs, MIS) == 0x1038);
static_assert(offsetof(SYSCTL_Regs, ISET) == 0x1040);
static_assert(offsetof(SYSCTL_Regs, ICLR) == 0x1048);
static_assert(offsetof(SYSCTL_Regs, NMIIIDX) == 0x1050);
static_assert(offsetof(SYSCTL_Regs, NMIRIS) == 0x1060);
static_assert(offsetof(SYSCTL_Regs, NMIISET) == 0x1070);
static_assert(offsetof(SYSCTL_Regs, NMIICLR) == 0x1078);
static_assert(offsetof(SYSCTL_Regs, SYSOSCCFG) == 0x1100);
static_assert(offsetof(SYSCTL_Regs, MCLKCFG) == 0x1104);
static_assert(offsetof(SYSCTL_Regs, HSCLKEN) == 0x1108);
static_assert(offsetof(SYSCTL_Regs, HSCLKCFG) == 0x110C);
static_assert(offsetof(SYSCTL_Regs, HFCLKCLKCFG) == 0x1110);
static_assert(offsetof(SYSCTL_Regs, LFCLKCFG) == 0x1114);
static_assert(offsetof(SYSCTL_Regs, SYSPLLCFG0) == 0x1120);
static_assert(offsetof(SYSCTL_Regs, SYSPLLCFG1) == 0x1124);
static_assert(offsetof(SYSCTL_Regs, SYSPLLPARAM0) == 0x1128);
static_assert(offsetof(SYSCTL_Regs, SYSPLLPARAM1) == 0x112C);
static_assert(offsetof(SYSCTL_Regs, GENCLKCFG) == 0x1138);
static_assert(offsetof(SYSCTL_Regs, GENCLKEN) == 0x113C);
static_assert(offsetof(SYSCTL_Regs, CLKSTATUS) == 0x1204);
static_assert(offsetof(SYSCTL_Regs, BORTHRESHOLD) == 0x1308);

// The array starts at offset 4, so element 0 is PINCM1 and PINCMn is element n - 1. PINCM60, which
// carries the fault input, is element 59, the last one, at offset 0xF0. Indexing directly with n
// would set up the neighbouring pin.
struct IOMUX_Regs {
    uint32_t RESERVED0[1];
    reg32 PINCM[60];
    uint32_t RESERVED1[3];
};
static_assert(offsetof(IOMUX_Regs, PINCM) == 0x4);

struct SPI_Regs {
    uint32_t RESERVED0[512];
    reg32 PWREN;
    reg32 RSTCTL;
    uint32_t RESERVED1[3];
    reg32 STAT;
    uint32_t RESERVED2[506];
    reg32 CLKDIV;
    // In this block CLKSEL follows CLKDIV directly, at 0x1004; in the timers and the voltage
    // reference it is at 0x1008. The offset is checked below, so do not align it with the others.
    reg32 CLKSEL;
    uint32_t RESERVED4[6];
    reg32 CPU_INT_IIDX;
    uint32_t RESERVED5[1];
    reg32 CPU_INT_IMASK;
    uint32_t RESERVED6[1];
    reg32 CPU_INT_RIS;
    uint32_t RESERVED7[1];
    reg32 CPU_INT_MIS;
    uint32_t RESERVED8[1];
    reg32 CPU_INT_ISET;
    uint32_t RESERVED9[1];
    reg32 CPU_INT_ICLR;
    uint32_t RESERVED10[45];
    reg32 CTL0;
    reg32 CTL1;
    reg32 CLKCTL;
    reg32 IFLS;
    // The SPI's own status (FIFOs, busy) has a longer name because STAT, at 0x814, already names
    // the word that reports the reset state.
    reg32 SPISTAT;
    uint32_t RESERVED11[7];
    reg32 RXDATA;
    uint32_t RESERVED12[3];
    reg32 TXDATA;
    uint32_t RESERVED13[47];
};
static_assert(offsetof(SPI_Regs, PWREN) == 0x800);
static_assert(offsetof(SPI_Regs, RSTCTL) == 0x804);
static_assert(offsetof(SPI_Regs, STAT) == 0x814);
static_assert(offsetof(SPI_Regs, CLKDIV) == 0x1000);
static_assert(offsetof(SPI_Regs, CLKSEL) == 0x1004);
static_assert(offsetof(SPI_Regs, CPU_INT_IIDX) == 0x1020);
static_assert(offsetof(SPI_Regs, CPU_INT_IMASK) == 0x1028);
static_assert(offsetof(SPI_Regs, CPU_INT_RIS) == 0x1030);
static_assert(offsetof(SPI_Regs, CPU_INT_MIS) == 0x1038);
static_assert(offsetof(SPI_Regs, CPU_INT_ISET) == 0x1040);
static_assert(offsetof(SPI_Regs, CPU_INT_ICLR) == 0x1048);
static_assert(offsetof(SPI_Regs, CTL0) == 0x1100);
static_assert(offsetof(SPI_Regs, CTL1) == 0x1104);
static_assert(offsetof(SPI_Regs, CLKCTL) == 0x1108);
static_assert(offsetof(SPI_Regs, IFLS) == 0x110C);
static_assert(offsetof(SPI_Regs, SPISTAT) == 0x1110);
static_assert(offsetof(SPI_Regs, RXDATA) == 0x1130);
static_assert(offsetof(SPI_Regs, TXDATA) == 0x1140);

// The factory region: PLL start-up parameter pairs, one per band of the divided reference.
struct FACTORYREGION_Regs {
    // Seven words are 0x1C bytes. The eight words after them have no gaps, so band k, counted from
    // 0, has its pair at 0x1C + 8 * k and 0x20 + 8 * k. The configured 16-32 MHz band is k = 2,
    // which gives 0x2C and 0x30.
    uint32_t RESERVED0[7];
    reg32 PLLSTARTUP0_4_8MHZ;
    reg32 PLLSTARTUP1_4_8MHZ;
    reg32 PLLSTARTUP0_8_16MHZ;
    reg32 PLLSTARTUP1_8_16MHZ;
    reg32 PLLSTARTUP0_16_32MHZ;
    reg32 PLLSTARTUP1_16_32MHZ;
    reg32 PLLSTARTUP0_32_48MHZ;
    reg32 PLLSTARTUP1_32_48MHZ;
};
static_assert(offsetof(FACTORYREGION_Regs, PLLSTARTUP0_4_8MHZ) == 0x1C);
static_assert(offsetof(FACTORYREGION_Regs, PLLSTARTUP1_4_8MHZ) == 0x20);
static_assert(offsetof(FACTORYREGION_Regs, PLLSTARTUP0_8_16MHZ) == 0x24);
static_assert(offsetof(FACTORYREGION_Regs, PLLSTARTUP1_8_16MHZ) == 0x28);
static_assert(offsetof(FACTORYREGION_Regs, PLLSTARTUP0_16_32MHZ) == 0x2C);
static_assert(offsetof(FACTORYREGION_Regs, PLLSTARTUP1_16_32MHZ) == 0x30);
static_assert(offsetof(FACTORYREGION_Regs, PLLSTARTUP0_32_48MHZ) == 0x34);
static_assert(offsetof(FACTORYREGION_Regs, PLLSTARTUP1_32_48MHZ) == 0x38);

struct MATHACL_Regs {
    uint32_t RESERVED0[512];
    reg32 PWREN;
    reg32 RSTCTL;
    uint32_t RESERVED1[3];
    reg32 STAT;
    uint32_t RESERVED2[570];
    reg32 CTL;
    uint32_t RESERVED3[5];
    // OP2 is below OP1 in the address map, 0x1118 against 0x111C. Putting the two in numerical
    // order would swap the operands, which matters for a division; the checks below would catch
    // it.
    reg32 OP2;
    reg32 OP1;
    reg32 RES1;
    reg32 RES2;
    uint32_t RESERVED4[2];
    reg32 STATUS;
    uint32_t RESERVED5[3];
    reg32 STATUSCLR;
    uint32_t RESERVED6[47];
};
static_assert(offsetof(MATHACL_Regs, PWREN) == 0x800);
static_assert(offsetof(MATHACL_Regs, RSTCTL) == 0x804);
static_assert(offsetof(MATHACL_Regs, STAT) == 0x814);
static_assert(offsetof(MATHACL_Regs, CTL) == 0x1100);
static_assert(offsetof(MATHACL_Regs, OP2) == 0x1118);
static_assert(offsetof(MATHACL_Regs, OP1) == 0x111C);
static_assert(offsetof(MATHACL_Regs, RES1) == 0x1120);
static_assert(offsetof(MATHACL_Regs, RES2) == 0x1124);
static_assert(offsetof(MATHACL_Regs, STATUS) == 0x1130);
static_assert(offsetof(MATHACL_Regs, STATUSCLR) == 0x1140);

struct CPUSS_Regs {
    uint32_t RESERVED0[1088];
    // The groups collect several peripherals that share one processor line: group 0 belongs to
    // interrupt 0 and group 1, 0x30 higher, to interrupt 1. These registers tell which member is
    // pending; the detailed cause is still in that peripheral's own CPU_INT registers.
    reg32 INT_GROUP0_IIDX;
    uint32_t RESERVED1[1];
    reg32 INT_GROUP0_IMASK;
    uint32_t RESERVED2[1];
    reg32 INT_GROUP0_RIS;
    uint32_t RESERVED3[1];
    reg32 INT_GROUP0_MIS;
    uint32_t RESERVED4[1];
    reg32 INT_GROUP0_ISET;
    uint32_t RESERVED5[1];
    reg32 INT_GROUP0_ICLR;
    uint32_t RESERVED6[1];
    reg32 INT_GROUP1_IIDX;
    uint32_t RESERVED7[1];
    reg32 INT_GROUP1_IMASK;
    uint32_t RESERVED8[1];
    reg32 INT_GROUP1_RIS;
    uint32_t RESERVED9[1];
    reg32 INT_GROUP1_MIS;
    uint32_t RESERVED10[1];
    reg32 INT_GROUP1_ISET;
    uint32_t RESERVED11[1];
    reg32 INT_GROUP1_ICLR;
    uint32_t RESERVED12[41];
};
static_assert(offsetof(CPUSS_Regs, INT_GROUP0_IIDX) == 0x1100);
static_assert(offsetof(CPUSS_Regs, INT_GROUP0_IMASK) == 0x1108);
static_assert(offsetof(CPUSS_Regs, INT_GROUP0_RIS) == 0x1110);
static_assert(offsetof(CPUSS_Regs, INT_GROUP0_MIS) == 0x1118);
static_assert(offsetof(CPUSS_Regs, INT_GROUP0_ISET) == 0x1120);
static_assert(offsetof(CPUSS_Regs, INT_GROUP0_ICLR) == 0x1128);
static_assert(offsetof(CPUSS_Regs, INT_GROUP1_IIDX) == 0x1130);
static_assert(offsetof(CPUSS_Regs, INT_GROUP1_IMASK) == 0x1138);
static_assert(offsetof(CPUSS_Regs, INT_GROUP1_RIS) == 0x1140);
static_assert(offsetof(CPUSS_Regs, INT_GROUP1_MIS) == 0x1148);
static_assert(offsetof(CPUSS_Regs, INT_GROUP1_ISET) == 0x1150);
static_assert(offsetof(CPUSS_Regs, INT_GROUP1_ICLR) == 0x1158);

struct NVIC_Regs {
    reg32 ISER;
    uint32_t RESERVED0[31];
    reg32 ICER;
    uint32_t RESERVED1[31];
    reg32 ISPR;
    uint32_t RESERVED2[31];
    reg32 ICPR;
    uint32_t RESERVED3[95];
    reg32 IPR[8];
    uint32_t RESERVED4[56];
};
static_assert(offsetof(NVIC_Regs, ISER) == 0x0);
static_assert(offsetof(NVIC_Regs, ICER) == 0x80);
static_assert(offsetof(NVIC_Regs, ISPR) == 0x100);
static_assert(offsetof(NVIC_Regs, ICPR) == 0x180);
static_assert(offsetof(NVIC_Regs, IPR) == 0x300);

// Each name expands to a morvane_block call that ties a base address to its layout, so the type
// and the address must match on each line. Configuration names such as PWM_0_INST expand to these
// in turn.
#define GPIOA (morvane_block<GPIO_Regs>(GPIOA_BASE))
#define GPIOB (morvane_block<GPIO_Regs>(GPIOB_BASE))
#define TIMA0 (morvane_block<GPTIMER_Regs>(TIMA0_BASE))
#define TIMG0 (morvane_block<GPTIMER_Regs>(TIMG0_BASE))
#define ADC0 (morvane_block<ADC12_Regs>(ADC0_BASE))
#define ADC1 (morvane_block<ADC12_Regs>(ADC1_BASE))
// Typed with the small result struct, not ADC12_Regs: the full layout would look for MEMRES at
// 0x1280, beyond this 0x1000-byte region.
#define ADC0_RESULTS (morvane_block<ADC12_RESULTS_Regs>(ADC0_RESULTS_BASE))
#define ADC1_RESULTS (morvane_block<ADC12_RESULTS_Regs>(ADC1_RESULTS_BASE))
#define VREF (morvane_block<VREF_Regs>(VREF_BASE))
#define SYSCTL (morvane_block<SYSCTL_Regs>(SYSCTL_BASE))
#define IOMUX (morvane_block<IOMUX_Regs>(IOMUX_BASE))
#define SPI1 (morvane_block<SPI_Regs>(SPI1_BASE))
#define MATHACL (morvane_block<MATHACL_Regs>(MATHACL_BASE))
#define CPUSS (morvane_block<CPUSS_Regs>(CPUSS_BASE))
#define FACTORYREGION (morvane_block<FACTORYREGION_Regs>(FACTORYREGION_BASE))
#define NVIC (morvane_block<NVIC_Regs>(NVIC_BASE))

// ---- fields shared by most peripherals ----------------------------------------------------
// Power and reset words are key protected: key 0x26 (PWREN) and 0xB1 (RSTCTL) in [31:24].
inline constexpr uint32_t PWREN_KEY = 0x26000000u;
// Key and bit have to go out in one write: 0x26000000 | 1 = 0x26000001 switches a block on.
// Setting the bit with a plain OR on the register does not supply the key.
inline constexpr uint32_t PWREN_ENABLE = 0x00000001u;
inline constexpr uint32_t RSTCTL_KEY = 0xB1000000u;
// A reset request is 0xB1000001. Adding RESETSTKYCLR, 0xB1000003, also clears the sticky flag, so
// that STAT_RESETSTKY afterwards reports this reset and not an earlier one.
inline constexpr uint32_t RSTCTL_RESETASSERT = 0x00000001u;
inline constexpr uint32_t RSTCTL_RESETSTKYCLR = 0x00000002u;
inline constexpr uint32_t STAT_RESETSTKY = 0x00010000u;
inline constexpr uint32_t KEY_MASK = 0xFF000000u;
// Event-fabric port: channel number in bits [3:0]; 0 = not connected.
inline constexpr uint32_t FPORT_CHANID_MASK = 0x0000000Fu;

// ---- IOMUX PINCMx (PINCMn at IOMUX_BASE + 4*n) --------------------------------------------
inline constexpr uint32_t IOMUX_PINCM_PF_MASK = 0x0000003Fu;
// PC connects the pin to the function chosen in PF; a function number without it leaves the pin
// unconnected. Function 7 as an output is 0x00000087.
inline constexpr uint32_t IOMUX_PINCM_PC = 0x00000080u;
inline constexpr uint32_t IOMUX_PINCM_PIPD = 0x00010000u;
inline constexpr uint32_t IOMUX_PINCM_PIPU = 0x00020000u;
// An input needs this besides PF and PC, or the pin's level does not reach the peripheral. The
// fault input, function 5, is 0x00040000 | 0x80 | 5 = 0x00040085.
inline constexpr uint32_t IOMUX_PINCM_INENA = 0x00040000u;
inline constexpr uint32_t IOMUX_PINCM_HYSTEN = 0x00080000u;
inline constexpr uint32_t IOMUX_PINCM_DRV = 0x00100000u;
inline constexpr uint32_t IOMUX_PINCM_HIZ1 = 0x02000000u;
inline constexpr uint32_t IOMUX_PINCM_INV = 0x04000000u;
inline constexpr uint32_t IOMUX_PF_GPIO = 1u;

// ---- GPIO ---------------------------------------------------------------------------------
// POLARITY: 2 bits a pin, 0 off, 1 rising, 2 falling, 3 both.
inline constexpr uint32_t GPIO_POLARITY_RISE = 1u;
inline constexpr uint32_t GPIO_POLARITY_FALL = 2u;
// Both edges are the two single-edge bits together, 1 | 2. Shift the code to the pin's two-bit
// place before writing it.
inline constexpr uint32_t GPIO_POLARITY_BOTH = 3u;

// ---- timers -------------------------------------------------------------------------------
inline constexpr uint32_t GPTIMER_CCLKCTL_CLKEN = 0x00000001u;
// The clock sources are separate bits, not codes: select one and clear the others.
inline constexpr uint32_t GPTIMER_CLKSEL_LFCLK = 0x00000002u;
inline constexpr uint32_t GPTIMER_CLKSEL_MFCLK = 0x00000004u;
inline constexpr uint32_t GPTIMER_CLKSEL_BUSCLK = 0x00000008u;
inline constexpr uint32_t GPTIMER_CLKDIV_RATIO_MASK = 0x00000007u; // divide by RATIO + 1
inline constexpr uint32_t GPTIMER_CPS_PCNT_MASK = 0x000000FFu;     // divide by PCNT + 1

inline constexpr uint32_t GPTIMER_CTRCTL_EN = 0x00000001u;
inline constexpr uint32_t GPTIMER_CTRCTL_REPEAT_MASK = 0x0000000Eu;
inline constexpr uint32_t GPTIMER_CTRCTL_REPEAT_1 = 0x00000002u; // repeat period after period
inline constexpr uint32_t GPTIMER_CTRCTL_CM_MASK = 0x00000030u;
inline constexpr uint32_t GPTIMER_CTRCTL_CM_DOWN = 0x00000000u;
// Up-down counting gives the centre-aligned PWM. The zero and load events are then half a period
// apart, 25 us at 20 kHz, so the zero interrupt and the ADC trigger do not coincide.
inline constexpr uint32_t GPTIMER_CTRCTL_CM_UP_DOWN = 0x00000010u;
inline constexpr uint32_t GPTIMER_CTRCTL_CM_UP = 0x00000020u;
inline constexpr uint32_t GPTIMER_CTRCTL_CVAE_MASK = 0x30000000u;
// CVAE decides where the counter starts after an enable: at the load value, where it stopped, or
// at zero. With FRB_CVAE set, it also applies when counting resumes after a fault.
inline constexpr uint32_t GPTIMER_CTRCTL_CVAE_LDVAL = 0x00000000u;
inline constexpr uint32_t GPTIMER_CTRCTL_CVAE_NOCHANGE = 0x10000000u;
inline constexpr uint32_t GPTIMER_CTRCTL_CVAE_ZEROVAL = 0x20000000u;
// Load, advance and zero conditions (CLC [9:7], CAC [12:10], CZC [15:13]); at reset all three
// are 7 (CTRCTL resets to 0xFF80). Code 0 of the advance condition counts every timer clock.
inline constexpr uint32_t GPTIMER_CTRCTL_CLC_MASK = 0x00000380u;
inline constexpr uint32_t GPTIMER_CTRCTL_CAC_MASK = 0x00001C00u;
inline constexpr uint32_t GPTIMER_CTRCTL_CZC_MASK = 0x0000E000u;
// The sum of the three condition fields at 7: 0x380 + 0x1C00 + 0xE000 = 0xFF80, with EN clear. A
// set-up that ORs its own bits into the reset value keeps code 7 in the advance field; write 0
// there to count on each timer clock.
inline constexpr uint32_t GPTIMER_CTRCTL_RESET = 0x0000FF80u;
// Fault behaviour of the counter: FB bit 18, FRB bit 19.
inline constexpr uint32_t GPTIMER_CTRCTL_FB_SUSPEND = 0x00040000u; // 1: stop counting in a fault
inline constexpr uint32_t GPTIMER_CTRCTL_FRB_CVAE = 0x00080000u;   // 1: resume as after an enable

// Both TIMA0 and TIMG0 count 16 bits: the load value has no more.
inline constexpr uint32_t GPTIMER_LOAD_MASK = 0x0000FFFFu;

inline constexpr uint32_t GPTIMER_CCCTL_CCOND_MASK = 0x00000007u; // capture edge
inline constexpr uint32_t GPTIMER_CCCTL_CCOND_RISE = 0x00000001u;
inline constexpr uint32_t GPTIMER_CCCTL_CCOND_FALL = 0x00000002u;
inline constexpr uint32_t GPTIMER_CCCTL_CCOND_BOTH = 0x00000003u;
inline constexpr uint32_t GPTIMER_CCCTL_ZCOND_MASK = 0x00007000u;
// Switches the unit from compare to capture. The same CC word then changes its role: software
// writes it as a compare value, but the timer writes it as a captured count.
inline constexpr uint32_t GPTIMER_CCCTL_COC_CAPTURE = 0x00020000u;
inline constexpr uint32_t GPTIMER_CCCTL_CCUPD_MASK = 0x001C0000u; // 0: compare writes act at once
inline constexpr uint32_t GPTIMER_CCCTL_CCUPD_ZERO = 0x00040000u;

inline constexpr uint32_t GPTIMER_OCTL_CCPO_MASK = 0x0000000Fu;
inline constexpr uint32_t GPTIMER_OCTL_CCPO_FUNCVAL = 0x00000000u;  // signal generator (function value)
inline constexpr uint32_t GPTIMER_OCTL_CCPO_LOAD = 0x00000001u;     // a pulse at each load event
// The dead band has to be selected as the output's source as well as given its delays in DBCTL;
// with CCPO_FUNCVAL the signal bypasses it. The PWM set-up selects it for each of the three phase
// units.
inline constexpr uint32_t GPTIMER_OCTL_CCPO_DEADBAND = 0x0000000Cu; // generator after the dead band
inline constexpr uint32_t GPTIMER_OCTL_CCPOINV = 0x00000010u;
inline constexpr uint32_t GPTIMER_OCTL_CCPIV_HIGH = 0x00000020u; // level while disabled

// CCACT action codes: 0 none, 1 set high, 2 set low, 3 toggle.
inline constexpr uint32_t GPTIMER_ACT_NONE = 0u;
inline constexpr uint32_t GPTIMER_ACT_HIGH = 1u;
inline constexpr uint32_t GPTIMER_ACT_LOW = 2u;
inline constexpr uint32_t GPTIMER_ACT_TOGGLE = 3u;
// The normal action fields are 2 bits wide but 3 bits apart, so use these shifts and do not pack
// the codes. High on the up-count compare and low on the down-count compare is (1 << 9) | (2 << 6)
// = 0x280, which centres the on-time on the load event.
inline constexpr uint32_t GPTIMER_CCACT_ZACT_SHIFT = 0u;
inline constexpr uint32_t GPTIMER_CCACT_LACT_SHIFT = 3u;
inline constexpr uint32_t GPTIMER_CCACT_CDACT_SHIFT = 6u;
inline constexpr uint32_t GPTIMER_CCACT_CUACT_SHIFT = 9u;
// The fault fields are 3 bits wide to make room for code 4, Hi-Z; use the FACT codes here. Low on
// entry and low on exit is (2 << 22) | (2 << 25) = 0x04800000.
inline constexpr uint32_t GPTIMER_CCACT_FENACT_SHIFT = 22u; // 3-bit fields [24:22]
inline constexpr uint32_t GPTIMER_CCACT_FEXACT_SHIFT = 25u; // [27:25]
// Fault entry/exit output codes (3 bits): 0 unaffected, 1 high, 2 low, 3 toggle, 4 Hi-Z.
inline constexpr uint32_t GPTIMER_FACT_NONE = 0u;
inline constexpr uint32_t GPTIMER_FACT_HIGH = 1u;
inline constexpr uint32_t GPTIMER_FACT_LOW = 2u;
inline constexpr uint32_t GPTIMER_FACT_TOGGLE = 3u;
inline constexpr uint32_t GPTIMER_FACT_HIZ = 4u;
// Software force: 0 none, 1 high, 2 low.
inline constexpr uint32_t GPTIMER_CCACT_SWFRCACT_MASK = 0x30000000u;
inline constexpr uint32_t GPTIMER_CCACT_SWFRCACT_HIGH = 0x10000000u;
inline constexpr uint32_t GPTIMER_CCACT_SWFRCACT_LOW = 0x20000000u;
// The complementary output has its own force field, bits [31:30], so forcing the main output alone
// says nothing about its partner. Both low is 0x20000000 | 0x80000000 = 0xA0000000. Clear both
// masks to hand the outputs back to the signal generator.
inline constexpr uint32_t GPTIMER_CCACT_SWFRCACT_CMPL_MASK = 0xC0000000u;
inline constexpr uint32_t GPTIMER_CCACT_SWFRCACT_CMPL_HIGH = 0x40000000u;
inline constexpr uint32_t GPTIMER_CCACT_SWFRCACT_CMPL_LOW = 0x80000000u;

inline constexpr uint32_t GPTIMER_IFCTL_ISEL_MASK = 0x0000000Fu;
inline constexpr uint32_t GPTIMER_IFCTL_ISEL_CCPX = 0x00000000u; // the unit's own pin
// Capturing an event from the fabric takes this input selection together with TSEL. For subscriber
// 0, TSEL holds ETSEL_SUB0 | TE = 0x210; without TE the selected trigger is not passed on.
inline constexpr uint32_t GPTIMER_IFCTL_ISEL_TRIG = 0x00000003u; // the timer's trigger input
inline constexpr uint32_t GPTIMER_IFCTL_ISEL_XOR = 0x00000004u;  // XOR of the unit's CCP inputs
inline constexpr uint32_t GPTIMER_IFCTL_INV = 0x00000080u;

inline constexpr uint32_t GPTIMER_TSEL_ETSEL_MASK = 0x0000001Fu;
inline constexpr uint32_t GPTIMER_TSEL_ETSEL_SUB0 = 0x00000010u; // subscriber port 0
inline constexpr uint32_t GPTIMER_TSEL_ETSEL_SUB1 = 0x00000011u;
inline constexpr uint32_t GPTIMER_TSEL_TE = 0x00000200u;

inline constexpr uint32_t GPTIMER_DBCTL_RISEDELAY_MASK = 0x00000FFFu;
inline constexpr uint32_t GPTIMER_DBCTL_M1_ENABLE = 0x00001000u;
// Both delays are counted in timer clocks. The configured 80 and 80 give (80 << 16) | 80 =
// 0x00500050, 1 us each at 80 MHz. With 12 bits the limit is 4095 clocks, about 51 us, and a
// larger value must be masked so that it does not spill into M1_ENABLE or beyond the field.
inline constexpr uint32_t GPTIMER_DBCTL_FALLDELAY_SHIFT = 16u;
inline constexpr uint32_t GPTIMER_DBCTL_FALLDELAY_MASK = 0x0FFF0000u;

inline constexpr uint32_t GPTIMER_GCTL_SHDWLDEN = 0x00000001u;

// Fault sources (FSCTL): clock-fault detection FCEN bit 0, comparators FAC0-2EN bits 1-3,
// external pins FEX0-2EN bits 4-6.
inline constexpr uint32_t GPTIMER_FSCTL_FCEN = 0x00000001u;
inline constexpr uint32_t GPTIMER_FSCTL_FAC0EN = 0x00000002u;
inline constexpr uint32_t GPTIMER_FSCTL_FEX0EN = 0x00000010u;
inline constexpr uint32_t GPTIMER_FSCTL_FEX1EN = 0x00000020u;
// External input 2 is the gate driver's nFAULT line. The PWM set-up leaves FCEN clear, as it
// switches clock-fault detection off.
inline constexpr uint32_t GPTIMER_FSCTL_FEX2EN = 0x00000040u;
// FCTL: FIEN bit 0, FI bit 2, latch mode FL [4:3], TFIM bit 7, comparator sense FSENAC0-2
// bits 8-10, external-input sense FSENEXT0-2 bits 11-13 (0 = active low).
inline constexpr uint32_t GPTIMER_FCTL_FIEN = 0x00000001u;
inline constexpr uint32_t GPTIMER_FCTL_FI = 0x00000004u;
inline constexpr uint32_t GPTIMER_FCTL_FL_MASK = 0x00000018u;
// FL is a two-bit code, so clear FL_MASK before ORing in a new mode; otherwise the old and new
// codes merge into a third.
inline constexpr uint32_t GPTIMER_FCTL_FL_SHIFT = 3u;
inline constexpr uint32_t GPTIMER_FCTL_TFIM = 0x00000080u;
inline constexpr uint32_t GPTIMER_FCTL_FSENAC0_HIGH = 0x00000100u;
// External input n uses this bit shifted left by n. For input 2 that is 0x00002000, which stays 0
// because nFAULT is active low.
inline constexpr uint32_t GPTIMER_FCTL_FSENEXT0_HIGH = 0x00000800u;
// FIFCTL: FP filter period [1:0] (0: 3, 1: 5, 2: 8 clocks), CPV bit 3 (1 = voting), FILTEN bit 4.
inline constexpr uint32_t GPTIMER_FIFCTL_FP_MASK = 0x00000003u;
inline constexpr uint32_t GPTIMER_FIFCTL_CPV_VOTING = 0x00000008u;
// The configured filter, eight consecutive equal samples, is FILTEN with period code 2 and CPV
// clear: 0x12. At 80 MHz it ignores pulses shorter than about 100 ns and delays the reaction to a
// real fault by about as much.
inline constexpr uint32_t GPTIMER_FIFCTL_FILTEN = 0x00000010u;

// Interrupt and event bits.
inline constexpr uint32_t GPTIMER_INT_Z = 0x00000001u;
// The same bit positions apply to the CPU_INT and both GEN_EVENT groups. TIMA0 has Z unmasked for
// the processor and L in the two event groups, one for each ADC.
inline constexpr uint32_t GPTIMER_INT_L = 0x00000002u;
// Unit n reports its down-count event at bit 4 + n and its up-count event at bit 8 + n. The
// capture timer counts down, so its captures arrive as CCD0; with the zero event its mask is 0x11.
inline constexpr uint32_t GPTIMER_INT_CCD0 = 0x00000010u;
inline constexpr uint32_t GPTIMER_INT_CCD1 = 0x00000020u;
inline constexpr uint32_t GPTIMER_INT_CCD2 = 0x00000040u;
inline constexpr uint32_t GPTIMER_INT_CCD3 = 0x00000080u;
inline constexpr uint32_t GPTIMER_INT_CCU0 = 0x00000100u;
inline constexpr uint32_t GPTIMER_INT_CCU1 = 0x00000200u;
inline constexpr uint32_t GPTIMER_INT_CCU2 = 0x00000400u;
inline constexpr uint32_t GPTIMER_INT_CCU3 = 0x00000800u;
inline constexpr uint32_t GPTIMER_INT_F = 0x01000000u;

// ---- ADC12 --------------------------------------------------------------------------------
inline constexpr uint32_t ADC12_CLKCFG_KEY = 0xA9000000u;
inline constexpr uint32_t ADC12_CLKCFG_SAMPCLK_MASK = 0x00000003u;
// Sample-clock source codes as the register description gives them (SYSOSC 0, ULPCLK 1,
// HFCLK 2). Another source has SYSOSC and ULPCLK swapped on some parts: still open, check
// on first board bring-up (docs/registers.md). The configuration's choice uses only this one.
inline constexpr uint32_t ADC12_CLKCFG_SAMPCLK_SYSOSC = 0x00000000u;
inline constexpr uint32_t ADC12_CLKCFG_SAMPCLK_ULPCLK = 0x00000001u;
inline constexpr uint32_t ADC12_CLKCFG_SAMPCLK_HFCLK = 0x00000002u;
// Enables conversions, after which the sequence waits for its trigger. Both ADC set-ups do this
// last, so that no trigger can start a half-configured sequence.
inline constexpr uint32_t ADC12_CTL0_ENC = 0x00000001u;
inline constexpr uint32_t ADC12_CTL0_PWRDN = 0x00010000u;
inline constexpr uint32_t ADC12_CTL0_SCLKDIV_MASK = 0x07000000u;
inline constexpr uint32_t ADC12_CTL0_SCLKDIV_SHIFT = 24u;
inline constexpr uint32_t ADC12_CTL1_TRIGSRC_EVENT = 0x00000001u;
inline constexpr uint32_t ADC12_CTL1_SC = 0x00000100u;
inline constexpr uint32_t ADC12_CTL1_CONSEQ_MASK = 0x00030000u;
inline constexpr uint32_t ADC12_CTL1_CONSEQ_SINGLE = 0x00000000u;
inline constexpr uint32_t ADC12_CTL1_CONSEQ_SEQUENCE = 0x00010000u;
inline constexpr uint32_t ADC12_CTL1_CONSEQ_REPEATSINGLE = 0x00020000u;
// Repeat and sequence are one bit each, 0x00020000 and 0x00010000. Without the repeat bit, the
// converter would stop after one pass and have to be enabled again for the next PWM period.
inline constexpr uint32_t ADC12_CTL1_CONSEQ_REPEATSEQUENCE = 0x00030000u;
inline constexpr uint32_t ADC12_CTL1_SAMPMODE_MANUAL = 0x00100000u;
inline constexpr uint32_t ADC12_CTL2_DF_SIGNED = 0x00000001u;
inline constexpr uint32_t ADC12_CTL2_RES_MASK = 0x00000006u; // 0 12-bit, 2 10-bit, 4 8-bit
inline constexpr uint32_t ADC12_CTL2_STARTADD_MASK = 0x001F0000u;
// The first and last memory of the sequence, both included. Start 0 and end 2 give 0x02000000 for
// ADC0; end 3 gives 0x03000000 for ADC1. Moving the end also means moving the TRIG bit and the
// interrupt that marks the end of the sequence.
inline constexpr uint32_t ADC12_CTL2_STARTADD_SHIFT = 16u;
inline constexpr uint32_t ADC12_CTL2_ENDADD_MASK = 0x1F000000u;
inline constexpr uint32_t ADC12_CTL2_ENDADD_SHIFT = 24u;
// Ten bits: at most 1023 sample clocks, about 32 us at 32 MHz.
inline constexpr uint32_t ADC12_SCOMP_VAL_MASK = 0x000003FFu;
inline constexpr uint32_t ADC12_CLKFREQ_FRANGE_MASK = 0x00000007u;
inline constexpr uint32_t ADC12_MEMCTL_CHANSEL_MASK = 0x0000001Fu;
inline constexpr uint32_t ADC12_MEMCTL_VRSEL_MASK = 0x00000300u; // values fixed by the firmware's use
// The configured memories all measure against the supply, so their readings scale with VDDA; the
// 2.5 V internal reference would be selected with INTREF.
inline constexpr uint32_t ADC12_MEMCTL_VRSEL_VDDA = 0x00000000u;
inline constexpr uint32_t ADC12_MEMCTL_VRSEL_EXTREF = 0x00000100u;
inline constexpr uint32_t ADC12_MEMCTL_VRSEL_INTREF = 0x00000200u;
inline constexpr uint32_t ADC12_MEMCTL_STIME_SCOMP1 = 0x00001000u;
inline constexpr uint32_t ADC12_MEMCTL_AVGEN = 0x00010000u;
inline constexpr uint32_t ADC12_MEMCTL_BCSEN = 0x00100000u;
// ADC0's last step, memory 2 on channel 7 with VDDA and SCOMP0, is 0x01000007; the steps before it
// hold just their channel number.
inline constexpr uint32_t ADC12_MEMCTL_TRIG = 0x01000000u; // 1: the step to the next memory waits for a trigger
inline constexpr uint32_t ADC12_MEMCTL_WINCOMP = 0x10000000u;
// Interrupt bits: 0 OV, 1 TOV, 2 HIGH, 3 LOW, 4 IN, 5 DMADONE, 6 UV, 7 ASCDONE,
// 8 + x MEMRESIFGx. IIDX = bit + 1.
inline constexpr uint32_t ADC12_INT_OVIFG = 0x00000001u;
inline constexpr uint32_t ADC12_INT_TOVIFG = 0x00000002u;
inline constexpr uint32_t ADC12_INT_UVIFG = 0x00000040u;
// Memory x is this bit shifted left by x. ADC0 interrupts on memory 2, bit 10 (0x400, IIDX 11),
// and ADC1 on memory 3, bit 11 (0x800, IIDX 12).
inline constexpr uint32_t ADC12_INT_MEMRESIFG0 = 0x00000100u;
inline constexpr uint32_t ADC12_STATUS_BUSY = 0x00000001u;

// ---- VREF (what the CLKDIV codes divide by is still open: docs/registers.md) -------------
inline constexpr uint32_t VREF_CTL0_ENABLE = 0x00000001u;
inline constexpr uint32_t VREF_CTL0_BUFCONFIG_1P4V = 0x00000080u;
inline constexpr uint32_t VREF_CTL0_SHMODE = 0x00000100u;
inline constexpr uint32_t VREF_CTL1_READY = 0x00000001u;
inline constexpr uint32_t VREF_CLKSEL_BUSCLK = 0x00000008u;

// ---- SYSCTL -------------------------------------------------------------------------------
inline constexpr uint32_t SYSCTL_SYSOSCCFG_FREQ_MASK = 0x00000003u;
inline constexpr uint32_t SYSCTL_SYSOSCCFG_FREQ_BASE = 0x00000000u;
inline constexpr uint32_t SYSCTL_MCLKCFG_MDIV_MASK = 0x0000000Fu;
inline constexpr uint32_t SYSCTL_MCLKCFG_UDIV_MASK = 0x00000030u;
inline constexpr uint32_t SYSCTL_MCLKCFG_UDIV_2 = 0x00000010u; // ULPCLK = MCLK / 2
inline constexpr uint32_t SYSCTL_MCLKCFG_FLASHWAIT_MASK = 0x00000F00u;
// The wait states must suit MCLK: the configured two at 80 MHz are 2 << 8 = 0x200 in MCLKCFG.
inline constexpr uint32_t SYSCTL_MCLKCFG_FLASHWAIT_SHIFT = 8u;
inline constexpr uint32_t SYSCTL_MCLKCFG_USEHSCLK = 0x00010000u;
inline constexpr uint32_t SYSCTL_MCLKCFG_USELFCLK = 0x00100000u;
inline constexpr uint32_t SYSCTL_HSCLKEN_HFXTEN = 0x00000001u;
inline constexpr uint32_t SYSCTL_HSCLKEN_SYSPLLEN = 0x00000100u;
inline constexpr uint32_t SYSCTL_HSCLKCFG_HSCLKSEL_HFCLK = 0x00000001u; // 0: PLL
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_SYSPLLREF_HFCLK = 0x00000001u;
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_ENABLECLK0 = 0x00000010u;
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_ENABLECLK1 = 0x00000020u;
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_ENABLECLK2X = 0x00000040u;
// Clear means that MCLK's PLL source is CLK0. The configuration uses it: 160 MHz from the VCO,
// halved, gives 80 MHz.
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_MCLK2XVCO = 0x00000002u;
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_RDIVCLK0_SHIFT = 8u;   // [11:8]
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_RDIVCLK1_SHIFT = 12u;  // [15:12]
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_RDIVCLK2X_SHIFT = 16u; // [19:16]
inline constexpr uint32_t SYSCTL_SYSPLLCFG0_RDIV_MASK = 0x0000000Fu;
inline constexpr uint32_t SYSCTL_SYSPLLCFG1_PDIV_MASK = 0x00000003u;
inline constexpr uint32_t SYSCTL_SYSPLLCFG1_QDIV_MASK = 0x00007F00u;
// The multiplier is the code plus one: 9 << 8 = 0x900 multiplies the 16 MHz reference by 10.
inline constexpr uint32_t SYSCTL_SYSPLLCFG1_QDIV_SHIFT = 8u;
inline constexpr uint32_t SYSCTL_BORTHRESHOLD_LEVEL_MASK = 0x00000003u;
inline constexpr uint32_t SYSCTL_CLKSTATUS_HSCLKMUX = 0x00000010u;
inline constexpr uint32_t SYSCTL_CLKSTATUS_HFCLKGOOD = 0x00000100u;
inline constexpr uint32_t SYSCTL_CLKSTATUS_SYSPLLGOOD = 0x00000200u;
inline constexpr uint32_t SYSCTL_CLKSTATUS_LFXTGOOD = 0x00000400u;
inline constexpr uint32_t SYSCTL_CLKSTATUS_LFOSCGOOD = 0x00000800u;
inline constexpr uint32_t SYSCTL_CLKSTATUS_HFCLKOFF = 0x00002000u;
// OFF and GOOD are separate flags, because a PLL that is starting is neither. The set-up waits for
// OFF before it reprograms the PLL, and for GOOD at the end.
inline constexpr uint32_t SYSCTL_CLKSTATUS_SYSPLLOFF = 0x00004000u;
inline constexpr uint32_t SYSCTL_CLKSTATUS_HSCLKSOFF = 0x00001000u;
inline constexpr uint32_t SYSCTL_CLKSTATUS_HSCLKDEAD = 0x00100000u;
// With the PLL and LFOSC good bits this makes 0x200000 | 0x200 | 0x800 = 0x00200A00, the mask that
// SYSCFG_DL_SYSCTL_CLK_init waits for.
inline constexpr uint32_t SYSCTL_CLKSTATUS_HSCLKGOOD = 0x00200000u;

// ---- SPI ----------------------------------------------------------------------------------
inline constexpr uint32_t SPI_CTL0_DSS_MASK = 0x0000001Fu; // bits per frame - 1
inline constexpr uint32_t SPI_CTL0_FRF_MASK = 0x00000060u;
inline constexpr uint32_t SPI_CTL0_SPO = 0x00000100u;
// Polarity 0 with phase 1, as configured, is SPH set and SPO clear. Sixteen-bit frames put 15 in
// DSS.
inline constexpr uint32_t SPI_CTL0_SPH = 0x00000200u;
inline constexpr uint32_t SPI_CTL0_CSSEL_MASK = 0x00003000u;
inline constexpr uint32_t SPI_CTL1_ENABLE = 0x00000001u;
inline constexpr uint32_t SPI_CTL1_CP_CONTROLLER = 0x00000004u;
inline constexpr uint32_t SPI_CTL1_MSB = 0x00000010u;
// The bit rate is the clock divided by 2 * (1 + SCR). At 80 MHz the ten bits range from 40 MHz at
// code 0 down to about 39 kHz at 1023; the configured 39 gives 1 MHz.
inline constexpr uint32_t SPI_CLKCTL_SCR_MASK = 0x000003FFu;
// IFLS: transmit level code in [2:0], receive level code in [5:3]. Codes: 0 off, 1 TX 3/4 /
// RX 1/4, 2 1/2, 3 TX 1/4 / RX 3/4, 5 TX empty / RX full, 7 one entry.
inline constexpr uint32_t SPI_IFLS_RXIFLSEL_SHIFT = 3u;
inline constexpr uint32_t SPI_IFLS_LEVEL_OFF = 0u;
inline constexpr uint32_t SPI_IFLS_LEVEL_TX3_4_RX1_4 = 1u;
inline constexpr uint32_t SPI_IFLS_LEVEL_HALF = 2u;
inline constexpr uint32_t SPI_IFLS_LEVEL_TX1_4_RX3_4 = 3u;
// The same code means opposite ends for the two directions. Receive full and transmit empty, as
// configured, is (5 << 3) | 5 = 0x2D.
inline constexpr uint32_t SPI_IFLS_LEVEL_TXEMPTY_RXFULL = 5u;
inline constexpr uint32_t SPI_IFLS_LEVEL_ONE_ENTRY = 7u;

// ---- interrupt controller -----------------------------------------------------------------
inline constexpr uint32_t NVIC_IRQ_LINES = 32u;
