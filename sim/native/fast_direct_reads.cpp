// The direct reads' entries (see fast_direct_reads.h for what they keep and when they go).
#include "sim/native/fast_direct_reads.h"

#include <algorithm>

namespace morvane::sim {

namespace {

MorvaneHookState& hs() { return morvane_hook_state; }

// The time the running code has reached (the inline path charges access_cycles).
Cycles time_now() { return hs().cycles + hs().access_cycles; }

} // namespace

void FastDirectReads::start(Mcu& mcu, uint32_t access_cost)
{
    MorvaneHookState& s = hs();
    s.access_cost = access_cost;
    const Mcu::DirectState d = mcu.direct_state();
    s.model_now = d.now;
    s.model_accesses = d.bus_accesses;
    forget(mcu);
}

void FastDirectReads::forget(const Mcu& mcu)
{
    for (MorvaneDirectRead& r : hs().direct) {
        r = MorvaneDirectRead{1, nullptr};
    }
    until_.fill(kNever);
    until_min_ = kNever;
    epoch_ = mcu.direct_epoch();
}

// Empties the entries whose words no longer hold, so that the others stay usable.
void FastDirectReads::expire(Cycles at)
{
    until_min_ = kNever;
    for (size_t i = 0; i < until_.size(); ++i) {
        if (until_[i] <= at) {
            hs().direct[i] = MorvaneDirectRead{1, nullptr};
            until_[i] = kNever;
        }
        until_min_ = std::min(until_min_, until_[i]);
    }
}

Cycles FastDirectReads::access_deadline(const Mcu& mcu, Cycles deadline)
{
    // Every way back to the foreground passes here: what ran meanwhile (events, handlers,
    // observers) may have powered a block on or off.
    if (mcu.direct_epoch() != epoch_) {
        forget(mcu);
    }
    if (until_min_ <= deadline) {
        expire(time_now());
    }
    return std::min(deadline, until_min_);
}

void FastDirectReads::remember(const Mcu& mcu, uint32_t addr)
{
    const size_t i = (addr >> 2) % MORVANE_DIRECT_READS;
    MorvaneDirectRead& r = hs().direct[i];
    if (r.addr == addr || hs().access_deadline == 0 || mcu.direct_epoch() != epoch_) {
        return;
    }
    Cycles until = kNever;
    if (const uint32_t* w = mcu.direct_word(addr, until)) {
        if (until <= time_now()) {
            return;
        }
        r = MorvaneDirectRead{addr, w};
        until_[i] = until;
        until_min_ = std::min(until_min_, until);
        hs().access_deadline = std::min(hs().access_deadline, until);
    }
}

} // namespace morvane::sim
