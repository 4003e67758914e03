// Time-ordered queue of future happenings. Events at the same cycle run in the order they were
// scheduled, so a run is fully deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <vector>

namespace morvane::sim {

using Cycles = uint64_t;
inline constexpr Cycles kNever = std::numeric_limits<Cycles>::max();
using EventId = uint64_t;

class EventQueue {
public:
    using Callback = std::function<void()>;

    EventId schedule(Cycles at, Callback fn);
    void cancel(EventId id);
    Cycles next_time() const;
    // Removes and runs the earliest event if it is due at or before t; false when none is.
    bool run_one(Cycles t);
    void clear();
    bool empty() const { return next_time() == kNever; }

private:
    struct Entry {
        Cycles at;
        EventId id;
        bool operator>(const Entry& o) const { return at != o.at ? at > o.at : id > o.id; }
    };
    void drop_cancelled() const;

    mutable std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap_;
    std::unordered_map<EventId, Callback> callbacks_;
    EventId next_id_ = 1;
};

} // namespace morvane::sim
