// Time-ordered queue of future happenings. Events at the same cycle run in the order they were
// scheduled, so a run is fully deterministic. Its near array and heap are the queue's own
// structure, not a cache: nothing in them can go stale, so the fast-paths switch leaves them.
#pragma once

#include <array>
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

    template <class F> EventId schedule(Cycles at, F&& fn)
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

    // The earliest events sit in a small sorted array; only when more than kNear are pending
    // do the later ones go to a heap (the model itself keeps about a dozen pending).
    static constexpr unsigned kNear = 16;

private:
    // An id carries the slot of its callback in the low bits and a scheduling sequence number
    // above them: ids grow with scheduling order (the tie-break at equal times), and a reused
    // slot never matches a stale heap entry.
    static constexpr unsigned kSlotBits = 24;
    static constexpr EventId kSlotMask = (EventId{1} << kSlotBits) - 1;
    static constexpr uint32_t kNoSlot = std::numeric_limits<uint32_t>::max();

    struct Entry {
        Cycles at;
        EventId id;
    };
    struct Slot {
        Callback fn;
        EventId id = 0;               // 0: free
        uint32_t next_free = kNoSlot; // free list, through the slots
    };
    // A function object rather than a function pointer, so that the heap algorithms inline it.
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const { return a.at != b.at ? a.at > b.at : a.id > b.id; }
    };
    static constexpr Later later{};
    uint32_t take_slot()
    {
        const uint32_t slot = free_head_;
        if (slot != kNoSlot) {
            free_head_ = slots_[slot].next_free;
            return slot;
        }
        return grow();
    }
    void free_slot(uint32_t slot)
    {
        slots_[slot].id = 0;
        slots_[slot].next_free = free_head_;
        free_head_ = slot;
    }
    uint32_t grow();
    EventId enqueue(Cycles at, uint32_t slot)
    {
        const EventId id = (next_seq_++ << kSlotBits) | slot;
        slots_[slot].id = id;
        ++live_;
        if (near_n_ == kNear || !far_.empty()) [[unlikely]] {
            enqueue_overflow(Entry{at, id});
            return id;
        }
        insert_near(Entry{at, id});
        return id;
    }
    // The new entry has the largest id: it goes after every entry at its time or earlier.
    void insert_near(Entry e)
    {
        unsigned i = near_n_;
        while (i > 0 && near_[i - 1].at <= e.at) {
            near_[i] = near_[i - 1];
            --i;
        }
        near_[i] = e;
        ++near_n_;
        note_next();
    }
    void enqueue_overflow(Entry e);
    bool stale(const Entry& e) const { return slots_[e.id & kSlotMask].id != e.id; }
    // Moves the earliest live entries of the heap into the empty near array.
    void refill();
    void compact();
    void note_next() { next_at_ = near_n_ != 0 ? near_[near_n_ - 1].at : kNever; }

    // Sorted latest first, so that the earliest leaves from the back. Every entry here comes
    // before every entry of far_; while far_ holds a live entry, near_ is not empty.
    std::array<Entry, kNear> near_{};
    unsigned near_n_ = 0;
    // Heap of the later entries; cancelled ones stay until they reach its front.
    std::vector<Entry> far_;
    std::vector<Slot> slots_;
    uint32_t free_head_ = kNoSlot;
    uint64_t next_seq_ = 1;
    size_t live_ = 0;
    Cycles next_at_ = kNever;
};

} // namespace morvane::sim
