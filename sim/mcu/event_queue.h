// Time-ordered queue of future happenings. Events at the same cycle run in the order they were
// scheduled, so a run is fully deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace morvane::sim {

using Cycles = uint64_t;
inline constexpr Cycles kNever = std::numeric_limits<Cycles>::max();
using EventId = uint64_t;

class EventQueue {
public:
    using Callback = std::function<void()>;

    template <class F>
    EventId schedule(Cycles at, F&& fn)
    {
        const uint32_t slot = take_slot();
        slots_[slot].fn = std::forward<F>(fn);
        return enqueue(at, slot);
    }
    // Cancelling an event that already ran, was cancelled, or never existed does nothing.
    void cancel(EventId id);
    // Kept up to date by every change of the queue: the engine asks at every bus access.
    Cycles next_time() const { return next_at_; }
    // Removes and runs the earliest event if it is due at or before t; false when none is.
    bool run_one(Cycles t);
    void clear();
    bool empty() const { return next_time() == kNever; }
    // Events scheduled and not yet run or cancelled.
    size_t size() const { return live_; }

private:
    // An id carries the slot of its callback in the low bits and a scheduling sequence number
    // above them: ids grow with scheduling order (the tie-break at equal times), and a reused
    // slot never matches a stale heap entry.
    static constexpr unsigned kSlotBits = 24;
    static constexpr EventId kSlotMask = (EventId{1} << kSlotBits) - 1;

    struct Entry {
        Cycles at;
        EventId id;
    };
    struct Slot {
        Callback fn;
        EventId id = 0; // 0: free
    };
    // A function object rather than a function pointer, so that the heap algorithms inline it.
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const { return a.at != b.at ? a.at > b.at : a.id > b.id; }
    };
    static constexpr Later later{};
    uint32_t take_slot();
    EventId enqueue(Cycles at, uint32_t slot);
    bool stale(const Entry& e) const { return slots_[e.id & kSlotMask].id != e.id; }
    void drop_stale();
    void compact();
    // Drops cancelled entries from the front and notes the earliest time left.
    void refresh_next();

    std::vector<Entry> heap_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    uint64_t next_seq_ = 1;
    size_t live_ = 0;
    Cycles next_at_ = kNever;
};

} // namespace morvane::sim
