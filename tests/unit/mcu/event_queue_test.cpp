// Event queue: time order, same-time order, cancellation and time keeping in the core.
#include "mcu_fixture.h"

#include <string>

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
