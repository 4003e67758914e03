/*
 * Turns pairs of consecutive samples into a bounded list of fault events. watched_changes()
 * compares the watched fields of two samples; on_changes() sorts those differences into trips,
 * driver faults and acknowledges, and stores at most one event per call with the readings of the
 * later sample. The event is built from the arguments alone, so the mutex is held just to number
 * and store it. events() hands out a copy, which fault_events_csv() can format without the lock.
 */
#include "tools/gui/fault_history.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "sim/bench/value.h"

namespace morvane::gui {

namespace {

// Gives nothing when the path is unknown or the sample is too short to hold it, as an empty one
// is.
std::optional<double> value_of(const VariableMap& vars, const std::vector<double>& v, const std::string& path)
{
    const auto& f = vars.fields();
    for (size_t i = 0; i < f.size() && i < v.size(); ++i)
        if (f[i].path == path) return v[i];
    return std::nullopt;
}

std::string utc_now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// Quotes a cell only when it needs it and doubles the quotes inside: a,"b" becomes "a,""b""".
std::string csv_text(const std::string& s)
{
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string o = "\"";
    for (char c : s) o += c == '"' ? std::string("\"\"") : std::string(1, c);
    return o + "\"";
}

} // namespace

std::vector<Change> watched_changes(const VariableMap& vars, const std::vector<double>& before,
                                    const std::vector<double>& now)
{
    static const char* const kWatched[] = {"fault.ledIndiaction", "fault.overVoltage", "fault.underVoltage",
                                           "fault.overCurrent",   "fault.drvFault",    "motorState"};
    std::vector<Change> out;
    // A field missing from either sample counts as unchanged. The table's order is also the order
    // of the flags in an event's text.
    for (const char* path : kWatched) {
        const auto a = value_of(vars, before, path), b = value_of(vars, now, path);
        if (a && b && *a != *b) out.push_back({path, *a, *b});
    }
    return out;
}

void FaultHistory::on_changes(const VariableMap& vars, const std::vector<Change>& changes, const std::vector<double>& now,
                              double t)
{
    // The LED and the cleared flags are only noted in the loop and judged after it, since one
    // sample can carry several of them. LED and over-voltage both 0 -> 1 give just "over-voltage
    // trip"; the LED alone gives "trip (no specific flag)"; both falling together give a single
    // "acknowledge".
    bool rose_specific = false, led_rose = false, led_fell = false, latched_fell = false;
    std::vector<std::string> kinds;
    std::string text;
    for (const Change& c : changes) {
        if (c.path == "motorState") continue;
        text += (text.empty() ? "" : ", ") + c.path + " " + bench::format_number(c.before) + " -> " +
                bench::format_number(c.after);
        // A change between two non-zero values is neither a rise nor a fall: it shows in the text
        // but adds no kind.
        const bool rose = c.before == 0 && c.after != 0, fell = c.before != 0 && c.after == 0;
        if (c.path == "fault.ledIndiaction") {
            led_rose = rose;
            led_fell = fell;
        } else if (c.path == "fault.drvFault") {
            if (rose) kinds.push_back("driver fault");
            if (fell) kinds.push_back("driver fault cleared");
        } else {
            // Any path not named above ends up as "over-current", so a newly watched flag needs
            // its own case here.
            const std::string what = c.path == "fault.overVoltage"    ? "over-voltage"
                                     : c.path == "fault.underVoltage" ? "under-voltage"
                                                                      : "over-current";
            if (rose) {
                kinds.push_back(what + " trip");
                rose_specific = true;
            }
            if (fell) latched_fell = true;
        }
    }
    // A trip whose measurement named no flag (an over-current while stopped) lights only the LED.
    if (led_rose && !rose_specific) kinds.insert(kinds.begin(), "trip (no specific flag)");
    // The firmware clears every latched flag at once on an acknowledge; the request itself
    // (fault.Reset) is cleared within a pass, faster than any sample.
    if (led_fell || latched_fell) kinds.push_back("acknowledge");
    // A change of motorState alone ends here and records nothing.
    if (kinds.empty()) return;

    FaultEvent e;
    e.t = t;
    e.wall = utc_now();
    e.changes = text;
    for (const auto& k : kinds) e.kind += (e.kind.empty() ? "" : " + ") + k;
    // A reading that is not in the sample is recorded as 0.
    e.bus_v = value_of(vars, now, "reading.busVoltage").value_or(0);
    e.current_a = value_of(vars, now, "reading.busCurrent").value_or(0);
    e.speed_rpm = value_of(vars, now, "guiMotorSpeed").value_or(0);
    e.duty_pct = value_of(vars, now, "firmVar.pulseWidth").value_or(0);
    e.target_pct = value_of(vars, now, "guiVar.pulseWidth").value_or(0);
    // The state stays a plain number when no enumerator has its value.
    const double st = value_of(vars, now, "motorState").value_or(-1);
    e.motor_state = bench::format_number(st);
    if (const Field* f = vars.find("motorState"); f && f->type) {
        for (const auto& en : f->type->enumerators)
            if (static_cast<double>(en.value) == st) e.motor_state = en.name;
    }
    std::lock_guard lk(mu_);
    e.seq = next_seq_++;
    events_.push_back(std::move(e));
    // At a capacity of 1000, the 1001st event pushes out the oldest and dropped_ becomes 1.
    while (events_.size() > capacity_) {
        events_.pop_front();
        ++dropped_;
    }
}

std::vector<FaultEvent> FaultHistory::events() const
{
    std::lock_guard lk(mu_);
    return {events_.begin(), events_.end()};
}

uint64_t FaultHistory::dropped() const
{
    std::lock_guard lk(mu_);
    return dropped_;
}

// next_seq_ is left alone, so numbers are not reused after a clear.
void FaultHistory::clear()
{
    std::lock_guard lk(mu_);
    events_.clear();
    dropped_ = 0;
}

std::string fault_events_csv(const std::vector<FaultEvent>& events)
{
    std::string out = "seq,t_s,utc,event,bus_v,current_a,speed_rpm,duty_pct,target_pct,motor_state,changes\n";
    char buf[256];
    for (const auto& e : events) {
        // The time stamp holds no comma or quote and goes in as it is; the free texts pass through
        // csv_text(), as changes joined by ", " need quoting.
        std::snprintf(buf, sizeof buf, "%llu,%.3f,%s,", static_cast<unsigned long long>(e.seq), e.t, e.wall.c_str());
        out += buf + csv_text(e.kind);
        std::snprintf(buf, sizeof buf, ",%.3f,%.3f,%.0f,%.0f,%.0f,", e.bus_v, e.current_a, e.speed_rpm, e.duty_pct,
                      e.target_pct);
        out += buf + csv_text(e.motor_state) + "," + csv_text(e.changes) + "\n";
    }
    return out;
}

} // namespace morvane::gui
