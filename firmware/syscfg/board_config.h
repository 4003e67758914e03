// Peripheral configuration of the board: power, clocks, pins, the PWM timer, the capture
// timer, the SPI, both ADCs and the voltage reference. Called once by main before anything else.
#pragma once

#include "driverlib/driverlib.h"

// Configuration names of the peripheral instances.
#define PWM_0_INST TIMA0
#define CAPTURE_0_INST TIMG0
#define GEN_SPI_1_INST SPI1
#define GEN_ADC_CHAN_0_INST ADC0
#define GEN_ADC_CHAN_1_INST ADC1
#define VREF_INST VREF

// Clock tree the rest of the firmware builds on.
#define CPUCLK_FREQ 80000000u

// Pins, as bit masks within their port.
#define GPIO_PWM_0_C1_PIN DL_GPIO_PIN_20      // PB20, unit 1
#define GPIO_PWM_0_C1_CMPL_PIN DL_GPIO_PIN_13 // PB13
#define GPIO_PWM_0_C2_PIN DL_GPIO_PIN_4       // PB4, unit 2
#define GPIO_PWM_0_C2_CMPL_PIN DL_GPIO_PIN_1  // PB1
#define GPIO_PWM_0_C3_PIN DL_GPIO_PIN_28      // PA28, unit 3
#define GPIO_PWM_0_C3_CMPL_PIN DL_GPIO_PIN_31 // PA31
#define GPIO_NSLEEP_PIN DL_GPIO_PIN_26        // PA26, gate driver sleep input
#define GPIO_LED_PIN DL_GPIO_PIN_11           // PA11, fault LED
#define GPIO_HALL_A_PIN DL_GPIO_PIN_12        // PB12
#define GPIO_HALL_B_PIN DL_GPIO_PIN_17        // PB17
#define GPIO_HALL_C_PIN DL_GPIO_PIN_6         // PB6

// Event channels of the hardware wiring.
#define PWM_0_ADC0_EVENT_CHAN 1u
#define PWM_0_ADC1_EVENT_CHAN 2u
#define HALL_A_CAPTURE_EVENT_CHAN 3u

// Plain C linkage: the names are the module's interface, also for tools that find them by name.
extern "C" {

extern const DL_SYSCTL_SYSPLLConfig gSYSPLLConfig;
extern const DL_TimerA_ClockConfig gPWM_0ClockConfig;
extern const DL_TimerA_PWMConfig gPWM_0Config;
extern const DL_TimerG_ClockConfig gCAPTURE_0ClockConfig;
extern const DL_TimerG_CaptureTriggerConfig gCAPTURE_0CaptureConfig;
extern const DL_SPI_ClockConfig gGEN_SPI_1_clockConfig;
extern const DL_SPI_Config gGEN_SPI_1_config;
extern const DL_ADC12_ClockConfig gGEN_ADC_CHAN_0ClockConfig;
extern const DL_ADC12_ClockConfig gGEN_ADC_CHAN_1ClockConfig;
extern const DL_VREF_ClockConfig gVREFClockConfig;
extern const DL_VREF_Config gVREFConfig;
extern DL_TimerA_backupConfig gPWM_0Backup;
extern DL_SPI_backupConfig gGEN_SPI_1Backup;

void SYSCFG_DL_init(void);
void SYSCFG_DL_initPower(void);
void SYSCFG_DL_GPIO_init(void);
void SYSCFG_DL_SYSCTL_init(void);
void SYSCFG_DL_SYSCTL_CLK_init(void);
void SYSCFG_DL_PWM_0_init(void);
void SYSCFG_DL_CAPTURE_0_init(void);
void SYSCFG_DL_GEN_SPI_1_init(void);
void SYSCFG_DL_GEN_ADC_CHAN_0_init(void);
void SYSCFG_DL_GEN_ADC_CHAN_1_init(void);
void SYSCFG_DL_VREF_init(void);

} // extern "C"
