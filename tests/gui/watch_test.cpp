// Any variable of the image, as the variable browser reaches it: paths into the firmware's real
// debug information (statics, fields, array elements) resolved or refused with the reason; the
// watch list's request held to the page's token and its bounds; and the values the sampler reads
// for it decoded per type and carried in the stream beside the nineteen, which stay as they were.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/gui/server.h"
#include "tools/gui/watch.h"

using namespace morvane;
using namespace morvane::gui;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// The table is loaded on the first call and then shared by all tests in the process, so pointers
// from find() stay valid after the call that returned them.
const bench::SymbolTable& globals()
{
    static const bench::SymbolTable t = bench::SymbolTable::load_all(MORVANE_FW);
    return t;
}

// Memory at the firmware's addresses; every read's range is kept.
class Memory final : public Target {
public:
    std::string describe() const override { return "memory"; }
    void connect() override {}
    bool connected() const override { return true; }
    // Addresses that were not written read as zero, so the server can sample the whole image
    // without the test filling it first. The lookup goes through count() so that a read does not
    // add entries to the map.
    void read(uint64_t addr, std::span<uint8_t> out) override
    {
        std::lock_guard lk(mu);
        // A read fails if its half-open range contains the bad address: with bad at 0x103, four
        // bytes from 0x100 throw and four bytes from 0x104 do not. Zero means that no address is
        // bad.
        if (bad != 0 && addr <= bad && bad < addr + out.size()) throw TargetError("memory: no answer at that address");
        for (size_t i = 0; i < out.size(); ++i) out[i] = mem.count(addr + i) ? mem[addr + i] : 0;
    }
    void write(uint64_t addr, std::span<const uint8_t> data) override
    {
        std::lock_guard lk(mu);
        for (size_t i = 0; i < data.size(); ++i) mem[addr + i] = data[i];
    }
    // Stores the low n bytes of v least significant first, the order in which the tests expect
    // values to be decoded. put(a, 0xBEEF, 2) leaves 0xEF at a and 0xBE at a + 1.
    void put(uint64_t addr, uint64_t v, size_t n)
    {
        std::lock_guard lk(mu);
        for (size_t i = 0; i < n; ++i) mem[addr + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Guards mem, which a test fills through put() while the running server reads it. The bad
    // address is atomic instead, because tests assign it directly without taking the lock.
    std::mutex mu;
    std::map<uint64_t, uint8_t> mem;
    std::atomic<uint64_t> bad{0}; // an address the target will not read
};

// Resolves a path that the test expects to exist. A failure is recorded with the resolver's reason
// and yields 0, since gtest's fatal ASSERT macros cannot be used in a function that returns a
// value.
uint64_t address_of(const std::string& path)
{
    std::string err;
    auto loc = resolve_path(globals(), path, err);
    EXPECT_TRUE(loc) << path << ": " << err;
    return loc ? loc->address : 0;
}

} // namespace

TEST(WatchPaths, StaticsFieldsAndElementsResolveAndTheRestIsRefusedWithTheReason)
{
    // File-local, namespaced and function-local statics are in the catalogue under readable names.
    for (const char* name : {"guiVar", "captureState", "hallTrap", "adcResult", "GUI_getADCdata::current"})
        EXPECT_NE(globals().find(name), nullptr) << name;
    const bench::Variable* adc = globals().find("adcResult");
    // These checks are fatal because the lines below index dims[0] and follow the element type.
    ASSERT_EQ(adc->type->kind, bench::Type::Kind::Array);
    ASSERT_EQ(adc->type->dims.size(), 1u);
    // The length and stride come from the debug information, so the boundary cases below follow
    // the image: index n - 1 has to resolve and index n has to be refused.
    const uint64_t n = adc->type->dims[0];
    const uint64_t stride = adc->type->element->size;
    EXPECT_EQ(adc->type->size, n * stride);

    struct Case {
        std::string path;
        std::string error; // "" when it resolves
    };
    const std::vector<Case> cases = {
        {"guiVar.pulseWidth", ""},
        {"captureState", ""},
        {"hallTrap.hallB", ""},
        {"adcResult[0].value", ""},
        {"adcResult[" + std::to_string(n - 1) + "].rest", ""},
        {"GUI_getADCdata::current[19]", ""},
        {"adcResult[" + std::to_string(n) + "].value", "has " + std::to_string(n) + " elements"},
        {"GUI_getADCdata::current[20]", "has 20 elements"},
        {"noSuchThing", "no variable 'noSuchThing'"},
        {"hallTrap", "a chart takes a scalar"},
        {"adcResult[1]", "a chart takes a scalar"},
        {"guiVar.nope", "has no field 'nope'"},
        {"guiVar[1]", "not an array"},
        {"captureState.x", "has no field 'x'"},
        {"adcResult[x].value", "a decimal number in brackets"},
        {"adcResult[-1].value", "a decimal number in brackets"},
        {"adcResult[0", "a decimal number in brackets"},
        {"", "an empty path"},
        {std::string(kMaxWatchPath + 1, 'a'), "at most"},
    };
    for (const auto& c : cases) {
        std::string err;
        const auto loc = resolve_path(globals(), c.path, err);
        if (c.error.empty()) {
            EXPECT_TRUE(loc) << c.path << ": " << err;
        } else {
            EXPECT_FALSE(loc) << c.path;
            // The expected text is only a part of the message, so the wording around it may change
            // without breaking the case.
            EXPECT_NE(err.find(c.error), std::string::npos) << c.path << ": " << err;
        }
    }
    // An element's address is the array's plus its index times the element's size.
    EXPECT_EQ(address_of("adcResult[2].value"), adc->address + 2 * stride);
    // The line above puts value at the very start of its element, so the distance from value to
    // rest must equal the offset of rest within the structure.
    EXPECT_EQ(address_of("adcResult[2].rest") - address_of("adcResult[2].value"),
              adc->type->element->member("rest")->offset);
    // The fields of the nineteen resolve to the addresses the sampler already reads.
    std::string err;
    EXPECT_EQ(address_of("guiVar.pulseWidth"), globals().resolve("guiVar.pulseWidth", err)->address);
}

TEST(WatchPlan, FewAlignedReadsCoverEveryWatch)
{
    const std::vector<std::string> paths = {
        "adcResult[0].value", "adcResult[1].value", "adcResult[2].rest",          "captureState",
        "hallTrap.hallA",     "hallTrap.phaseC",    "GUI_getADCdata::current[0]", "GUI_getADCdata::current[19]"};
    const WatchPlan p = WatchPlan::build(globals(), paths);
    ASSERT_EQ(p.fields().size(), paths.size());
    // Strictly fewer blocks than paths means that at least two fields came out of the same read.
    EXPECT_LT(p.blocks().size(), paths.size()); // neighbours share a read
    for (const Block& b : p.blocks()) {
        EXPECT_EQ(b.address % 4, 0u);
        EXPECT_EQ(b.size % 4, 0u);
    }
    for (const Field& f : p.fields()) {
        EXPECT_FALSE(f.writable) << f.path;
        // Exactly one block has to hold the field from its first to its last byte. A count of 0
        // would mean a field that is split between blocks or not read, and 2 would mean
        // overlapping blocks.
        EXPECT_EQ(std::count_if(
                      p.blocks().begin(), p.blocks().end(),
                      [&](const Block& b) { return f.address >= b.address && f.address + f.size <= b.address + b.size; }),
                  1)
            << f.path;
    }
    // The limit counts entries and not distinct paths, so one name repeated kMaxWatches + 1 times
    // is still too long a list.
    EXPECT_THROW(WatchPlan::build(globals(), std::vector<std::string>(kMaxWatches + 1, "captureState")), WatchError);
    // The exception is caught by hand because the message matters too: it has to name the path
    // that failed, not just report that the list was refused.
    try {
        WatchPlan::build(globals(), {"captureState", "hallTrap.nothing"});
        ADD_FAILURE() << "a list with a path that does not resolve was taken";
    } catch (const WatchError& e) {
        EXPECT_NE(std::string(e.what()).find("hallTrap.nothing"), std::string::npos) << e.what();
    }
}

class WatchServer : public ::testing::Test {
protected:
    // Starts a server on the fake memory and returns once it reports the target as connected,
    // waiting up to 300 times 10 ms. Tests can therefore post a list at once without racing the
    // first connection.
    void SetUp() override
    {
        ServerOptions o;
        o.web_root = MORVANE_WEB_ROOT;
        o.globals = std::make_shared<const bench::SymbolTable>(globals());
        o.log = [](const std::string&) {};
        // Memory contains a mutex and cannot be copied, so the server works on this very object.
        // That is what lets a test change values or set a bad address while sampling runs.
        server = std::make_unique<GuiServer>(target, VariableMap::build(bench::SymbolTable::load(MORVANE_FW)), o);
        port = server->start();
        for (int i = 0; i < 300 && !server->status().connected; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(server->status().connected);
        cli = std::make_unique<httplib::Client>("127.0.0.1", port);
        cli->set_read_timeout(5, 0);
    }
    // Headers the server accepts: its own token together with an Origin that matches the port it
    // listens on. Tests that expect a refusal replace one of the two.
    httplib::Headers good() const
    {
        return {{"X-Morvane-Token", server->token()}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    }
    std::pair<int, json> watch(const std::string& body, httplib::Headers h)
    {
        auto r = cli->Post("/api/watch", h, body, "application/json");
        // No HTTP response at all is reported as status 0, which none of the expected codes match.
        // A body that is not JSON becomes a discarded value below instead of an exception, because
        // exceptions are turned off in the parse call.
        if (!r) return {0, json()};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    std::pair<int, json> watch(const std::vector<std::string>& paths)
    {
        return watch(json{{"paths", paths}}.dump(), good());
    }
    // Frames of the stream until `enough` says so (at most 3 s).
    std::vector<json> frames(const std::function<bool(const json&)>& enough)
    {
        std::vector<json> out;
        std::string buf;
        const auto until = std::chrono::steady_clock::now() + 3s;
        cli->Get(("/api/stream?token=" + server->token()).c_str(), [&](const char* data, size_t len) {
            buf.append(data, len);
            // Network chunks do not line up with events. One chunk may complete several events, or
            // end in the middle of one, so complete events are cut off at the blank line and the
            // remainder waits in buf for the next chunk.
            for (size_t e; (e = buf.find("\n\n")) != std::string::npos;) {
                // The first six characters are the "data: " prefix of a server-sent event; the
                // JSON runs from there to the blank line.
                out.push_back(json::parse(buf.substr(6, e - 6)));
                buf.erase(0, e + 2);
                // Returning false from the receiver makes the client abandon the request, which
                // would otherwise stay open as long as the server streams.
                if (enough(out.back())) return false;
            }
            // The deadline is looked at only when data arrives. On a silent stream the client's
            // five second read timeout ends the call instead.
            return std::chrono::steady_clock::now() < until;
        });
        return out;
    }

    // Declared before the server so that it is destroyed after it: members go in reverse order,
    // and the server may use the target until it is gone itself.
    Memory target;
    std::unique_ptr<GuiServer> server;
    std::unique_ptr<httplib::Client> cli;
    uint16_t port = 0;
};

TEST_F(WatchServer, TheListIsHeldToThePagesTokenAndItsBounds)
{
    const std::string ok = json{{"paths", {"captureState"}}}.dump();
    // Three refusals: no headers, a wrong token with the right origin, and the right token with a
    // foreign origin. The last two show that neither check stands in for the other.
    EXPECT_EQ(watch(ok, {}).first, 403);
    EXPECT_EQ(watch(ok, {{"X-Morvane-Token", "0000"}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}}).first, 403);
    EXPECT_EQ(watch(ok, {{"X-Morvane-Token", server->token()}, {"Origin", "http://evil.example"}}).first, 403);
    EXPECT_EQ(cli->Get("/api/symbols")->status, 403);

    struct Case {
        std::string body;
        int status;
        std::string message;
    };
    // Malformed shapes, too many entries and unresolvable paths get 400. The last two cases differ
    // only in length: 3000 characters are refused as a path with 400, while 5000 make the request
    // itself too large and get 413.
    const std::vector<Case> cases = {
        {"[1,2]", 400, "{\"paths\""},
        {"{\"paths\": \"captureState\"}", 400, "{\"paths\""},
        {"{\"paths\": [3]}", 400, "a string"},
        {json{{"paths", std::vector<std::string>(kMaxWatches + 1, "captureState")}}.dump(), 400, "at most 64"},
        {json{{"paths", {"captureState", "hallTrap.nowhere"}}}.dump(), 400, "hallTrap.nowhere"},
        {json{{"paths", {"GUI_getADCdata::current[99]"}}}.dump(), 400, "has 20 elements"},
        {json{{"paths", {std::string(3000, 'x')}}}.dump(), 400, "at most"},
        {json{{"paths", {std::string(5000, 'x')}}}.dump(), 413, "at most"},
    };
    for (const auto& c : cases) {
        const auto [status, j] = watch(c.body, good());
        EXPECT_EQ(status, c.status) << c.body.substr(0, 80);
        EXPECT_NE(j.value("message", std::string()).find(c.message), std::string::npos)
            << c.body.substr(0, 80) << " -> " << j.dump().substr(0, 200);
    }
    // A refused list leaves none in force; 64 is taken.
    auto [s0, cur] = watch(std::vector<std::string>{});
    EXPECT_EQ(s0, 200);
    EXPECT_TRUE(cur["watches"].empty());
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) many.push_back("GUI_getADCdata::current[" + std::to_string(i) + "]");
    while (many.size() < kMaxWatches) many.push_back("guiVar.pulseWidth");
    // The list has 20 array elements plus 44 copies of guiVar.pulseWidth, 64 entries in all, of
    // which 21 are distinct.
    auto [s1, full] = watch(many);
    EXPECT_EQ(s1, 200) << full.dump();
    EXPECT_EQ(full["watches"].size(), 21u); // repeats count once

    // The catalogue names every variable with its type description.
    auto r = cli->Get("/api/symbols", good());
    ASSERT_TRUE(r);
    const json cat = json::parse(r->body);
    EXPECT_EQ(cat["variables"].size(), globals().size());
    // A variable carries only the key of its type, so each key must be present in the types object
    // for the page to look it up.
    for (const auto& v : cat["variables"]) ASSERT_TRUE(cat["types"].contains(v["type"].get<std::string>())) << v.dump();
}

TEST_F(WatchServer, ValuesAreDecodedPerTypeAndStreamedBesideTheNineteen)
{
    struct Case {
        std::string path;
        uint64_t raw;
        double want;
    };
    const bench::Variable* cur = globals().find("GUI_getADCdata::current");
    ASSERT_NE(cur, nullptr);
    // The number of fraction bits comes from the debug information, and a negative answer is
    // clamped to 0 so that the raw integer is expected unscaled. 0xFFF00000 as int32 is -1048576;
    // with 20 fraction bits, for example, the expected value would be -1.0.
    const int iq = std::max(0, cur->type->element->iq_bits());
    const std::vector<Case> cases = {
        {"captureState", 0xFEDCBA98u, 4275878552.0},                              // uint32
        {"adcResult[2].value", 0xBEEF, 48879},                                    // uint16 in an array of structures
        {"GUI_getADCdata::current[3]", 0xFFF00000u, std::ldexp(-1048576.0, -iq)}, // int32 (fixed point), negative
        {"GUI_getADCdata::currentSum", 0xFFFFFFFFFFFFFFFBull, -5},                // int64 function-local static
        {"restartHeld", 1, 1},                                                    // bool
        {"hallTrap.hallB", 2, 2},                                                 // one-byte enum field
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        std::string err;
        auto loc = resolve_path(globals(), c.path, err);
        ASSERT_TRUE(loc) << c.path << ": " << err;
        // The values are in memory before the list is posted, so the first sample taken under the
        // new generation already has them. Only as many bytes as the type occupies are written,
        // which leaves neighbouring variables alone.
        target.put(loc->address, c.raw, loc->type->size);
        paths.push_back(c.path);
    }
    const auto [status, w] = watch(paths);
    ASSERT_EQ(status, 200) << w.dump();
    // The generation identifies the list in force. Each extra row starts with the generation it
    // was sampled under, which tells the rows of this list from those of an earlier one.
    const uint64_t gen = w["gen"];
    ASSERT_EQ(w["watches"].size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(w["watches"][k]["path"], cases[k].path);

    const size_t nineteen = VariableMap::build(bench::SymbolTable::load(MORVANE_FW)).fields().size();
    size_t rows = 0;
    frames([&](const json& f) {
        EXPECT_EQ(f["extra"].size(), f["samples"].size());
        for (size_t i = 0; i < f["samples"].size(); ++i) {
            EXPECT_EQ(f["samples"][i].size(), nineteen + 1); // the nineteen's rows as they always were
            const json& ex = f["extra"][i];
            // The stream may still deliver samples taken before the list changed. Their columns
            // belong to other paths, so they are skipped and not counted.
            if (ex[0].get<uint64_t>() != gen) continue;
            ++rows;
            EXPECT_EQ(ex.size(), cases.size() + 1);
            for (size_t k = 0; k < cases.size(); ++k)
                EXPECT_DOUBLE_EQ(ex[k + 1].get<double>(), cases[k].want) << cases[k].path;
        }
        return rows >= 5;
    });
    // frames() can also return because time ran out, in which case the checks inside the callback
    // may not have run. This count proves that they did.
    EXPECT_GE(rows, 5u);

    // An empty list: samples carry no extras under the next generation.
    const auto [s2, w2] = watch(std::vector<std::string>{});
    ASSERT_EQ(s2, 200);
    const uint64_t gen2 = w2["gen"];
    EXPECT_GT(gen2, gen);
    bool seen = false;
    frames([&](const json& f) {
        for (const auto& ex : f["extra"])
            if (ex[0].get<uint64_t>() == gen2) {
                // With nothing watched, the row is reduced to its generation number.
                EXPECT_EQ(ex.size(), 1u);
                seen = true;
            }
        return seen;
    });
    EXPECT_TRUE(seen);
}

TEST_F(WatchServer, AnAddressTheTargetDoesNotReadIsRefusedOrDroppedNotTakenForALostLink)
{
    const uint64_t cs = address_of("captureState");
    // The address is bad before the list is posted, so a 400 shows that the server tries to read
    // the watches before it accepts them.
    target.bad = cs;
    auto [s1, j1] = watch(std::vector<std::string>{"captureState"});
    EXPECT_EQ(s1, 400);
    EXPECT_NE(j1.value("message", std::string()).find("did not read"), std::string::npos) << j1.dump();

    // Taken while it reads, then no longer: the list is dropped, the nineteen go on.
    target.bad = 0;
    auto [s2, j2] = watch(std::vector<std::string>{"captureState", "hallTrap.hallA"});
    ASSERT_EQ(s2, 200) << j2.dump();
    target.bad = cs;
    bool dropped = false;
    // The drop happens in the server's own time, so the list is polled for about a second. Only
    // captureState is unreadable, yet the test expects hallTrap.hallA to go with it: the list is
    // dropped as a whole.
    for (int i = 0; i < 100 && !dropped; ++i) {
        std::this_thread::sleep_for(10ms);
        auto r = cli->Get("/api/watch", good());
        dropped = r && json::parse(r->body)["watches"].empty();
    }
    EXPECT_TRUE(dropped);
    target.bad = 0;
    const uint64_t before = server->status().samples;
    std::this_thread::sleep_for(100ms);
    // More than five new samples within 100 ms show that sampling itself went on, which the
    // connected flag alone would not prove.
    EXPECT_GT(server->status().samples, before + 5);
    EXPECT_TRUE(server->status().connected);
}
