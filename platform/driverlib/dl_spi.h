// SPI: clock, frame format, controller mode, bit rate, FIFO thresholds and enable.
#pragma once
#include <cstdint>

#include "device/mspm0g3507.h"
#include "driverlib/dl_common.h"

enum DL_SPI_CLOCK : uint32_t { DL_SPI_CLOCK_BUSCLK = 0x8u, DL_SPI_CLOCK_MFCLK = 0x4u, DL_SPI_CLOCK_LFCLK = 0x2u };

enum DL_SPI_CLOCK_DIVIDE_RATIO : uint32_t {
    DL_SPI_CLOCK_DIVIDE_RATIO_1 = 0,
    DL_SPI_CLOCK_DIVIDE_RATIO_2 = 1,
    DL_SPI_CLOCK_DIVIDE_RATIO_3 = 2,
    DL_SPI_CLOCK_DIVIDE_RATIO_4 = 3,
    DL_SPI_CLOCK_DIVIDE_RATIO_5 = 4,
    DL_SPI_CLOCK_DIVIDE_RATIO_6 = 5,
    DL_SPI_CLOCK_DIVIDE_RATIO_7 = 6,
    DL_SPI_CLOCK_DIVIDE_RATIO_8 = 7,
};

struct DL_SPI_ClockConfig {
    DL_SPI_CLOCK clockSel;
    DL_SPI_CLOCK_DIVIDE_RATIO divideRatio;
};

// CTL1: controller (drives the clock) or peripheral.
enum DL_SPI_MODE : uint32_t { DL_SPI_MODE_PERIPHERAL = 0, DL_SPI_MODE_CONTROLLER = SPI_CTL1_CP_CONTROLLER };

// CTL0 frame format: FRF code (0 three-wire, 1 four-wire with chip select)
// with clock polarity SPO and phase SPH.
enum DL_SPI_FRAME_FORMAT : uint32_t {
    DL_SPI_FRAME_FORMAT_MOTO3_POL0_PHA0 = 0x000,
    DL_SPI_FRAME_FORMAT_MOTO3_POL0_PHA1 = 0x200,
    DL_SPI_FRAME_FORMAT_MOTO3_POL1_PHA0 = 0x100,
    DL_SPI_FRAME_FORMAT_MOTO3_POL1_PHA1 = 0x300,
    DL_SPI_FRAME_FORMAT_MOTO4_POL0_PHA0 = 0x020,
    DL_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1 = 0x220,
    DL_SPI_FRAME_FORMAT_MOTO4_POL1_PHA0 = 0x120,
    DL_SPI_FRAME_FORMAT_MOTO4_POL1_PHA1 = 0x320,
};

// Parity is not used by this firmware; only "none" is offered.
enum DL_SPI_PARITY : uint32_t { DL_SPI_PARITY_NONE = 0 };

// Bits per frame; CTL0 DSS holds the count minus one.
enum DL_SPI_DATA_SIZE : uint32_t {
    DL_SPI_DATA_SIZE_4 = 3,
    DL_SPI_DATA_SIZE_5 = 4,
    DL_SPI_DATA_SIZE_6 = 5,
    DL_SPI_DATA_SIZE_7 = 6,
    DL_SPI_DATA_SIZE_8 = 7,
    DL_SPI_DATA_SIZE_9 = 8,
    DL_SPI_DATA_SIZE_10 = 9,
    DL_SPI_DATA_SIZE_11 = 10,
    DL_SPI_DATA_SIZE_12 = 11,
    DL_SPI_DATA_SIZE_13 = 12,
    DL_SPI_DATA_SIZE_14 = 13,
    DL_SPI_DATA_SIZE_15 = 14,
    DL_SPI_DATA_SIZE_16 = 15,
};

enum DL_SPI_BIT_ORDER : uint32_t { DL_SPI_BIT_ORDER_LSB_FIRST = 0, DL_SPI_BIT_ORDER_MSB_FIRST = SPI_CTL1_MSB };

// CTL0 CSSEL: which chip-select line the controller drives.
enum DL_SPI_CHIP_SELECT : uint16_t {
    DL_SPI_CHIP_SELECT_0 = 0x0000,
    DL_SPI_CHIP_SELECT_1 = 0x1000,
    DL_SPI_CHIP_SELECT_2 = 0x2000,
    DL_SPI_CHIP_SELECT_3 = 0x3000,
};
static_assert(sizeof(DL_SPI_CHIP_SELECT) == 2);

struct DL_SPI_Config {
    DL_SPI_MODE mode;
    DL_SPI_FRAME_FORMAT frameFormat;
    DL_SPI_PARITY parity;
    DL_SPI_DATA_SIZE dataSize;
    DL_SPI_BIT_ORDER bitOrder;
    DL_SPI_CHIP_SELECT chipSelectPin;
};

// FIFO interrupt levels (IFLS): transmit code in bits [2:0], receive code in [5:3].
enum DL_SPI_TX_FIFO_LEVEL : uint32_t {
    DL_SPI_TX_FIFO_LEVEL_3_4_EMPTY = SPI_IFLS_LEVEL_TX3_4_RX1_4,
    DL_SPI_TX_FIFO_LEVEL_1_2_EMPTY = SPI_IFLS_LEVEL_HALF,
    DL_SPI_TX_FIFO_LEVEL_1_4_EMPTY = SPI_IFLS_LEVEL_TX1_4_RX3_4,
    DL_SPI_TX_FIFO_LEVEL_EMPTY = SPI_IFLS_LEVEL_TXEMPTY_RXFULL,
    DL_SPI_TX_FIFO_LEVEL_ONE_FRAME = SPI_IFLS_LEVEL_ONE_ENTRY,
};
enum DL_SPI_RX_FIFO_LEVEL : uint32_t {
    DL_SPI_RX_FIFO_LEVEL_1_4_FULL = SPI_IFLS_LEVEL_TX3_4_RX1_4 << SPI_IFLS_RXIFLSEL_SHIFT,
    DL_SPI_RX_FIFO_LEVEL_1_2_FULL = SPI_IFLS_LEVEL_HALF << SPI_IFLS_RXIFLSEL_SHIFT,
    DL_SPI_RX_FIFO_LEVEL_3_4_FULL = SPI_IFLS_LEVEL_TX1_4_RX3_4 << SPI_IFLS_RXIFLSEL_SHIFT,
    DL_SPI_RX_FIFO_LEVEL_FULL = SPI_IFLS_LEVEL_TXEMPTY_RXFULL << SPI_IFLS_RXIFLSEL_SHIFT,
    DL_SPI_RX_FIFO_LEVEL_ONE_FRAME = SPI_IFLS_LEVEL_ONE_ENTRY << SPI_IFLS_RXIFLSEL_SHIFT,
};

// Register copy for saving and restoring the SPI around low-power modes; this firmware never
// saves, it only marks the record not ready.
struct DL_SPI_backupConfig {
    uint32_t controlWord0;
    uint32_t controlWord1;
    uint32_t clockControl;
    uint32_t clockSel;
    uint32_t divideRatio;
    uint32_t interruptFifoLevelSelectWord;
    uint32_t interruptMask0;
    bool backupRdy;
};

inline void DL_SPI_reset(SPI_Regs* spi) { morvane_dl::reset(spi); }
inline void DL_SPI_enablePower(SPI_Regs* spi) { morvane_dl::enablePower(spi); }
inline void DL_SPI_disablePower(SPI_Regs* spi) { morvane_dl::disablePower(spi); }
inline bool DL_SPI_isPowerEnabled(SPI_Regs* spi) { return morvane_dl::isPowerEnabled(spi); }

void DL_SPI_setClockConfig(SPI_Regs* spi, const DL_SPI_ClockConfig* config);
// Leaves the SPI disabled: DL_SPI_enable starts it.
void DL_SPI_init(SPI_Regs* spi, const DL_SPI_Config* config);

// Bit rate = SPI clock / ((1 + scr) * 2).
inline void DL_SPI_setBitRateSerialClockDivider(SPI_Regs* spi, uint32_t scr)
{
    DL_Common_updateReg(&spi->CLKCTL, scr, SPI_CLKCTL_SCR_MASK);
}

inline void DL_SPI_setFIFOThreshold(SPI_Regs* spi, DL_SPI_RX_FIFO_LEVEL rxThreshold, DL_SPI_TX_FIFO_LEVEL txThreshold)
{
    spi->IFLS = static_cast<uint32_t>(rxThreshold) | static_cast<uint32_t>(txThreshold);
}

inline void DL_SPI_enable(SPI_Regs* spi) { spi->CTL1 |= SPI_CTL1_ENABLE; }
inline void DL_SPI_disable(SPI_Regs* spi) { spi->CTL1 &= ~SPI_CTL1_ENABLE; }
inline bool DL_SPI_isEnabled(SPI_Regs* spi) { return (spi->CTL1 & SPI_CTL1_ENABLE) != 0; }
