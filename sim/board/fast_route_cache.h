// Fast path of the board's looks at the MCU's outputs (the plain path reads every pin at each
// look and asks the timer for its next change at each wake-up). Kept: the MCU's output epoch
// (Mcu::output_epoch) and the time of the last read of the gate inputs, and of the last ask
// for the timer's next change of its own. Stale: while the epoch stands still the inputs read
// at `in_time` hold from then, and no output changes by itself after `change_after` before the
// change then announced (the timer's pattern repeats every count cycle and it looks two cycles
// ahead, so with none announced none comes); a move of the epoch ends both. With the epoch as
// at the last read only the timer's outputs can have changed, so nSLEEP and the LED (GPIO
// pins, which only a write changes, and a write syncs the board first) come from that read. A
// read made inside a sync does not stand for the outputs after it (the model changes them
// right after the sync returns): drop_inputs(). forget() drops both (forced gate inputs). Used
// only while Mcu::fast_paths() is on.
#pragma once

#include <cstdint>
#include <utility>

#include "sim/mcu/event_queue.h"

namespace morvane::sim {

class FastRouteCache {
public:
    // A look at `at` needs no reads: the inputs last read stand.
    bool inputs_hold(uint64_t epoch, Cycles at, Cycles pending_change) const
    {
        return epoch == in_epoch_ && epoch == change_epoch_ && change_after_ <= in_time_ && in_time_ <= at &&
               at < pending_change;
    }
    // Only the timer's outputs can have changed since the last read.
    bool pwm_only(uint64_t epoch) const { return epoch == in_epoch_; }
    void inputs_read(uint64_t epoch, Cycles at)
    {
        in_epoch_ = epoch;
        in_time_ = at;
    }
    // What the last read rests on, to tell whether a run made one.
    std::pair<uint64_t, Cycles> last_read() const { return {in_epoch_, in_time_}; }
    void drop_inputs() { in_epoch_ = kNoEpoch; }

    // The change announced at the last ask still stands at `now`.
    bool change_known(uint64_t epoch, Cycles now, Cycles pending_change) const
    {
        return epoch == change_epoch_ && now >= change_after_ && now < pending_change;
    }
    void change_asked(uint64_t epoch, Cycles now)
    {
        change_epoch_ = epoch;
        change_after_ = now;
    }

    void forget() { in_epoch_ = change_epoch_ = kNoEpoch; }

private:
    static constexpr uint64_t kNoEpoch = ~uint64_t{0};
    uint64_t in_epoch_ = kNoEpoch;
    Cycles in_time_ = 0;
    uint64_t change_epoch_ = kNoEpoch;
    Cycles change_after_ = 0;
};

} // namespace morvane::sim
