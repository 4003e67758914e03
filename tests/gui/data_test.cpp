// The GUI's data services: log files that rotate by size and hold every sample exactly, parameter
// sets refused field by field where they do not fit the running image, the fault history built
// from the fault monitor's flags, and flashing through OpenOCD's Tcl RPC with each step failing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/gui/fake_servers.h"
#include "tools/gui/datalog.h"
#include "tools/gui/fault_history.h"
#include "tools/gui/flash.h"
#include "tools/gui/openocd_target.h"
#include "tools/gui/paramset.h"
#include "tools/gui/server.h"

using namespace morvane;
using namespace morvane::gui;
using morvane::gui::testing::FakeOpenOcd;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const bench::SymbolTable& firmware()
{
    // The symbol table is loaded on the first call and shared by the tests that follow. The
    // function-local static also makes the order right: vars() can ask for it from wherever it is
    // first used, with no dependence on initialisation order between files.
    static const bench::SymbolTable t = bench::SymbolTable::load(MORVANE_FW);
    return t;
}

const VariableMap& vars()
{
    static const VariableMap v = VariableMap::build(firmware());
    return v;
}

// The position of a field in fields() is also its position in a sample, so the result indexes the
// vectors of start_sample(). An unknown path marks the running test as failed but does not stop
// it: the caller goes on with index 0, so later failures in the same test may only follow from
// this one.
size_t index_of(const std::string& path)
{
    for (size_t i = 0; i < vars().fields().size(); ++i)
        if (vars().fields()[i].path == path) return i;
    ADD_FAILURE() << "no field " << path;
    return 0;
}

// The firmware's start values for the settings, as a sample would show them.
std::vector<double> start_sample()
{
    // One value per field, in the order of fields(). What the list below leaves out stays 0, so a
    // sample starts with the fault flags down and motorState at 0, which the fault history test
    // relies on for its first step.
    std::vector<double> v(vars().fields().size(), 0);
    const std::map<std::string, double> start = {
        {"guiVar.nsleepSignal", 1},       {"guiVar.CSAGain", 2},       {"guiVar.csaRef", 3300},
        {"guiVar.pwmFreq", 20000},        {"guiVar.deadTime_ns", 320}, {"guiVar.accRate", 20},
        {"guiVar.adcExternalVRef", 3300}, {"guiVar.rShunt_mohm", 7},   {"guiOverVoltageLimit", 24},
        {"guiUnderVoltageLimit", 6},      {"guiOverCurrentLimit", 30}, {"guiMotorPoles", 8},
        {"reading.busVoltage", 12}};
    for (const auto& [p, x] : start) v[index_of(p)] = x;
    return v;
}

fs::path scratch(const std::string& name)
{
    // The process id keeps test processes running side by side apart, and the name keeps the tests
    // of one process apart.
    const fs::path d = fs::temp_directory_path() / ("morvane-data-test-" + std::to_string(::getpid()) + "-" + name);
    // Leftovers of an earlier run go, and the directory is not created here. The prefix test needs
    // that: it checks that a refused name leaves no directory behind.
    fs::remove_all(d);
    return d;
}

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    // getline drops the newline and yields no extra entry after a final one, so the size is the
    // header plus the rows. A file that cannot be opened gives an empty list, not an error.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

template <class Pred> bool eventually(Pred p, int tries = 500)
{
    // 500 tries with 10 ms between them wait about 5 s, plus the time the predicate itself takes.
    // The return below looks once more, so a condition met during the last sleep still counts.
    for (int i = 0; i < tries; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return p();
}

} // namespace

TEST(DataLog, RotatesBySizeEveryFileWithItsHeaderAndEverySampleExact)
{
    const fs::path dir = scratch("rotate");
    DataLog log(dir.string(), 4000, {"a", "b.c", "d"}, false);
    ASSERT_EQ(log.start("run_1"), "");
    const int n = 500;
    // 0.1 * i + 1e-7 and -1/3 have no short decimal form, so they come back equal only if the log
    // writes enough digits to identify the double. The first column is the row number, which the
    // reading loop uses to spot gaps.
    for (int i = 0; i < n; ++i) log.write(i * 0.005, {i * 1.0, 0.1 * i + 1e-7, -1.0 / 3.0}, std::nullopt);
    log.stop();
    const DataLogStatus st = log.status();
    EXPECT_FALSE(st.active);
    EXPECT_EQ(st.rows, static_cast<uint64_t>(n));
    // 500 rows of about 60 bytes are some 30000 bytes, or 7 to 8 files of 4000. Asking for 5
    // leaves room for shorter rows and still proves several rotations.
    ASSERT_GE(st.files.size(), 5u) << "500 rows of ~60 bytes in files of 4000 bytes";
    uint64_t bytes = 0;
    // Counts on across the files and is not reset for each one. A row lost or written twice at a
    // rotation would shift every later comparison of the first column as well as the final count.
    int row = 0;
    for (size_t k = 0; k < st.files.size(); ++k) {
        const std::string& f = st.files[k];
        // Numbered in order, in the server's directory, under the given prefix.
        char num[32];
        // For k = 0 this gives "-001.csv", eight characters, which is why the check below compares
        // the last eight of the file name.
        std::snprintf(num, sizeof num, "-%03u.csv", static_cast<unsigned>(k + 1));
        EXPECT_EQ(fs::path(f).parent_path(), fs::absolute(dir)) << f;
        EXPECT_EQ(fs::path(f).filename().string().rfind("run_1-", 0), 0u) << f;
        EXPECT_EQ(f.substr(f.size() - 8), num) << f;
        // The limit holds for the whole file with its header, so the log has to change files
        // before a row would cross it, not after.
        EXPECT_LE(fs::file_size(f), 4000u) << f;
        bytes += fs::file_size(f);
        const auto lines = lines_of(f);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "t_s,utc_s,a,b.c,d") << "each file opens alone";
        for (size_t l = 1; l < lines.size(); ++l, ++row) {
            std::istringstream cells(lines[l]);
            std::string t, utc, a, b, d;
            // The first cell is read just to step past it; the UTC cell is checked below against
            // 1.7e9, seconds since 1970, which a time counted from the start of the run would not
            // reach.
            std::getline(cells, t, ',');
            std::getline(cells, utc, ',');
            std::getline(cells, a, ',');
            std::getline(cells, b, ',');
            std::getline(cells, d, ',');
            EXPECT_EQ(std::strtod(a.c_str(), nullptr), row * 1.0);
            EXPECT_EQ(std::strtod(b.c_str(), nullptr), 0.1 * row + 1e-7) << "read back to the last bit";
            EXPECT_EQ(std::strtod(d.c_str(), nullptr), -1.0 / 3.0);
            EXPECT_GT(std::strtod(utc.c_str(), nullptr), 1.7e9);
        }
    }
    EXPECT_EQ(row, n) << "no sample lost or doubled across the rotations";
    // The file sizes include each file's header, so the status must count the headers as well as
    // the rows.
    EXPECT_EQ(bytes, st.bytes);
    // Nothing is written while stopped; a new start is a new series of files.
    log.write(99, {1, 2, 3}, std::nullopt);
    EXPECT_EQ(log.status().rows, static_cast<uint64_t>(n));
    fs::remove_all(dir);
}

TEST(DataLog, ThePageNamesAPlainPrefixAtMostNeverAPath)
{
    const fs::path dir = scratch("prefix");
    DataLog log(dir.string(), 0, {"a"}, true);
    // Each name breaks the rule in its own way: empty, a path separator, a leading slash, a space,
    // a dot, or length. The last one has 41 plain characters, so its length alone must refuse it.
    for (const char* bad :
         {"", "../escape", "a/b", "/etc/passwd", "x y", "name.csv", "..", "0123456789012345678901234567890123456789x"})
        EXPECT_NE(log.start(bad), "") << bad;
    EXPECT_FALSE(log.status().active);
    // The name has to be checked before the directory is made, or a refused start would still
    // leave a trace on the disk.
    EXPECT_FALSE(fs::exists(dir)) << "nothing is created for a refused name";
    ASSERT_EQ(log.start("Bench-run_2"), "");
    EXPECT_NE(log.start("again"), "") << "one log at a time";
    BenchState b;
    b.speed_rpm = 1234;
    // The log was made with its last argument true, and here a bench state goes with the sample.
    // That adds the board columns, which the rotation test, with false and nullopt, does not have
    // in its header.
    log.write(0, {5}, b);
    log.stop();
    const auto lines = lines_of(log.status().path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(",board.speed_rpm"), std::string::npos);
    // The commas on both sides make 1234 a whole cell, not part of a longer number such as a UTC
    // time.
    EXPECT_NE(lines[1].find(",1234,"), std::string::npos);
    fs::remove_all(dir);

    // A directory that cannot be made: said, not logged.
    DataLog nowhere("/proc/no-such-dir/logs", 0, {"a"}, false);
    // Directories cannot be created under /proc, even by root, so this fails whichever user runs
    // the tests.
    EXPECT_NE(nowhere.start("x"), "");
    EXPECT_FALSE(nowhere.status().active);
}

TEST(ParameterSet, SavedWithTypesAndRangesAndCheckedFieldByField)
{
    const auto now = start_sample();
    const json set = make_parameter_set(vars(), now, "morvane.elf");
    // The host's settings with their types, without the commands (stop, duty, acknowledge).
    std::map<std::string, json> by;
    // Indexed by path for the checks below. Looking up a missing path with [] adds a null entry,
    // so the size is checked first and the absent commands are tested with count().
    for (const auto& f : set["fields"]) by[f["path"]] = f;
    EXPECT_EQ(by.size(), 16u);
    for (const char* cmd : {"guiVar.stopMotor", "guiVar.pulseWidth", "fault.Reset"}) EXPECT_FALSE(by.count(cmd)) << cmd;
    EXPECT_EQ(by["guiVar.pwmFreq"]["value"], 20000);
    EXPECT_EQ(by["guiVar.pwmFreq"]["type"]["size"], 2);
    EXPECT_EQ(by["guiVar.pwmFreq"]["type"]["max"], 65535);
    EXPECT_EQ(by["guiVar.CSAGain"]["type"]["kind"], "enum");
    // start_sample() holds the plain number 2 for this field; the set stores the enumerator's name
    // beside it.
    EXPECT_EQ(by["guiVar.CSAGain"]["name"], "DRV8323_CSAGAIN_20");
    EXPECT_EQ(by["guiVar.CSAGain"]["type"]["enumerators"].size(), 4u);
    EXPECT_EQ(by["guiOverVoltageLimit"]["type"]["size"], 4);

    // Unchanged, it is the same everywhere.
    SetCheck c = check_parameter_set(vars(), set, now);
    // c.error speaks for the set as a whole and c.rows for its fields, so a set can be readable
    // and still have fields refused. An unreadable one is refused through the error, as the end of
    // this test shows.
    ASSERT_EQ(c.error, "");
    for (const auto& r : c.rows) EXPECT_EQ(r.verdict, "same") << r.path;

    // Each way a set from another image can fail to fit, alone among fields that do.
    struct Case {
        const char* what;
        std::function<void(json&)> change; // on the set's entry for `path`
        const char* path;
        const char* why; // a part of the reason given
    };
    // Each case spoils a different field, so 14 cases must give 14 refusals, and the count below
    // can be exact. A new case needs a path no other case uses, and not guiOverVoltageLimit, which
    // is kept as the field that fits.
    const std::vector<Case> cases = {
        {"missing name", [](json& e) { e["path"] = "guiVar.pwmFrequency"; }, "guiVar.pwmFreq",
         "no field guiVar.pwmFrequency"},
        {"other size", [](json& e) { e["type"]["size"] = 4; }, "guiVar.deadTime_ns", "type differs"},
        {"other kind", [](json& e) { e["type"]["kind"] = "signed"; }, "guiMotorPoles", "type differs"},
        {"fixed point", [](json& e) { e["type"]["iq"] = 20; }, "guiOverCurrentLimit", "type differs"},
        {"other enumerators", [](json& e) { e["type"]["enumerators"][3]["value"] = 4; }, "guiVar.CSAGain",
         "enumerators differ"},
        {"other range", [](json& e) { e["type"]["max"] = 255; }, "guiVar.accRate", "range differs"},
        {"value out of range", [](json& e) { e["value"] = 70000; }, "guiVar.csaRef", "65535"},
        {"negative for unsigned", [](json& e) { e["value"] = -1; }, "guiUnderVoltageLimit", ""},
        {"flag for a number", [](json& e) { e["value"] = true; }, "guiVar.rShunt_mohm", "not true"},
        {"hexadecimal text", [](json& e) { e["value"] = "0x10"; }, "guiVar.adcExternalVRef", "decimal"},
        {"unknown enum name", [](json& e) { e["value"] = "DRV8323_CSAGAIN_80"; }, "guiVar.adcVRef", ""},
        {"firmware-owned", [](json& e) { e["path"] = "firmVar.pwmFreq"; }, "guiVar.motorBraketype", "firmware's"},
        {"a command",
         [](json& e) {
             // The entry now names a command and carries a bare type with no size or range, and
             // the reason must still be that it is a command. Its old name, guiVar.motorDirection,
             // is no longer in the set and comes out as absent.
             e["path"] = "guiVar.pulseWidth";
             e["type"] = json{{"kind", "unsigned"}};
         },
         "guiVar.motorDirection", "command"},
        {"no type", [](json& e) { e.erase("type"); }, "guiVar.nsleepSignal", "no type"},
    };
    json mixed = set;
    for (auto& e : mixed["fields"]) {
        // A change may rename the entry while this loop still runs. The new names
        // (guiVar.pwmFrequency, firmVar.pwmFreq, guiVar.pulseWidth) are no case's path, so an
        // entry is changed once at most.
        for (const auto& k : cases)
            if (e["path"] == k.path) k.change(e);
        if (e["path"] == "guiOverVoltageLimit") e["value"] = 30; // fits: to be written
    }
    // The copy is taken after the changes, so it equals the first entry as it now stands, spoiled
    // or not.
    mixed["fields"].push_back(mixed["fields"][0]); // given twice
    c = check_parameter_set(vars(), mixed, now);
    ASSERT_EQ(c.error, "");
    std::map<std::string, SetRow> rows;
    // Refusals go into a list because two of them can have the same path, as with the entry given
    // twice. A map would fold them into one and spoil the count.
    std::vector<SetRow> refused;
    for (const auto& r : c.rows) {
        if (r.verdict == "refused") refused.push_back(r);
        else rows[r.path] = r;
    }
    for (const auto& k : cases) {
        // Where a case leaves its text empty, find() matches any reason, so the wording is left
        // open and it is enough that a reason is given. The exact count below stands for those
        // cases.
        const bool found = std::any_of(refused.begin(), refused.end(), [&](const SetRow& r) {
            return r.why.find(k.why) != std::string::npos && !r.why.empty();
        });
        EXPECT_TRUE(found) << k.what << ": no refusal saying '" << k.why << "'";
    }
    // 14 spoiled fields and one repeated entry make 15.
    EXPECT_EQ(refused.size(), cases.size() + 1) << "and the one given twice";
    EXPECT_EQ(rows["guiOverVoltageLimit"].verdict, "write");
    // 24 is the value in the sample, not the set's 30: the row shows what a write would replace.
    // If there were no value, -1 would fail the comparison instead of throwing.
    EXPECT_EQ(rows["guiOverVoltageLimit"].now.value_or(-1), 24);
    for (const char* p : {"guiMotorPoles", "guiVar.accRate", "guiVar.csaRef"})
        EXPECT_EQ(rows.count(p), 0u) << p << " is refused";
    // The fields the set lost to a rename are said to be left alone, not silently skipped.
    EXPECT_EQ(rows["guiVar.pwmFreq"].verdict, "absent");
    EXPECT_EQ(rows["guiVar.motorDirection"].verdict, "absent");

    // Three ways not to be a set: not an object at all, an object without the format name, and the
    // right format name with version 2. Each is refused as a whole, through the error.
    for (const json& not_a_set : {json(42), json{{"fields", json::array()}},
                                  json{{"format", "morvane parameter set"}, {"version", 2}, {"fields", json::array()}}})
        EXPECT_NE(check_parameter_set(vars(), not_a_set, now).error, "") << not_a_set.dump();
}

TEST(FaultHistory, TripsDriverFaultsAndAcknowledgesWithTheReadingsAtTheMoment)
{
    // The small history holds three events, to show the oldest being dropped; the big one has room
    // to spare. h points at the one that step() feeds, so the same lambda serves both.
    FaultHistory small(3), big(10);
    FaultHistory* h = &small;
    auto v = start_sample();
    const size_t led = index_of("fault.ledIndiaction"), ov = index_of("fault.overVoltage"),
                 oc = index_of("fault.overCurrent"), drv = index_of("fault.drvFault"), st = index_of("motorState"),
                 vbus = index_of("reading.busVoltage");
    // v carries over from step to step, and the history is given the difference between the sample
    // before and after, together with the new sample. A flag that stays up is therefore not
    // reported again by a later step.
    auto step = [&](double t, std::function<void(std::vector<double>&)> change) {
        const auto before = v;
        change(v);
        h->on_changes(vars(), watched_changes(vars(), before, v), v, t);
    };
    step(1, [&](auto& x) {
        x[vbus] = 29.5;
        x[led] = 1;
        x[ov] = 1;
        x[st] = 1;
    });
    step(2, [&](auto& x) { x[st] = 0; }); // a state change alone: no fault event
    step(3, [&](auto& x) {
        x[vbus] = 12;
        x[led] = 0;
        x[ov] = 0;
    });
    // The driver fault is raised while the LED flag is down, and still makes an event of its own.
    step(4, [&](auto& x) { x[drv] = 1; });
    // The LED flag rises with no fault flag rising in the same step. drvFault is still up from
    // step 4, but it is not a change, so it does not name this trip.
    step(5, [&](auto& x) {
        x[led] = 1;
        x[st] = 1;
    }); // the over-current of a stopped motor names no flag
    auto ev = small.events();
    // Four events happened: the trip at 1, the acknowledge at 3, the driver fault at 4 and the
    // trip at 5. With room for three, the first has gone, and dropped() counts it.
    ASSERT_EQ(ev.size(), 3u) << "bounded: the oldest goes";
    EXPECT_EQ(small.dropped(), 1u);
    EXPECT_EQ(ev[0].kind, "acknowledge");
    EXPECT_EQ(ev[0].bus_v, 12);
    // The state is that of the sample at the event: step 2 had already set motorState back to 0.
    EXPECT_EQ(ev[0].motor_state, "MOTOR_STATE_RUN");
    EXPECT_EQ(ev[1].kind, "driver fault");
    EXPECT_EQ(ev[2].kind, "trip (no specific flag)");
    EXPECT_EQ(ev[2].motor_state, "MOTOR_STATE_STOP");
    // Sequence numbers start at 1 and go on when old events are dropped, so the fourth event is 4
    // although it is the third in the list.
    EXPECT_EQ(ev[2].seq, 4u);

    // The sample is reset directly, not through step(), so the flags falling back to 0 are not
    // seen as an acknowledge.
    v = start_sample();
    h = &big;
    step(1, [&](auto& x) {
        x[vbus] = 29.5;
        x[led] = 1;
        x[ov] = 1;
        x[oc] = 1;
        x[st] = 1;
    });
    ev = big.events();
    ASSERT_EQ(ev.size(), 1u);
    // Two flags rising in one sample make one event that names both.
    EXPECT_EQ(ev[0].kind, "over-voltage trip + over-current trip");
    EXPECT_EQ(ev[0].bus_v, 29.5);
    const std::string csv = fault_events_csv(ev);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "seq,t_s,utc,event,bus_v,current_a,speed_rpm,duty_pct,target_pct,motor_state,changes");
    EXPECT_NE(csv.find("over-voltage trip + over-current trip,29.500,"), std::string::npos) << csv;
    // The changes share one cell, quoted because they are separated by commas. The closing quote
    // right after the third shows that motorState, which also went from 0 to 1 in this step, is
    // not listed there.
    EXPECT_NE(csv.find("\"fault.ledIndiaction 0 -> 1, fault.overVoltage 0 -> 1, fault.overCurrent 0 -> 1\""),
              std::string::npos)
        << csv;
}

namespace {
constexpr uint64_t kVectors = 0;
// The signature is an address and the twelve bytes expected there, which the last step of a flash
// reads back as three 32-bit words.
const ImageSignature kSig{kVectors, {0x00, 0x80, 0x20, 0x20, 0xc1, 0x00, 0x00, 0x00, 0x45, 0x01, 0x00, 0x00}};
} // namespace

TEST(Flash, ProgramVerifyResetThenTheVectorTableAndEachStepsFailure)
{
    struct Case {
        const char* fail; // the fake's failing step
        bool programs;    // the fake's program changes memory
        bool ok;
        const char* stage; // where it ended
        const char* says;  // part of the message
        bool runs_after;   // "reset run" was sent
    };
    // One row for success, one for each command failing, and a last one where every command
    // succeeds but memory stays as it was, so that just the read-back can tell. With a failing
    // reset, "reset run" counts as sent: the command went out and its answer was the error.
    const Case cases[] = {
        {"", true, true, "check", "vector table matches", true},
        {"halt", true, false, "halt", "timed out while waiting for target halted", false},
        {"program", true, false, "program", "error writing to flash", false},
        {"verify", true, false, "verify", "checksum mismatch", false},
        {"reset", true, false, "reset", "DP initialisation failed", true},
        {"", false, false, "check", "vector table read back differs", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("failing ") + k.fail + (k.programs ? "" : " (program writes nothing)"));
        FakeOpenOcd srv(0, 4096);
        srv.fail_step = k.fail;
        if (k.programs) srv.image = kSig.bytes;
        OpenOcdTarget t("127.0.0.1:" + std::to_string(srv.port()), 1000ms);
        t.connect();
        // flash_image() sees the target through these two functions alone, one for commands and
        // one for reading memory. They hold references to t, so the link must not outlive it.
        FlashLink link{[&](const std::string& c, std::chrono::milliseconds to) { return t.command(c, to); },
                       [&](uint64_t a, std::span<uint8_t> o) { t.read(a, o); }};
        std::vector<FlashProgress> seen;
        const FlashProgress p =
            flash_image(link, "/images/morvane.elf", kSig, [&](const FlashProgress& x) { seen.push_back(x); });
        EXPECT_EQ(p.ok, k.ok) << p.message;
        EXPECT_TRUE(p.finished);
        EXPECT_FALSE(p.running);
        EXPECT_EQ(p.stage, k.stage);
        EXPECT_NE(p.message.find(k.says), std::string::npos) << p.message;
        // Progress went step by step, never backwards.
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].step, seen[i - 1].step);
        // Checked before front() is used, which is undefined on an empty vector.
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(seen.front().running);
        // The fake records requests on its own side while it serves them, so its lock is held for
        // the rest of this pass.
        std::lock_guard lk(srv.mu);
        const bool ran = std::any_of(srv.requests.begin(), srv.requests.end(),
                                     [](const std::string& r) { return r.find("{reset run}") != std::string::npos; });
        EXPECT_EQ(ran, k.runs_after) << "a half-written or unverified image is never run";
        if (k.ok) {
            // The five are halt, program, verify, reset run and the read-back, in that order; the
            // indices below depend on it.
            ASSERT_EQ(srv.requests.size(), 5u);
            EXPECT_NE(srv.requests[1].find("{flash write_image erase {/images/morvane.elf}}"), std::string::npos)
                << srv.requests[1];
            EXPECT_NE(srv.requests[2].find("{verify_image {/images/morvane.elf}}"), std::string::npos) << srv.requests[2];
            EXPECT_EQ(srv.requests[4], "read_memory 0x0 32 3");
            EXPECT_FALSE(srv.halted);
        }
    }
    // A path OpenOCD's Tcl would parse is never sent.
    int sent = 0;
    // This link answers OK to everything, so nothing but flash_image()'s own check of the path can
    // keep the count at 0.
    FlashLink counting{[&](const std::string&, std::chrono::milliseconds) {
                           ++sent;
                           return std::string("OK");
                       },
                       [](uint64_t, std::span<uint8_t>) {}};
    // The path is sent inside Tcl braces, as the requests above show. Braces, a backslash or a
    // newline in it could end or alter that quoting, and an empty path names no image.
    for (const char* bad : {"/x/{evil}.elf", "/x/a\\b.elf", "/x/a\nb.elf", ""}) {
        const FlashProgress p = flash_image(counting, bad, kSig, [](const FlashProgress&) {});
        EXPECT_FALSE(p.ok) << bad;
    }
    EXPECT_EQ(sent, 0);
}

// The routes, through the server on a fake OpenOCD board: token-checked, the image the GUI was
// started with and no other, progress to the end, and writes allowed again only once the
// vector table read back matches.
TEST(Flash, FromThePageOnlyWithTheTokenAndOnlyTheGuisOwnImage)
{
    // One memory from the vector table up to past the last variable (the host object's addresses).
    uint64_t top = 0;
    // The end of the highest block gives the size the fake's memory needs, since it starts at
    // address 0 and must hold both the vector table and the variables.
    for (const Block& b : vars().blocks()) top = std::max(top, b.address + b.size);
    FakeOpenOcd srv(0, static_cast<size_t>(top + 64));
    std::copy(kSig.bytes.begin(), kSig.bytes.end(), srv.mem.begin());
    srv.mem[0] = 0xff; // another image runs on the board
    srv.image = kSig.bytes;
    OpenOcdTarget target("127.0.0.1:" + std::to_string(srv.port()), 1000ms);
    ServerOptions o;
    o.web_root = MORVANE_WEB_ROOT;
    o.elf = "/images/morvane.elf";
    o.signature = kSig;
    GuiServer server(target, VariableMap::build(firmware()), o);
    const uint16_t port = server.start();
    ASSERT_TRUE(eventually([&] { return server.status().connected; }));
    // The signature was copied into memory and its first byte then changed, so one differing byte
    // is enough to refuse writes on a connected board.
    EXPECT_FALSE(server.status().writes_allowed);
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(5, 0);
    const httplib::Headers good = {{"X-Morvane-Token", server.token()},
                                   {"Origin", "http://127.0.0.1:" + std::to_string(port)}};

    auto r = cli.Post("/api/flash", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}}, R"({"confirm":true})",
                      "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // The request is accepted although it names another file. Those names have no effect, which
    // the recorded requests show further down.
    r = cli.Post("/api/flash", good, R"({"confirm":true,"elf":"/tmp/other.elf","path":"/tmp/other.elf"})",
                 "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202) << r->body;
    json st;
    // 202 says that the flash was started, not that it worked, so the result is polled for until
    // it is finished.
    ASSERT_TRUE(eventually([&] {
        auto g = cli.Get("/api/flash", good);
        if (!g || g->status != 200) return false;
        st = json::parse(g->body);
        return st["finished"].get<bool>();
    }));
    EXPECT_TRUE(st["success"].get<bool>()) << st.dump();
    EXPECT_EQ(st["step"], 5);
    {
        // The inner block gives the lock back before the wait below, during which the server still
        // has to talk to the fake.
        std::lock_guard lk(srv.mu);
        for (const auto& q : srv.requests)
            if (q.find("write_image") != std::string::npos || q.find("verify_image") != std::string::npos) {
                EXPECT_NE(q.find("{/images/morvane.elf}"), std::string::npos) << q;
                EXPECT_EQ(q.find("other.elf"), std::string::npos) << q;
            }
    }
    EXPECT_TRUE(eventually([&] { return server.status().writes_allowed; })) << server.status().message;

    // A failing verify: said on the page, and writes are refused until a flash succeeds.
    {
        std::lock_guard lk(srv.mu);
        srv.fail_step = "verify"; // the vector table still matches: the failure alone refuses writes
    }
    r = cli.Post("/api/flash", good, R"({"confirm":true})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202);
    ASSERT_TRUE(eventually([&] {
        auto g = cli.Get("/api/flash", good);
        if (!g) return false;
        st = json::parse(g->body);
        return st["finished"].get<bool>() && !st["running"].get<bool>();
    }));
    EXPECT_FALSE(st["success"].get<bool>());
    EXPECT_NE(st["message"].get<std::string>().find("checksum mismatch"), std::string::npos) << st.dump();
    EXPECT_TRUE(eventually([&] { return !server.status().writes_allowed; }));
    // The token and origin are right here, so the missing confirmation is what refuses it.
    r = cli.Post("/api/flash", good, R"({})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << "flashing needs the person's confirmation";
    server.stop();
}

namespace {
// Memory at the firmware's addresses, every write recorded.
class Memory final : public Target {
public:
    std::string describe() const override { return "memory"; }
    void connect() override { up = true; }
    bool connected() const override { return up; }
    void read(uint64_t addr, std::span<uint8_t> out) override
    {
        std::lock_guard lk(mu);
        // Addresses that were not written read as 0, so a field no test has poked has the value 0.
        // count() comes first because [] would add an entry on a mere read.
        for (size_t i = 0; i < out.size(); ++i) out[i] = mem.count(addr + i) ? mem[addr + i] : 0;
    }
    void write(uint64_t addr, std::span<const uint8_t> data) override
    {
        std::lock_guard lk(mu);
        // One entry for each write call, with its start address, however many bytes it carries.
        // The test can thus count writes field by field.
        writes.push_back(addr);
        for (size_t i = 0; i < data.size(); ++i) mem[addr + i] = data[i];
    }
    void poke(const std::string& path, uint64_t v)
    {
        const Field* f = vars().find(path);
        std::lock_guard lk(mu);
        // Stored lowest byte first, as the firmware's variables are read. The value is the raw bit
        // pattern, so a float is passed as its bits. poke() leaves the list of writes alone: that
        // list is for what the server does.
        for (size_t i = 0; i < f->size; ++i) mem[f->address + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    std::mutex mu;
    std::map<uint64_t, uint8_t> mem;
    std::vector<uint64_t> writes;
    bool up = false;
};
} // namespace

// Through the server: a set is written only on confirmation and only where it fits; the fault
// history and the log follow the sampler; the log's directory is the server's.
TEST(DataRoutes, SetsWrittenOnConfirmationFaultsAndLogFromTheSampler)
{
    Memory target;
    target.poke("guiOverVoltageLimit", 24);
    target.poke("reading.busVoltage", 0x41400000); // 12.0f
    const fs::path dir = scratch("routes");
    ServerOptions o;
    o.web_root = MORVANE_WEB_ROOT;
    o.log_dir = dir.string();
    GuiServer server(target, VariableMap::build(firmware()), o);
    const uint16_t port = server.start();
    // No signature is given in the options here, unlike in the flash test, and writes are allowed
    // without any vector table in memory.
    ASSERT_TRUE(eventually([&] { return server.status().writes_allowed; }));
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(5, 0);
    const httplib::Headers good = {{"X-Morvane-Token", server.token()},
                                   {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    auto post = [&](const char* path, const json& body, const httplib::Headers& h) {
        return cli.Post(path, h, body.dump(), "application/json");
    };

    auto saved = cli.Get("/api/params", good);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200);
    json set = json::parse(saved->body);
    EXPECT_EQ(set["fields"].size(), 16u);
    // Three of the 16 fields are changed. The limit goes from 24 to 28 and pwmFreq from 0 to
    // 25000, both to be written; the dead time's type no longer has its real size, so it is
    // refused. That is the 2 and 1 expected below.
    for (auto& e : set["fields"]) {
        if (e["path"] == "guiOverVoltageLimit") e["value"] = 28;
        if (e["path"] == "guiVar.pwmFreq") e["value"] = 25000;
        if (e["path"] == "guiVar.deadTime_ns") {
            e["value"] = 400;
            e["type"]["size"] = 4;
        }
    }
    auto checked = post("/api/params/check", {{"set", set}}, good);
    ASSERT_TRUE(checked);
    const json c = json::parse(checked->body);
    EXPECT_EQ(c["to_write"], 2);
    EXPECT_EQ(c["refused"], 1);
    {
        std::lock_guard lk(target.mu);
        EXPECT_TRUE(target.writes.empty()) << "a check writes nothing";
    }
    // Leaving the confirmation out and giving it as the text "yes" are both refused: it has to be
    // the JSON value true.
    for (const json& body : {json{{"set", set}}, json{{"set", set}, {"confirm", "yes"}}}) {
        auto r = post("/api/params/apply", body, good);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << body.dump();
    }
    auto r = post("/api/params/apply", {{"set", set}, {"confirm", true}},
                  {{"Origin", "http://127.0.0.1:" + std::to_string(port)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    {
        std::lock_guard lk(target.mu);
        EXPECT_TRUE(target.writes.empty());
    }
    // The person unticked pwmFreq and ticked the refused dead time: only the limit is written.
    r = post("/api/params/apply",
             {{"set", set}, {"confirm", true}, {"paths", {"guiOverVoltageLimit", "guiVar.deadTime_ns"}}}, good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // A field has to be both ticked and found to fit. pwmFreq fits but is not ticked, the dead
    // time is ticked but does not fit, and the limit alone is both.
    EXPECT_EQ(json::parse(r->body)["written"], 1);
    {
        std::lock_guard lk(target.mu);
        ASSERT_EQ(target.writes.size(), 1u);
        EXPECT_EQ(target.writes[0], vars().find("guiOverVoltageLimit")->address);
        // The field is wider than one byte, but 28 fits in the lowest one, which is at the field's
        // own address.
        EXPECT_EQ(target.mem[vars().find("guiOverVoltageLimit")->address], 28);
    }
    // A set may be larger than a write, but not without bound.
    r = post("/api/params/check", {{"set", set}, {"pad", std::string(10000, 'x')}}, good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    r = post("/api/params/check", {{"set", set}, {"pad", std::string(40000, 'x')}}, good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    // The padding is the same 10000 characters that the parameter check took, and the path and
    // value are ordinary ones, so the size alone decides.
    r = post("/api/write", {{"path", "guiVar.pwmFreq"}, {"value", 20000}, {"pad", std::string(10000, 'x')}}, good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413) << "every other body stays small";

    // Logging: a plain name only; the file is in the server's directory and grows with the sampler.
    r = post("/api/log", {{"action", "start"}, {"name", "../../etc/x"}}, good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    r = post("/api/log", {{"action", "start"}, {"name", "bench"}}, good);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string path = json::parse(r->body)["path"];
    EXPECT_EQ(fs::path(path).parent_path(), fs::absolute(dir));

    // An over-voltage trip, then its acknowledge, in the history with the bus voltage then.
    target.poke("reading.busVoltage", 0x41f00000); // 30.0f
    target.poke("fault.overVoltage", 1);
    target.poke("fault.ledIndiaction", 1);
    target.poke("motorState", 1);
    json ev;
    ASSERT_TRUE(eventually([&] {
        auto g = cli.Get("/api/faults", good);
        ev = json::parse(g->body)["events"];
        return ev.size() == 1;
    }));
    EXPECT_EQ(ev[0]["event"], "over-voltage trip");
    EXPECT_EQ(ev[0]["bus_v"], 30.0);
    EXPECT_EQ(ev[0]["motor_state"], "MOTOR_STATE_STOP");
    // motorState stays at 1: the LED flag and the fault flag falling are enough for an
    // acknowledge.
    target.poke("fault.overVoltage", 0);
    target.poke("fault.ledIndiaction", 0);
    ASSERT_TRUE(eventually([&] { return json::parse(cli.Get("/api/faults", good)->body)["events"].size() == 2; }));
    auto csv = cli.Get("/api/faults?format=csv", good);
    ASSERT_TRUE(csv);
    EXPECT_NE(csv->body.find(",acknowledge,"), std::string::npos) << csv->body;
    EXPECT_EQ(cli.Get("/api/faults?format=csv")->status, 403) << "the history is the page's, too";

    // Waits for the sampler to have logged ten rows, so that the comparison after the stop has
    // real content. Nothing in this test writes rows itself.
    ASSERT_TRUE(eventually([&] { return json::parse(cli.Get("/api/log", good)->body)["rows"].get<int>() >= 10; }));
    r = post("/api/log", {{"action", "stop"}}, good);
    ASSERT_TRUE(r);
    const json st = json::parse(r->body);
    EXPECT_FALSE(st["active"].get<bool>());
    const auto lines = lines_of(path);
    // One line more than the rows, for the header. This holds because the log is still in its
    // first file, the one whose path the start returned, and because it is read after the stop,
    // when the row count no longer moves.
    EXPECT_EQ(lines.size(), st["rows"].get<size_t>() + 1);
    EXPECT_GT(lines.size(), 10u);
    // The server is stopped before its log directory is removed and before target, which it reads
    // from, goes out of scope.
    server.stop();
    fs::remove_all(dir);
}
