#include "sim/mcu/event_queue.h"

#include <algorithm>

namespace morvane::sim {

uint32_t EventQueue::take_slot()
{
    if (!free_.empty()) {
        const uint32_t slot = free_.back();
        free_.pop_back();
        return slot;
    }
    slots_.emplace_back();
    return static_cast<uint32_t>(slots_.size() - 1);
}

EventId EventQueue::enqueue(Cycles at, uint32_t slot)
{
    const EventId id = (next_seq_++ << kSlotBits) | slot;
    slots_[slot].id = id;
    heap_.push_back(Entry{at, id});
    std::push_heap(heap_.begin(), heap_.end(), later);
    ++live_;
    refresh_next();
    return id;
}

void EventQueue::cancel(EventId id)
{
    const EventId slot = id & kSlotMask;
    if (id == 0 || slot >= slots_.size() || slots_[slot].id != id) {
        return;
    }
    slots_[slot].fn = nullptr;
    slots_[slot].id = 0;
    free_.push_back(static_cast<uint32_t>(slot));
    --live_;
    // Cancelled entries normally leave the heap when their time comes; a model that keeps
    // rescheduling far-future events would otherwise grow it without bound.
    if (heap_.size() > 64 && heap_.size() > 4 * live_) {
        compact();
    }
    refresh_next();
}

void EventQueue::refresh_next()
{
    drop_stale();
    next_at_ = heap_.empty() ? kNever : heap_.front().at;
}

void EventQueue::compact()
{
    std::erase_if(heap_, [this](const Entry& e) { return stale(e); });
    std::make_heap(heap_.begin(), heap_.end(), later);
}

void EventQueue::drop_stale()
{
    while (!heap_.empty() && stale(heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
}

bool EventQueue::run_one(Cycles t)
{
    // Every change of the queue ends in refresh_next(), so the front entry is live here.
    if (heap_.empty() || heap_.front().at > t) {
        return false;
    }
    const Entry e = heap_.front();
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    Slot& s = slots_[e.id & kSlotMask];
    Callback fn = std::move(s.fn);
    s.fn = nullptr;
    s.id = 0;
    free_.push_back(static_cast<uint32_t>(e.id & kSlotMask));
    --live_;
    refresh_next();
    fn();
    return true;
}

void EventQueue::clear()
{
    heap_.clear();
    slots_.clear();
    free_.clear();
    live_ = 0;
    next_at_ = kNever;
}

} // namespace morvane::sim
