// Shared fixture of the firmware tests: the host-built firmware object on the MCU model,
// with helpers that read the PWM timer's units and drive the Hall inputs as a board would.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "guilink.h"
#include "modules/drv8323/drv8323.h"
#include "modules/hal/hal.h"
#include "modules/sixstep/halltrap.h"
#include "sim/mcu/mcu.h"
#include "sim/native/engine.h"
#include "sim/native/hook_state.h"
#include "syscfg/board_config.h"

// Defined by the firmware's main module.
extern DRV8323_Instance drv8323;
extern Halltrap_Instance hallTrap;
extern "C" {
void GROUP1_IRQHandler(void);
void ADC0_IRQHandler(void);
void ADC1_IRQHandler(void);
void TIMG0_IRQHandler(void);
void TIMA0_IRQHandler(void);
}

namespace fwtest {

using morvane::sim::Cycles;
using morvane::sim::kCyclesPerUs;
using morvane::sim::Mcu;
using morvane::sim::NativeEngine;
using morvane::sim::PinRef;
using morvane::sim::Port;

inline constexpr PinRef kHallA{Port::B, 12};
inline constexpr PinRef kHallB{Port::B, 17};
inline constexpr PinRef kHallC{Port::B, 6};
inline constexpr PinRef kLed{Port::A, 11};
inline constexpr PinRef kNSleep{Port::A, 26};
inline constexpr PinRef kNFault{Port::A, 27};
inline constexpr Cycles kCyclesPerMs = 80'000;

// One bus access of the firmware as the model took it, with the core's PRIMASK at that moment.
struct BusAccess {
    uint32_t addr;
    uint32_t value; // written, or read back
    bool write;
    bool masked;
};

// Wraps the engine's bus entries in the shared hook table for one call and logs each access
// there. Inside call() every access reaches these entries: the inline read path is off.
class BusRecorder {
public:
    BusRecorder(Mcu& mcu, std::vector<BusAccess>& log)
        : mcu_(mcu), log_(log), read_(morvane_hook_state.hooks.bus_read), write_(morvane_hook_state.hooks.bus_write)
    {
        active = this;
        morvane_hook_state.hooks.bus_read = &onRead;
        morvane_hook_state.hooks.bus_write = &onWrite;
    }
    ~BusRecorder()
    {
        morvane_hook_state.hooks.bus_read = read_;
        morvane_hook_state.hooks.bus_write = write_;
        active = nullptr;
    }
    BusRecorder(const BusRecorder&) = delete;
    BusRecorder& operator=(const BusRecorder&) = delete;

private:
    // Logged once the access is done: a handler taken ahead of it logs its own accesses first.
    static uint32_t onRead(void* engine, uint32_t addr, uint32_t width)
    {
        BusRecorder& r = *active;
        const bool masked = r.mcu_.primask() != 0;
        const uint32_t value = r.read_(engine, addr, width);
        r.log_.push_back({addr, value, false, masked});
        return value;
    }
    static void onWrite(void* engine, uint32_t addr, uint32_t value, uint32_t width)
    {
        BusRecorder& r = *active;
        const bool masked = r.mcu_.primask() != 0;
        r.write_(engine, addr, value, width);
        r.log_.push_back({addr, value, true, masked});
    }

    static inline BusRecorder* active = nullptr;
    Mcu& mcu_;
    std::vector<BusAccess>& log_;
    uint32_t (*read_)(void*, uint32_t, uint32_t);
    void (*write_)(void*, uint32_t, uint32_t, uint32_t);
};

// What a phase's output pair is told to do, from its unit's software force.
enum class Role { Pwm, Ground, Open, Brake, Other };
inline const char* roleName(Role r)
{
    switch (r) {
    case Role::Pwm: return "pwm";
    case Role::Ground: return "ground";
    case Role::Open: return "open";
    case Role::Brake: return "brake";
    default: return "other";
    }
}

// main's wiring of the two instance records.
inline void wireRecords()
{
    drv8323.nsleep = HAL_GPIO_OUT_02;
    drv8323.led = HAL_GPIO_OUT_01;
    drv8323.Vsen = HAL_ADC_CHAN_0;
    drv8323.VsenA = HAL_ADC_CHAN_6;
    drv8323.VsenB = HAL_ADC_CHAN_2;
    drv8323.VsenC = HAL_ADC_CHAN_5;
    drv8323.Isen = HAL_ADC_CHAN_3;
    drv8323.faultIn = HAL_PWM_03;
    hallTrap.hallA = HAL_GPIO_IN_01;
    hallTrap.hallB = HAL_GPIO_IN_02;
    hallTrap.hallC = HAL_GPIO_IN_03;
    hallTrap.phaseA = HAL_PWM_02;
    hallTrap.phaseB = HAL_PWM_03;
    hallTrap.phaseC = HAL_PWM_01;
    hallTrap.captureInput = HAL_CAPTURE_TIMER_01;
}

class FirmwareTest : public ::testing::Test {
protected:
    Mcu mcu;
    NativeEngine engine{mcu, MORVANE_FW};

    void SetUp() override
    {
        engine.boot();
        mcu.drive_input(kNFault, true); // the gate driver reports no fault (active low)
        // The test reaches the firmware's globals directly: they must be the object's own.
        ASSERT_EQ(static_cast<void*>(&guiVar), engine.symbol("guiVar"));
    }

    void run(const std::function<void()>& fn) { engine.call(fn); }

    // run(), returning every bus access the firmware made, its handlers' included.
    std::vector<BusAccess> traced(const std::function<void()>& fn)
    {
        std::vector<BusAccess> log;
        run([&] {
            BusRecorder recorder(mcu, log);
            fn();
        });
        return log;
    }

    // main's steps up to the wiring: peripherals configured, tables filled, no line enabled.
    void bringUp()
    {
        run([] {
            SYSCFG_DL_init();
            HAL_init();
            wireRecords();
        });
    }

    // Busy-waits in the foreground, interrupts live.
    void waitUs(uint32_t us)
    {
        run([us] { HAL_delayMicroSeconds(us); });
    }

    // Hall state bit 0 = A, bit 1 = B, bit 2 = C, as the sensors drive the pins.
    void hall(unsigned state)
    {
        mcu.drive_input(kHallA, (state & 1u) != 0);
        mcu.drive_input(kHallB, (state & 2u) != 0);
        mcu.drive_input(kHallC, (state & 4u) != 0);
    }

    uint32_t reg(uint32_t addr) { return mcu.read(addr, 4); }

    // TIMA0 compare unit of a phase letter, as main wires them (A unit 2, B unit 3, C unit 1).
    static unsigned unitOf(char phase) { return phase == 'A' ? 2u : phase == 'B' ? 3u : 1u; }

    uint32_t ccact(char phase)
    {
        return reg(TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, CCACT)) + 4u * unitOf(phase));
    }
    uint32_t compare(char phase)
    {
        return reg(TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, CC)) + 4u * unitOf(phase));
    }
    uint32_t tima0(std::size_t offset) { return reg(TIMA0_BASE + static_cast<uint32_t>(offset)); }

    Role role(char phase)
    {
        switch (ccact(phase) & 0xF0000000u) {
        case 0x00000000u: return Role::Pwm;
        case DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_HIGH: return Role::Ground;
        case DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_LOW: return Role::Open;
        default: return Role::Other;
        }
    }

    // "pos,gnd,open" phase letters of the pattern in force, or a description of what is there.
    std::string pattern()
    {
        char pos = '-', gnd = '-', opn = '-';
        std::string odd;
        for (char p : {'A', 'B', 'C'}) {
            switch (role(p)) {
            case Role::Pwm: pos = pos == '-' ? p : '?'; break;
            case Role::Ground: gnd = gnd == '-' ? p : '?'; break;
            case Role::Open: opn = opn == '-' ? p : '?'; break;
            default: odd += p; break;
            }
        }
        return std::string{pos, gnd, opn} + (odd.empty() ? "" : " odd:" + odd);
    }

    // Same force on all three phases.
    bool allForced(uint32_t out, uint32_t cmpl)
    {
        for (char p : {'A', 'B', 'C'}) {
            if ((ccact(p) & 0xF0000000u) != (out | cmpl)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace fwtest
