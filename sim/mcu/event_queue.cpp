#include "sim/mcu/event_queue.h"

namespace morvane::sim {

EventId EventQueue::schedule(Cycles at, Callback fn)
{
    const EventId id = next_id_++;
    heap_.push(Entry{at, id});
    callbacks_.emplace(id, std::move(fn));
    return id;
}

void EventQueue::cancel(EventId id) { callbacks_.erase(id); }

void EventQueue::drop_cancelled() const
{
    while (!heap_.empty() && callbacks_.find(heap_.top().id) == callbacks_.end()) {
        heap_.pop();
    }
}

Cycles EventQueue::next_time() const
{
    drop_cancelled();
    return heap_.empty() ? kNever : heap_.top().at;
}

bool EventQueue::run_one(Cycles t)
{
    drop_cancelled();
    if (heap_.empty() || heap_.top().at > t) {
        return false;
    }
    const Entry e = heap_.top();
    heap_.pop();
    auto it = callbacks_.find(e.id);
    Callback fn = std::move(it->second);
    callbacks_.erase(it);
    fn();
    return true;
}

void EventQueue::clear()
{
    heap_ = {};
    callbacks_.clear();
}

} // namespace morvane::sim
