#include "sim/mcu/event_queue.h"

#include <algorithm>

namespace morvane::sim {

uint32_t EventQueue::grow()
{
    slots_.emplace_back();
    return static_cast<uint32_t>(slots_.size() - 1);
}

void EventQueue::enqueue_overflow(Entry e)
{
    if ((!far_.empty() && e.at >= far_.front().at) || (near_n_ == kNear && e.at >= near_[0].at)) {
        far_.push_back(e);
        std::push_heap(far_.begin(), far_.end(), later);
        return;
    }
    if (near_n_ == kNear) {
        // Full, and the new entry comes before the latest near one: that one moves to the
        // heap, where it comes first.
        far_.push_back(near_[0]);
        std::push_heap(far_.begin(), far_.end(), later);
        std::copy(near_.begin() + 1, near_.end(), near_.begin());
        --near_n_;
    }
    insert_near(e);
}

void EventQueue::refill()
{
    while (!far_.empty() && near_n_ < kNear / 2) {
        const Entry e = far_.front();
        std::pop_heap(far_.begin(), far_.end(), later);
        far_.pop_back();
        if (!stale(e)) {
            near_[near_n_++] = e;
        }
    }
    std::reverse(near_.begin(), near_.begin() + near_n_);
}

void EventQueue::cancel(EventId id)
{
    const EventId slot = id & kSlotMask;
    if (id == 0 || slot >= slots_.size() || slots_[slot].id != id) {
        return;
    }
    slots_[slot].fn = nullptr;
    free_slot(static_cast<uint32_t>(slot));
    --live_;
    for (unsigned i = 0; i < near_n_; ++i) {
        if (near_[i].id == id) {
            std::copy(near_.begin() + i + 1, near_.begin() + near_n_, near_.begin() + i);
            if (--near_n_ == 0) {
                refill();
            }
            note_next();
            return;
        }
    }
    // In the heap: its entry leaves when it reaches the front; a model that keeps rescheduling
    // far-future events would otherwise grow the heap without bound.
    const size_t far_live = live_ - near_n_;
    if (far_.size() > 64 && far_.size() > 4 * far_live) {
        compact();
    }
}

void EventQueue::compact()
{
    std::erase_if(far_, [this](const Entry& e) { return stale(e); });
    std::make_heap(far_.begin(), far_.end(), later);
}

bool EventQueue::run_one(Cycles t)
{
    if (next_at_ > t) {
        return false;
    }
    const uint32_t slot = static_cast<uint32_t>(near_[--near_n_].id & kSlotMask);
    if (near_n_ == 0 && !far_.empty()) {
        refill();
    }
    note_next();
    Slot& s = slots_[slot];
    Callback fn = std::move(s.fn);
    s.fn = nullptr;
    free_slot(slot);
    --live_;
    fn();
    return true;
}

void EventQueue::clear()
{
    near_n_ = 0;
    far_.clear();
    slots_.clear();
    free_head_ = kNoSlot;
    live_ = 0;
    next_at_ = kNever;
}

} // namespace morvane::sim
