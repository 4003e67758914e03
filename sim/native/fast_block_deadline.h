// Fast path: the block hook's deadline. The plain engine makes every basic block of the
// foreground a point where the core meets the model (deadline 0: the hook calls the engine at
// each block). With the fast paths on, the hook (block_hook.cpp) only adds the block's cost
// and compares, and calls the engine once the time reaches the deadline.
// Keeps: the earliest cycle at which the foreground could meet anything, the model's next
// event or the run's end, in MorvaneHookState::deadline.
// Stale when: the model's event queue or the run's end may have changed: after every access
// through the engine, handler, service of an event and pause; NativeCore::update_deadline sets
// it again at each of them, and a run starts at deadline 0 (the harness may have changed the
// model meanwhile). A missed update would skip the foreground point of an interrupt: the plain
// path, which keeps nothing, is what the tests hold it to.
#pragma once

#include "sim/mcu/mcu.h"

namespace morvane::sim {

inline Cycles fast_block_deadline(const Mcu& mcu, bool can_yield, Cycles stop)
{
    const Cycles next = mcu.next_event_time();
    return can_yield && stop < next ? stop : next;
}

} // namespace morvane::sim
