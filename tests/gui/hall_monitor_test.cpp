// The Hall monitor's detectors on tables of sampled Hall sequences: a rotor turning at a speed
// (in or against the direction in force, with sensors stuck or lines exchanged), sampled at the
// GUI's 200 Hz with the sampler's timing jitter, and the warnings each case must or must not
// raise. The aliasing cases are the ones a 200 Hz sampler makes of a fast motor: none may warn.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <set>
#include <string>

#include "tools/gui/hall_monitor.h"

using namespace morvane::gui;

namespace {

// The sensors of an 8-pole motor: A high over [0, 180) electrical degrees, B over [120, 300),
// C over [240, 60), so increasing angle passes 5, 1, 3, 2, 6, 4.
unsigned sensors_at(double deg)
{
    const double a = std::fmod(std::fmod(deg, 360.0) + 360.0, 360.0);
    const unsigned A = a < 180 ? 1 : 0;
    const unsigned B = a >= 120 && a < 300 ? 1 : 0;
    const unsigned C = a >= 240 || a < 60 ? 1 : 0;
    return A | B << 1 | C << 2;
}

struct Rotor {
    double rpm = 0; // mechanical, signed: positive is the forward sequence
    double poles = 8;
    unsigned direction = 0; // in force
    bool running = true;
    double duty = 20;
    unsigned stuck_low = 0, stuck_high = 0;
    std::array<unsigned, 3> wiring{0, 1, 2};
    std::optional<double> speed_reading; // guiMotorSpeed; default |rpm|
    double seconds = 6;
    double start_deg = 17;
};

// Warnings seen at any time over the run, with the monitor's own log lines.
struct Seen {
    std::set<std::string> kinds;
    std::vector<std::string> log;
    HallReport last;
};

Seen run(const Rotor& r, HallMonitor& m, double t0 = 0, uint32_t seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.4e-3, 0.4e-3); // the sampler's sleep and read
    Seen seen;
    for (double t = t0; t < t0 + r.seconds; t += 1.0 / 200) {
        const double ts = t + jitter(rng);
        const double deg = r.start_deg + r.rpm / 60.0 * 360.0 * (r.poles / 2) * (ts - t0);
        const unsigned sensed = sensors_at(deg);
        unsigned lines = 0;
        for (unsigned k = 0; k < 3; ++k) lines |= ((sensed >> r.wiring[k]) & 1u) << k;
        lines = (lines & ~r.stuck_low) | r.stuck_high;
        HallSample s;
        s.t = ts;
        s.state = lines & 7u;
        s.running = r.running;
        s.direction = r.direction;
        s.duty = r.duty;
        s.speed_rpm = r.speed_reading.value_or(std::fabs(r.rpm));
        s.poles = r.poles;
        m.feed(s);
        for (const auto& w : m.report().warnings) seen.kinds.insert(hall_warning_name(w.kind));
        for (auto& l : m.take_changes()) seen.log.push_back(std::move(l));
    }
    seen.last = m.report();
    return seen;
}

Seen run(const Rotor& r)
{
    HallMonitor m;
    return run(r, m);
}

std::string names(const std::set<std::string>& s)
{
    std::string out;
    for (const auto& x : s) out += (out.empty() ? "" : ",") + x;
    return out.empty() ? "none" : out;
}

struct Case {
    const char* what;
    Rotor rotor;
    std::set<std::string> want;
};

Rotor rotor(double rpm, unsigned dir = 0)
{
    Rotor r;
    r.rpm = rpm;
    r.direction = dir;
    return r;
}

} // namespace

TEST(HallMonitor, StateFromTheGpioInputWordAndTheSequencesOfTheTables)
{
    EXPECT_EQ(kHallDinAddress, 0x400A3380u);
    EXPECT_EQ(hall_state_of_din(1u << 12), 1u);
    EXPECT_EQ(hall_state_of_din(1u << 17), 2u);
    EXPECT_EQ(hall_state_of_din(1u << 6), 4u);
    EXPECT_EQ(hall_state_of_din(0xFFFFFFFFu & ~(1u << 17)), 5u); // other pins ignored
    EXPECT_EQ(hall_sequence(true), (std::array<unsigned, 6>{5, 1, 3, 2, 6, 4}));
    EXPECT_EQ(hall_sequence(false), (std::array<unsigned, 6>{4, 6, 2, 3, 1, 5}));
    // Neighbours in the cycle differ in one line.
    for (bool fwd : {true, false})
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(std::popcount(hall_sequence(fwd)[i] ^ hall_sequence(fwd)[(i + 1) % 6]), 1);
}

TEST(HallMonitor, WarnsForTheFaultsAndNeverForAliasingOfAHealthyMotor)
{
    auto with = [](Rotor r, auto f) {
        f(r);
        return r;
    };
    const std::vector<Case> cases = {
        // Healthy, judged: at most one step between samples.
        {"forward 300 rpm", rotor(300), {}},
        {"reverse 300 rpm", rotor(-300, 1), {}},
        {"forward 600 rpm (up to two steps a sample)", rotor(600), {}},
        {"reverse 80 rpm", rotor(-80, 1), {}},
        // Healthy, aliased: several steps between samples, the sampled states look random or
        // turn slowly either way (3,000 rpm with 8 poles is 200 Hz electrical, the sample rate).
        {"forward 1,300 rpm", rotor(1300), {}},
        {"forward 2,950 rpm (looks slowly backwards)", rotor(2950), {}},
        {"forward 3,000 rpm (looks standing)", rotor(3000), {}},
        {"forward 3,050 rpm (looks slowly forwards)", rotor(3050), {}},
        {"reverse 1,500 rpm (looks slowly forwards)", rotor(-1500, 1), {}},
        {"forward 6,000 rpm", rotor(6000), {}},
        {"forward 11,000 rpm, under the bound", rotor(11000), {}},
        // Aliased and the speed reading frozen at 0 (guiMotorPoles 0 would do it): the lines
        // change faster than the reading says, so order is not judged.
        {"forward 1,300 rpm read as 0", with(rotor(1300), [](Rotor& r) { r.speed_reading = 0; }), {}},
        // Not driven: a coasting or pushed rotor may turn either way.
        {"stopped, turned backwards", with(rotor(-300), [](Rotor& r) { r.running = false; }), {}},
        {"driven at 0 %, turned backwards", with(rotor(-300), [](Rotor& r) { r.duty = 0; }), {}},
        // Against the direction in force.
        {"forward in force, turning backwards 300 rpm", rotor(-300), {"wrong_order"}},
        {"reverse in force, turning forwards 500 rpm", rotor(500, 1), {"wrong_order"}},
        {"lines rotated by one pin, running backwards",
         with(rotor(-500),
              [](Rotor& r) {
                  r.wiring = {1, 2, 0};
              }),
         {"wrong_order"}},
        {"A and B exchanged, turning forwards",
         with(rotor(200),
              [](Rotor& r) {
                  r.wiring = {1, 0, 2};
              }),
         {"wrong_order"}},
        // Stuck lines, at a judged and at an aliased speed; order is not judged meanwhile.
        {"A stuck low, 1,300 rpm, speed read 0",
         with(rotor(1300),
              [](Rotor& r) {
                  r.stuck_low = 1;
                  r.speed_reading = 0;
              }),
         {"stuck", "invalid_state"}},
        {"B stuck high, 300 rpm", with(rotor(300), [](Rotor& r) { r.stuck_high = 2; }), {"stuck", "invalid_state"}},
        {"C stuck low, 4,000 rpm", with(rotor(4000), [](Rotor& r) { r.stuck_low = 4; }), {"stuck", "invalid_state"}},
        {"A stuck high, reverse 2,000 rpm",
         with(rotor(-2000, 1), [](Rotor& r) { r.stuck_high = 1; }),
         {"stuck", "invalid_state"}},
        // All lines high: a connector off with pull-ups.
        {"all lines high", with(rotor(0), [](Rotor& r) { r.stuck_high = 7; }), {"invalid_state"}},
        // Edges faster than the motor turns: the firmware's Hall A interval says so.
        {"Hall A bounce read as 60,000 rpm", with(rotor(300), [](Rotor& r) { r.speed_reading = 60000; }), {"too_fast"}},
    };
    for (const Case& c : cases) {
        const Seen s = run(c.rotor);
        EXPECT_EQ(names(s.kinds), names(c.want))
            << c.what << "\n  last: " << (s.last.warnings.empty() ? "" : s.last.warnings[0].text);
    }
}

TEST(HallMonitor, RockingAcrossOneEdgeIsNeitherStuckNorWrongOrder)
{
    // A rotor standing on a commutation edge and rocking over it: one line toggles, the others
    // stand. Neither "stuck" (the others do not change) nor a wrong order (the speed reading
    // cannot explain 20 changes a second, so order is not judged).
    HallMonitor m;
    std::set<std::string> kinds;
    for (int i = 0; i < 1200; ++i) {
        HallSample s;
        s.t = i / 200.0;
        s.state = (i / 5) % 2 ? 5u : 1u;
        s.running = true;
        s.duty = 5;
        s.poles = 8;
        m.feed(s);
        for (const auto& w : m.report().warnings) kinds.insert(hall_warning_name(w.kind));
    }
    EXPECT_EQ(names(kinds), "none");
}

TEST(HallMonitor, SkippedStatesAndSingleGlitches)
{
    // 100 rpm, one step every 25 ms: a missing state 3 (its edge lost) is a skip of two steps.
    auto feed_seq = [](HallMonitor& m, const std::vector<unsigned>& seq, double t0, double per_state, int reps = 8) {
        double t = t0;
        for (int rep = 0; rep < reps; ++rep)
            for (unsigned st : seq) {
                for (double u = 0; u < per_state; u += 0.005, t += 0.005) {
                    HallSample s;
                    s.t = t;
                    s.state = st;
                    s.running = true;
                    s.duty = 10;
                    s.speed_rpm = 100;
                    s.poles = 8;
                    m.feed(s);
                }
            }
        return t;
    };
    {
        HallMonitor m;
        double t = feed_seq(m, {5, 1, 3, 2, 6, 4}, 0, 0.025); // settles, all in order
        EXPECT_TRUE(m.report().warnings.empty());
        EXPECT_TRUE(m.report().order_judged) << m.report().order_note;
        feed_seq(m, {5, 1, 2, 6, 4}, t, 0.025);
        ASSERT_EQ(m.report().warnings.size(), 1u);
        EXPECT_EQ(m.report().warnings[0].kind, HallWarningKind::wrong_order);
        EXPECT_NE(m.report().warnings[0].text.find("skipping a state"), std::string::npos) << m.report().warnings[0].text;
    }
    {
        // One sample of 0 is a glitch; two within a second are not.
        HallMonitor m;
        double t = feed_seq(m, {5, 1, 3, 2, 6, 4}, 0, 0.025);
        t = feed_seq(m, {5, 1, 3, 0, 2, 6, 4}, t, 0.005, 1);
        EXPECT_TRUE(m.report().warnings.empty()) << m.report().warnings[0].text;
        t = feed_seq(m, {5, 1, 3, 2, 6, 4}, t, 0.025, 2);
        EXPECT_TRUE(m.take_changes().empty());
        feed_seq(m, {5, 1, 0, 3, 2, 6, 4, 0}, t, 0.005, 1);
        ASSERT_EQ(m.report().warnings.size(), 1u);
        EXPECT_EQ(m.report().warnings[0].kind, HallWarningKind::invalid_state);
    }
}

TEST(HallMonitor, AWarningIsLoggedWhenRaisedAndWhenClearedAndShowsWhereTheRotorIs)
{
    HallMonitor m;
    Rotor bad = rotor(-300);
    bad.seconds = 3;
    const Seen a = run(bad, m);
    ASSERT_EQ(a.log.size(), 1u);
    EXPECT_EQ(a.log[0].rfind("Hall monitor: Hall order against the forward direction", 0), 0u) << a.log[0];
    EXPECT_NE(a.log[0].find("expected 5 1 3 2 6 4"), std::string::npos);
    // Turning the right way again (the settle time has passed: same drive): cleared after the hold.
    Rotor good = rotor(300);
    good.seconds = 5;
    const Seen b = run(good, m, 3.0);
    ASSERT_EQ(b.log.size(), 1u);
    EXPECT_EQ(b.log[0].rfind("Hall monitor: cleared (Hall order against", 0), 0u) << b.log[0];
    EXPECT_TRUE(b.last.warnings.empty());
    EXPECT_TRUE(b.last.forward);
    EXPECT_EQ(b.last.sequence[static_cast<size_t>(b.last.position)], b.last.state);
    EXPECT_EQ(b.last.levels[0], (b.last.state & 1u) != 0);
    // The speed up to which order is judged: two steps a sample with the margin, 8 poles, 200 Hz.
    EXPECT_NEAR(b.last.judge_max_rpm, 2.0 * 200 / 1.5 / (8.0 / 20.0), 5.0);
}

TEST(HallMonitor, ATargetStartedAgainStartsTheMonitorAfresh)
{
    // The bench's time restarts when it boots again after a crash: a warning of the old run is
    // cleared, and the new run's samples are judged by their own times.
    HallMonitor m;
    Rotor stuck = rotor(1300);
    stuck.stuck_low = 1;
    stuck.seconds = 2;
    stuck.start_deg = 0;
    ASSERT_TRUE(run(stuck, m, 100.0).kinds.count("stuck"));
    const Seen again = run(rotor(300), m, 0.0);
    EXPECT_EQ(names(again.kinds), "none");
    ASSERT_GE(again.log.size(), 1u);
    EXPECT_NE(again.log[0].find("the target started again"), std::string::npos) << again.log[0];
}

TEST(HallMonitor, ARotorStillTurningTheOldWayAfterADirectionChangeIsNotWarned)
{
    HallMonitor m;
    Rotor fwd = rotor(300);
    fwd.seconds = 2;
    run(fwd, m);
    // Reverse is in force, the rotor still turns forwards for half a second, then reverses.
    Rotor coast = rotor(300, 1);
    coast.seconds = 0.5;
    const Seen a = run(coast, m, 2.0);
    Rotor rev = rotor(-300, 1);
    rev.seconds = 3;
    const Seen b = run(rev, m, 2.5);
    EXPECT_EQ(names(a.kinds), "none");
    EXPECT_EQ(names(b.kinds), "none");
    EXPECT_FALSE(b.last.forward);
}

TEST(HallMonitor, NoHealthySpeedFromStandstillToTheBoundWarnsAtAll)
{
    // Every speed in steps of 37 rpm (so that the multiples of the sample rate, 3,000 rpm apart
    // with 8 poles, and their neighbours are all met), both directions, two jitter draws.
    for (unsigned dir : {0u, 1u})
        for (double rpm = 20; rpm < 12000; rpm += 37)
            for (uint32_t seed : {1u, 2u}) {
                Rotor r = rotor(dir == 0 ? rpm : -rpm, dir);
                r.seconds = 4;
                HallMonitor m;
                const Seen s = run(r, m, 0, seed);
                ASSERT_EQ(names(s.kinds), "none") << rpm << " rpm, direction " << dir << ": " << s.last.warnings[0].text;
            }
}

TEST(HallMonitor, AStuckLineIsFoundAtAnySpeedTheSamplesDoNotLockTo)
{
    // A stuck line is found within a second at every speed but those within a few rpm of a
    // multiple of the sample rate (3,000 rpm with 8 poles), where every sample sees the rotor
    // at nearly the same angle and no line changes.
    unsigned missed = 0, cases = 0;
    std::string missed_at;
    for (double rpm = 150; rpm < 9000; rpm += 113)
        for (unsigned line = 0; line < 3; ++line)
            for (bool high : {false, true}) {
                Rotor r = rotor(rpm);
                (high ? r.stuck_high : r.stuck_low) = 1u << line;
                r.seconds = 1;
                r.speed_reading = line == 0 ? 0.0 : rpm; // the firmware's speed is Hall A's
                const Seen s = run(r);
                ++cases;
                const bool found =
                    s.kinds.count("stuck") && s.last.warnings.size() >= 1 && s.kinds.count("wrong_order") == 0;
                if (!found) {
                    ++missed;
                    missed_at += " " + std::to_string(static_cast<int>(rpm)) + "/" + "ABC"[line] + (high ? "H" : "L");
                }
            }
    EXPECT_EQ(missed, 0u) << "of " << cases << ":" << missed_at;
}
