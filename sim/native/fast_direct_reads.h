// Fast path: direct reads. A foreground read of a plain register (a GPIO data or status word,
// the NVIC enables, an unpowered block, a timer's RIS while no tick raises a flag it lacks) is
// answered by the inline read path (morvane_bus_read_here in hook_state.h) with the charge the
// engine's path makes, without a call into the engine.
// Keeps: eight entries (MorvaneHookState::direct, by address), each the register's address and
// the model's word for it (Mcu::direct_word), up to which cycle that word holds
// (Peripheral::plain_until), and the model's direct_epoch() they were made in.
// Stale when: the model's direct_epoch() moves (a block's power, a reset, a block's own
// direct_changed()): every entry; an entry's limit is reached: that entry. The earliest limit
// and the block deadline make the inline path's access_deadline, so the path stays one compare
// and is never taken beyond either. A run starts with the entries empty. With the fast paths
// off access_deadline stays 0 and the entries are never read or filled.
#pragma once

#include <array>
#include <cstdint>

#include "sim/mcu/mcu.h"
#include "sim/native/hook_state.h"

namespace morvane::sim {

class FastDirectReads {
public:
    // At the start of a run: points the inline path at the model's time and access count and
    // empties every entry (the harness may have changed anything while the run was paused).
    void start(Mcu& mcu, uint32_t access_cost);
    // The inline path's deadline for the block deadline `deadline`: entries made in an older
    // epoch are emptied, entries past their limit too, and the earliest limit left applies.
    Cycles access_deadline(const Mcu& mcu, Cycles deadline);
    // After a foreground read through the engine: lets the inline path serve the next reads of
    // `addr` when the register is a plain load.
    void remember(const Mcu& mcu, uint32_t addr);
    // The earliest cycle up to which every filled entry's word holds.
    Cycles earliest_limit() const { return until_min_; }

private:
    void forget(const Mcu& mcu);
    void expire(Cycles at);

    uint64_t epoch_ = 0;
    std::array<Cycles, MORVANE_DIRECT_READS> until_{};
    Cycles until_min_ = kNever;
};

} // namespace morvane::sim
