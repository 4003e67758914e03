// Peripheral configuration: one set-up function per peripheral, each a fixed sequence of
// driver-library operations on constant records, called in a fixed order by SYSCFG_DL_init.
#include "syscfg/board_config.h"

// ---- clock tree: SYSOSC 32 MHz / 2 = 16 MHz reference, VCO x10 = 160 MHz, CLK0 /2 = 80 MHz ----
const DL_SYSCTL_SYSPLLConfig gSYSPLLConfig = {
    .rDivClk2x = 0,
    .rDivClk1 = 0,
    .rDivClk0 = 0,
    .enableCLK2x = DL_SYSCTL_SYSPLL_CLK2X_DISABLE,
    .enableCLK1 = DL_SYSCTL_SYSPLL_CLK1_DISABLE,
    .enableCLK0 = DL_SYSCTL_SYSPLL_CLK0_ENABLE,
    .sysPLLMCLK = DL_SYSCTL_SYSPLL_MCLK_CLK0,
    .sysPLLRef = DL_SYSCTL_SYSPLL_REF_SYSOSC,
    .qDiv = 9,
    .pDiv = DL_SYSCTL_SYSPLL_PDIV_2,
    // 16 MHz is at the end of two bands of the factory map, 8-16 and 16-32 MHz, and every
    // divider gives SYSOSC a band's end: the 16-32 pair, to be confirmed on the first board.
    .inputFreq = DL_SYSCTL_SYSPLL_INPUT_FREQ_16_32_MHZ,
};

// ---- PWM timer: 80 MHz, centre-aligned, period 4000 clocks = 20 kHz ----
const DL_TimerA_ClockConfig gPWM_0ClockConfig = {
    .clockSel = DL_TIMER_CLOCK_BUSCLK,
    .divideRatio = DL_TIMER_CLOCK_DIVIDE_1,
    .prescale = 0,
};

const DL_TimerA_PWMConfig gPWM_0Config = {
    .period = 4000,
    .pwmMode = DL_TIMER_PWM_MODE_CENTER_ALIGN,
    .isTimerWithFourCC = true,
    .startTimer = DL_TIMER_START,
};

// ---- capture timer: on the PD0 bus, ULPCLK 40 MHz / 4 / 100 = 100 kHz, 50 000 counts down ----
const DL_TimerG_ClockConfig gCAPTURE_0ClockConfig = {
    .clockSel = DL_TIMER_CLOCK_BUSCLK,
    .divideRatio = DL_TIMER_CLOCK_DIVIDE_4,
    .prescale = 99,
};

const DL_TimerG_CaptureTriggerConfig gCAPTURE_0CaptureConfig = {
    .captureMode = DL_TIMER_CAPTURE_MODE_EDGE_TIME,
    .period = 49999,
    .startTimer = DL_TIMER_START,
};

// ---- SPI towards the gate driver: controller, 16-bit frames, 1 MHz ----
const DL_SPI_ClockConfig gGEN_SPI_1_clockConfig = {
    .clockSel = DL_SPI_CLOCK_BUSCLK,
    .divideRatio = DL_SPI_CLOCK_DIVIDE_RATIO_1,
};

const DL_SPI_Config gGEN_SPI_1_config = {
    .mode = DL_SPI_MODE_CONTROLLER,
    .frameFormat = DL_SPI_FRAME_FORMAT_MOTO4_POL0_PHA1,
    .parity = DL_SPI_PARITY_NONE,
    .dataSize = DL_SPI_DATA_SIZE_16,
    .bitOrder = DL_SPI_BIT_ORDER_MSB_FIRST,
    .chipSelectPin = DL_SPI_CHIP_SELECT_2,
};

// ---- ADCs: sampled with SYSOSC, 32 MHz ----
// The band is 32-40 MHz, not 24-32: both name 32 MHz at an end, but should the source code
// select ULPCLK (40 MHz) on the silicon, as one source has it, only 32-40 also names that.
const DL_ADC12_ClockConfig gGEN_ADC_CHAN_0ClockConfig = {
    .clockSel = DL_ADC12_CLOCK_SYSOSC,
    .freqRange = DL_ADC12_CLOCK_FREQ_RANGE_32_TO_40,
    .divideRatio = DL_ADC12_CLOCK_DIVIDE_1,
};

const DL_ADC12_ClockConfig gGEN_ADC_CHAN_1ClockConfig = {
    .clockSel = DL_ADC12_CLOCK_SYSOSC,
    .freqRange = DL_ADC12_CLOCK_FREQ_RANGE_32_TO_40,
    .divideRatio = DL_ADC12_CLOCK_DIVIDE_1,
};

// ---- internal reference: on, 2.5 V ----
const DL_VREF_ClockConfig gVREFClockConfig = {
    .clockSel = DL_VREF_CLOCK_BUSCLK,
    .divideRatio = DL_VREF_CLOCK_DIVIDE_1,
};

const DL_VREF_Config gVREFConfig = {
    .vrefEnable = DL_VREF_ENABLE_ENABLE,
    .bufConfig = DL_VREF_BUFCONFIG_OUTPUT_2_5V,
    .shModeEnable = DL_VREF_SHMODE_DISABLE,
    .shCycleCount = 0,
    .holdCycleCount = 0,
};

// Never saved or restored; only marked not ready.
DL_TimerA_backupConfig gPWM_0Backup;
DL_SPI_backupConfig gGEN_SPI_1Backup;

extern "C" void SYSCFG_DL_init(void)
{
    SYSCFG_DL_initPower();
    SYSCFG_DL_GPIO_init();
    SYSCFG_DL_SYSCTL_init();
    SYSCFG_DL_PWM_0_init();
    SYSCFG_DL_CAPTURE_0_init();
    SYSCFG_DL_GEN_SPI_1_init();
    SYSCFG_DL_GEN_ADC_CHAN_0_init();
    SYSCFG_DL_GEN_ADC_CHAN_1_init();
    SYSCFG_DL_VREF_init();
    SYSCFG_DL_SYSCTL_CLK_init();
    gPWM_0Backup.backupRdy = false;
    gGEN_SPI_1Backup.backupRdy = false;
}

extern "C" void SYSCFG_DL_initPower(void)
{
    DL_GPIO_reset(GPIOA);
    DL_GPIO_reset(GPIOB);
    DL_Timer_reset(PWM_0_INST);
    DL_Timer_reset(CAPTURE_0_INST);
    DL_SPI_reset(GEN_SPI_1_INST);
    DL_ADC12_reset(GEN_ADC_CHAN_0_INST);
    DL_ADC12_reset(GEN_ADC_CHAN_1_INST);
    DL_VREF_reset(VREF_INST);

    DL_GPIO_enablePower(GPIOA);
    DL_GPIO_enablePower(GPIOB);
    DL_Timer_enablePower(PWM_0_INST);
    DL_Timer_enablePower(CAPTURE_0_INST);
    DL_SPI_enablePower(GEN_SPI_1_INST);
    DL_ADC12_enablePower(GEN_ADC_CHAN_0_INST);
    DL_ADC12_enablePower(GEN_ADC_CHAN_1_INST);
    DL_VREF_enablePower(VREF_INST);
    // Lets the freshly powered blocks settle before their first register access.
    DL_Common_delayCycles(16);
}

extern "C" void SYSCFG_DL_GPIO_init(void)
{
    // Phase pairs: TIMA0 units 1-3, main and complementary outputs.
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM48, 7);
    DL_GPIO_enableOutput(GPIOB, GPIO_PWM_0_C1_PIN);
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM30, 5);
    DL_GPIO_enableOutput(GPIOB, GPIO_PWM_0_C1_CMPL_PIN);
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM17, 5);
    DL_GPIO_enableOutput(GPIOB, GPIO_PWM_0_C2_PIN);
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM13, 5);
    DL_GPIO_enableOutput(GPIOB, GPIO_PWM_0_C2_CMPL_PIN);
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM3, 4);
    DL_GPIO_enableOutput(GPIOA, GPIO_PWM_0_C3_PIN);
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM6, 4);
    DL_GPIO_enableOutput(GPIOA, GPIO_PWM_0_C3_CMPL_PIN);

    // Gate-driver fault output into the timer's external fault input 2.
    DL_GPIO_initPeripheralInputFunction(IOMUX_PINCM60, 5);

    // SPI1: clock, data out, data in, chip select 2.
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM26, 3);
    DL_GPIO_enableOutput(GPIOB, DL_GPIO_PIN_9);
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM25, 3);
    DL_GPIO_enableOutput(GPIOB, DL_GPIO_PIN_8);
    DL_GPIO_initPeripheralInputFunction(IOMUX_PINCM24, 3);
    DL_GPIO_initPeripheralOutputFunction(IOMUX_PINCM12, 3);
    DL_GPIO_enableOutput(GPIOB, DL_GPIO_PIN_0);

    DL_GPIO_initDigitalOutput(IOMUX_PINCM59); // PA26 nSLEEP
    DL_GPIO_initDigitalOutput(IOMUX_PINCM22); // PA11 LED
    DL_GPIO_initDigitalInput(IOMUX_PINCM29);  // PB12 Hall A
    DL_GPIO_initDigitalInput(IOMUX_PINCM43);  // PB17 Hall B
    DL_GPIO_initDigitalInput(IOMUX_PINCM23);  // PB6 Hall C

    // Latch low before enabling the drivers: the gate driver stays asleep, the LED dark.
    DL_GPIO_clearPins(GPIOA, GPIO_NSLEEP_PIN | GPIO_LED_PIN);
    DL_GPIO_enableOutput(GPIOA, GPIO_NSLEEP_PIN | GPIO_LED_PIN);

    // Both edges of every Hall input.
    DL_GPIO_setLowerPinsPolarity(GPIOB, DL_GPIO_PIN_6_EDGE_RISE_FALL | DL_GPIO_PIN_12_EDGE_RISE_FALL);
    DL_GPIO_setUpperPinsPolarity(GPIOB, DL_GPIO_PIN_17_EDGE_RISE_FALL);
    // Flags cleared before they are unmasked, so no stale edge interrupts.
    DL_GPIO_clearInterruptStatus(GPIOB, GPIO_HALL_C_PIN | GPIO_HALL_A_PIN | GPIO_HALL_B_PIN);
    DL_GPIO_enableInterrupt(GPIOB, GPIO_HALL_C_PIN | GPIO_HALL_A_PIN | GPIO_HALL_B_PIN);

    // Hall A edges also go to the capture timer over event channel 3.
    DL_GPIO_setPublisherChanID(GPIOB, DL_GPIO_PUBLISHER_INDEX_0, HALL_A_CAPTURE_EVENT_CHAN);
    DL_GPIO_enableEvents(GPIOB, DL_GPIO_EVENT_ROUTE_1, GPIO_HALL_A_PIN);
}

extern "C" void SYSCFG_DL_SYSCTL_init(void)
{
    DL_SYSCTL_setSYSOSCFreq(DL_SYSCTL_SYSOSC_FREQ_BASE);
    // The PLL may only be reprogrammed while it is off.
    while ((DL_SYSCTL_getClockStatus() & DL_SYSCTL_CLK_STATUS_SYSPLL_OFF) != DL_SYSCTL_CLK_STATUS_SYSPLL_OFF) {
    }
    DL_SYSCTL_configSYSPLL(&gSYSPLLConfig);
    // ULPCLK may not exceed 40 MHz: halved before MCLK moves to the 80 MHz PLL, never above.
    DL_SYSCTL_setULPCLKDivider(DL_SYSCTL_ULPCLK_DIV_2);
    DL_SYSCTL_switchMCLKfromSYSOSCtoHSCLK(DL_SYSCTL_HSCLK_SOURCE_SYSPLL);
    DL_SYSCTL_setMCLKDivider(DL_SYSCTL_MCLK_DIVIDER_DISABLE);
    DL_SYSCTL_setBORThreshold(DL_SYSCTL_BOR_THRESHOLD_LEVEL_0);
    DL_SYSCTL_setFlashWaitState(DL_SYSCTL_FLASH_WAIT_STATE_2);
}

extern "C" void SYSCFG_DL_SYSCTL_CLK_init(void)
{
    constexpr uint32_t all_good =
        DL_SYSCTL_CLK_STATUS_SYSPLL_GOOD | DL_SYSCTL_CLK_STATUS_LFOSC_GOOD | DL_SYSCTL_CLK_STATUS_HSCLK_GOOD;
    static_assert(all_good == 0x00200A00u);
    while ((DL_SYSCTL_getClockStatus() & all_good) != all_good) {
    }
}

extern "C" void SYSCFG_DL_PWM_0_init(void)
{
    DL_Timer_setClockConfig(PWM_0_INST, &gPWM_0ClockConfig);
    DL_TimerA_initPWMMode(PWM_0_INST, &gPWM_0Config);

    // Units 1-3: 50 % at start, outputs through the dead-band generator, compare writes at once.
    static constexpr DL_TIMER_CC_INDEX units[] = {DL_TIMER_CC_1_INDEX, DL_TIMER_CC_2_INDEX, DL_TIMER_CC_3_INDEX};
    for (DL_TIMER_CC_INDEX unit : units) {
        DL_Timer_setCaptureCompareValue(PWM_0_INST, 1000, unit);
        DL_Timer_setCaptureCompareOutCtl(PWM_0_INST, DL_TIMER_CC_OCTL_INIT_VAL_LOW, DL_TIMER_CC_OCTL_INV_OUT_DISABLED,
                                         DL_TIMER_CC_OCTL_SRC_DEAD_BAND, unit);
        DL_Timer_setCaptCompUpdateMethod(PWM_0_INST, DL_TIMER_CC_UPDATE_METHOD_IMMEDIATE, unit);
    }

    // 80 clocks = 1 us on both edges.
    DL_Timer_setDeadBand(PWM_0_INST, 80, 80, DL_TIMER_DEAD_BAND_MODE_0);
    DL_Timer_enableClock(PWM_0_INST);

    // The load event (middle of every on-time) starts both ADC sequences.
    DL_Timer_enableEvent(PWM_0_INST, DL_TIMER_EVENT_ROUTE_1, DL_TIMER_EVENT_LOAD_EVENT);
    DL_Timer_setPublisherChanID(PWM_0_INST, DL_TIMER_PUBLISHER_INDEX_0, PWM_0_ADC0_EVENT_CHAN);
    DL_Timer_enableEvent(PWM_0_INST, DL_TIMER_EVENT_ROUTE_2, DL_TIMER_EVENT_LOAD_EVENT);
    DL_Timer_setPublisherChanID(PWM_0_INST, DL_TIMER_PUBLISHER_INDEX_1, PWM_0_ADC1_EVENT_CHAN);

    DL_Timer_enableInterrupt(PWM_0_INST, DL_TIMER_INTERRUPT_ZERO_EVENT);
    DL_Timer_setCCPDirection(PWM_0_INST, DL_TIMER_CC1_OUTPUT | DL_TIMER_CC2_OUTPUT | DL_TIMER_CC3_OUTPUT);

    // Gate-driver fault (PA27, active low) on external input 2, filtered over 8 clocks: latched
    // until software clears the fault flag, and held while nFAULT is low (dependent). A latch
    // cleared by a load or zero event would never clear: the counter stops for the fault, so
    // it makes no such event. All three pairs are driven low on entry and exit. The input is
    // enabled last: a fault the driver already reports is entered with these actions in place,
    // not with the actions the reset left, under which the outputs would keep switching.
    DL_Timer_setFaultSourceConfig(PWM_0_INST,
                                  DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_SENSE_LOW | DL_TIMERA_FAULT_SOURCE_EXTERNAL_2_ENABLE);
    DL_Timer_setFaultConfig(PWM_0_INST, DL_TIMERA_FAULT_CONFIG_TFIM_DISABLED | DL_TIMERA_FAULT_CONFIG_FL_LATCH_SW_CLR |
                                            DL_TIMERA_FAULT_CONFIG_FI_DEPENDENT | DL_TIMERA_FAULT_CONFIG_FIEN_DISABLED);
    DL_Timer_setFaultInputFilterConfig(PWM_0_INST, DL_TIMERA_FAULT_FILTER_FILTERED, DL_TIMERA_FAULT_FILTER_CPV_CONSEC_PER,
                                       DL_TIMERA_FAULT_FILTER_FP_PER_8);
    for (DL_TIMER_CC_INDEX unit : units) {
        DL_Timer_configFaultOutputAction(PWM_0_INST, DL_TIMER_FAULT_ENTRY_CCP_LOW, DL_TIMER_FAULT_EXIT_CCP_LOW, unit);
    }
    DL_Timer_configFaultCounter(PWM_0_INST, DL_TIMER_FAULT_ENTRY_CTR_SUSP_COUNT, DL_TIMER_FAULT_EXIT_CTR_CVAE_ACTION);
    DL_Timer_enableFaultInput(PWM_0_INST);
    DL_Timer_disableClockFaultDetection(PWM_0_INST);
}

extern "C" void SYSCFG_DL_CAPTURE_0_init(void)
{
    DL_Timer_setClockConfig(CAPTURE_0_INST, &gCAPTURE_0ClockConfig);
    DL_Timer_initCaptureTriggerMode(CAPTURE_0_INST, &gCAPTURE_0CaptureConfig);
    // Capture interrupts for the speed; zero events so that a stalled rotor is noticed too.
    DL_Timer_enableInterrupt(CAPTURE_0_INST, DL_TIMERG_INTERRUPT_CC0_DN_EVENT | DL_TIMERG_INTERRUPT_ZERO_EVENT);
    DL_Timer_enableClock(CAPTURE_0_INST);
    DL_Timer_setExternalTriggerEvent(CAPTURE_0_INST, DL_TIMER_EXT_TRIG_SEL_TRIG_SUB_0);
    DL_Timer_enableExternalTrigger(CAPTURE_0_INST);
    DL_Timer_setSubscriberChanID(CAPTURE_0_INST, DL_TIMER_SUBSCRIBER_INDEX_0, HALL_A_CAPTURE_EVENT_CHAN);
}

extern "C" void SYSCFG_DL_GEN_SPI_1_init(void)
{
    DL_SPI_setClockConfig(GEN_SPI_1_INST, &gGEN_SPI_1_clockConfig);
    DL_SPI_init(GEN_SPI_1_INST, &gGEN_SPI_1_config);
    // 80 MHz / ((1 + 39) * 2) = 1 MHz.
    DL_SPI_setBitRateSerialClockDivider(GEN_SPI_1_INST, 39);
    DL_SPI_setFIFOThreshold(GEN_SPI_1_INST, DL_SPI_RX_FIFO_LEVEL_FULL, DL_SPI_TX_FIFO_LEVEL_EMPTY);
    DL_SPI_enable(GEN_SPI_1_INST);
}

// Each PWM load event converts the memories from 0 back to back; the last one's result ends the
// sequence with an interrupt. A memory's TRIG bit is for the step after it: only the last
// memory's is set, so the repeat waits at memory 0 for the next trigger.
extern "C" void SYSCFG_DL_GEN_ADC_CHAN_0_init(void)
{
    DL_ADC12_setClockConfig(GEN_ADC_CHAN_0_INST, &gGEN_ADC_CHAN_0ClockConfig);
    DL_ADC12_initSeqSample(GEN_ADC_CHAN_0_INST, DL_ADC12_REPEAT_MODE_ENABLED, DL_ADC12_SAMPLING_SOURCE_AUTO,
                           DL_ADC12_TRIG_SRC_EVENT, DL_ADC12_SEQ_START_ADDR_00, DL_ADC12_SEQ_END_ADDR_02,
                           DL_ADC12_SAMP_CONV_RES_12_BIT, DL_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
    DL_ADC12_configConversionMem(GEN_ADC_CHAN_0_INST, DL_ADC12_MEM_IDX_0, DL_ADC12_INPUT_CHAN_2,
                                 DL_ADC12_REFERENCE_VOLTAGE_VDDA, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                 DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                 DL_ADC12_TRIGGER_MODE_AUTO_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
    DL_ADC12_configConversionMem(GEN_ADC_CHAN_0_INST, DL_ADC12_MEM_IDX_1, DL_ADC12_INPUT_CHAN_3,
                                 DL_ADC12_REFERENCE_VOLTAGE_VDDA, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                 DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                 DL_ADC12_TRIGGER_MODE_AUTO_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
    DL_ADC12_configConversionMem(GEN_ADC_CHAN_0_INST, DL_ADC12_MEM_IDX_2, DL_ADC12_INPUT_CHAN_7,
                                 DL_ADC12_REFERENCE_VOLTAGE_VDDA, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                 DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                 DL_ADC12_TRIGGER_MODE_TRIGGER_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
    // 32 sample clocks at 32 MHz = 1 us.
    DL_ADC12_setSampleTime0(GEN_ADC_CHAN_0_INST, 32);
    DL_ADC12_setSampleTime1(GEN_ADC_CHAN_0_INST, 32);
    DL_ADC12_setSubscriberChanID(GEN_ADC_CHAN_0_INST, PWM_0_ADC0_EVENT_CHAN);
    DL_ADC12_clearInterruptStatus(GEN_ADC_CHAN_0_INST, DL_ADC12_INTERRUPT_MEM2_RESULT_LOADED);
    DL_ADC12_enableInterrupt(GEN_ADC_CHAN_0_INST, DL_ADC12_INTERRUPT_MEM2_RESULT_LOADED);
    DL_ADC12_enableConversions(GEN_ADC_CHAN_0_INST);
}

extern "C" void SYSCFG_DL_GEN_ADC_CHAN_1_init(void)
{
    DL_ADC12_setClockConfig(GEN_ADC_CHAN_1_INST, &gGEN_ADC_CHAN_1ClockConfig);
    DL_ADC12_initSeqSample(GEN_ADC_CHAN_1_INST, DL_ADC12_REPEAT_MODE_ENABLED, DL_ADC12_SAMPLING_SOURCE_AUTO,
                           DL_ADC12_TRIG_SRC_EVENT, DL_ADC12_SEQ_START_ADDR_00, DL_ADC12_SEQ_END_ADDR_03,
                           DL_ADC12_SAMP_CONV_RES_12_BIT, DL_ADC12_SAMP_CONV_DATA_FORMAT_UNSIGNED);
    DL_ADC12_configConversionMem(GEN_ADC_CHAN_1_INST, DL_ADC12_MEM_IDX_0, DL_ADC12_INPUT_CHAN_2,
                                 DL_ADC12_REFERENCE_VOLTAGE_VDDA, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                 DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                 DL_ADC12_TRIGGER_MODE_AUTO_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
    DL_ADC12_configConversionMem(GEN_ADC_CHAN_1_INST, DL_ADC12_MEM_IDX_1, DL_ADC12_INPUT_CHAN_3,
                                 DL_ADC12_REFERENCE_VOLTAGE_VDDA, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                 DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                 DL_ADC12_TRIGGER_MODE_AUTO_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
    DL_ADC12_configConversionMem(GEN_ADC_CHAN_1_INST, DL_ADC12_MEM_IDX_2, DL_ADC12_INPUT_CHAN_5,
                                 DL_ADC12_REFERENCE_VOLTAGE_VDDA, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                 DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                 DL_ADC12_TRIGGER_MODE_AUTO_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
    DL_ADC12_configConversionMem(GEN_ADC_CHAN_1_INST, DL_ADC12_MEM_IDX_3, DL_ADC12_INPUT_CHAN_6,
                                 DL_ADC12_REFERENCE_VOLTAGE_VDDA, DL_ADC12_SAMPLE_TIMER_SOURCE_SCOMP0,
                                 DL_ADC12_AVERAGING_MODE_DISABLED, DL_ADC12_BURN_OUT_SOURCE_DISABLED,
                                 DL_ADC12_TRIGGER_MODE_TRIGGER_NEXT, DL_ADC12_WINDOWS_COMP_MODE_DISABLED);
    DL_ADC12_setSampleTime0(GEN_ADC_CHAN_1_INST, 32);
    DL_ADC12_setSampleTime1(GEN_ADC_CHAN_1_INST, 32);
    DL_ADC12_setSubscriberChanID(GEN_ADC_CHAN_1_INST, PWM_0_ADC1_EVENT_CHAN);
    DL_ADC12_clearInterruptStatus(GEN_ADC_CHAN_1_INST, DL_ADC12_INTERRUPT_MEM3_RESULT_LOADED);
    DL_ADC12_enableInterrupt(GEN_ADC_CHAN_1_INST, DL_ADC12_INTERRUPT_MEM3_RESULT_LOADED);
    DL_ADC12_enableConversions(GEN_ADC_CHAN_1_INST);
}

extern "C" void SYSCFG_DL_VREF_init(void)
{
    DL_VREF_setClockConfig(VREF_INST, &gVREFClockConfig);
    DL_VREF_configReference(VREF_INST, &gVREFConfig);
}
