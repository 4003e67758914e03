// The GDB server against a fake core: registers while halted, memory in hex and binary, and the
// memory of a running core served without stopping it.
#include "tests/unit/gdb/gdb_server_fixture.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

// ---- registers and memory ----------------------------------------------------------------

TEST_F(GdbServerTest, RegistersWhileHalted)
{
    start(waiting());
    auto c = connect();
    EXPECT_EQ(c->request("?").substr(0, 3), "T05");
    const std::string g = c->request("g");
    ASSERT_EQ(g.size(), 17u * 8);
    EXPECT_EQ(from_le_hex(g.substr(13 * 8, 8)), FakeTarget::kRam + FakeTarget::kRamSize);
    EXPECT_EQ(from_le_hex(g.substr(15 * 8, 8)), FakeTarget::kCode);
    EXPECT_EQ(from_le_hex(g.substr(16 * 8, 8)), 0x0100'0000u);

    EXPECT_EQ(c->request("P3=" + le_hex(0xCAFEF00D)), "OK");
    EXPECT_EQ(c->request("p3"), le_hex(0xCAFEF00D));
    EXPECT_EQ(c->request("p10"), le_hex(0x0100'0000)); // xpsr is register 16 (0x10)

    // G writes all seventeen; g reads back exactly that.
    std::string all;
    for (uint32_t i = 0; i < 17; ++i) all += le_hex(0x11111111u * (i % 15) + i);
    EXPECT_EQ(c->request("G" + all), "OK");
    EXPECT_EQ(c->request("g"), all);
    finish();
    EXPECT_EQ(target_.read_registers()[7], 0x11111111u * 7 + 7);
}

TEST_F(GdbServerTest, MemoryReadsAndWritesInHexAndBinary)
{
    start(waiting());
    auto c = connect();
    EXPECT_EQ(c->request("M20200010,4:01020304"), "OK");
    EXPECT_EQ(c->request("m20200010,4"), "01020304");
    // Binary: the four framing bytes arrive escaped and are stored as themselves.
    const std::string raw = std::string("\x23\x24\x7d\x2a\x00\x03", 6);
    std::string escaped;
    for (char ch : raw) {
        if (ch == '#' || ch == '$' || ch == '}' || ch == '*') escaped += std::string{'}', static_cast<char>(ch ^ 0x20)};
        else escaped += ch;
    }
    EXPECT_EQ(c->request("X20200020,6:" + escaped), "OK");
    EXPECT_EQ(c->request("m20200020,6"), "23247d2a0003");
    EXPECT_EQ(c->request("X20200020,0:"), "OK");
    // A read that fits one packet, up to the end of RAM; past it, and flash writes, fail.
    EXPECT_EQ(c->request("m20207000,1000").size(), 0x2000u);
    EXPECT_EQ(c->request("m20207ffc,8"), "E0e");
    EXPECT_EQ(c->request("m40000000,4"), "E0e");
    EXPECT_EQ(c->request("M1000,2:0000"), "E0e");
    EXPECT_EQ(c->request("m1000,2"), "0000");
}

TEST_F(GdbServerTest, MemoryOfARunningCoreIsServedWithoutStoppingIt)
{
    start();
    auto c = connect(/*non_stop=*/true);
    EXPECT_EQ(c->request("?"), "OK") << "a running core has no stop to report";
    EXPECT_EQ(c->request("g"), "E01") << "registers only while halted";
    // The tick word keeps counting between reads: the core was never halted for them.
    const uint32_t t0 = from_le_hex(c->request("m20200000,4"));
    std::this_thread::sleep_for(50ms);
    const uint32_t t1 = from_le_hex(c->request("m20200000,4"));
    EXPECT_GT(t1, t0);
    // A write reaches the running program, which copies it on.
    EXPECT_EQ(c->request("M20200004,4:" + le_hex(0x1234ABCD)), "OK");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(c->request("m20200008,4"), le_hex(0x1234ABCD));
    EXPECT_FALSE(c->next_notification(100ms)) << "no stop was reported";
    finish();
    EXPECT_EQ(target_.steps, 0);
}

} // namespace
} // namespace morvane::test
