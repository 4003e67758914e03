// Event queue: time order, same-time order, cancellation and time keeping in the core.
#include "mcu_fixture.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace morvane::sim::test {
namespace {

TEST(EventQueue, RunsInTimeThenSchedulingOrder)
{
    EventQueue q;
    std::string log;
    q.schedule(30, [&] { log += "c"; });
    q.schedule(10, [&] { log += "a"; });
    q.schedule(20, [&] { log += "b1"; });
    q.schedule(20, [&] { log += "b2"; });
    EXPECT_EQ(q.next_time(), 10u);
    while (q.run_one(25)) {
    }
    EXPECT_EQ(log, "ab1b2");
    EXPECT_EQ(q.next_time(), 30u);
    EXPECT_FALSE(q.run_one(29));
    EXPECT_TRUE(q.run_one(30));
    EXPECT_TRUE(q.empty());
}

TEST(EventQueue, CancelAndSlotReuse)
{
    EventQueue q;
    int ran = 0;
    const EventId a = q.schedule(5, [&] { ran += 1; });
    q.cancel(a);
    EXPECT_TRUE(q.empty());
    // The freed slot is reused; the stale id must not cancel the new event.
    const EventId b = q.schedule(7, [&] { ran += 10; });
    EXPECT_NE(a, b);
    q.cancel(a);
    EXPECT_EQ(q.size(), 1u);
    EXPECT_TRUE(q.run_one(100));
    EXPECT_EQ(ran, 10);
    q.cancel(b); // already ran
    EXPECT_TRUE(q.empty());
}

// An event may schedule and cancel others from inside its callback.
TEST(EventQueue, CallbacksMayReschedule)
{
    EventQueue q;
    std::vector<Cycles> times;
    EventId victim = 0;
    std::function<void(Cycles)> tick = [&](Cycles at) {
        times.push_back(at);
        if (at < 40) {
            q.schedule(at + 10, [&, at] { tick(at + 10); });
        }
        q.cancel(victim);
    };
    q.schedule(10, [&] { tick(10); });
    victim = q.schedule(15, [&] { times.push_back(999); });
    while (q.run_one(1000)) {
    }
    EXPECT_EQ(times, (std::vector<Cycles>{10, 20, 30, 40}));
}

// Repeatedly rescheduled far-future events do not pile up.
TEST(EventQueue, CancelledEntriesDoNotAccumulate)
{
    EventQueue q;
    EventId id = q.schedule(1'000'000, [] {});
    for (int i = 0; i < 100'000; ++i) {
        q.cancel(id);
        id = q.schedule(1'000'000 + static_cast<Cycles>(i), [] {});
    }
    EXPECT_EQ(q.size(), 1u);
    int ran = 0;
    q.cancel(id);
    q.schedule(5, [&] { ++ran; });
    while (q.run_one(kNever - 1)) {
    }
    EXPECT_EQ(ran, 1);
}

// Past EventQueue::kNear pending events the later ones overflow into a heap and come back as
// the near ones run out; a spill, a refill or a cancellation on either side must keep time
// order and, at equal times, scheduling order. Each case drives the queue and a plain ordered
// map side by side, the number pending swinging between two bounds (schedules from inside
// callbacks too), and compares what runs, in order.
TEST(EventQueue, OverflowKeepsTimeThenSchedulingOrder)
{
    constexpr unsigned N = EventQueue::kNear;
    struct Case {
        const char* name;
        unsigned low, high; // the number pending swings between these
        Cycles spread;      // times fall in now .. now + spread (small spreads: many ties)
        unsigned cancel;    // of every 8 removals, this many cancel rather than run
        unsigned nested;    // of every 8 callbacks, this many schedule another event
    };
    const Case cases[] = {
        {"within the near array", 0, N, 50, 2, 2},          {"around its size, many ties", N - 3, N + 3, 3, 2, 2},
        {"deep overflow, ties", 0, 5 * N, 4, 1, 3},         {"deep overflow, spread", 0, 5 * N, 100'000, 1, 3},
        {"cancel-heavy overflow", N / 2, 3 * N, 200, 5, 1}, {"all at one time", 0, 3 * N, 0, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventQueue q;
        std::map<std::pair<Cycles, uint64_t>, int> want;                     // (time, scheduling order) -> tag
        std::map<int, std::pair<EventId, std::pair<Cycles, uint64_t>>> live; // tag -> id, key
        std::vector<int> ran, expected;
        uint64_t order = 0;
        int next_tag = 0;
        uint32_t rng = 12345;
        auto rand = [&rng](uint32_t n) {
            rng = rng * 1664525u + 1013904223u;
            return n == 0 ? 0u : (rng >> 12) % n;
        };
        Cycles now = 0;
        bool draining = false;
        std::function<void(Cycles)> add = [&](Cycles at) {
            const int tag = next_tag++;
            const std::pair<Cycles, uint64_t> key{at, order++};
            const EventId id = q.schedule(at, [&, tag] {
                ran.push_back(tag);
                live.erase(tag);
                if (!draining && rand(8) < c.nested) {
                    add(now + rand(static_cast<uint32_t>(c.spread) + 1));
                }
            });
            want[key] = tag;
            live[tag] = {id, key};
        };
        bool growing = true;
        for (int step = 0; step < 8000; ++step) {
            if (live.size() <= c.low) {
                growing = true;
            } else if (live.size() >= c.high) {
                growing = false;
            }
            if (growing) {
                add(now + rand(static_cast<uint32_t>(c.spread) + 1));
            } else if (rand(8) < c.cancel) {
                auto it = live.begin();
                std::advance(it, rand(static_cast<uint32_t>(live.size())));
                q.cancel(it->second.first);
                want.erase(it->second.second);
                live.erase(it);
            } else {
                ASSERT_EQ(q.next_time(), want.begin()->first.first);
                now = q.next_time();
                expected.push_back(want.begin()->second);
                want.erase(want.begin());
                ASSERT_TRUE(q.run_one(now));
                ASSERT_EQ(ran, expected);
            }
            ASSERT_EQ(q.size(), live.size());
            ASSERT_EQ(q.next_time(), want.empty() ? kNever : want.begin()->first.first);
        }
        while (!want.empty()) {
            expected.push_back(want.begin()->second);
            want.erase(want.begin());
        }
        draining = true; // no new events while the rest runs out
        while (q.run_one(kNever - 1)) {
        }
        EXPECT_EQ(ran, expected);
        EXPECT_TRUE(q.empty());
    }
}

// The cases the near array's edges turn on, each by hand: a full array meeting an entry as
// late as its latest, ties straddling the two structures, cancellations on both sides, and a
// refill that meets only cancelled heap entries.
TEST(EventQueue, NearArrayEdges)
{
    constexpr unsigned N = EventQueue::kNear;
    EventQueue q;
    std::vector<int> ran;
    std::vector<EventId> ids;
    q.schedule(99, [&] { ran.push_back(-3); });
    q.schedule(50, [&] { ran.push_back(-1); });
    for (unsigned i = 0; i < N + 4; ++i) { // ties at 100 across the spill
        ids.push_back(q.schedule(100, [&ran, i] { ran.push_back(static_cast<int>(i)); }));
    }
    q.schedule(100, [&] { ran.push_back(-2); });            // same time as all: after them
    const std::vector<unsigned> cancelled{3, N - 5, N + 1}; // on both sides of the boundary
    for (unsigned i : cancelled) {
        q.cancel(ids[i]);
    }
    EXPECT_EQ(q.next_time(), 50u);
    while (q.run_one(100)) {
    }
    std::vector<int> want{-1, -3};
    for (unsigned i = 0; i < N + 4; ++i) {
        if (std::find(cancelled.begin(), cancelled.end(), i) == cancelled.end()) {
            want.push_back(static_cast<int>(i));
        }
    }
    want.push_back(-2);
    EXPECT_EQ(ran, want);
    EXPECT_TRUE(q.empty());

    // Every near entry cancelled while the heap holds only cancelled ones too: the queue is empty.
    ids.clear();
    for (unsigned i = 0; i < 2 * N; ++i) {
        ids.push_back(q.schedule(200 + i, [&] { ran.push_back(999); }));
    }
    for (unsigned i = 2 * N; i-- > 0;) {
        q.cancel(ids[i]);
    }
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.next_time(), kNever);
    EXPECT_FALSE(q.run_one(kNever - 1));
    q.schedule(300, [&] { ran.push_back(7); });
    EXPECT_EQ(q.next_time(), 300u);
    EXPECT_TRUE(q.run_one(300));
    EXPECT_EQ(ran.back(), 7);
}

TEST_F(McuTest, AdvanceRunsDueEventsAtTheirTime)
{
    std::vector<Cycles> seen;
    mcu.schedule(100, [&] { seen.push_back(mcu.now()); });
    mcu.schedule(50, [&] {
        seen.push_back(mcu.now());
        mcu.schedule(mcu.now() + 10, [&] { seen.push_back(mcu.now()); });
    });
    mcu.advance_to(80);
    EXPECT_EQ(mcu.now(), 80u);
    EXPECT_EQ(seen, (std::vector<Cycles>{50, 60}));
    mcu.advance_to(100);
    EXPECT_EQ(seen, (std::vector<Cycles>{50, 60, 100}));
    EXPECT_GT(mcu.next_event_time(), 100u); // only the model's own later events remain
}

} // namespace
} // namespace morvane::sim::test
