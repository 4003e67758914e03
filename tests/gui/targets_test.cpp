// The GDB and OpenOCD clients against fake servers on 127.0.0.1: memory round trips through the
// protocol's corners (chunking, run-length encoding, console packets, acks, split replies), and
// every failure a cable or a server can produce ending in TargetError rather than a hang.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/gui/fake_servers.h"
#include "tools/gui/gdb_target.h"
#include "tools/gui/openocd_target.h"

using namespace morvane::gui;
using namespace morvane::gui::testing;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kRam = 0x20200000;

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i < n / 2 ? 0 : (i * 7 + 3)); // a long zero run, then varied
    return v;
}

} // namespace

TEST(GdbPackets, FramingEscapesAndRunLengthDecoding)
{
    EXPECT_EQ(gdb_frame("m0,4"), "$m0,4#fd");
    // '#', '$', '}' and '*' are escaped with '}' and xor 0x20, and the checksum covers the escapes.
    EXPECT_EQ(gdb_frame("a#b"),
              "$a}\x03"
              "b#43");
    EXPECT_EQ(gdb_unrle("0* "), "0000");        // ' ' = 32: three repeats
    EXPECT_EQ(gdb_unrle("ab*\"c"), "abbbbbbc"); // '"' = 34: five repeats
    EXPECT_EQ(gdb_unrle("}\x03"), "#");
}

struct GdbCase {
    const char* name;
    FakeGdbServer::Options opt;
};

void PrintTo(const GdbCase& c, std::ostream* os) { *os << c.name; }

class GdbClient : public ::testing::TestWithParam<GdbCase> {};

TEST_P(GdbClient, ReadsAndWritesMemoryThroughTheProtocol)
{
    FakeGdbServer srv(kRam, 4096, GetParam().opt);
    const auto pat = pattern(3000);
    std::copy(pat.begin(), pat.end(), srv.mem.begin());
    GdbTarget t("127.0.0.1:" + std::to_string(srv.port()), 1000ms);
    t.connect();
    ASSERT_TRUE(t.connected());
    std::vector<uint8_t> got(3000);
    t.read(kRam, got); // longer than one packet: several 'm' requests
    EXPECT_EQ(got, pat);
    size_t reads = 0;
    for (const auto& r : srv.requests) reads += r[0] == 'm';
    EXPECT_GT(reads, 1u);
    for (const auto& r : srv.requests)
        if (r[0] == 'm') {
            EXPECT_LE(std::strtoull(r.c_str() + r.find(',') + 1, nullptr, 16), t.max_read());
        }

    // A two-byte field: one M packet of exactly two bytes at its address.
    const uint8_t v[2] = {0x1e, 0x00};
    t.write(kRam + 0x12, v);
    EXPECT_EQ(srv.requests.back(), "M20200012,2:1e00");
    EXPECT_EQ(srv.mem[0x12], 0x1e);
    EXPECT_EQ(srv.mem[0x13], 0x00);
    EXPECT_EQ(srv.mem[0x14], pat[0x14]); // nothing beside it
}

INSTANTIATE_TEST_SUITE_P(Modes, GdbClient,
                         ::testing::Values(GdbCase{"NoAckRleConsole", {true, true, true, 0x200, false}},
                                           GdbCase{"AcksPlain", {false, false, false, 0x100, false}},
                                           GdbCase{"AcksRleSmallPackets", {false, true, true, 0x48, false}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(GdbClientFailures, ErrorsAndLostLinksEndInTargetErrorAndReconnect)
{
    FakeGdbServer srv(kRam, 256, {});
    GdbTarget t("127.0.0.1:" + std::to_string(srv.port()), 500ms);
    t.connect();
    std::vector<uint8_t> buf(8);
    // Outside the server's memory: its E reply is an error, and the link is dropped.
    EXPECT_THROW(t.read(kRam + 0x1000, buf), TargetError);
    EXPECT_FALSE(t.connected());
    t.connect();
    const uint8_t one = 1;
    EXPECT_THROW(t.write(kRam - 4, std::span<const uint8_t>(&one, 1)), TargetError);

    // The server drops the connection: the next request fails, a reconnect works.
    t.connect();
    srv.drop_client();
    std::this_thread::sleep_for(50ms);
    EXPECT_THROW(t.read(kRam, buf), TargetError);
    EXPECT_FALSE(t.connected());
    t.connect();
    EXPECT_NO_THROW(t.read(kRam, buf));
    EXPECT_GE(srv.connections(), 3);
}

TEST(GdbClientFailures, SilentServerAndNoServerTimeOut)
{
    FakeGdbServer::Options o;
    o.mute = true;
    FakeGdbServer srv(kRam, 256, o);
    GdbTarget t("127.0.0.1:" + std::to_string(srv.port()), 200ms);
    t.connect();
    std::vector<uint8_t> buf(4);
    try {
        t.read(kRam, buf);
        FAIL() << "a server that never answers must time out";
    } catch (const TargetError& e) {
        EXPECT_NE(std::string(e.what()).find(" within "), std::string::npos) << e.what();
    }
    srv.stop();
    GdbTarget gone("127.0.0.1:" + std::to_string(srv.port()), 200ms);
    try {
        gone.connect();
        FAIL() << "nobody listens there";
    } catch (const TargetError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot connect"), std::string::npos) << e.what();
    }
}

TEST(OpenOcdClient, ReadsWordsWritesOneAccessOfTheFieldsWidth)
{
    for (size_t chunk : {size_t{1} << 20, size_t{3}}) { // whole replies, and replies in 3-byte pieces
        FakeOpenOcd srv(kRam, 4096, chunk);
        const auto pat = pattern(2048);
        std::copy(pat.begin(), pat.end(), srv.mem.begin());
        OpenOcdTarget t("127.0.0.1:" + std::to_string(srv.port()), 1000ms);
        t.connect();
        std::vector<uint8_t> got(2048);
        t.read(kRam, got);
        EXPECT_EQ(got, pat);
        // Aligned whole words go as 32-bit reads, at most 256 a command.
        EXPECT_EQ(srv.requests.front(), "read_memory 0x20200000 32 256");
        EXPECT_EQ(srv.requests.size(), 2u);
        // An odd range goes byte by byte.
        std::vector<uint8_t> odd(3);
        t.read(kRam + 5, odd);
        EXPECT_EQ(srv.requests.back(), "read_memory 0x20200005 8 3");
        EXPECT_EQ(odd[0], pat[5]);
        EXPECT_EQ(odd[2], pat[7]);

        const uint8_t half[2] = {0x34, 0x12};
        t.write(kRam + 0x22, half);
        EXPECT_EQ(srv.requests.back(), "write_memory 0x20200022 16 {0x1234}");
        const uint8_t word[4] = {0x18, 0, 0, 0};
        t.write(kRam + 0x40, word);
        EXPECT_EQ(srv.requests.back(), "write_memory 0x20200040 32 {0x18}");
        EXPECT_EQ(srv.mem[0x22], 0x34);
        EXPECT_EQ(srv.mem[0x23], 0x12);
        EXPECT_EQ(srv.mem[0x40], 0x18);
        EXPECT_EQ(srv.mem[0x41], 0);
    }
}

TEST(OpenOcdClient, ErrorTextAndLostLinksEndInTargetError)
{
    FakeOpenOcd srv(kRam, 256);
    OpenOcdTarget t("127.0.0.1:" + std::to_string(srv.port()), 500ms);
    t.connect();
    std::vector<uint8_t> buf(4);
    try {
        t.read(kRam + 0x1000, buf);
        FAIL() << "OpenOCD's error text is no value";
    } catch (const TargetError& e) {
        EXPECT_NE(std::string(e.what()).find("failed to read memory"), std::string::npos) << e.what();
    }
    t.connect();
    const uint8_t b = 1;
    EXPECT_THROW(t.write(kRam + 0x1000, std::span<const uint8_t>(&b, 1)), TargetError);
    t.connect();
    t.read(kRam, buf); // the server now serves this connection
    srv.drop_client();
    std::this_thread::sleep_for(50ms);
    EXPECT_THROW(t.read(kRam, buf), TargetError);
    EXPECT_FALSE(t.connected());
    t.connect();
    EXPECT_NO_THROW(t.read(kRam, buf));
    EXPECT_THROW(OpenOcdTarget("no-port-here").connect(), TargetError);
}
