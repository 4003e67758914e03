// The Hall monitor: the three Hall lines as the sampler reads them from the GPIO input register,
// judged for what a motor engineer looks for when a six-step drive misbehaves: an invalid state
// (0 or 7), a stuck sensor, an order against the direction in force, and edges faster than the
// motor can turn. Plain logic fed one sample at a time, so it is tested with tables of sequences.
//
// What it can see at the sampler's rate (200 Hz by default): every level it is given, but not
// every edge. A motor with 8 poles makes 6 x 4 = 24 Hall steps per revolution, so above about
// 500 rpm more than one step falls between two samples and the sampled states alias (a wheel in a
// film). The detectors are built so that aliasing raises nothing false:
//  - order is judged only where the firmware's speed (measured from Hall A edges to 10 us, not
//    aliased) bounds the steps between two samples to at most two, and only while the lines
//    change no faster than that speed explains (when a stuck Hall A freezes the speed reading,
//    the fast-changing lines say so and order is not judged);
//  - a stuck line is one that never changes while both others change many times and the state it
//    gives where it should be the only line high (stuck low: 0) or low (stuck high: 7) is read:
//    sampling near a multiple of the electrical frequency can see a working line change rarely,
//    but a healthy set never reads 0 or 7, so aliasing never makes a working line look stuck;
//  - an invalid state needs two samples in a second (one can be a glitch on the line);
//  - edges too fast are seen only through the firmware's speed: a Hall A interval shorter than
//    the fastest turn allows shows as a speed above the bound.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace morvane::gui {

// Where the firmware's HAL input table puts the Hall sensors: A on PB12, B on PB17, C on PB6,
// all on GPIOB, read together from its DIN31_0 register (GPIOB at 0x400A2000, DIN31_0 at
// offset 0x1380, bit n = pin n).
inline constexpr uint64_t kHallDinAddress = 0x400A2000u + 0x1380u;
inline constexpr std::array<unsigned, 3> kHallPinBits = {12, 17, 6};

// The Hall state of a DIN31_0 word: bit 0 A, bit 1 B, bit 2 C, as the firmware forms it.
unsigned hall_state_of_din(uint32_t din);

// The states in the order the rotor passes them for a direction: the firmware's commutation
// tables are listed in the cycle 5, 1, 3, 2, 6, 4, in which the forward table turns the rotor;
// reverse runs it backwards.
const std::array<unsigned, 6>& hall_sequence(bool forward);

struct HallConfig {
    // Fastest mechanical speed the motor can turn. The bench's motor runs 4,000 rpm at 12 V with
    // no load, so 8,000 rpm at the 24 V over-voltage limit above which the firmware stops it;
    // 12,000 rpm leaves half as much again. A board's motor: its no-load speed at the highest
    // bus voltage, with the same margin (--hall-max-rpm).
    double max_rpm = 12000;
    // Drive to order: after a start or a direction change the rotor may still turn the old way.
    double settle_s = 1.0;
    unsigned stuck_toggles = 6; // changes of each other line (three electrical turns)
    double invalid_window_s = 1.0;
    unsigned invalid_samples = 2;
    double order_window_s = 2.0;
    unsigned order_bad = 3; // steps against the order or skipping, within the window
    double hold_s = 3.0;    // a warning stays this long after its cause was last seen
};

// One sample of what the monitor needs, as the sampler reads it.
struct HallSample {
    double t = 0;                  // s
    std::optional<unsigned> state; // bit 0 A, bit 1 B, bit 2 C; empty when not read
    bool running = false;          // motorState is MOTOR_STATE_RUN
    unsigned direction = 0;        // firmVar.motorDirection: 0 forward, any other reverse
    double duty = 0;               // firmVar.pulseWidth, %
    double speed_rpm = 0;          // guiMotorSpeed
    double poles = 0;              // guiMotorPoles
};

enum class HallWarningKind { invalid_state, stuck, wrong_order, too_fast };
const char* hall_warning_name(HallWarningKind k); // "invalid_state", ...

struct HallWarning {
    HallWarningKind kind;
    std::string text;
};

struct HallReport {
    bool have = false;
    unsigned state = 0;
    std::array<bool, 3> levels{};
    bool forward = true;
    std::array<unsigned, 6> sequence{};
    int position = -1; // of state in sequence; -1 for 0 and 7
    bool order_judged = false;
    std::string order_note;   // why order is not judged now, or ""
    double judge_max_rpm = 0; // order is judged below this speed at the present sample rate
    std::vector<HallWarning> warnings;
};

class HallMonitor {
public:
    explicit HallMonitor(HallConfig cfg = {});
    void feed(const HallSample& s);
    const HallReport& report() const { return report_; }
    // Warnings raised or cleared by the samples since the last call, as lines for a log.
    std::vector<std::string> take_changes();

private:
    struct Active {
        bool on = false;
        double last_seen = -1e300;
        std::string text;
    };
    void raise(HallWarningKind k, double t, std::string text);
    void expire(double t);
    void judge_order(const HallSample& prev, const HallSample& s);

    HallConfig cfg_;
    HallReport report_;
    std::optional<HallSample> prev_;
    std::optional<double> last_t_;
    std::array<Active, 4> active_{};
    std::vector<std::string> changes_;
    // Stuck: changes of line j since line k last changed.
    std::array<std::array<unsigned, 3>, 3> since_{};
    std::array<bool, 3> invalid_since_{}; // the state that line's stuck level gives, since it changed
    // Invalid states and judged steps, with their times.
    std::deque<double> invalid_at_;
    enum class Step { good, against, skip };
    std::deque<std::pair<double, Step>> steps_; // judged steps within the order window
    std::deque<double> changes_at_;             // any change of state between samples
    double drive_since_ = -1e300;               // running in this direction since
    unsigned last_dir_ = 0;
    bool last_running_ = false;
    unsigned last_invalid_ = 0;
    double dt_avg_ = 0; // the samples' mean spacing, for the speed up to which order is judged
};

} // namespace morvane::gui
