// The server's checks on the firmware's real debug information: which variables it finds and
// may write, which values it refuses, what it warns about, and that a request from anywhere but
// its own page, a lost target or a target running another image never leads to a write.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/bench/value.h"
#include "tools/gui/checks.h"
#include "tools/gui/hall_monitor.h"
#include "tools/gui/server.h"
#include "tools/gui/variables.h"

using namespace morvane;
using namespace morvane::gui;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// The tests build up from the variable map through the request guard, the value checks and the
// setting warnings to a running server. All take addresses and types from one symbol table, loaded
// once and shared. The server tests put a real GuiServer between an HTTP client and a memory map
// that stands for the target. They judge a request by its status code and by the log of writes
// that reached that map, so a refusal counts only if the log did not grow. The last test reads the
// image for the board instead.
const bench::SymbolTable& firmware()
{
    static const bench::SymbolTable t = bench::SymbolTable::load(MORVANE_FW);
    return t;
}

// Memory at the firmware's addresses, as a debug server would hold it, with every write logged.
class MemoryTarget final : public Target {
public:
    std::string describe() const override { return "memory"; }
    void connect() override
    {
        if (down) throw TargetError("memory: unreachable");
        up = true;
    }
    bool connected() const override { return up; }
    void read(uint64_t addr, std::span<uint8_t> out) override
    {
        std::lock_guard lk(mu);
        if (down) {
            up = false;
            throw TargetError("memory: link lost");
        }
        if (addr == refused) {
            if (!refusal_drops_link) throw std::out_of_range("memory: nothing at that address");
            up = false; // as a GDB client closes its connection on an error reply
            throw TargetError("memory: the server refused to read");
        }
        for (size_t i = 0; i < out.size(); ++i) out[i] = mem.count(addr + i) ? mem[addr + i] : 0;
    }
    void write(uint64_t addr, std::span<const uint8_t> data) override
    {
        std::lock_guard lk(mu);
        if (down) {
            up = false;
            throw TargetError("memory: link lost");
        }
        writes.push_back({addr, data.size()});
        for (size_t i = 0; i < data.size(); ++i) mem[addr + i] = data[i];
    }
    std::mutex mu;
    std::map<uint64_t, uint8_t> mem;
    std::vector<std::pair<uint64_t, size_t>> writes;
    std::atomic<bool> down{false};
    std::atomic<bool> up{false};
    std::atomic<uint64_t> refused{~uint64_t{0}}; // an address whose read fails
    std::atomic<bool> refusal_drops_link{false};
};

template <class Pred> bool eventually(Pred p)
{
    for (int i = 0; i < 300; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return p();
}

} // namespace

TEST(Variables, AllNineteenFromTheFirmwaresDebugInfoWithTheHostWritableOnes)
{
    const VariableMap vars = VariableMap::build(firmware());
    std::set<std::string> seen, writable;
    for (const Field& f : vars.fields()) {
        seen.insert(f.var);
        if (f.writable) writable.insert(f.path);
        std::string err;
        const auto loc = firmware().resolve(f.path, err);
        ASSERT_TRUE(loc) << err;
        EXPECT_EQ(f.address, loc->address) << f.path;
        EXPECT_EQ(f.size, loc->type->size) << f.path;
        // Every field lies inside one block of the sampling plan.
        EXPECT_EQ(std::count_if(
                      vars.blocks().begin(), vars.blocks().end(),
                      [&](const Block& b) { return f.address >= b.address && f.address + f.size <= b.address + b.size; }),
                  1)
            << f.path;
    }
    EXPECT_EQ(seen.size(), 19u);
    EXPECT_EQ(vars.fields().size(), 14u + 14u + 6u + 5u + 15u);
    EXPECT_EQ(writable.size(), 14u + 1u + 3u + 1u);
    for (const char* p : {"fault.Reset", "guiOverVoltageLimit", "guiUnderVoltageLimit", "guiOverCurrentLimit",
                          "guiMotorPoles", "guiVar.rShunt_mohm"})
        EXPECT_TRUE(writable.count(p)) << p;
    for (const char* p :
         {"firmVar.pulseWidth", "fault.overVoltage", "motorState", "accValue", "reading.busVoltage", "guiMotorSpeed"})
        EXPECT_FALSE(writable.count(p)) << p;

    // Decoding the blocks' bytes gives each field's value back, fixed point and floats included.
    std::vector<uint8_t> raw(vars.bytes());
    size_t base = 0;
    std::map<std::string, double> want = {
        {"guiVar.pwmFreq", 20000}, {"moduleVoltage", 12.5}, {"reading.busCurrent", -1.25}, {"fault.drvFault", 1}};
    for (const Block& b : vars.blocks()) {
        for (const Field& f : vars.fields()) {
            if (!want.count(f.path) || f.address < b.address || f.address >= b.address + b.size) continue;
            const uint64_t bits = bench::encode(*f.type, want[f.path]);
            for (size_t k = 0; k < f.size; ++k)
                raw[base + f.address - b.address + k] = static_cast<uint8_t>(bits >> (8 * k));
        }
        base += b.size;
    }
    const auto v = vars.decode(raw);
    for (size_t i = 0; i < vars.fields().size(); ++i)
        if (want.count(vars.fields()[i].path)) {
            EXPECT_DOUBLE_EQ(v[i], want[vars.fields()[i].path]) << vars.fields()[i].path;
        }
}

TEST(Variables, AnImageWithoutThemIsRefusedNamingWhatIsMissing)
{
    bench::SymbolTable partial;
    // Everything but two variables is copied from the real table, so the refusal can only come
    // from those two.
    for (const auto& n : bench::host_visible_variables())
        if (n != "reading" && n != "guiMotorPoles") partial.add(*firmware().find(n));
    try {
        VariableMap::build(partial);
        FAIL() << "two variables are missing";
    } catch (const VariableError& e) {
        // Both names must be in the one message: build() may not stop at the first variable it
        // misses.
        const std::string m = e.what();
        EXPECT_NE(m.find("reading"), std::string::npos) << m;
        EXPECT_NE(m.find("guiMotorPoles"), std::string::npos) << m;
    }
}

TEST(RequestGuard, OnlyItsOwnPageWithTheTokenGetsThrough)
{
    const RequestGuard g("0123456789abcdef0123456789abcdef", 8080);
    struct Case {
        const char* host;
        const char* origin;
        const char* token;
        bool page, api;
    } cases[] = {
        {"127.0.0.1:8080", "", "0123456789abcdef0123456789abcdef", true, true},
        {"localhost:8080", "http://localhost:8080", "0123456789abcdef0123456789abcdef", true, true},
        {"127.0.0.1:8080", "http://127.0.0.1:8080", "0123456789abcdef0123456789abcdef", true, true},
        {"127.0.0.1:8080", "", "", true, false},                                 // no token
        {"127.0.0.1:8080", "", "0123456789abcdef0123456789abcdee", true, false}, // wrong token
        {"127.0.0.1:8080", "", "0123456789abcdef", true, false},                 // a prefix of it
        {"127.0.0.1:8080", "http://evil.example", "0123456789abcdef0123456789abcdef", true, false},
        {"127.0.0.1:8080", "http://127.0.0.1:9999", "0123456789abcdef0123456789abcdef", true, false},
        {"127.0.0.1:8080", "null", "0123456789abcdef0123456789abcdef", true, false}, // a sandboxed frame
        {"evil.example:8080", "", "0123456789abcdef0123456789abcdef", false, false}, // DNS rebinding
        {"127.0.0.1", "", "0123456789abcdef0123456789abcdef", false, false},
        {"", "", "0123456789abcdef0123456789abcdef", false, false},
    };
    for (const Case& c : cases) {
        const RequestGuard::Request r{c.host, c.origin, c.token};
        EXPECT_EQ(g.check_page(r).empty(), c.page) << c.host << " " << c.origin;
        EXPECT_EQ(g.check_api(r).empty(), c.api) << c.host << " " << c.origin << " " << c.token;
    }
    const std::string a = RequestGuard::random_token(), b = RequestGuard::random_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(WriteChecks, TypeRangeRefusedEnumOutsideNamesAllowedButMarked)
{
    const VariableMap vars = VariableMap::build(firmware());
    struct Case {
        const char* path;
        const char* text;
        bool ok;
        bool warned;
        uint64_t raw;
    } cases[] = {
        {"guiVar.pulseWidth", "30", true, false, 30},
        {"guiVar.pulseWidth", "100", true, false, 100},
        {"guiVar.pulseWidth", "150", true, true, 150},   // the ramp does not follow it
        {"guiVar.pulseWidth", "65536", false, false, 0}, // beyond uint16
        {"guiVar.pulseWidth", "-1", false, false, 0},
        {"guiVar.pulseWidth", "2.5", false, false, 0},
        {"guiVar.pulseWidth", "thirty", false, false, 0},
        {"guiVar.motorDirection", "MOTOR_DIR_REVERSE", true, false, 1},
        {"guiVar.motorDirection", "7", true, true, 7},     // outside the names: the firmware decides
        {"guiVar.motorDirection", "256", false, false, 0}, // outside the byte
        {"guiVar.adcInternalVRef", "HAL_ADC_INT_VREF_1P4V", true, false, 128},
        {"guiVar.nsleepSignal", "2", true, true, 2},
        {"fault.Reset", "true", true, false, 1},
        {"fault.Reset", "2", true, false, 2}, // a probe writes any byte; the firmware reads it as true
        {"fault.Reset", "256", false, false, 0},
        {"guiOverCurrentLimit", "10", true, false, 10},
        {"guiOverCurrentLimit", "2048", true, true, 2048},
        {"guiOverCurrentLimit", "4294967296", false, false, 0},
        {"guiMotorPoles", "14", true, false, 14},
        {"firmVar.pulseWidth", "30", false, false, 0}, // the firmware's
        {"fault.overVoltage", "false", false, false, 0},
        {"motorState", "MOTOR_STATE_RUN", false, false, 0},
        {"reading.busVoltage", "1", false, false, 0},
        {"guiVar", "1", false, false, 0},
        {"noSuchVariable", "1", false, false, 0},
    };
    for (const Case& c : cases) {
        const WriteCheck w = check_write(vars, c.path, c.text);
        EXPECT_EQ(w.ok, c.ok) << c.path << " = " << c.text << ": " << w.error;
        if (c.ok) {
            EXPECT_EQ(!w.warning.empty(), c.warned) << c.path << " = " << c.text << ": " << w.warning;
            EXPECT_EQ(w.raw, c.raw) << c.path;
            ASSERT_NE(w.field, nullptr);
            EXPECT_EQ(w.field->path, c.path);
        } else {
            EXPECT_FALSE(w.error.empty());
        }
    }
}

TEST(SettingWarnings, WhatAPersonMustBeToldAboutTheSettings)
{
    const VariableMap vars = VariableMap::build(firmware());
    // The firmware's host defaults.
    std::vector<double> v(vars.fields().size(), 0);
    // Writes into the slot of v that has the field's index, the order setting_warnings() reads. A
    // path that is not in the map changes nothing, so a typing error here would go unnoticed.
    auto set = [&](const std::string& p, double x) {
        for (size_t i = 0; i < vars.fields().size(); ++i)
            if (vars.fields()[i].path == p) v[i] = x;
    };
    for (const char* blk : {"guiVar.", "firmVar."}) {
        const std::string b = blk;
        set(b + "nsleepSignal", 1);
        set(b + "CSAGain", 2);
        set(b + "csaRef", 3300);
        set(b + "pwmFreq", 20000);
        set(b + "deadTime_ns", 320);
        set(b + "accRate", 20);
        set(b + "adcExternalVRef", 3300);
        set(b + "rShunt_mohm", 7);
    }
    set("guiOverVoltageLimit", 24);
    set("guiUnderVoltageLimit", 6);
    set("guiOverCurrentLimit", 30);
    set("guiMotorPoles", 8);
    set("motorState", 0);
    auto about = [&](const std::string& p) {
        size_t n = 0;
        for (const auto& w : setting_warnings(vars, v)) n += w.path == p;
        return n;
    };
    // Half of the 3.3 V range is left above the amplifier's zero: 1.65 V / (0.007 ohm x 20 V/V) =
    // 11.79 A. Gain setting 3 doubles the gain to 40 V/V and so halves the result to 5.89 A.
    EXPECT_NEAR(measurable_current(2, 7, 3300, 3.3), 11.79, 0.01);
    EXPECT_NEAR(measurable_current(3, 7, 3300, 3.3), 5.89, 0.01);
    EXPECT_EQ(about("guiOverCurrentLimit"), 1u) << "30 A against 11.8 A measurable";
    // The total is checked as well, so none of the other defaults may raise a warning of its own.
    EXPECT_EQ(setting_warnings(vars, v).size(), 1u);
    set("guiOverCurrentLimit", 11);
    EXPECT_TRUE(setting_warnings(vars, v).empty());
    set("guiVar.CSAGain", 3); // 40 V/V: 5.9 A measurable
    // The limit is still 11 A, which was fine against 11.79 A and is now above the 5.89 A that can
    // be measured.
    EXPECT_EQ(about("guiOverCurrentLimit"), 1u);
    set("guiVar.CSAGain", 2);
    set("guiOverVoltageLimit", 2048);
    EXPECT_EQ(about("guiOverVoltageLimit"), 1u);
    set("guiOverVoltageLimit", 24);
    set("guiVar.pwmFreq", 610);
    // The boundary lies between 610 and 611 Hz, so both sides are tried; 0 must be warned about
    // too.
    EXPECT_EQ(about("guiVar.pwmFreq"), 1u);
    set("guiVar.pwmFreq", 611);
    EXPECT_EQ(about("guiVar.pwmFreq"), 0u);
    set("guiVar.pwmFreq", 0);
    EXPECT_EQ(about("guiVar.pwmFreq"), 1u);
    set("guiVar.pwmFreq", 20000);
    set("firmVar.nsleepSignal", 2);
    EXPECT_EQ(about("firmVar.nsleepSignal"), 1u);
    set("firmVar.nsleepSignal", 1);
    set("guiVar.adcVRef", 1); // internal 2.5 V: zero current (1.65 V) still readable
    // adcInternalVRef still has the 0 it was filled with, which is the 2.5 V setting here.
    EXPECT_TRUE(setting_warnings(vars, v).empty());
    set("guiVar.adcInternalVRef", 128); // 1.4 V: below the amplifier's zero
    // The warning is filed under csaRef, although the setting changed last was the converter's
    // reference.
    EXPECT_EQ(about("guiVar.csaRef"), 1u);
}

class ServerTest : public ::testing::Test {
protected:
    void start(std::optional<ImageSignature> sig = std::nullopt)
    {
        vars = VariableMap::build(firmware());
        ServerOptions o;
        o.port = 0;
        o.web_root = MORVANE_WEB_ROOT;
        o.signature = std::move(sig);
        o.log = [this](const std::string& line) {
            std::lock_guard lk(log_mu);
            log.push_back(line);
        };
        server = std::make_unique<GuiServer>(target, VariableMap::build(firmware()), o);
        port = server->start();
        ASSERT_TRUE(eventually([&] { return server->status().connected; }));
        cli = std::make_unique<httplib::Client>("127.0.0.1", port);
        cli->set_read_timeout(5, 0);
    }
    httplib::Result post(const std::string& path, const json& body, httplib::Headers h)
    {
        return cli->Post(path.c_str(), h, body.dump(), "application/json");
    }
    httplib::Headers good() const
    {
        return {{"X-Morvane-Token", server->token()}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    }

    std::vector<std::string> logged()
    {
        std::lock_guard lk(log_mu);
        return log;
    }

    MemoryTarget target;
    VariableMap vars;
    std::mutex log_mu;
    std::vector<std::string> log;
    std::unique_ptr<GuiServer> server;
    std::unique_ptr<httplib::Client> cli;
    uint16_t port = 0;
};

TEST_F(ServerTest, WritesOnlyForItsOwnPageAndOnlyTheFieldsBytes)
{
    start();
    const Field* pw = vars.find("guiVar.pulseWidth");
    ASSERT_NE(pw, nullptr);

    auto page = cli->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(server->token()), std::string::npos);
    auto rebound = cli->Get("/", {{"Host", "attacker.example:" + std::to_string(port)}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_EQ(rebound->body.find(server->token()), std::string::npos);

    const json body = {{"path", "guiVar.pulseWidth"}, {"value", 30}};
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const httplib::Headers refused[] = {
        {},
        {{"Origin", own}},
        {{"X-Morvane-Token", "00000000000000000000000000000000"}, {"Origin", own}},
        {{"X-Morvane-Token", server->token()}, {"Origin", "http://evil.example"}},
    };
    for (const auto& h : refused) {
        auto r = post("/api/write", body, h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << r->body;
    }
    for (const char* what : {"/api/meta", "/api/stream"}) {
        auto r = cli->Get(what);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << what;
    }
    EXPECT_TRUE(target.writes.empty());

    auto ok = post("/api/write", body, good());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
    ASSERT_EQ(target.writes.size(), 1u);
    EXPECT_EQ(target.writes[0], std::make_pair(pw->address, size_t{2}));
    EXPECT_EQ(target.mem[pw->address], 30);
    EXPECT_EQ(target.mem[pw->address + 1], 0);

    // Refused values and firmware-owned variables never reach the target.
    for (const json& b :
         {json{{"path", "firmVar.pulseWidth"}, {"value", 30}}, json{{"path", "guiVar.pulseWidth"}, {"value", 70000}},
          json{{"path", "guiVar.motorDirection"}, {"value", "SIDEWAYS"}}, json{{"value", 1}}}) {
        auto r = post("/api/write", b, good());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << b.dump();
        EXPECT_FALSE(json::parse(r->body)["message"].get<std::string>().empty());
    }
    // An enum value outside the names is written, with the mark.
    auto odd = post("/api/write", {{"path", "guiVar.motorBraketype"}, {"value", 5}}, good());
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->status, 200);
    EXPECT_FALSE(json::parse(odd->body)["warning"].get<std::string>().empty());
    EXPECT_EQ(target.writes.size(), 2u);
    EXPECT_EQ(target.writes[1], std::make_pair(vars.find("guiVar.motorBraketype")->address, size_t{1}));
    // The bench's stimuli exist only on the bench.
    auto b = post("/api/bench", {{"what", "supply"}, {"value", 30}}, good());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status, 404);
}

TEST_F(ServerTest, StreamCarriesEverySampledFieldInFrames)
{
    // In the target before the sampler starts: a sample taken before the write would read 0.
    {
        const VariableMap map = VariableMap::build(firmware());
        const Field* f = map.find("guiVar.pwmFreq");
        std::lock_guard lk(target.mu);
        target.mem[f->address] = 0x20;
        target.mem[f->address + 1] = 0x4e; // 20000
    }
    start();
    const Field* pw = vars.find("guiVar.pwmFreq");
    std::vector<json> frames;
    std::string buf;
    auto r = cli->Get(("/api/stream?token=" + server->token()).c_str(), [&](const char* data, size_t len) {
        buf.append(data, len);
        for (size_t e; (e = buf.find("\n\n")) != std::string::npos;) {
            frames.push_back(json::parse(buf.substr(6, e - 6)));
            buf.erase(0, e + 2);
        }
        return frames.size() < 6;
    });
    ASSERT_GE(frames.size(), 6u);
    size_t samples = 0;
    for (const auto& f : frames) {
        EXPECT_TRUE(f["status"]["connected"].get<bool>());
        for (const auto& row : f["samples"]) {
            ASSERT_EQ(row.size(), vars.fields().size() + 1);
            const size_t i = static_cast<size_t>(pw - vars.fields().data());
            EXPECT_EQ(row[i + 1].get<double>(), 20000);
            ++samples;
        }
    }
    EXPECT_GT(samples, 0u);
}

// The Hall lines come from the GPIO input register with every sample: the frame carries the
// monitor's report, and an invalid state on the lines is logged.
TEST_F(ServerTest, StreamsTheHallLinesFromTheGpioInputRegisterAndLogsTheirWarnings)
{
    auto set_din = [&](uint32_t din) {
        std::lock_guard lk(target.mu);
        for (unsigned k = 0; k < 4; ++k) target.mem[kHallDinAddress + k] = static_cast<uint8_t>(din >> (8 * k));
    };
    set_din(1u << 12 | 1u << 6 | 1u << 3); // A and C high (state 5); pin 3 is no Hall
    start();
    json hall;
    std::string buf;
    cli->Get(("/api/stream?token=" + server->token()).c_str(), [&](const char* data, size_t len) {
        buf.append(data, len);
        for (size_t e; (e = buf.find("\n\n")) != std::string::npos;) {
            const json f = json::parse(buf.substr(6, e - 6));
            buf.erase(0, e + 2);
            if (!f["hall"].is_null()) hall = f["hall"];
        }
        return hall.is_null();
    });
    ASSERT_FALSE(hall.is_null());
    EXPECT_EQ(hall["state"], 5);
    EXPECT_EQ(hall["levels"], json({true, false, true}));
    EXPECT_EQ(hall["sequence"], json({5, 1, 3, 2, 6, 4})); // motorDirection reads 0: forward
    EXPECT_EQ(hall["position"], 0);
    EXPECT_TRUE(hall["warnings"].empty());
    set_din(0xFFFFFFFFu); // every line high: state 7
    EXPECT_TRUE(eventually([&] {
        for (const auto& l : logged())
            if (l.rfind("Hall monitor: invalid Hall state 7", 0) == 0) return true;
        return false;
    }));
}

// A target that will not read the register: refused with the link kept up (a model without it),
// or with the link dropped each time (a GDB server's error reply). Either way it is asked no
// more once it refused twice in a row, said once, and the sampling goes on.
TEST_F(ServerTest, ATargetThatWillNotReadTheGpioRegisterLeavesTheMonitorOffAndTheLinkUp)
{
    for (bool drops : {false, true}) {
        SCOPED_TRACE(drops ? "the refusal drops the link" : "the link stays up");
        if (server) server->stop();
        {
            std::lock_guard lk(log_mu);
            log.clear();
        }
        target.refused = kHallDinAddress;
        target.refusal_drops_link = drops;
        start();
        ASSERT_TRUE(eventually([&] { return server->status().connected && server->status().samples > 20; }));
        const uint64_t errors = server->status().errors;
        const uint64_t before = server->status().samples;
        ASSERT_TRUE(eventually([&] { return server->status().samples > before + 20; }));
        EXPECT_TRUE(server->status().connected);
        EXPECT_EQ(server->status().errors, errors) << "no more link losses once the monitor is off";
        size_t off = 0;
        for (const auto& l : logged())
            off += l.rfind("Hall monitor off: the target does not read the GPIO input register", 0) == 0 ? 1 : 0;
        EXPECT_EQ(off, 1u) << "said once, not asked again";
    }
}

TEST_F(ServerTest, LostTargetRefusesWritesAndReconnects)
{
    start();
    target.down = true;
    // The test does not touch the server here; its own sampling has to run into the dead link and
    // report it.
    ASSERT_TRUE(eventually([&] { return !server->status().connected; }));
    EXPECT_NE(server->status().message.find("link lost"), std::string::npos) << server->status().message;
    auto r = post("/api/write", {{"path", "guiVar.pulseWidth"}, {"value", 10}}, good());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_TRUE(target.writes.empty());
    target.down = false;
    ASSERT_TRUE(eventually([&] { return server->status().connected; }));
    auto again = post("/api/write", {{"path", "guiVar.pulseWidth"}, {"value", 10}}, good());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    // Exactly one write: the one refused during the outage was not kept and sent after the
    // reconnect.
    EXPECT_EQ(target.writes.size(), 1u);
}

TEST_F(ServerTest, AnotherImageOnTheTargetIsShownButNeverWritten)
{
    ImageSignature sig{0x0, {0x00, 0x02, 0x20, 0x20, 0xc1, 0x00, 0x00, 0x00}};
    {
        std::lock_guard lk(target.mu);
        for (size_t i = 0; i < sig.bytes.size(); ++i)
            target.mem[i] = sig.bytes[i] ^ (i == 4 ? 0x10 : 0); // another reset vector
    }
    start(sig);
    ASSERT_TRUE(eventually([&] { return server->status().message.find("does not run") != std::string::npos; }));
    EXPECT_FALSE(server->status().writes_allowed);
    auto r = post("/api/write", {{"path", "guiVar.pulseWidth"}, {"value", 10}}, good());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_TRUE(target.writes.empty());
}

TEST(Image, VectorTableSignatureAndTheVariablesDebugInformation)
{
    // Called before the file is looked for, so a missing image has to come back as an empty result
    // for the test to be skipped and not fail.
    const auto sig = image_signature(MORVANE_IMAGE);
    if (!std::filesystem::exists(MORVANE_IMAGE)) GTEST_SKIP() << "no image built at " << MORVANE_IMAGE;
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->address, 0u);
    ASSERT_EQ(sig->bytes.size(), 16u);
    // Initial stack pointer: the top of the 32 KB SRAM at 0x20200000; the reset vector is Thumb.
    const uint32_t sp = sig->bytes[0] | sig->bytes[1] << 8 | sig->bytes[2] << 16 | uint32_t{sig->bytes[3]} << 24;
    EXPECT_EQ(sp, 0x20208000u);
    EXPECT_EQ(sig->bytes[4] & 1, 1);
    // The firmware build the other tests take their symbols from yields no signature.
    EXPECT_FALSE(image_signature(MORVANE_FW));

    // The image carries the debug information the GUI needs on a board: all its fields, in SRAM.
    const VariableMap img = VariableMap::build(bench::SymbolTable::load(MORVANE_IMAGE));
    EXPECT_EQ(img.fields().size(), VariableMap::build(firmware()).fields().size());
    for (const Field& f : img.fields()) {
        EXPECT_GE(f.address, 0x20200000u) << f.path;
        // The end address is exclusive, so a field may finish exactly at the top of the SRAM.
        EXPECT_LE(f.address + f.size, 0x20208000u) << f.path;
    }
}

namespace {

// Sends raw request headers (and the first bytes of a body that is never finished) and returns
// the status line's code, or 0 when the server answers nothing within two seconds.
int raw_status(uint16_t port, const std::string& head, const std::string& first_bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int code = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string out = head + first_bytes;
        if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
            char buf[256] = {};
            const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
            if (n > 12 && std::strncmp(buf, "HTTP/1.1 ", 9) == 0) code = std::atoi(buf + 9);
        }
    }
    ::close(fd);
    return code;
}

long resident_kib()
{
    std::ifstream st("/proc/self/status");
    for (std::string line; std::getline(st, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

} // namespace

// Any web page can send a "simple" cross-origin POST to 127.0.0.1: a body claimed to be 1 GB is
// refused from its headers, before it is read, with or without the token; a request without
// the token and origin is refused before its body is read, whatever its length.
TEST_F(ServerTest, LargeOrForeignBodiesAreRefusedBeforeTheyAreRead)
{
    start();
    const long before = resident_kib();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string own =
        "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\nX-Morvane-Token: " + server->token() + "\r\n";
    const std::string huge = "Content-Type: text/plain\r\nContent-Length: 1073741824\r\n\r\n";
    const std::string chunk(64 * 1024, 'x');
    struct Case {
        const char* what;
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"1 GB with the token", "POST /api/write HTTP/1.1\r\n" + host + own + huge, 413},
        {"1 GB from a foreign page", "POST /api/write HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n" + huge, 403},
        {"1 GB to the bench without a token", "POST /api/bench HTTP/1.1\r\n" + host + huge, 403},
        {"a small body without a token", "POST /api/write HTTP/1.1\r\n" + host + "Content-Length: 5000000\r\n\r\n", 403},
    };
    for (int round = 0; round < 4; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(raw_status(port, c.head, chunk), c.status) << c.what;
        }
    }
    ASSERT_GT(before, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // (Under the address sanitizer each worker's first request costs it a megabyte or two of
    // its own bookkeeping, which says nothing about the bodies.)
    const long after = resident_kib();
    EXPECT_LT(after - before, 20 * 1024) << "resident memory grew by " << (after - before) << " KiB";
#endif
    // A write of the page's own still goes through.
    auto ok = post("/api/write", {{"path", "guiVar.pulseWidth"}, {"value", 5}}, good());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
}

// Each written value is held to its field's type: what the page's controls send goes through;
// a flag outside 0/1, a JSON true for a number, hexadecimal or fractional text for a whole
// number is refused and leaves the firmware's memory as it was.
TEST_F(ServerTest, WrittenValuesAreHeldToTheirFieldsTypes)
{
    start();
    struct Case {
        const char* path;
        json value;
        bool accepted;
    };
    const Case cases[] = {
        {"fault.Reset", true, true},
        {"fault.Reset", 1, true},
        {"fault.Reset", "false", true},
        {"fault.Reset", 2, false},
        {"fault.Reset", 255, false},
        {"fault.Reset", "2", false},
        {"fault.Reset", "yes", false},
        {"guiVar.pulseWidth", 30, true},
        {"guiVar.pulseWidth", "30", true},
        {"guiVar.pulseWidth", true, false},
        {"guiVar.pulseWidth", "0x10", false},
        {"guiVar.pulseWidth", 16.5, false},
        {"guiVar.pulseWidth", "16.5", false},
        {"guiVar.pulseWidth", 16.0, true},
        {"guiVar.pulseWidth", "", false},
        {"guiVar.pulseWidth", json::array({1}), false},
        {"guiVar.pulseWidth", "-1", false},
        {"guiVar.motorDirection", "MOTOR_DIR_REVERSE", true},
        {"guiVar.motorDirection", "7", true},
        {"guiVar.motorDirection", "REVERSE", false},
        {"guiVar.motorDirection", false, false},
        {"guiOverCurrentLimit", "12", true},
        {"guiOverCurrentLimit", "1e1", false},
    };
    for (const Case& c : cases) {
        const Field* f = vars.find(c.path);
        ASSERT_NE(f, nullptr) << c.path;
        std::vector<uint8_t> before(f->size), after(f->size);
        target.read(f->address, std::span<uint8_t>(before.data(), before.size()));
        auto r = post("/api/write", {{"path", c.path}, {"value", c.value}}, good());
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.accepted ? 200 : 400) << c.path << " = " << c.value.dump() << ": " << r->body;
        target.read(f->address, std::span<uint8_t>(after.data(), after.size()));
        if (!c.accepted) {
            EXPECT_EQ(after, before) << c.path << " = " << c.value.dump() << " changed the memory";
        }
    }
}

// Half-open connections (connected, never a byte sent) each hold a worker until their read gives
// up. With 200 of them open, the page's write is served while every one of them is still open
// and silent: it did not wait for any of them to time out.
TEST_F(ServerTest, TwoHundredSilentConnectionsDoNotQueueThePagesWrite)
{
    start();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        idle.push_back(fd);
    }
    auto ok = post("/api/write", {{"path", "guiVar.pulseWidth"}, {"value", 7}}, good());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
    // None of the silent connections has been closed by the server yet: a read on each would
    // block, not return 0 (end of stream).
    size_t open = 0;
    for (const int fd : idle) {
        char c = 0;
        open += ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1u : 0u;
    }
    EXPECT_EQ(open, idle.size()) << "the write was served only after silent connections had timed out";
    for (const int fd : idle) ::close(fd);
}

// The terminal's log is for a person: a flood of refused requests is one line and a count, not a
// line each; trips, driver faults and motor-state changes are logged as they are sampled.
TEST_F(ServerTest, LogCountsRefusalsAndReportsTripsAndStateChanges)
{
    start();
    for (int i = 0; i < 300; ++i) {
        auto r = post("/api/write", {{"path", "guiVar.pulseWidth"}, {"value", 1}}, {{"Origin", "http://evil.example"}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 403);
    }
    const Field* led = vars.find("fault.ledIndiaction");
    const Field* ov = vars.find("fault.overVoltage");
    ASSERT_NE(led, nullptr);
    ASSERT_NE(ov, nullptr);
    const uint8_t one = 1;
    target.write(led->address, std::span<const uint8_t>(&one, 1));
    target.write(ov->address, std::span<const uint8_t>(&one, 1));
    ASSERT_TRUE(eventually([&] {
        for (const auto& l : logged()) {
            if (l.find("fault.overVoltage 0 -> 1") != std::string::npos) return true;
        }
        return false;
    }));
    server->stop();
    size_t refusedLines = 0, refusals = 0;
    for (const auto& l : logged()) {
        if (l.rfind("refused ", 0) != 0) continue;
        ++refusedLines;
        const auto more = l.find(" more requests");
        refusals += more != std::string::npos ? std::stoul(l.substr(8, more - 8)) : 1u; // a line of its own: one
    }
    EXPECT_LE(refusedLines, 6u) << "one line and a count per second, not one a request";
    EXPECT_EQ(refusals, 300u) << "every refusal is logged or counted";
    bool trip = false;
    for (const auto& l : logged()) trip = trip || l.find("fault.ledIndiaction 0 -> 1") != std::string::npos;
    EXPECT_TRUE(trip);
}
