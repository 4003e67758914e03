// IOMUX: the 60 PINCM words, one a pin. The core's pin routing (mcu.cpp) reads the function
// (PF), the connection (PC) and the input enable (INENA) from them; every other field is kept
// and reads back. A change of a word first lets the board catch up to now, so the pins change
// at the write and not at the board's next step. The block has no power word.
#include <cstdint>

#include "sim/mcu/device_map.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::sim {

namespace {
constexpr uint32_t kPincmFirst = 0x4; // PINCM1
constexpr uint32_t kPincmEnd = kPincmFirst + 4u * 60u;
} // namespace

Iomux::Iomux(Mcu& mcu) : Peripheral(mcu, "IOMUX", dev::base::IOMUXB, 0x2000, false) {}

uint32_t Iomux::read_reg(uint32_t o)
{
    if (o >= kPincmFirst && o < kPincmEnd) {
        return pincm_[(o - kPincmFirst) / 4u];
    }
    unmapped(o, "read of an unmapped IOMUX register");
}

void Iomux::write_reg(uint32_t o, uint32_t v)
{
    if (o < kPincmFirst || o >= kPincmEnd) {
        unmapped(o, "write of an unmapped IOMUX register");
    }
    const unsigned index = (o - kPincmFirst) / 4u;
    if (pincm_[index] == v) {
        return;
    }
    // A function change can change what the pin shows: the board first catches up.
    mcu_.sync_board();
    pincm_[index] = v;
    mcu_.pincm_changed(index);
}

void Iomux::reset_regs() { pincm_ = {}; }

} // namespace morvane::sim
