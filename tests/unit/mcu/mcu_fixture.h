// Shared fixture of the MCU model tests: a fresh model and short names for bus accesses.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/mspm0g3507.h"
#include "sim/mcu/mcu.h"
#include "sim/mcu/peripheral_classes.h"

// Device address of a register: block base + the field's offset in the device header.
#define MORVANE_REG(base, Block, field) ((base) + static_cast<uint32_t>(offsetof(Block, field)))

namespace morvane::sim::test {

class McuTest : public ::testing::Test {
protected:
    uint32_t rd(uint32_t addr) { return mcu.read(addr, 4); }
    void wr(uint32_t addr, uint32_t value) { mcu.write(addr, value, 4); }
    void power(uint32_t base) { wr(base + 0x800, PWREN_KEY | PWREN_ENABLE); }
    // PINCM number n (1-based, as the device names them).
    void pincm(unsigned n, uint32_t value) { wr(IOMUX_BASE + 4u * n, value); }
    static constexpr uint32_t kGpioIn = IOMUX_PINCM_PC | IOMUX_PF_GPIO | IOMUX_PINCM_INENA;
    static constexpr uint32_t kGpioOut = IOMUX_PINCM_PC | IOMUX_PF_GPIO;

    Mcu mcu;
};

// Board stand-in that records, at every sync, the time and what the MCU drove on some pins.
class RecordingBoard : public BoardHooks {
public:
    explicit RecordingBoard(Mcu& m, std::vector<PinRef> pins = {}) : mcu_(m), pins_(std::move(pins)) {}
    struct Sync {
        Cycles at;
        std::vector<bool> levels;
    };
    void sync(Cycles now) override
    {
        Sync s{now, {}};
        for (PinRef p : pins_) {
            s.levels.push_back(mcu_.pin_output(p));
        }
        syncs.push_back(std::move(s));
    }
    std::vector<Sync> syncs;

private:
    Mcu& mcu_;
    std::vector<PinRef> pins_;
};

} // namespace morvane::sim::test
