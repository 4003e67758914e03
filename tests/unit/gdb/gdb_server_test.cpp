// The GDB server against a fake core, driven by a raw protocol client: framing and acks,
// bad input, registers, memory while the core runs, breakpoints, stepping, interrupt, the
// non-stop mode, detach and kill.
#include "sim/emu/gdb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/unit/gdb/gdb_client.h"

namespace {

using morvane::emu::DebugTarget;
using morvane::emu::GdbServer;
using morvane::emu::GdbServerOptions;
using morvane::emu::RegisterFile;
using morvane::emu::RunEnd;
using morvane::emu::StopReason;
using morvane::test::gdb_frame;
using morvane::test::GdbClient;
using namespace std::chrono_literals;

// A core whose program is a straight line of 2-byte, 1-cycle instructions from kCode. Each
// instruction copies the word at kEchoIn to kEchoOut, and the word at kTicks counts cycles / 100,
// so a test sees whether the core runs and whether a write reached it.
class FakeTarget : public DebugTarget {
public:
    static constexpr uint32_t kCode = 0x1000;
    static constexpr uint32_t kFlashSize = 0x20000;
    static constexpr uint32_t kRam = 0x20200000;
    static constexpr uint32_t kRamSize = 0x8000;
    static constexpr uint32_t kTicks = kRam;
    static constexpr uint32_t kEchoIn = kRam + 4;
    static constexpr uint32_t kEchoOut = kRam + 8;
    // A nonzero word here locks the core up at its next instruction, as a bad vector table
    // written by a debugger does at the next exception.
    static constexpr uint32_t kLockWord = kRam + 12;
    // Registers whose model refuses a debugger's access by throwing, as the MCU model's
    // ModelError does for a use it does not support.
    static constexpr uint32_t kRefused = 0x40861850;

    FakeTarget() : flash_(kFlashSize), ram_(kRamSize) { reset(); }

    RegisterFile read_registers() override { return regs_; }
    void write_register(int index, uint32_t value) override { regs_.at(static_cast<size_t>(index)) = value; }
    bool read_memory(uint32_t addr, std::span<uint8_t> out) override
    {
        empty_accesses += out.empty() ? 1 : 0;
        refuse(addr, out.size(), "read");
        const uint8_t* p = map(addr, out.size());
        if (p == nullptr) return false;
        std::memcpy(out.data(), p, out.size());
        return true;
    }
    bool write_memory(uint32_t addr, std::span<const uint8_t> data) override
    {
        empty_accesses += data.empty() ? 1 : 0;
        refuse(addr, data.size(), "write");
        if (addr < kRam) return false; // flash is read-only to the probe here
        uint8_t* p = map(addr, data.size());
        if (p == nullptr) return false;
        std::memcpy(p, data.data(), data.size());
        return true;
    }
    // As the engine does: bit 0 of a Thumb code address is not an address bit.
    void insert_breakpoint(uint32_t addr) override { bps_.insert(addr & ~1u); }
    void remove_breakpoint(uint32_t addr) override { bps_.erase(addr & ~1u); }
    StopReason run_slice(uint64_t cycles) override
    {
        ++slices;
        for (uint64_t i = 0; i < cycles; ++i) {
            if (i > 0 && bps_.count(regs_[15]) != 0) return StopReason::Breakpoint;
            if (locked()) return StopReason::Lockup;
            execute();
        }
        return StopReason::SliceEnd;
    }
    StopReason step() override
    {
        if (locked()) return StopReason::Lockup;
        execute();
        ++steps;
        return StopReason::Step;
    }
    void reset() override
    {
        regs_ = {};
        regs_[13] = kRam + kRamSize;
        regs_[15] = kCode;
        regs_[16] = 0x0100'0000; // thumb bit
        cycles_ = 0;
    }
    uint64_t cycles() const override { return cycles_; }

    std::set<uint32_t> breakpoints() const { return bps_; }
    uint32_t lockup_pc = 0xFFFF'FFF0;
    int slices = 0;
    int steps = 0;
    int empty_accesses = 0; // memory accesses of no bytes the server passed on

private:
    bool locked() const
    {
        uint32_t lock = 0;
        std::memcpy(&lock, &ram_[kLockWord - kRam], 4);
        return regs_[15] == lockup_pc || lock != 0;
    }
    static void refuse(uint32_t addr, size_t n, const char* what)
    {
        if (n > 0 && addr <= kRefused + 3 && kRefused < addr + n)
            throw std::runtime_error(std::string("TIMA0 OCTL: a debugger ") + what + " the model does not support");
    }
    uint8_t* map(uint32_t addr, size_t n)
    {
        if (addr < kFlashSize && n <= kFlashSize - addr) return flash_.data() + addr;
        if (addr >= kRam && addr - kRam <= kRamSize && n <= kRamSize - (addr - kRam)) return ram_.data() + (addr - kRam);
        return nullptr;
    }
    void execute()
    {
        regs_[15] += 2;
        ++cycles_;
        const uint32_t ticks = static_cast<uint32_t>(cycles_ / 100);
        std::memcpy(&ram_[kTicks - kRam], &ticks, 4);
        std::memcpy(&ram_[kEchoOut - kRam], &ram_[kEchoIn - kRam], 4);
    }

    RegisterFile regs_{};
    std::vector<uint8_t> flash_, ram_;
    std::set<uint32_t> bps_;
    uint64_t cycles_ = 0;
};

std::string hex(uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::string le_hex(uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return buf;
}

uint32_t from_le_hex(const std::string& s)
{
    if (s.size() < 8) return 0xDEADBEEF;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint32_t>(std::stoul(s.substr(2 * static_cast<size_t>(i), 2), nullptr, 16));
    return v;
}

// "T05...;0f:XXXXXXXX;..." -> the pc in a stop reply.
uint32_t stop_pc(const std::string& reply)
{
    const size_t at = reply.find("0f:");
    return at == std::string::npos ? 0xDEADBEEF : from_le_hex(reply.substr(at + 3, 8));
}

GdbServerOptions waiting(uint64_t slice_cycles = 8'000)
{
    GdbServerOptions o;
    o.wait_for_client = true;
    o.slice_cycles = slice_cycles;
    return o;
}

GdbServerOptions paced()
{
    GdbServerOptions o;
    o.realtime = true;
    return o;
}

// The server runs on its own thread, the test is the client. The run is bounded by a
// deadline, so a server that never returns fails the test instead of hanging it.
class GdbServerTest : public ::testing::Test {
protected:
    void start(GdbServerOptions o = {}, uint64_t until = UINT64_MAX)
    {
        o.log = &log_stream_;
        o.interrupted = [this] { return stop_.load() || std::chrono::steady_clock::now() > deadline_; };
        server_.emplace(target_, o);
        port_ = server_->port();
        thread_ = std::thread([this, until] {
            try {
                end_ = server_->run_until(until);
            } catch (const std::exception& e) {
                error_ = e.what();
            }
            done_ = true;
        });
    }
    // Stops the run (if still going) and waits for it; the target may be inspected after.
    void finish()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void TearDown() override { finish(); }

    // Connects and says hello as GDB does.
    std::unique_ptr<GdbClient> connect(bool non_stop = false)
    {
        auto c = std::make_unique<GdbClient>(port_);
        EXPECT_TRUE(c->connected());
        EXPECT_NE(c->request("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+").find("PacketSize="),
                  std::string::npos);
        EXPECT_EQ(c->request(non_stop ? "QNonStop:1" : "QNonStop:0"), "OK");
        return c;
    }

    bool wait_done(std::chrono::milliseconds wait = 5000ms)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return done_;
    }

    FakeTarget target_;
    // The server thread writes it while the test reads it.
    class SharedLog : public std::streambuf {
    public:
        std::string text() const
        {
            std::lock_guard<std::mutex> lock(m_);
            return s_;
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (c != traits_type::eof()) {
                std::lock_guard<std::mutex> lock(m_);
                s_ += static_cast<char>(c);
            }
            return c;
        }
        std::streamsize xsputn(const char* p, std::streamsize n) override
        {
            std::lock_guard<std::mutex> lock(m_);
            s_.append(p, static_cast<size_t>(n));
            return n;
        }

    private:
        mutable std::mutex m_;
        std::string s_;
    };
    // True once the server has logged `what` (waits a bounded time: drops are seen when the
    // server next looks at the socket).
    bool logged(const std::string& what, std::chrono::milliseconds wait = 5000ms)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (log_.text().find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    SharedLog log_;
    std::ostream log_stream_{&log_};
    std::optional<GdbServer> server_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, done_{false};
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 20s;
    std::optional<RunEnd> end_;
    std::string error_;
};

// ---- connection, framing, bad input ------------------------------------------------------

TEST_F(GdbServerTest, HandshakeOffersTheFeaturesAndAnMProfileTargetDescription)
{
    start(waiting());
    GdbClient c(port_);
    const std::string sup = c.request("qSupported:swbreak+;hwbreak+");
    for (const char* f :
         {"PacketSize=4000", "qXfer:features:read+", "QStartNoAckMode+", "QNonStop+", "swbreak+", "hwbreak+"})
        EXPECT_NE(sup.find(f), std::string::npos) << f << " missing in " << sup;

    // The description in small pieces, as a client with a small buffer reads it.
    std::string xml;
    for (int guard = 0; guard < 100; ++guard) {
        const std::string part =
            c.request("qXfer:features:read:target.xml:" + hex(static_cast<uint32_t>(xml.size())) + ",40");
        ASSERT_FALSE(part.empty());
        ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
        xml += part.substr(1);
        if (part[0] == 'l') break;
    }
    EXPECT_NE(xml.find("<architecture>arm</architecture>"), std::string::npos);
    EXPECT_NE(xml.find("org.gnu.gdb.arm.m-profile"), std::string::npos);
    for (const char* r : {"r0", "r7", "r12", "sp", "lr", "pc", "xpsr"})
        EXPECT_NE(xml.find(std::string("name=\"") + r + "\""), std::string::npos) << r;
    EXPECT_EQ(xml.substr(xml.size() - 10), "</target>\n");
    EXPECT_EQ(c.request("qXfer:features:read:other.xml:0,100"), "E00");

    struct Case {
        const char* packet;
        const char* reply;
    };
    for (const Case& k : {Case{"qC", "QC1"}, Case{"qfThreadInfo", "m1"}, Case{"qsThreadInfo", "l"}, Case{"qAttached", "1"},
                          Case{"Hg0", "OK"}, Case{"vCont?", "vCont;c;C;s;S;t"}, Case{"vMustReplyEmpty", ""},
                          Case{"qSomethingNew", ""}, Case{"Z2,20200000,4", ""}, Case{"y", ""}})
        EXPECT_EQ(c.request(k.packet), k.reply) << k.packet;
}

TEST_F(GdbServerTest, BadChecksumsAreRefusedAndTheRetransmissionAnswered)
{
    start(waiting());
    GdbClient c(port_);
    // A wrong sum and a non-hex sum: each gets '-' and no reply.
    c.send_raw("$qC#00");
    c.send_raw("$qC#zz");
    EXPECT_EQ(c.next(300ms).lead, 0);
    EXPECT_EQ(c.nacks, 2);
    EXPECT_EQ(c.request("qC"), "QC1");
    EXPECT_EQ(c.acks, 1);
    // Our own '-' makes the server send its last reply again.
    c.send_raw("-");
    const auto again = c.next();
    EXPECT_EQ(again.body, "QC1");
    EXPECT_TRUE(again.checksum_ok);
}

TEST_F(GdbServerTest, GarbageBetweenPacketsIsIgnoredAndACutOffPacketIsReplaced)
{
    start(waiting());
    GdbClient c(port_);
    c.send_raw("hello\r\n\xff\x7f+++");
    EXPECT_EQ(c.request("qC"), "QC1");
    // A '$' inside a packet starts a new one: the cut-off "$qAtt" is dropped.
    c.send_raw("$qAtt" + gdb_frame("qfThreadInfo"));
    EXPECT_EQ(c.next().body, "m1");
}

TEST_F(GdbServerTest, ClientsThatMisbehaveAreDroppedAndTheNextOneIsServed)
{
    start(waiting());
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"oversized packet", "$" + std::string(0x4001, 'm'), "longer than 16384"},
        {"endless garbage", std::string(5000, 'x'), "no GDB packets"},
    };
    for (const Case& k : cases) {
        GdbClient bad(port_);
        bad.send_raw(k.bytes);
        EXPECT_TRUE(bad.closed_by_server()) << k.what;
        GdbClient good(port_);
        EXPECT_EQ(good.request("qC"), "QC1") << "after " << k.what;
    }
    // A client that goes away in the middle of a packet, and one that never says anything.
    {
        GdbClient gone(port_);
        gone.send_raw("$m20200000,");
    }
    {
        GdbClient silent(port_);
    }
    GdbClient good(port_);
    EXPECT_EQ(good.request("m20200004,4"), "00000000");
    for (const auto& k : cases) EXPECT_TRUE(logged(k.logged)) << log_.text();
    EXPECT_TRUE(logged("in the middle of a packet")) << log_.text();
}

TEST_F(GdbServerTest, MalformedPacketsGetErrorReplies)
{
    start(waiting());
    GdbClient c(port_);
    for (const char* p : {"m",
                          "mzz,4",
                          "m20200000",
                          "m20200000,",
                          "m1ffffffff,4",
                          "mffffffff,2",
                          "m20200000,2001",
                          "M20200000,4:0011",
                          "M20200000,2:zzzz",
                          "M20200000,2",
                          "X20200000,3:ab",
                          "p11",
                          "pzz",
                          "P0=12",
                          "Pf=123456789",
                          "G00",
                          "Z0,zz,2",
                          "Z0",
                          "z1,",
                          "vCont;q",
                          "Tp9.9"})
        EXPECT_EQ(c.request(p).substr(0, 1), "E") << p;
}

// Memory packets at the edges: no bytes, past the end of a region, lengths no packet can
// carry, broken hex. Each gets its exact reply, and a range of no bytes never reaches the
// target (the engine would copy from a null buffer; the sanitizer builds abort on that).
TEST_F(GdbServerTest, MemoryPacketsAtTheEdgesGetExactReplies)
{
    start(waiting());
    GdbClient c(port_);
    struct Case {
        const char* packet;
        const char* reply;
    };
    for (const Case& k : {Case{"m0,0", ""},
                          Case{"m20200000,0", ""},
                          Case{"m10000000,0", ""},
                          Case{"M20200086,0:", "OK"},
                          Case{"M0,0:", "OK"},
                          Case{"X20200000,0:", "OK"},
                          Case{"m20207ffc,4", "00000000"},
                          Case{"m2020000A,2", "0000"},
                          Case{"m20207ffc,8", "E0e"},
                          Case{"M20207ffe,4:00000000", "E0e"},
                          Case{"mffffffff,1", "E0e"},
                          Case{"m1fffe,4", "E0e"},
                          Case{"m0,2001", "E01"},
                          Case{"m0,ffffffff", "E01"},
                          Case{"m0,100000000", "E01"},
                          Case{"m1,ffffffff", "E01"},
                          Case{"m0,10000000000000000", "E01"},
                          Case{"M20200000,1:0", "E01"},
                          Case{"M20200000,1:0g", "E01"},
                          Case{"M20200000,2:00", "E01"},
                          Case{"M20200000,1:000", "E01"},
                          Case{"m,4", "E01"},
                          Case{"m20200000,-1", "E01"},
                          Case{"M20200000,ffffffff:00", "E01"}})
        EXPECT_EQ(c.request(k.packet), k.reply) << k.packet;
    EXPECT_EQ(c.request("m0,2000").size(), 0x4000u) << "the longest read fills one packet";
    EXPECT_EQ(target_.empty_accesses, 0);
}

// A register the model refuses to a debugger (it throws, as for a use it does not support) is
// that client's error: the run goes on for everyone, and the reason is logged once.
TEST_F(GdbServerTest, AnAccessTheModelRefusesIsAnErrorReplyAndTheRunGoesOn)
{
    start();
    auto c = connect(/*non_stop=*/true);
    for (const char* p :
         {"M40861850,4:ffffffff", "m40861850,4", "M4086184c,8:0000000000000000", "X40861850,4:abcd", "M40861850,4:ffffffff"})
        EXPECT_EQ(c->request(p), "E0d") << p;
    ASSERT_FALSE(done_) << "the refusal ended the run: " << error_;
    const uint32_t t0 = from_le_hex(c->request("m20200000,4"));
    std::this_thread::sleep_for(30ms);
    EXPECT_GT(from_le_hex(c->request("m20200000,4")), t0) << "the core runs on";
    EXPECT_EQ(c->request("?"), "OK") << "and was never halted";
    GdbClient other(port_);
    EXPECT_EQ(other.request("m20200004,4"), "00000000") << "other clients are served";
    EXPECT_FALSE(done_) << error_;
    const std::string text = log_.text();
    const std::string reason = "the model does not support";
    EXPECT_NE(text.find("refused M40861850,4: TIMA0 OCTL: a debugger write " + reason), std::string::npos) << text;
    EXPECT_NE(text.find("refused m40861850,4: TIMA0 OCTL: a debugger read " + reason), std::string::npos) << text;
    size_t writes = 0;
    for (size_t at = text.find("debugger write"); at != std::string::npos; at = text.find("debugger write", at + 1))
        ++writes;
    EXPECT_EQ(writes, 1u) << "the same reason is logged once\n" << text;
}

// Thousands of well-framed packets with random arguments: each gets a reply, and the server
// still answers properly after them (under the sanitizers this also checks every parser).
TEST_F(GdbServerTest, RandomArgumentsAlwaysGetAReply)
{
    start(waiting());
    GdbClient c(port_);
    // Everything but what resumes the core, ends the session or kills the run.
    const char* heads[] = {"m",
                           "M",
                           "X",
                           "g",
                           "G",
                           "p",
                           "P",
                           "Z0,",
                           "z0,",
                           "Z1,",
                           "z1,",
                           "Z",
                           "z",
                           "qXfer:features:read:",
                           "qXfer:features:read:target.xml:",
                           "qSupported:",
                           "qRcmd,",
                           "QNonStop:",
                           "H",
                           "T",
                           "q",
                           "Q",
                           "v",
                           "vCont;t",
                           "vStopped",
                           "?",
                           "qC",
                           "qAttached"};
    const std::string alphabet = "0123456789abcdefABCDEF,:;=-+xyz}#$*\x01\x7f\xff";
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string body = heads[next() % std::size(heads)];
        const size_t n = next() % 24;
        for (size_t k = 0; k < n; ++k) {
            const char ch = alphabet[next() % alphabet.size()];
            if (ch == '#' || ch == '$' || ch == '}' || ch == '*') body += std::string{'}', static_cast<char>(ch ^ 0x20)};
            else body += ch;
        }
        if (body.rfind("QNonStop:", 0) == 0) body = "QNonStop:0"; // stays in all-stop, where each packet has a reply
        ASSERT_NE(c.request(body), "<no reply>") << body;
    }
    EXPECT_EQ(c.request("qC"), "QC1");
    EXPECT_EQ(c.request("m20200000,4").size(), 8u);
}

TEST_F(GdbServerTest, NoAckModeStopsTheAcksBothWays)
{
    start(waiting());
    GdbClient c(port_);
    EXPECT_EQ(c.request("QStartNoAckMode"), "OK");
    EXPECT_EQ(c.acks, 1);
    c.ack_mode = false;
    EXPECT_EQ(c.request("qC"), "QC1");
    EXPECT_EQ(c.request("qAttached"), "1");
    EXPECT_EQ(c.acks, 1);
    // Without acks a corrupted packet cannot be retried: the client is dropped.
    c.send_raw("$qC#00");
    EXPECT_TRUE(c.closed_by_server());
    GdbClient next(port_);
    EXPECT_EQ(next.request("qC"), "QC1") << "a new connection starts in ack mode";
    EXPECT_EQ(next.acks, 1);
}

// A GUI watching memory, a debugger controlling the core and a non-stop watcher at once; the
// one that stopped the core is the one whose leaving lets it run on.
TEST_F(GdbServerTest, SeveralClientsShareTheCore)
{
    start();
    auto ticks = [](GdbClient& c) { return from_le_hex(c.request("m20200000,4")); };
    GdbClient gui(port_); // memory only, never asks for a stop: the core keeps running
    const uint32_t t0 = ticks(gui);
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(ticks(gui), t0);
    auto watcher = connect(/*non_stop=*/true);

    auto dbg = connect();
    EXPECT_EQ(dbg->request("?").substr(0, 3), "T05");
    auto n = watcher->next_notification();
    ASSERT_TRUE(n) << "the non-stop client hears of the halt";
    EXPECT_EQ(n->substr(0, 8), "Stop:T05");
    EXPECT_EQ(watcher->request("vStopped"), "OK");
    const uint32_t held = ticks(gui);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks(gui), held) << "halted for everyone";

    const uint32_t pc = from_le_hex(dbg->request("p0f"));
    EXPECT_EQ(watcher->request("Z0," + hex(pc + 64) + ",2"), "OK");
    EXPECT_EQ(dbg->request("Z0," + hex(pc + 64) + ",2"), "OK");
    EXPECT_EQ(stop_pc(dbg->request("c")), pc + 64);
    n = watcher->next_notification();
    ASSERT_TRUE(n);
    EXPECT_EQ(stop_pc(*n), pc + 64);
    EXPECT_EQ(watcher->request("vStopped"), "OK");

    // The debugger goes: the core runs on because the debugger had stopped it, and the
    // breakpoint stays, since the watcher holds it too.
    dbg->close();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(watcher->request("?"), "OK") << "running again";
    const uint32_t t1 = ticks(gui);
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(ticks(gui), t1);

    // Four at a time: a fifth is closed at once.
    GdbClient third(port_), fourth(port_);
    EXPECT_EQ(third.request("qC"), "QC1");
    EXPECT_EQ(fourth.request("qC"), "QC1");
    GdbClient fifth(port_);
    EXPECT_TRUE(fifth.closed_by_server());
    EXPECT_EQ(gui.request("qC"), "QC1");
    finish();
    EXPECT_EQ(target_.breakpoints(), std::set<uint32_t>{pc + 64});
}

TEST(GdbServerSetup, APortInUseIsAClearError)
{
    FakeTarget t;
    GdbServer first(t, {});
    try {
        GdbServerOptions o;
        o.port = first.port();
        GdbServer second(t, o);
        FAIL() << "a second server on the same port";
    } catch (const morvane::emu::GdbServerError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
}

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

namespace {

// GDB itself against the fake core: the handshake, the target description and the packets a
// real client sends, in both all-stop and non-stop mode.
std::string run_gdb(const std::string& args)
{
    const std::string cmd = "timeout 60 gdb-multiarch -nx -batch " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// GDB fed its commands on stdin: its event loop runs between them, so a background continue
// and an interrupt are carried out as at a prompt (under -batch they are not).
std::string run_gdb_script(const std::string& script)
{
    const std::string path = "/tmp/morvane-gdb-script-" + std::to_string(::getpid()) + ".out";
    const std::string cmd = "timeout 60 gdb-multiarch -nx -q >" + path + " 2>&1";
    if (FILE* p = ::popen(cmd.c_str(), "w")) {
        std::fputs(script.c_str(), p);
        ::pclose(p);
    }
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return out;
}

bool have_gdb() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

TEST_F(GdbServerTest, GdbMultiarchDrivesTheFakeCore)
{
    if (!have_gdb())
        GTEST_SKIP() << "gdb-multiarch is not installed (apt-get install gdb-multiarch; ./morvane deps does it)";
    start(waiting());
    const std::string port = std::to_string(port_);
    const std::string out = run_gdb("-ex 'target remote 127.0.0.1:" + port + "'" +
                                    " -ex 'info registers pc sp xpsr'"
                                    " -ex 'set var *(unsigned*)0x20200004 = 0x5a5aa5a5'"
                                    " -ex 'stepi'"
                                    " -ex 'info registers pc'"
                                    " -ex 'break *0x1100'"
                                    " -ex 'continue'"
                                    " -ex 'x/1xw 0x20200008'"
                                    " -ex 'delete' -ex 'hbreak *0x1200'"
                                    " -ex 'continue'"
                                    " -ex 'detach'");
    EXPECT_NE(out.find("pc             0x1000"), std::string::npos) << out;
    EXPECT_NE(out.find("sp             0x20208000"), std::string::npos) << out;
    EXPECT_NE(out.find("pc             0x1002"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 1, 0x00001100"), std::string::npos) << out;
    EXPECT_NE(out.find("0x20200008:\t0x5a5aa5a5"), std::string::npos) << out;
    EXPECT_NE(out.find("Hardware assisted breakpoint 2 at 0x1200"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 2, 0x00001200"), std::string::npos) << out;
    EXPECT_NE(out.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << out;
    for (const char* bad : {"Remote failure", "Protocol error", "packet error", "Remote replied unexpectedly"})
        EXPECT_EQ(out.find(bad), std::string::npos) << out;

    // Non-stop, on a core halted at reset: continued in the background, it runs while GDB
    // reads its memory. (GDB stops a core that runs when it connects in non-stop mode, and in
    // batch mode never hears that it stopped, hence the fresh, halted start.)
    finish();
    server_.reset();
    target_.reset();
    stop_ = false;
    done_ = false;
    start(waiting());
    const std::string ns = run_gdb("-ex 'set non-stop on' -ex 'target remote 127.0.0.1:" + std::to_string(port_) + "'" +
                                   " -ex 'continue &' -ex 'info threads'"
                                   " -ex 'x/1dw 0x20200000' -ex 'shell sleep 0.2' -ex 'x/1dw 0x20200000'"
                                   " -ex 'interrupt' -ex 'shell sleep 0.2' -ex 'info threads'"
                                   " -ex 'x/1dw 0x20200000' -ex 'shell sleep 0.2' -ex 'x/1dw 0x20200000'"
                                   " -ex 'detach'");
    EXPECT_NE(ns.find("(running)"), std::string::npos) << ns;
    std::vector<long> ticks;
    for (size_t at = ns.find("0x20200000:"); at != std::string::npos; at = ns.find("0x20200000:", at + 1))
        ticks.push_back(std::stol(ns.substr(at + 12)));
    ASSERT_EQ(ticks.size(), 4u) << ns;
    EXPECT_GT(ticks[1], ticks[0]) << "the core ran while GDB read it\n" << ns;
    EXPECT_EQ(ticks[3], ticks[2]) << "the interrupted core stood still\n" << ns;
    for (const char* bad : {"Remote failure", "Protocol error", "packet error", "Remote replied unexpectedly"})
        EXPECT_EQ(ns.find(bad), std::string::npos) << ns;

    // All-stop at a prompt: continue in the background, then interrupt (^C on the wire).
    const std::string ctrl_c = run_gdb_script("set confirm off\ntarget remote 127.0.0.1:" + std::to_string(port_) +
                                              "\ncontinue &\nshell sleep 0.2\ninterrupt\nshell sleep 0.2\n"
                                              "print $pc > 0x1000\ndetach\n");
    EXPECT_NE(ctrl_c.find("received signal SIGINT"), std::string::npos) << ctrl_c;
    EXPECT_NE(ctrl_c.find("= 1"), std::string::npos) << ctrl_c;
}

} // namespace
