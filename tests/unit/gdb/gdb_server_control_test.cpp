// The GDB server against a fake core: execution control. Waiting for the client, breakpoints and
// steps, the non-stop mode, interrupt, detach and kill, run_until's time, lockup, realtime pacing
// and the monitor.
#include "tests/unit/gdb/gdb_server_fixture.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

// ---- execution control -------------------------------------------------------------------

TEST_F(GdbServerTest, WaitingForTheClientHoldsTheCoreAtReset)
{
    start(waiting());
    std::this_thread::sleep_for(100ms);
    {
        // A client that looks and leaves without resuming leaves the core waiting.
        auto c = connect();
        EXPECT_EQ(stop_pc(c->request("?")), FakeTarget::kCode);
    }
    std::this_thread::sleep_for(100ms);
    auto c = connect();
    EXPECT_EQ(c->request("m20200000,4"), "00000000");
    c->send_raw(gdb_frame("c"));
    std::this_thread::sleep_for(50ms);
    c->send_raw("\x03");
    const auto stop = c->next();
    EXPECT_EQ(stop.body.substr(0, 3), "T02") << stop.body;
    EXPECT_GT(stop_pc(stop.body), FakeTarget::kCode);
    finish();
    EXPECT_GT(target_.cycles(), 0u);
}

TEST_F(GdbServerTest, BreakpointsStopBeforeTheInstructionAndStepRunsOne)
{
    start(waiting(1000));
    auto c = connect();
    c->request("?");
    // The second one sits exactly where the first slice ends: the core must stop there too,
    // though the next slice would not stop at its first instruction.
    const uint32_t bp1 = FakeTarget::kCode + 2 * 200, bp2 = FakeTarget::kCode + 2 * 1000;
    EXPECT_EQ(c->request("Z0," + hex(bp1) + ",2"), "OK");
    EXPECT_EQ(c->request("Z1," + hex(bp2) + ",2"), "OK");
    std::string stop = c->request("c");
    EXPECT_EQ(stop.substr(0, 3), "T05");
    EXPECT_EQ(stop_pc(stop), bp1);
    EXPECT_NE(stop.find("swbreak:"), std::string::npos) << stop;
    EXPECT_EQ(from_le_hex(c->request("p0f")), bp1);

    // A step executes exactly the instruction under the breakpoint.
    stop = c->request("s");
    EXPECT_EQ(stop.substr(0, 3), "T05");
    EXPECT_EQ(stop_pc(stop), bp1 + 2);
    EXPECT_EQ(stop.find("swbreak:"), std::string::npos) << stop;

    stop = c->request("vCont;c:1");
    EXPECT_EQ(stop_pc(stop), bp2) << "a breakpoint at a slice boundary was run past";
    EXPECT_NE(stop.find("hwbreak:"), std::string::npos) << stop;

    // Removed: the core runs on past both; inserted twice and removed once: gone.
    EXPECT_EQ(c->request("z0," + hex(bp1) + ",2"), "OK");
    EXPECT_EQ(c->request("z1," + hex(bp2) + ",2"), "OK");
    EXPECT_EQ(c->request("Z0," + hex(bp2 + 8) + ",2"), "OK");
    EXPECT_EQ(c->request("Z0," + hex(bp2 + 8) + ",2"), "OK");
    EXPECT_EQ(c->request("z0," + hex(bp2 + 8) + ",2"), "OK");
    c->send_raw(gdb_frame("c"));
    std::this_thread::sleep_for(50ms);
    c->send_raw("\x03");
    stop = c->next().body;
    EXPECT_EQ(stop.substr(0, 3), "T02") << stop;
    EXPECT_GT(stop_pc(stop), bp2 + 8);
    finish();
    EXPECT_TRUE(target_.breakpoints().empty());
    EXPECT_EQ(target_.steps, 1);
}

// Thumb code: 0x221 names the instruction at 0x220. Breakpoints at both are one instruction's,
// yet each insert needs its own remove, and every stop at one says it was a breakpoint.
TEST_F(GdbServerTest, BreakpointsAtOddAddressesNameTheInstructionAndEachInsertHasItsRemove)
{
    start(waiting(1000));
    auto c = connect();
    c->request("?");
    const uint32_t at = FakeTarget::kCode + 2 * 100;
    EXPECT_EQ(c->request("Z0," + hex(at) + ",2"), "OK");
    EXPECT_EQ(c->request("Z0," + hex(at + 1) + ",2"), "OK");
    EXPECT_EQ(target_.breakpoints(), std::set<uint32_t>{at});
    EXPECT_EQ(c->request("z0," + hex(at + 1) + ",2"), "OK");
    EXPECT_EQ(target_.breakpoints(), std::set<uint32_t>{at}) << "removing the odd one removed the even one's";
    std::string stop = c->request("c");
    EXPECT_EQ(stop_pc(stop), at) << stop;
    EXPECT_NE(stop.find("swbreak:"), std::string::npos) << stop;
    EXPECT_EQ(c->request("z0," + hex(at) + ",2"), "OK");
    EXPECT_TRUE(target_.breakpoints().empty());

    // Set only at the odd address: the stop at the instruction carries its kind.
    EXPECT_EQ(c->request("Z0," + hex(at + 201) + ",2"), "OK");
    stop = c->request("c");
    EXPECT_EQ(stop_pc(stop), at + 200) << stop;
    EXPECT_NE(stop.find("swbreak:"), std::string::npos) << stop;
    EXPECT_EQ(c->request("z0," + hex(at + 201) + ",2"), "OK");

    // One comparator per instruction, whichever address names it.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c->request("Z1," + hex(0x3000 + 4 * i) + ",2"), "OK");
    EXPECT_EQ(c->request("Z1," + hex(at + 401) + ",2"), "OK");
    EXPECT_EQ(c->request("Z1," + hex(at + 400) + ",2"), "OK") << "the same instruction needs no fifth comparator";
    EXPECT_EQ(c->request("Z1,3100,2").substr(0, 1), "E");
    EXPECT_EQ(c->request("z1," + hex(at + 400) + ",2"), "OK");
    stop = c->request("c");
    EXPECT_EQ(stop_pc(stop), at + 400) << stop;
    EXPECT_NE(stop.find("hwbreak:"), std::string::npos) << stop;
    finish();
}

TEST_F(GdbServerTest, TheBreakpointUnitHasFourComparators)
{
    start(waiting());
    auto c = connect();
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c->request("Z1," + hex(0x2000 + 4 * i) + ",2"), "OK");
    EXPECT_EQ(c->request("Z1,3000,2").substr(0, 1), "E");
    EXPECT_EQ(c->request("Z1,2000,2"), "OK") << "the same address again needs no comparator";
    EXPECT_EQ(c->request("Z0,3000,2"), "OK") << "software breakpoints are not limited";
    EXPECT_EQ(c->request("z1,2004,2"), "OK");
    EXPECT_EQ(c->request("Z1,3004,2"), "OK");
}

TEST_F(GdbServerTest, NonStopReportsStopsAsNotifications)
{
    start();
    auto c = connect(/*non_stop=*/true);
    EXPECT_EQ(c->request("vCont;t:1"), "OK");
    auto n = c->next_notification();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->substr(0, 8), "Stop:T00") << *n;
    EXPECT_EQ(c->request("vStopped"), "OK");
    EXPECT_EQ(c->request("?").substr(0, 3), "T00");
    const uint32_t pc = from_le_hex(c->request("p0f"));

    EXPECT_EQ(c->request("vCont;s:1"), "OK");
    n = c->next_notification();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->substr(0, 8), "Stop:T05");
    EXPECT_EQ(stop_pc(*n), pc + 2);
    EXPECT_EQ(c->request("vStopped"), "OK");

    // A stop before the client has fetched the previous one waits for its vStopped.
    EXPECT_EQ(c->request("vCont;s:1"), "OK");
    n = c->next_notification();
    ASSERT_TRUE(n);
    EXPECT_EQ(stop_pc(*n), pc + 4);
    EXPECT_EQ(c->request("vCont;s:1"), "OK");
    EXPECT_FALSE(c->next_notification(200ms));
    const std::string queued = c->request("vStopped");
    EXPECT_EQ(queued.substr(0, 3), "T05");
    EXPECT_EQ(stop_pc(queued), pc + 6);
    EXPECT_EQ(c->request("vStopped"), "OK");

    EXPECT_EQ(c->request("Z0," + hex(pc + 40) + ",2"), "OK");
    EXPECT_EQ(c->request("vCont;c"), "OK");
    n = c->next_notification();
    ASSERT_TRUE(n);
    EXPECT_EQ(stop_pc(*n), pc + 40);
    EXPECT_EQ(c->request("vStopped"), "OK");
    EXPECT_EQ(c->request("z0," + hex(pc + 40) + ",2"), "OK");
    EXPECT_EQ(c->request("vCont;c"), "OK");
    EXPECT_EQ(c->request("vCtrlC"), "OK");
    n = c->next_notification();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->substr(0, 8), "Stop:T02");
}

TEST_F(GdbServerTest, AnAllStopClientHaltsARunningCoreWhenItAsks)
{
    start();
    std::this_thread::sleep_for(20ms);
    auto c = connect();
    const std::string stop = c->request("?");
    EXPECT_EQ(stop.substr(0, 3), "T05");
    const std::string g1 = c->request("g");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c->request("g"), g1) << "the core ran on after the stop reply";
    EXPECT_EQ(from_le_hex(g1.substr(15 * 8, 8)), stop_pc(stop));
}

TEST_F(GdbServerTest, DetachOrADroppedClientLetsTheCoreRunOnAndTheNextClientAttach)
{
    start();
    for (bool detach : {true, false}) {
        auto c = connect();
        c->request("?");
        EXPECT_EQ(c->request("Z0,1,2"), "OK");
        if (detach) {
            EXPECT_EQ(c->request("D"), "OK");
            EXPECT_TRUE(c->closed_by_server());
        } else {
            c->close();
        }
        // Running again: a fresh non-stop client sees the ticks move.
        auto watch = connect(/*non_stop=*/true);
        EXPECT_EQ(watch->request("?"), "OK") << (detach ? "after detach" : "after a drop");
        const uint32_t t0 = from_le_hex(watch->request("m20200000,4"));
        std::this_thread::sleep_for(30ms);
        EXPECT_GT(from_le_hex(watch->request("m20200000,4")), t0);
        EXPECT_EQ(watch->request("D;1"), "OK");
    }
    finish();
    EXPECT_TRUE(target_.breakpoints().empty()) << "a client's breakpoints leave with it";
}

TEST_F(GdbServerTest, KillEndsTheRun)
{
    for (const char* k : {"k", "vKill;1"}) {
        done_ = false;
        stop_ = false;
        end_.reset();
        start();
        auto c = connect();
        c->request("?");
        c->send_raw(gdb_frame(k));
        EXPECT_TRUE(c->closed_by_server()) << k;
        EXPECT_TRUE(wait_done()) << k;
        finish();
        EXPECT_EQ(end_, RunEnd::Killed) << k;
        server_.reset();
    }
}

TEST_F(GdbServerTest, RunUntilReturnsAtTheTimeAndHaltedTimeStandsStill)
{
    start(waiting(), /*until=*/500'000);
    auto c = connect();
    c->request("?");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done_) << "a halted core does not reach its time";
    EXPECT_EQ(c->request("m20200000,4"), "00000000");
    EXPECT_EQ(c->request("D"), "OK");
    EXPECT_TRUE(wait_done());
    finish();
    EXPECT_EQ(end_, RunEnd::Reached);
    EXPECT_GE(target_.cycles(), 500'000u);
    EXPECT_LT(target_.cycles(), 500'000u + 8'000);
}

TEST_F(GdbServerTest, ALockupIsAStopForAClientAndAnErrorWithoutOne)
{
    target_.lockup_pc = FakeTarget::kCode + 2 * 50;
    start(waiting());
    {
        auto c = connect();
        c->request("?");
        const std::string stop = c->request("c");
        EXPECT_EQ(stop.substr(0, 3), "T0b") << stop;
        EXPECT_EQ(stop_pc(stop), target_.lockup_pc);
        EXPECT_EQ(c->request("c").substr(0, 3), "T0b") << "a locked core cannot go on";
        // Leaving resumes the core, which locks up again with nobody to tell: an error.
    }
    EXPECT_TRUE(wait_done());
    finish();
    EXPECT_NE(error_.find("locked up"), std::string::npos) << error_;
    EXPECT_NE(error_.find("0x00001064"), std::string::npos) << error_;
}

// A client that only reads and writes memory (as the host GUI does) writes what locks the core
// up: nobody can resume it, so the run ends with the reason rather than waiting for ever.
TEST_F(GdbServerTest, ALockupWithNoDebuggerInControlEndsTheRun)
{
    for (bool non_stop : {false, true}) {
        SCOPED_TRACE(non_stop ? "non-stop watcher" : "all-stop watcher");
        done_ = false;
        stop_ = false;
        error_.clear();
        server_.reset();
        target_.reset();
        uint32_t zero = 0;
        target_.write_memory(FakeTarget::kLockWord, std::span<const uint8_t>(reinterpret_cast<uint8_t*>(&zero), 4));
        start();
        {
            GdbClient c(port_);
            if (non_stop) {
                EXPECT_EQ(c.request("QNonStop:1"), "OK");
            }
            EXPECT_EQ(c.request("M2020000c,4:01000000"), "OK");
            EXPECT_TRUE(wait_done()) << "the locked core waits for a resume nobody will send";
        }
        EXPECT_TRUE(wait_done());
        finish();
        EXPECT_NE(error_.find("locked up"), std::string::npos) << error_;
        EXPECT_NE(error_.find("no debugger in control"), std::string::npos) << error_;
    }
}

TEST_F(GdbServerTest, RealtimeNeverRunsAheadOfTheWallClock)
{
    // 40 ms of simulated time at real-time pace cannot take less than 40 ms.
    const auto t0 = std::chrono::steady_clock::now();
    start(paced(), /*until=*/3'200'000);
    EXPECT_TRUE(wait_done());
    const auto wall = std::chrono::steady_clock::now() - t0;
    finish();
    EXPECT_EQ(end_, RunEnd::Reached);
    EXPECT_GE(wall, 40ms);
}

TEST_F(GdbServerTest, MonitorTellsTheSimulatedTime)
{
    start(waiting());
    auto c = connect();
    std::string hex;
    for (char ch : std::string("time")) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(ch));
        hex += b;
    }
    const std::string reply = c->request("qRcmd," + hex);
    std::string text;
    for (size_t i = 0; i + 1 < reply.size(); i += 2) text += static_cast<char>(std::stoi(reply.substr(i, 2), nullptr, 16));
    EXPECT_EQ(text, "simulated time 0.000000 s (0 cycles)\n");
}

} // namespace
} // namespace morvane::test
