// Fast path of the native engine's reads: the model's side of the direct reads. The engine
// keeps, per load instruction of the firmware, a pointer to the word a plain register load
// returns and serves the load from it without calling into the model (the engine's side is
// in sim/native). Kept (by the engine): the pointer, with the Mcu's direct_epoch() it was
// handed out in and the cycle `until` which it holds. Stale: when direct_epoch() moves (the
// power of a block, a reset, a block's own direct_changed()) or at `until`, the block's next
// change of the word that it makes lazily, without an event in the queue
// (Peripheral::plain_until). The blocks name their plain words (Peripheral::plain_reg: the
// GPIO's pin, latch, enable and interrupt words, a timer's RIS); the timer notes that it handed
// out RIS (State::ris_direct) and calls direct_changed() when a rebuild of its timeline, or a
// flag cleared that no queued event raises again, ends that word's plainness. With
// Mcu::fast_paths() off nothing is offered, and every load takes the bus path (Mcu::read).
#include "sim/mcu/device_map.h"
#include "sim/mcu/mcu.h"

namespace morvane::sim {

const uint32_t* Peripheral::direct_word(uint32_t offset, Cycles& until) const
{
    until = kNever;
    if (has_power_ && offset - 0x800u < 0x18u) {
        return nullptr;
    }
    if (has_power_ && !powered_) {
        return is_register(offset) ? &kZeroWord : nullptr; // a reserved word takes the slow path
    }
    const uint32_t* w = plain_reg(offset);
    if (w != nullptr) {
        until = plain_until(offset);
    }
    return w;
}

const uint32_t* Mcu::direct_word(uint32_t addr, Cycles& until) const
{
    until = kNever;
    if (!fast_paths_ || (addr & 3u) != 0) {
        return nullptr;
    }
    if (const Peripheral* p = find(addr)) {
        return p->direct_word(addr - p->base(), until);
    }
    if (addr == dev::base::NVICB || addr == dev::base::NVICB + 0x080) {
        return &nvic_enabled_; // ISER and ICER read the enable bits
    }
    return nullptr;
}

} // namespace morvane::sim
