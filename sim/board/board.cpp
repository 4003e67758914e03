#include "sim/board/board.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

namespace morvane::sim {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kSecondsPerCycle = 1.0 / static_cast<double>(kCpuHz);

// Pins of the wiring; index 0 = phase A. Phase A is TIMA0 unit 2, B unit 3, C unit 1.
constexpr int kUnitOfPhase[3] = {2, 3, 1};
constexpr PinRef kHallPin[3] = {{Port::B, 12}, {Port::B, 17}, {Port::B, 6}};
constexpr PinRef kNsleepPin{Port::A, 26};
constexpr PinRef kNfaultPin{Port::A, 27};
constexpr PinRef kLedPin{Port::A, 11};

// Analog inputs (adc, channel).
struct AnalogIn {
    int adc;
    int channel;
};
constexpr AnalogIn kVbusIn{0, 2};
constexpr AnalogIn kPhaseIn[3] = {{1, 6}, {0, 7}, {1, 5}};
constexpr AnalogIn kCurrentIn{1, 2};

// While the rotor moves, the board wakes at least this often, so a Hall crossing that an
// unforeseen acceleration brings forward is never far late.
constexpr Cycles kMaxWakeInterval = 80'000; // 1 ms

// Step while no current flows (coasting below the diode threshold, or at rest): the rotor's
// slow mechanics only. A diode that starts to conduct is then seen within this time.
constexpr Cycles kCoastStep = 2000; // 25 us

// Longest step while a leg is shorted, so the driver's over-current trip cuts it in time.
constexpr Cycles kShortStep = 160; // 2 us

// Default PWM period until one is measured (20 kHz).
constexpr Cycles kDefaultPwmPeriod = 4000;
// The longest PWM period the timer can make (16-bit load, up/down count at 80 MHz). A longer
// rise-to-rise interval is a pause of the outputs (a reverse pause, a stop), never a period.
constexpr Cycles kMaxPwmPeriod = 2 * 65536;

Cycles seconds_to_cycles(double s)
{
    return static_cast<Cycles>(std::llround(std::max(0.0, s) * static_cast<double>(kCpuHz)));
}

double wrap_2pi(double a)
{
    // Angles move by small steps: a subtraction usually does, fmod only for a far jump.
    if (a >= kTwoPi) {
        a -= kTwoPi;
    } else if (a < 0.0) {
        a += kTwoPi;
    }
    if (a < 0.0 || a >= kTwoPi) {
        a = std::fmod(a, kTwoPi);
        a = a < 0.0 ? a + kTwoPi : a;
    }
    return a;
}

// Trapezoid centred on 0: +1 over |phi| < 60 deg, -1 beyond 120 deg, linear in between.
// phi within (-2 pi, 2 pi).
double trapezoid(double phi_rad)
{
    double a = std::fabs(phi_rad);
    if (a > kPi) {
        a = kTwoPi - a; // 0..pi
    }
    constexpr double k60 = kPi / 3.0;
    constexpr double k120 = 2.0 * kPi / 3.0;
    if (a <= k60) {
        return 1.0;
    }
    if (a >= k120) {
        return -1.0;
    }
    return 1.0 - 2.0 * (a - k60) / k60;
}

// Back-EMF shape of each phase at electrical angle theta: flat tops centred on B at 0, C at 120
// and A at 240 deg.
std::array<double, 3> emf_shape(double theta_e)
{
    return {trapezoid(theta_e - 4.0 * kPi / 3.0), trapezoid(theta_e), trapezoid(theta_e - 2.0 * kPi / 3.0)};
}

unsigned hall_of_angle(double theta_e)
{
    const double deg = wrap_2pi(theta_e) * 180.0 / kPi;
    const bool a = deg < 180.0;
    const bool b = deg >= 120.0 && deg < 300.0;
    const bool c = deg >= 240.0 || deg < 60.0;
    return (a ? 1u : 0u) | (b ? 2u : 0u) | (c ? 4u : 0u);
}

double sign(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

// How a half-bridge terminal connects during one step.
enum class Leg : uint8_t { open, high, low, shorted, diode_high, diode_low };

} // namespace

const char* board_kind_name(BoardKind k) { return k == BoardKind::lab ? "lab" : "motor"; }

bool parse_board_kind(std::string_view s, BoardKind& out)
{
    if (s == "motor") {
        out = BoardKind::motor;
        return true;
    }
    if (s == "lab") {
        out = BoardKind::lab;
        return true;
    }
    return false;
}

bool parse_phase(std::string_view s, Phase& out)
{
    if (s.size() != 1 || s[0] < 'A' || s[0] > 'C') {
        return false;
    }
    out = static_cast<Phase>(s[0] - 'A');
    return true;
}

const char* bridge_state_name(BridgeState s)
{
    switch (s) {
    case BridgeState::pwm:
        return "pwm";
    case BridgeState::low:
        return "low";
    case BridgeState::off:
        return "off";
    case BridgeState::high:
        return "high";
    }
    return "?";
}

bool parse_bridge_state(std::string_view s, BridgeState& out)
{
    for (BridgeState b : {BridgeState::pwm, BridgeState::low, BridgeState::off, BridgeState::high}) {
        if (s == bridge_state_name(b)) {
            out = b;
            return true;
        }
    }
    return false;
}

struct Board::Impl {
    // Gate inputs and switch states as bit sets (bit x: phase x), so that whole sets are
    // built, copied and compared as words.
    static uint8_t bits_of(const std::array<bool, 3>& a)
    {
        return static_cast<uint8_t>((a[0] ? 1u : 0u) | (a[1] ? 2u : 0u) | (a[2] ? 4u : 0u));
    }
    static std::array<bool, 3> array_of(uint8_t b) { return {(b & 1u) != 0, (b & 2u) != 0, (b & 4u) != 0}; }
    struct Inputs {
        uint8_t hb = 0; // INHx
        uint8_t lb = 0; // INLx
        bool nsleep = false;
        bool led = false;
        bool h(int x) const { return ((hb >> x) & 1u) != 0; }
        bool l(int x) const { return ((lb >> x) & 1u) != 0; }
    };
    struct Switches {
        uint8_t hb = 0;
        uint8_t lb = 0;
        bool h(int x) const { return ((hb >> x) & 1u) != 0; }
        bool l(int x) const { return ((lb >> x) & 1u) != 0; }
        friend bool operator==(const Switches&, const Switches&) = default;
    };

    Impl(Board& b) : board(b), mcu(b.mcu_), p(b.p_), is_motor(b.kind_ == BoardKind::motor) {}

    Board& board;
    Mcu& mcu;
    const BoardParams& p;
    const bool is_motor;

    Cycles t = 0; // the board's time: everything below is as of t
    Inputs in;    // inputs last observed
    std::optional<GateInputs> forced;

    // power stage and motor
    std::array<double, 3> i{};     // phase currents, A
    std::array<double, 3> v{};     // terminal voltages, V
    double vs = 12.0;              // source voltage
    double vbus = 12.0;
    double ibus = 0.0;
    double torque = 0.0;
    double omega = 0.0;            // mechanical rad/s
    double theta_m = 0.0;          // mechanical rad, 0..2pi
    double load = 0.0;

    // gate driver
    bool awake = false;
    Cycles wake_at = kNever;
    bool fault = false;
    uint64_t shoot = 0;
    std::array<bool, 3> both_prev{};

    // pins presented to the MCU
    unsigned hall_driven = 0;
    bool nfault_driven = true;

    // lab stimuli
    unsigned lab_hall = 0;
    double lab_current = 0.0;
    std::array<double, 3> lab_phase{};
    bool lab_fault = false; // lab: nFAULT low; motor: the driver's fault pin pulled low, gates off
    unsigned hall_stuck_low = 0;
    unsigned hall_stuck_high = 0;
    std::array<unsigned, 3> hall_wiring{0, 1, 2}; // sensor on each MCU line
    bool hall_rewired = false;
    std::optional<unsigned> hall_force; // motor board: Hall lines forced (glitch, bounce, 0 or 7)

    // sense noise (Gaussian, on every analog input the board presents)
    std::mt19937_64 noise_rng;
    std::normal_distribution<double> noise{0.0, 1.0};
    double noise_v = 0.0;
    GateObserver gate_observer;

    // bridge statistics over one PWM period: time per leg in off, low, high, both
    Switches sw_prev;
    Cycles win_start = 0;
    std::array<std::array<Cycles, 4>, 3> acc{};
    Cycles period_est = kDefaultPwmPeriod;
    Cycles last_measured = 0;
    Cycles last_rise = kNever;
    std::array<BridgeState, 3> bridge{BridgeState::off, BridgeState::off, BridgeState::off};
    std::array<double, 3> duty{};
    double charge = 0.0;   // bus charge drawn in the present window, C
    double ibus_avg = 0.0; // over the last window, A

    // own events
    EventId wake_id = 0;
    Cycles wake_time = kNever;
    Cycles pending_change = kNever; // the timer's next change of its own, as announced
    Cycles observe_time = kNever;
    EventId observe_id = 0;
    // What the last reads of the outputs and of the timer's next change rest on: while the
    // model's output epoch stands still, `in` holds from in_time and no output changes itself
    // after change_after before pending_change, so a look in that span needs no reads.
    static constexpr uint64_t kNoEpoch = ~uint64_t{0};
    uint64_t in_epoch = kNoEpoch;
    Cycles in_time = 0;
    uint64_t change_epoch = kNoEpoch;
    Cycles change_after = 0;
    bool in_sync = false;
    uint64_t wakeups = 0;

    bool motor() const { return is_motor; }
    // What the sense inputs see (and Board's getters give): the model's state, or on the lab
    // board its stimuli.
    double vbus_shown() const { return is_motor ? vbus : vs; }
    const std::array<double, 3>& phases_shown() const { return is_motor ? v : lab_phase; }
    double ibus_shown() const { return is_motor ? ibus : lab_current; }
    // The electrical angle is asked for by the step, the Hall state and the crossing prediction,
    // mostly of one rotor angle: it is kept for the angle's bits it was computed from.
    mutable bool te_known = false;
    mutable uint64_t te_of = 0;
    mutable double te_value = 0.0;
    double theta_e() const
    {
        const uint64_t bits = std::bit_cast<uint64_t>(theta_m);
        if (te_known && bits == te_of) {
            return te_value;
        }
        double a = theta_m * p.motor.pole_pairs;
        for (int k = 0; k < p.motor.pole_pairs && a >= kTwoPi; ++k) {
            a -= kTwoPi;
        }
        te_known = true;
        te_of = bits;
        te_value = wrap_2pi(a);
        return te_value;
    }

    // pwm_only: nSLEEP and the LED are taken from the last read.
    Inputs read_inputs(bool pwm_only) const
    {
        Inputs r;
        if (forced) {
            r.hb = bits_of(forced->high);
            r.lb = bits_of(forced->low);
            r.nsleep = forced->nsleep;
        } else {
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                const PwmPair pp = mcu.pwm_pair(kUnitOfPhase[x]);
                r.hb |= static_cast<uint8_t>((pp.high ? 1u : 0u) << x);
                r.lb |= static_cast<uint8_t>((pp.low ? 1u : 0u) << x);
            }
            // The driver's input pull-downs hold an undriven pin low.
            r.nsleep = pwm_only ? in.nsleep : mcu.pin_output(kNsleepPin);
        }
        r.led = pwm_only ? in.led : mcu.pin_output(kLedPin);
        return r;
    }

    // The inputs at `at`, read from the MCU unless they are known not to have changed.
    Inputs inputs_at(Cycles at)
    {
        const uint64_t epoch = mcu.output_epoch();
        // With no change announced (kNever) none comes while the epoch stands: the timer's
        // pattern repeats every count cycle, and it looks two cycles ahead.
        if (epoch == in_epoch && epoch == change_epoch && change_after <= in_time && in_time <= at &&
            at < pending_change) {
            return in;
        }
        // nSLEEP and the LED are GPIO pins: they change only by a write, which the model syncs
        // the board before (the epoch moves). With the epoch as at the last read, only the
        // timer's outputs can have changed (by themselves, as it announced).
        const bool pwm_only = epoch == in_epoch && !forced;
        in_epoch = epoch;
        in_time = at;
        return read_inputs(pwm_only);
    }

    // Takes a new input observation at time `at`: shoot-through intervals and nSLEEP.
    void observe(const Inputs& n, Cycles at)
    {
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            const bool both = n.h(x) && n.l(x);
            if (both && !both_prev[x]) {
                ++shoot;
            }
            both_prev[x] = both;
        }
        if (gate_observer && (n.hb != in.hb || n.lb != in.lb || n.nsleep != in.nsleep)) [[unlikely]] {
            gate_observer(at, GateInputs{array_of(n.hb), array_of(n.lb), n.nsleep});
        }
        if (!n.nsleep) {
            // Asleep: gates off; a sleep/wake cycle is what clears a latched fault.
            awake = false;
            wake_at = kNever;
            fault = false;
        } else if (!awake && wake_at == kNever) {
            wake_at = at + seconds_to_cycles(p.gate_driver.wake_time_s);
        }
        in = n;
    }

    Switches switches() const
    {
        Switches s;
        const bool on = awake && !fault && !(motor() && lab_fault);
        if (on) {
            s.hb = in.hb;
            s.lb = in.lb;
        }
        return s;
    }

    // ---- bridge statistics ----
    void close_window(Cycles at)
    {
        const Cycles total = at - win_start;
        if (total == 0) {
            return;
        }
        ibus_avg = charge / (static_cast<double>(total) * kSecondsPerCycle);
        charge = 0.0;
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            const auto& a = acc[x];
            duty[x] = 100.0 * static_cast<double>(a[2] + a[3]) / static_cast<double>(total);
            if (a[1] == total) {
                bridge[x] = BridgeState::low;
            } else if (a[0] == total) {
                bridge[x] = BridgeState::off;
            } else if (a[2] == total) {
                bridge[x] = BridgeState::high;
            } else {
                bridge[x] = BridgeState::pwm;
            }
        }
        acc = {};
        win_start = at;
    }

    // The three legs' slots in acc (two bits each, leg A lowest) for every pair of bit sets,
    // indexed by hb | lb << 3.
    static constexpr std::array<uint8_t, 64> kAccSlots = [] {
        std::array<uint8_t, 64> t{};
        for (unsigned b = 0; b < 64; ++b) {
            unsigned v = 0;
            for (unsigned x = 0; x < 3; ++x) {
                v |= (2u * ((b >> x) & 1u) + ((b >> (x + 3)) & 1u)) << (2 * x);
            }
            t[b] = static_cast<uint8_t>(v);
        }
        return t;
    }();

    [[gnu::always_inline]] void account(const Switches& s, Cycles t0, Cycles t1)
    {
        // A rising high-side edge starts a new period (in a centre-aligned PWM there is one per
        // period on the switching leg); without edges the window closes after 1.5 periods.
        if ((s.hb & ~sw_prev.hb) != 0) {
            // Rise to rise is a period; it is taken once two in a row agree, so a commutation
            // that starts a pulse mid-period does not spoil the estimate.
            if (last_rise != kNever) {
                const Cycles m = t0 - last_rise;
                const Cycles d = m > last_measured ? m - last_measured : last_measured - m;
                if (d * 50 <= m && m <= kMaxPwmPeriod) {
                    period_est = m;
                }
                last_measured = m;
            }
            last_rise = t0;
            if (t0 - win_start >= period_est / 4) {
                close_window(t0);
            }
        }
        sw_prev = s;
        // Each leg's slot in acc: 0 off, 1 low, 2 high, 3 both.
        const unsigned slots = kAccSlots[s.hb | (s.lb << 3)];
        const unsigned k0 = slots & 3u;
        const unsigned k1 = (slots >> 2) & 3u;
        const unsigned k2 = slots >> 4;
        while (t0 < t1) {
            const Cycles limit = win_start + period_est + period_est / 2;
            const Cycles end = std::min(t1, std::max(limit, t0));
            acc[0][k0] += end - t0;
            acc[1][k1] += end - t0;
            acc[2][k2] += end - t0;
            t0 = end;
            if (t0 >= limit) {
                close_window(t0);
                if (t1 - t0 > 2 * period_est) {
                    // A long constant stretch: one window for all of it.
                    acc[0][k0] += t1 - t0;
                    acc[1][k1] += t1 - t0;
                    acc[2][k2] += t1 - t0;
                    close_window(t1);
                    t0 = t1;
                }
            }
        }
    }

    // ---- physics ----
    // Between two changes of the switch states the circuit is linear: each conducting winding
    // relaxes towards (v0 - e - vn) / R with its own L/R, so one exponential step spans a whole
    // switch interval, up to max_step (which bounds how far the back-EMF and the rotor speed
    // are taken as constant). A body diode whose current reaches zero ends the step there.
    bool no_current = false; // the last step found no current and nothing conducting
    Cycles max_step = 1;     // p.integration.max_step_s in cycles

    // exp(-x), and (1 - exp(-x)) / x: the mean of the decay over the step.
    static void decay(double x, double& a, double& g)
    {
        if (x < 0.1) {
            // Pade (2,2): within 2e-8 of the exponential here, and no cancellation at small x.
            const double d = 12.0 + x * (6.0 + x);
            a = (12.0 + x * (x - 6.0)) / d;
            g = 12.0 / d;
        } else {
            a = std::exp(-x);
            g = (1.0 - a) / x;
        }
    }

    // decay() over n cycles for a winding of resistance r. A run's steps come in a few lengths
    // and two resistances, so the results are kept: the same arguments give the same bits.
    struct DecayMemo {
        Cycles n = 0; // 0: empty (a step is at least one cycle)
        double r = 0.0;
        double a = 0.0;
        double g = 0.0;
    };
    std::array<DecayMemo, 64> decay_memo{};
    void decay_of(Cycles n, double dt, double r, double& a, double& g)
    {
        const uint64_t rb = std::bit_cast<uint64_t>(r);
        DecayMemo& d = decay_memo[(n ^ (rb >> 29) ^ (rb >> 45)) & 63u];
        if (d.n != n || d.r != r) {
            d.n = n;
            d.r = r;
            decay(dt * r / p.motor.phase_l_h, d.a, d.g);
        }
        a = d.a;
        g = d.g;
    }
    // The source's and the bleed resistor's conductances, as each step used to divide them out.
    double g_src = 1.0 / p.supply.source_r_ohm;
    double g_bleed = p.supply.bleed_r_ohm > 0.0 ? 1.0 / p.supply.bleed_r_ohm : 0.0;

    struct StepResult {
        Cycles dt;    // cycles taken: max_dt, or less where a diode stopped conducting
        bool changed; // false when nothing changed (at rest with no path for current)
        double q;     // charge drawn from the bus capacitor, C
    };

    // One step of at most max_dt cycles with switch states s.
    StepResult step(const Switches& s, Cycles max_dt)
    {
        const auto& inv = p.inverter;
        const auto& m = p.motor;
        std::array<Leg, 3> leg{};
        std::array<double, 3> v0{};
        std::array<double, 3> rsw{};
        int shorts = 0;
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            if (s.h(x) && s.l(x)) {
                leg[x] = Leg::shorted;
                v0[x] = 0.5 * vbus;
                rsw[x] = 0.5 * inv.rds_on_ohm;
                ++shorts;
            } else if (s.h(x)) {
                leg[x] = Leg::high;
                v0[x] = vbus;
                rsw[x] = inv.rds_on_ohm;
            } else if (s.l(x)) {
                leg[x] = Leg::low;
                v0[x] = 0.0;
                rsw[x] = inv.rds_on_ohm;
            } else if (i[x] > 0.0) {
                leg[x] = Leg::diode_low;
                v0[x] = -inv.diode_drop_v;
            } else if (i[x] < 0.0) {
                leg[x] = Leg::diode_high;
                v0[x] = vbus + inv.diode_drop_v;
            } else {
                leg[x] = Leg::open;
            }
        }
        // A shorted leg draws hundreds of amperes from the bus capacitor: fine steps until the
        // driver's protection has seen it.
        Cycles n = shorts > 0 ? std::min(max_dt, kShortStep) : max_dt;
        double dt = static_cast<double>(n) * kSecondsPerCycle;

        // Back-EMF at the middle of the step.
        double th = theta_e() + 0.5 * omega * m.pole_pairs * dt;
        th = th >= kTwoPi ? th - kTwoPi : (th < 0.0 ? th + kTwoPi : th);
        const auto f = emf_shape(th);
        std::array<double, 3> e{};
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            e[x] = m.ke_v_s_per_rad * omega * f[x];
        }

        // Star point: the conducting windings share di/dt = 0 in sum; with fewer than two
        // conducting, no current flows and the voltage dividers set it.
        double vn = 0.0;
        for (int pass = 0; pass < 3; ++pass) {
            int nc = 0;
            double sum = 0.0;
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                if (leg[x] != Leg::open) {
                    ++nc;
                    sum += v0[x] - (m.phase_r_ohm + rsw[x]) * i[x] - e[x];
                }
            }
            vn = nc > 0 ? sum / nc : -(e[0] + e[1] + e[2]) / 3.0;
            bool changed = false;
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                if (leg[x] != Leg::open) {
                    continue;
                }
                const double vo = vn + e[x];
                if (vo > vbus + inv.diode_drop_v) {
                    leg[x] = Leg::diode_high;
                    v0[x] = vbus + inv.diode_drop_v;
                    changed = true;
                } else if (vo < -inv.diode_drop_v) {
                    leg[x] = Leg::diode_low;
                    v0[x] = -inv.diode_drop_v;
                    changed = true;
                }
            }
            if (!changed) {
                break;
            }
        }

        // Each conducting winding: i(t) = iinf + (i - iinf) exp(-t R / L).
        std::array<double, 3> r{};
        std::array<double, 3> iinf{};
        int conducting = 0;
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            if (leg[x] != Leg::open) {
                ++conducting;
                r[x] = m.phase_r_ohm + rsw[x];
                iinf[x] = (v0[x] - e[x] - vn) / r[x];
            }
        }
        if (conducting >= 2) {
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                const bool stops = (leg[x] == Leg::diode_low && i[x] > 0.0 && iinf[x] < 0.0) ||
                                   (leg[x] == Leg::diode_high && i[x] < 0.0 && iinf[x] > 0.0);
                if (stops) {
                    const double tz = m.phase_l_h / r[x] * std::log((i[x] - iinf[x]) / -iinf[x]);
                    const double cz = std::ceil(tz * static_cast<double>(kCpuHz));
                    if (cz < static_cast<double>(n)) {
                        n = std::max<Cycles>(1, static_cast<Cycles>(cz));
                    }
                }
            }
            dt = static_cast<double>(n) * kSecondsPerCycle;
        }

        std::array<double, 3> ni{};
        std::array<double, 3> ia{}; // mean over the step
        if (conducting >= 2) {
            // Legs of one resistance (a high and a low switch) share the decay of the step.
            double r_prev = std::numeric_limits<double>::quiet_NaN();
            double a = 0.0;
            double g = 0.0;
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                if (leg[x] != Leg::open) {
                    if (!(r[x] == r_prev)) {
                        decay_of(n, dt, r[x], a, g);
                        r_prev = r[x];
                    }
                    ni[x] = iinf[x] + (i[x] - iinf[x]) * a;
                    ia[x] = iinf[x] + (i[x] - iinf[x]) * g;
                }
            }
        } else {
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                ia[x] = 0.5 * i[x];
            }
        }
        // A diode does not conduct backwards: its current stops at zero.
        std::array<bool, 3> free{};
        int nfree = 0;
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            if ((leg[x] == Leg::diode_low && ni[x] <= 0.0) || (leg[x] == Leg::diode_high && ni[x] >= 0.0)) {
                ni[x] = 0.0;
                ia[x] = leg[x] == Leg::diode_low ? std::max(ia[x], 0.0) : std::min(ia[x], 0.0);
            } else if (leg[x] != Leg::open && conducting >= 2) {
                free[x] = true;
                ++nfree;
            }
        }
        if (nfree >= 2) {
            const double residual = ni[0] + ni[1] + ni[2];
            const double residual_avg = ia[0] + ia[1] + ia[2];
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                if (free[x]) {
                    ni[x] -= residual / nfree;
                    ia[x] -= residual_avg / nfree;
                }
            }
        } else {
            // With fewer than two paths left, whatever flowed stops within the step.
            ni = {};
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                ia[x] = 0.5 * i[x];
            }
        }

        // Bus current drawn by the bridge: its mean over the step feeds the bus capacitor, its
        // value at the end is what the shunt shows now (the ADC samples an instant).
        double ib = 0.0;
        double ib_end = 0.0;
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            switch (leg[x]) {
            case Leg::high:
            case Leg::diode_high:
                ib += ia[x];
                ib_end += ni[x];
                break;
            case Leg::shorted:
                ib += 0.5 * ia[x];
                ib_end += 0.5 * ni[x];
                break;
            default:
                break;
            }
        }
        const double g_short = shorts / (2.0 * inv.rds_on_ohm);

        // Bus capacitor: the source feeds it through its resistance and cannot sink; both it
        // and a shorted leg are taken implicitly (their time constants are microseconds).
        const auto& sp = p.supply;
        const double k = dt / sp.bus_cap_f;
        double nv = (vbus + k * (g_src * vs - ib)) / (1.0 + k * (g_src + g_short + g_bleed));
        if (nv > vs) {
            nv = (vbus - k * ib) / (1.0 + k * (g_short + g_bleed));
        }
        nv = std::max(nv, 0.0);
        const double q = (ib + g_short * 0.5 * (vbus + nv)) * dt;
        ibus = ib_end + g_short * nv;

        // Terminal voltages and torque at the end of the step.
        double te = 0.0;
        double te_end = 0.0;
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            switch (leg[x]) {
            case Leg::open:
                v[x] = vn + e[x];
                break;
            case Leg::high:
                v[x] = nv - rsw[x] * ni[x];
                break;
            case Leg::low:
                v[x] = -rsw[x] * ni[x];
                break;
            case Leg::shorted:
                v[x] = 0.5 * nv - rsw[x] * ni[x];
                break;
            case Leg::diode_high:
                v[x] = nv + inv.diode_drop_v;
                break;
            case Leg::diode_low:
                v[x] = -inv.diode_drop_v;
                break;
            }
            te += m.ke_v_s_per_rad * f[x] * ia[x];
            te_end += m.ke_v_s_per_rad * f[x] * ni[x];
        }
        torque = te_end;

        // Rotor: viscous and dry friction plus the passive load; at rest it sticks until the
        // torque overcomes dry friction and load.
        const double hold = m.coulomb_nm + load;
        double nomega = omega;
        if (omega == 0.0) {
            if (std::fabs(te) > hold) {
                nomega = (te - sign(te) * hold) / m.inertia_kg_m2 * dt;
            }
        } else {
            nomega = omega + (te - m.viscous_nm_s_per_rad * omega - sign(omega) * hold) / m.inertia_kg_m2 * dt;
            if (sign(nomega) != sign(omega)) {
                nomega = 0.0;
            }
        }
        theta_m = wrap_2pi(theta_m + 0.5 * (omega + nomega) * dt);

        const bool changed = nomega != omega || omega != 0.0 || ni != i || nv != vbus;
        // No current anywhere and the bus at rest: only the rotor moves, so longer steps do.
        no_current = ni == std::array<double, 3>{} && i == ni && nv == vbus && shorts == 0;
        omega = nomega;
        i = ni;
        vbus = nv;

        // The driver's own protection: switch current (drain-source sensing) and supply.
        if (awake && !fault) {
            #pragma GCC unroll 3
            for (int x = 0; x < 3; ++x) {
                double isw = 0.0;
                if (leg[x] == Leg::shorted) {
                    isw = 0.5 * (vbus / inv.rds_on_ohm) + 0.5 * std::fabs(i[x]);
                } else if (leg[x] == Leg::high || leg[x] == Leg::low) {
                    isw = std::fabs(i[x]);
                }
                if (isw > p.gate_driver.overcurrent_a) {
                    fault = true;
                }
            }
            if (vbus < p.gate_driver.undervoltage_v) {
                fault = true;
            }
        }
        return {n, changed, q};
    }

    // Integrates [t0, t1) with the inputs in force.
    void integrate(Cycles t0, Cycles t1)
    {
        Switches s = switches();
        if (!motor()) {
            account(s, t0, t1);
            return;
        }
        analog_fresh = false;
        while (t0 < t1) {
            const bool was_fault = fault;
            const StepResult r = step(s, std::min(t1 - t0, no_current ? kCoastStep : max_step));
            const Cycles end = t0 + r.dt;
            account(s, t0, end);
            charge += r.q;
            t0 = end;
            if (fault != was_fault) {
                s = switches();
            } else if (!r.changed) {
                account(s, t0, t1);
                charge += ibus * static_cast<double>(t1 - t0) * kSecondsPerCycle;
                return;
            }
        }
    }

    // Integrates up to `now`. The inputs are read from the MCU only where they may have
    // changed: at the change the timer announced at the last look, and when `look` asks for it
    // (after a sync from outside, a stimulus). A sync itself needs none: the model syncs the
    // board before it changes an output, so up to then the outputs are the ones last seen.
    void advance(Cycles now, bool look)
    {
        Cycles tc = pending_change > t ? pending_change : kNever;
        while (t < now) {
            Cycles end = std::min(now, tc);
            if (wake_at > t && wake_at < end) {
                end = wake_at;
            }
            integrate(t, end);
            t = end;
            if (t >= wake_at) {
                awake = true;
                wake_at = kNever;
            }
            if (t == tc) {
                // Read at now: a later change before now was missed, and the present outputs stand.
                observe(inputs_at(t), t);
                tc = kNever;
                look = false;
            }
        }
        if (look) {
            observe(inputs_at(now), now);
        }
        if (wake_at <= now) {
            awake = true;
            wake_at = kNever;
        }
    }

    // The Hall state is a function of the rotor angle alone: recomputed only when it moved.
    mutable double hall_theta = std::numeric_limits<double>::quiet_NaN();
    mutable unsigned hall_state = 0;
    unsigned hall_now() const
    {
        unsigned h = lab_hall & 7u;
        if (motor()) {
            if (!(theta_m == hall_theta)) {
                hall_theta = theta_m;
                hall_state = hall_of_angle(theta_e());
            }
            h = hall_state;
        }
        if (hall_force) [[unlikely]] {
            h = *hall_force;
        }
        if (hall_rewired) [[unlikely]] {
            unsigned lines = 0;
            for (unsigned k = 0; k < 3; ++k) lines |= ((h >> hall_wiring[k]) & 1u) << k;
            h = lines;
        }
        return ((h & ~hall_stuck_low) | hall_stuck_high) & 7u;
    }

    void present_pins()
    {
        const unsigned h = hall_now();
        for (int k = 0; k < 3 && h != hall_driven; ++k) {
            const unsigned bit = 1u << k;
            if (((h ^ hall_driven) & bit) != 0) {
                hall_driven ^= bit;
                mcu.drive_input(kHallPin[k], (h & bit) != 0);
            }
        }
        const bool nf = motor() ? !(fault || lab_fault) : !lab_fault;
        if (nf != nfault_driven) {
            nfault_driven = nf;
            mcu.drive_input(kNfaultPin, nf);
            // The timer reacts to its fault input at once; look at its outputs again.
            schedule_observe();
        }
    }

    double adc_pin(double volts) const { return std::clamp(volts, 0.0, p.sense.adc_pin_max_v); }

    double sense_out(double amps) const
    {
        if (!awake) {
            return 0.0; // the amplifier is unpowered with the driver (board.h)
        }
        const auto& g = p.gate_driver;
        return adc_pin(0.5 * g.csa_vref_v - g.csa_gain_v_per_v * g.shunt_ohm * amps);
    }

    // Whether the analog inputs show the present state: no step, stimulus or reset since they
    // were last presented, and no noise (each presentation draws new noise).
    bool analog_fresh = false;

    void present_analog()
    {
        const double nv = noise_v;
        analog_fresh = nv <= 0.0;
        // The noise is drawn in this order: bus, phases A to C, current.
        auto noisy_pin = [&](double volts) { return adc_pin(nv > 0.0 ? volts + nv * noise(noise_rng) : volts); };
        const double r = p.sense.divider_ratio;
        const std::array<double, 3>& ph = phases_shown();
        mcu.set_analog(kVbusIn.adc, kVbusIn.channel, noisy_pin(vbus_shown() / r));
        #pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            mcu.set_analog(kPhaseIn[x].adc, kPhaseIn[x].channel, noisy_pin(ph[x] / r));
        }
        mcu.set_analog(kCurrentIn.adc, kCurrentIn.channel, noisy_pin(sense_out(ibus_shown())));
    }

    // Time of the next Hall crossing at the present speed, or kNever at rest.
    Cycles next_hall_crossing(Cycles now) const
    {
        if (!motor() || omega == 0.0) {
            return kNever;
        }
        const double we = omega * p.motor.pole_pairs;
        const double sector = kPi / 3.0;
        const double th = theta_e();
        double dist = we > 0.0 ? (std::floor(th / sector) + 1.0) * sector - th : th - std::ceil(th / sector - 1.0) * sector;
        if (dist <= 0.0) {
            dist += sector;
        }
        const double secs = dist / std::fabs(we);
        const double cycles = std::ceil(secs * static_cast<double>(kCpuHz));
        const Cycles dt = cycles >= static_cast<double>(kMaxWakeInterval) ? kMaxWakeInterval : static_cast<Cycles>(cycles);
        return now + std::max<Cycles>(1, dt);
    }

    void schedule_wake(Cycles now)
    {
        Cycles at = std::min(next_hall_crossing(now), wake_at);
        const uint64_t epoch = mcu.output_epoch();
        if (epoch != change_epoch || now < change_after || now >= pending_change) {
            const Cycles tc = forced ? kNever : mcu.next_output_change(now);
            pending_change = tc > now ? tc : kNever;
            change_epoch = epoch;
            change_after = now;
        }
        at = std::min(at, pending_change);
        if (at == wake_time) {
            return;
        }
        if (wake_id != 0) {
            mcu.cancel(wake_id);
            wake_id = 0;
        }
        wake_time = at;
        if (at != kNever) {
            wake_id = mcu.schedule(at, [this] {
                wake_id = 0;
                wake_time = kNever;
                ++wakeups;
                run(mcu.now(), Why::wake);
            });
        }
    }

    // A look at the outputs at the present cycle, after whatever the model changes once the
    // sync that asked for it has returned.
    void schedule_observe()
    {
        const Cycles now = mcu.now();
        if (observe_time == now) {
            return;
        }
        observe_time = now;
        ++wakeups;
        observe_id = mcu.schedule(now, [this] {
            observe_id = 0;
            observe_time = kNever;
            run(mcu.now(), Why::look);
        });
    }

    // How a run came about: a sync from the model (which may change an output right after it
    // returns), the board's own wake-up, or a look at the outputs (after a sync, a stimulus).
    enum class Why : uint8_t { sync, wake, look };

    // A stimulus from outside (a setter): the inputs it changed are presented at once.
    void stimulus(Cycles now)
    {
        analog_fresh = false;
        run(now, Why::look);
    }

    void run(Cycles now, Why why)
    {
        if (in_sync) {
            return;
        }
        in_sync = true;
        bool look = why == Why::look;
        if (now < t) {
            // The MCU was reset: its time and queue start again; the board's physics go on.
            analog_fresh = false;
            t = now;
            win_start = now;
            acc = {};
            last_rise = kNever;
            wake_id = 0;
            wake_time = kNever;
            observe_time = kNever;
            observe_id = 0;
            pending_change = kNever;
            if (wake_at != kNever) {
                wake_at = now + seconds_to_cycles(p.gate_driver.wake_time_s);
            }
            look = true;
        }
        const Cycles t_before = t;
        const Cycles in_time_before = in_time;
        const uint64_t in_epoch_before = in_epoch;
        const bool awake_before = awake;
        advance(now, look);
        if (why == Why::sync && (in_time != in_time_before || in_epoch != in_epoch_before)) {
            // A read in a sync comes before the change the model may make right after it, at the
            // same epoch: it does not stand for the outputs after the sync.
            in_epoch = kNoEpoch;
        }
        present_pins();
        // The sense amplifier's output follows the driver's sleep and wake-up at once.
        if (t != t_before || (look && !analog_fresh) || awake != awake_before) {
            present_analog();
        }
        if (why == Why::sync) {
            // The look that follows at this cycle plans the next wake-up.
            schedule_observe();
        } else {
            schedule_wake(now);
        }
        in_sync = false;
    }
};

Board::Board(Mcu& mcu, BoardKind kind, BoardParams params)
    : mcu_(mcu), kind_(kind), p_(std::move(params)), s_(std::make_unique<Impl>(*this))
{
    Impl& s = *s_;
    s.max_step = std::max<Cycles>(1, seconds_to_cycles(p_.integration.max_step_s));
    s.t = mcu_.now();
    s.win_start = s.t;
    s.vs = p_.supply.source_v;
    s.vbus = p_.supply.source_v;
    s.load = p_.motor.load_nm;
    s.theta_m = wrap_2pi(p_.motor.initial_elec_angle_deg * kPi / 180.0 / std::max(1, p_.motor.pole_pairs));
    if (kind_ == BoardKind::lab) {
        s.lab_hall = 0;
    }
    s.noise_rng.seed(p_.sense.noise_seed);
    s.noise_v = p_.sense.noise_v;
    mcu_.attach_board(this);
    mcu_.set_external_vref(p_.sense.external_vref_v);
    // Present every level once, whatever the MCU believes the board drives.
    s.hall_driven = s.hall_now();
    for (int k = 0; k < 3; ++k) {
        mcu_.drive_input(kHallPin[k], ((s.hall_driven >> k) & 1u) != 0);
    }
    s.nfault_driven = true;
    mcu_.drive_input(kNfaultPin, true);
    s.run(mcu_.now(), Impl::Why::look);
}

Board::~Board()
{
    // Cancelling an event that already ran (or that a reset of the MCU dropped) does nothing.
    mcu_.cancel(s_->wake_id);
    mcu_.cancel(s_->observe_id);
    mcu_.attach_board(nullptr);
}

void Board::sync(Cycles now) { s_->run(now, Impl::Why::sync); }

double Board::speed_rpm() const { return s_->omega * 60.0 / kTwoPi; }
double Board::mech_angle_deg() const { return s_->theta_m * 180.0 / kPi; }
double Board::elec_angle_deg() const { return s_->theta_e() * 180.0 / kPi; }
unsigned Board::hall() const { return s_->hall_now(); }

double Board::phase_current(Phase ph) const
{
    return kind_ == BoardKind::motor ? s_->i[static_cast<int>(ph)] : 0.0;
}

double Board::phase_voltage(Phase ph) const
{
    return s_->phases_shown()[static_cast<int>(ph)];
}

double Board::ibus() const { return s_->ibus_shown(); }
double Board::ibus_avg() const { return kind_ == BoardKind::motor ? s_->ibus_avg : s_->lab_current; }
double Board::vbus() const { return s_->vbus_shown(); }
double Board::torque() const { return kind_ == BoardKind::motor ? s_->torque : 0.0; }
uint64_t Board::shoot_through() const { return s_->shoot; }
BridgeState Board::bridge(Phase ph) const { return s_->bridge[static_cast<int>(ph)]; }
double Board::bridge_duty(Phase ph) const { return s_->duty[static_cast<int>(ph)]; }
bool Board::led() const { return s_->in.led; }
bool Board::nsleep() const { return s_->in.nsleep; }
bool Board::nfault() const { return s_->nfault_driven; }
bool Board::driver_awake() const { return s_->awake; }
bool Board::driver_fault_latched() const { return s_->fault; }
uint64_t Board::wakeups() const { return s_->wakeups; }

const std::vector<std::string>& Board::signal_names()
{
    static const std::vector<std::string> names = {
        "speed_rpm", "mech_angle", "elec_angle", "hall", "ia", "ib", "ic", "va", "vb", "vc",
        "ibus", "ibus_avg", "vbus", "torque", "shoot_through", "bridge.A", "bridge.B", "bridge.C",
        "bridge.A.duty", "bridge.B.duty", "bridge.C.duty", "led", "nsleep", "nfault", "awake"};
    return names;
}

std::optional<double> Board::signal(std::string_view name) const
{
    auto b = [](bool v) { return v ? 1.0 : 0.0; };
    if (name == "speed_rpm") return speed_rpm();
    if (name == "mech_angle") return mech_angle_deg();
    if (name == "elec_angle") return elec_angle_deg();
    if (name == "hall") return static_cast<double>(hall());
    if (name == "ibus") return ibus();
    if (name == "ibus_avg") return ibus_avg();
    if (name == "vbus") return vbus();
    if (name == "torque") return torque();
    if (name == "shoot_through") return static_cast<double>(shoot_through());
    if (name == "led") return b(led());
    if (name == "nsleep") return b(nsleep());
    if (name == "nfault") return b(nfault());
    if (name == "awake") return b(driver_awake());
    if (name.size() == 2 && (name[0] == 'i' || name[0] == 'v') && name[1] >= 'a' && name[1] <= 'c') {
        const auto ph = static_cast<Phase>(name[1] - 'a');
        return name[0] == 'i' ? phase_current(ph) : phase_voltage(ph);
    }
    if (name.starts_with("bridge.") && name.size() >= 8) {
        Phase ph{};
        if (!parse_phase(name.substr(7, 1), ph)) {
            return std::nullopt;
        }
        if (name.size() == 8) {
            return static_cast<double>(bridge(ph));
        }
        if (name.substr(8) == ".duty") {
            return bridge_duty(ph);
        }
    }
    return std::nullopt;
}

namespace {
void require(bool ok, const char* what)
{
    if (!ok) {
        throw std::logic_error(what);
    }
}
} // namespace

void Board::set_load(double nm)
{
    require(kind_ == BoardKind::motor, "load: only the motor board has a motor");
    if (!(nm >= 0.0)) {
        throw std::invalid_argument("load: torque must be >= 0 Nm (the load opposes rotation)");
    }
    update();
    s_->load = nm;
}

void Board::set_supply(double volts)
{
    if (!(volts >= 0.0)) {
        throw std::invalid_argument("supply: voltage must be >= 0 V");
    }
    update();
    s_->vs = volts;
    s_->stimulus(mcu_.now());
}

void Board::set_hall(unsigned state)
{
    update();
    if (kind_ == BoardKind::lab) {
        s_->lab_hall = state & 7u;
    } else {
        s_->hall_force = state & 7u;
    }
    s_->stimulus(mcu_.now());
}

void Board::release_hall()
{
    if (kind_ != BoardKind::motor || !s_->hall_force) {
        return;
    }
    update();
    s_->hall_force.reset();
    s_->hall_theta = std::numeric_limits<double>::quiet_NaN(); // recompute from the rotor
    s_->stimulus(mcu_.now());
}

void Board::set_sense_noise(double volts)
{
    if (!(volts >= 0.0)) {
        throw std::invalid_argument("noise: the standard deviation must be >= 0 V");
    }
    update();
    s_->noise_v = volts;
    s_->stimulus(mcu_.now());
}

bool Board::hall_forced() const { return s_->hall_force.has_value(); }

void Board::set_gate_observer(GateObserver observer) { s_->gate_observer = std::move(observer); }

bool Board::fault_injected() const { return s_->lab_fault; }

void Board::set_current(double amps)
{
    require(kind_ == BoardKind::lab, "current: only the lab board takes a current stimulus");
    update();
    s_->lab_current = amps;
    s_->stimulus(mcu_.now());
}

void Board::set_phase(Phase ph, double volts)
{
    require(kind_ == BoardKind::lab, "phase: only the lab board takes phase-voltage stimuli");
    update();
    s_->lab_phase[static_cast<int>(ph)] = volts;
    s_->stimulus(mcu_.now());
}

void Board::set_fault(bool active)
{
    update();
    s_->lab_fault = active;
    s_->stimulus(mcu_.now());
}

void Board::set_hall_stuck(unsigned stuck_low, unsigned stuck_high)
{
    update();
    s_->hall_stuck_low = stuck_low & 7u;
    s_->hall_stuck_high = stuck_high & 7u;
    s_->stimulus(mcu_.now());
}

void Board::set_hall_wiring(std::array<unsigned, 3> sensor_on_line)
{
    unsigned seen = 0;
    for (unsigned k : sensor_on_line) seen |= k < 3 ? 1u << k : 8u;
    if (seen != 7u) throw std::invalid_argument("Hall wiring: each of the sensors 0, 1, 2 on exactly one line");
    update();
    s_->hall_wiring = sensor_on_line;
    s_->hall_rewired = sensor_on_line != std::array<unsigned, 3>{0, 1, 2};
    s_->stimulus(mcu_.now());
}

std::array<unsigned, 3> Board::hall_wiring() const { return s_->hall_wiring; }

void Board::override_gate_inputs(std::optional<GateInputs> in)
{
    update();
    s_->forced = in;
    s_->in_epoch = s_->change_epoch = Impl::kNoEpoch;
    s_->stimulus(mcu_.now());
}

void Board::set_rotor(double speed_rpm, double elec_angle_deg)
{
    require(kind_ == BoardKind::motor, "rotor: only the motor board has a rotor");
    update();
    s_->omega = speed_rpm * kTwoPi / 60.0;
    s_->theta_m = wrap_2pi(elec_angle_deg * kPi / 180.0 / std::max(1, p_.motor.pole_pairs));
    s_->stimulus(mcu_.now());
}

} // namespace morvane::sim
