// Fast path of the timer's count timeline: the cursors kept between queries. The board looks
// at the outputs far more often than they change, and every register access brings the flags
// up to date; a cursor kept on the next event on the count saves finding it again by a search
// of the count cycle's event list (Timer::State::find_next) at each of them. Kept: for the
// generators (Gen::cur) and for the flags and publications (State::eff), the time of the next
// event after their own time, its index in the cycle's event list and the start of its count
// cycle, with the serial of the timeline it was found in. Stale: when State::timeline moves,
// which it does at every rebuild of the tick grid or its events and at a one-shot's stop (the
// event list and the grid change only there). The plain path finds the cursor at every query;
// the tick grid and the event list themselves are the model's structure, not a cache. Used
// only while Mcu::fast_paths() is on.
#pragma once

#include <cstdint>

#include "sim/mcu/event_queue.h"

namespace morvane::sim {

struct TimelineCursor {
    uint64_t line = 0; // the timeline it was found in; 0: none (the timeline starts at 1)
    Cycles next_at = kNever;
    Cycles cycle_t = 0; // time of position 0 in the count cycle of the next event
    uint32_t next_i = 0;

    // Whether the cursor may be stepped on from where it stands, rather than found again.
    bool kept(bool fast_paths, uint64_t timeline) const { return fast_paths && line == timeline; }
};

} // namespace morvane::sim
