// The GDB server against a fake core, driven by a raw protocol client: the handshake, framing and
// acks, bad input of every kind, no-ack mode, several clients at once, a port in use.
#include "tests/unit/gdb/gdb_server_fixture.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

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

} // namespace
} // namespace morvane::test
