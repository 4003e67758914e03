// What the fault monitor did, from consecutive samples: the watched flags and the motor state that
// changed between two samples (the terminal's log line and the page's fault history both come
// from these), and the session's history of trips, driver faults and acknowledges with the
// readings at the moment, bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tools/gui/variables.h"

namespace morvane::gui {

struct Change {
    std::string path; // "fault.overVoltage", "motorState"
    double before = 0;
    double after = 0;
};
// The fault flags and the motor state that differ between two samples (fields() order values).
std::vector<Change> watched_changes(const VariableMap& vars, const std::vector<double>& before,
                                    const std::vector<double>& now);

struct FaultEvent {
    uint64_t seq = 0;    // 1, 2, ... in the session
    double t = 0;        // s since the server started (the samples' time)
    std::string wall;    // UTC, ISO 8601 to the millisecond
    std::string kind;    // "over-voltage trip", "driver fault", "acknowledge", ...
    std::string changes; // the flags that changed, "fault.overVoltage 0 -> 1, ..."
    double bus_v = 0, current_a = 0, speed_rpm = 0, duty_pct = 0, target_pct = 0;
    std::string motor_state; // enumerator name of motorState
};

class FaultHistory {
public:
    explicit FaultHistory(size_t capacity = 1000) : capacity_(capacity) {}
    // From the changes between two samples and the later sample; records 0 or more events.
    void on_changes(const VariableMap& vars, const std::vector<Change>& changes, const std::vector<double>& now, double t);
    std::vector<FaultEvent> events() const;
    uint64_t dropped() const;
    void clear();

private:
    size_t capacity_;
    mutable std::mutex mu_;
    std::deque<FaultEvent> events_;
    uint64_t next_seq_ = 1;
    uint64_t dropped_ = 0;
};

std::string fault_events_csv(const std::vector<FaultEvent>& events);

} // namespace morvane::gui
