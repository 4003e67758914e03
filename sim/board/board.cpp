// The board: the parts (gate_driver, inverter, motor, halls, supply, sense, bridge_stats) put
// together, the wiring to the MCU's pins, and the board's time.
//
// Time: the board integrates from its last sync to the MCU's present cycle. Between two events
// that change its inputs (an output change of the PWM timer, a GPIO write, a stimulus) the
// switch states are constant; a step spans a whole switch interval, bounded by max_step while
// current flows, by kCoastStep while none does and by kShortStep while a leg is shorted. The
// board wakes itself (events in the MCU's queue) at the timer's next output change, at the
// predicted Hall crossing and at the gate driver's wake-up, so Hall edges reach the MCU within
// a cycle of the true crossing.
//
// Its one speed-up, used only while Mcu::fast_paths() is on: the looks at the MCU's outputs
// skip the reads that the output epoch shows to be unneeded (fast_route_cache.h).
#include "sim/board/board.h"

#include <algorithm>
#include <stdexcept>

#include "sim/board/bridge_stats.h"
#include "sim/board/fast_route_cache.h"
#include "sim/board/gate_driver.h"
#include "sim/board/halls.h"
#include "sim/board/inverter.h"
#include "sim/board/motor.h"
#include "sim/board/sense.h"
#include "sim/board/supply.h"
#include "sim/board/units.h"

namespace morvane::sim {

namespace {

using parts::kPi;
using parts::kSecondsPerCycle;
using parts::kTwoPi;
using parts::seconds_to_cycles;
using parts::wrap_2pi;

// Pins of the wiring; index 0 = phase A. Phase A is TIMA0 unit 2, B unit 3, C unit 1.
constexpr int kUnitOfPhase[3] = {2, 3, 1};
constexpr PinRef kHallPin[3] = {{Port::B, 12}, {Port::B, 17}, {Port::B, 6}};
constexpr PinRef kNsleepPin{Port::A, 26};
constexpr PinRef kNfaultPin{Port::A, 27};
constexpr PinRef kLedPin{Port::A, 11};

// While the rotor moves, the board wakes at least this often, so a Hall crossing that an
// unforeseen acceleration brings forward is never far late.
constexpr Cycles kMaxWakeInterval = 80'000; // 1 ms

// Step while no current flows (coasting below the diode threshold, or at rest): the rotor's
// slow mechanics only. A diode that starts to conduct is then seen within this time.
constexpr Cycles kCoastStep = 2000; // 25 us

// Longest step while a leg is shorted, so the driver's over-current trip cuts it in time.
constexpr Cycles kShortStep = 160; // 2 us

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
    case BridgeState::pwm: return "pwm";
    case BridgeState::low: return "low";
    case BridgeState::off: return "off";
    case BridgeState::high: return "high";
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
    using Inputs = parts::Inputs;
    using Switches = parts::Switches;

    Impl(Board& b) : board(b), mcu(b.mcu_), p(b.p_), is_motor(b.kind_ == BoardKind::motor) {}

    Board& board;
    Mcu& mcu;
    const BoardParams& p;
    const bool is_motor;

    Cycles t = 0; // the board's time: everything below is as of t
    Inputs in;    // inputs last observed
    std::optional<GateInputs> forced;

    // power stage and motor
    std::array<double, 3> i{}; // phase currents, A
    std::array<double, 3> v{}; // terminal voltages, V
    double vs = 12.0;          // source voltage
    double vbus = 12.0;
    double ibus = 0.0;
    double torque = 0.0;
    double omega = 0.0;   // mechanical rad/s
    double theta_m = 0.0; // mechanical rad, 0..2pi
    double load = 0.0;

    // the parts
    parts::GateDriver drv;
    parts::Halls halls;
    parts::Sense sense{p.sense};
    parts::Supply supply{p.supply};
    parts::BridgeStats stats;

    // nFAULT as presented to the MCU
    bool nfault_driven = true;

    // lab stimuli
    double lab_current = 0.0;
    std::array<double, 3> lab_phase{};
    bool lab_fault = false; // lab: nFAULT low; motor: the driver's fault pin pulled low, gates off
    GateObserver gate_observer;

    // own events
    EventId wake_id = 0;
    Cycles wake_time = kNever;
    Cycles observe_time = kNever;
    EventId observe_id = 0;
    Cycles pending_change = kNever; // the timer's next change of its own, as announced
    FastRouteCache route;           // fast path of the looks
    bool in_sync = false;
    uint64_t wakeups = 0;

    bool motor() const { return is_motor; }
    // What the sense inputs see (and Board's getters give): the model's state, or on the lab
    // board its stimuli.
    double vbus_shown() const { return is_motor ? vbus : vs; }
    const std::array<double, 3>& phases_shown() const { return is_motor ? v : lab_phase; }
    double ibus_shown() const { return is_motor ? ibus : lab_current; }
    double theta_e() const { return parts::elec_angle(theta_m, p.motor.pole_pairs); }

    // pwm_only: nSLEEP and the LED are taken from the last read.
    Inputs read_inputs(bool pwm_only) const
    {
        Inputs r;
        if (forced) {
            r.hb = parts::bits_of(forced->high);
            r.lb = parts::bits_of(forced->low);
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
        if (!mcu.fast_paths()) {
            return read_inputs(false);
        }
        const uint64_t epoch = mcu.output_epoch();
        if (route.inputs_hold(epoch, at, pending_change)) {
            return in;
        }
        const bool pwm_only = route.pwm_only(epoch) && !forced;
        route.inputs_read(epoch, at);
        return read_inputs(pwm_only);
    }

    // Takes a new input observation at time `at`: shoot-through intervals and nSLEEP.
    void observe(const Inputs& n, Cycles at)
    {
        drv.count_shoot_through(n);
        if (gate_observer && (n.hb != in.hb || n.lb != in.lb || n.nsleep != in.nsleep)) [[unlikely]] {
            gate_observer(at, GateInputs{parts::array_of(n.hb), parts::array_of(n.lb), n.nsleep});
        }
        drv.follow_nsleep(n, at, p.gate_driver);
        in = n;
    }

    Switches switches() const { return drv.switches(in, motor() && lab_fault); }

    // ---- physics ----
    bool no_current = false; // the last step found no current and nothing conducting
    Cycles max_step = 1;     // p.integration.max_step_s in cycles

    struct StepResult {
        Cycles dt;    // cycles taken: max_dt, or less where a diode stopped conducting
        bool changed; // false when nothing changed (at rest with no path for current)
        double q;     // charge drawn from the bus capacitor, C
    };

    // One step of at most max_dt cycles with switch states s: the inverter's legs, the windings,
    // the bus, the rotor, then the driver's protection at the step's end.
    StepResult step(const Switches& s, Cycles max_dt)
    {
        const auto& inv = p.inverter;
        const auto& m = p.motor;
        parts::Legs legs = parts::connect(s, i, vbus, inv);
        // A shorted leg draws hundreds of amperes from the bus capacitor: fine steps until the
        // driver's protection has seen it.
        Cycles n = legs.shorts > 0 ? std::min(max_dt, kShortStep) : max_dt;
        double dt = static_cast<double>(n) * kSecondsPerCycle;

        // Back-EMF at the middle of the step.
        double th = theta_e() + 0.5 * omega * m.pole_pairs * dt;
        th = th >= kTwoPi ? th - kTwoPi : (th < 0.0 ? th + kTwoPi : th);
        const auto f = parts::emf_shape(th);
        std::array<double, 3> e{};
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            e[x] = m.ke_v_s_per_rad * omega * f[x];
        }

        const double vn = parts::star_point(legs, i, e, vbus, m.phase_r_ohm, inv);
        const parts::WindingCurrents w = parts::winding_currents(legs, i, e, vn, n, dt, m);
        double ib = 0.0;
        double ib_end = 0.0;
        parts::bus_current(legs, w, ib, ib_end);
        const parts::Supply::Step bus = supply.step(vbus, vs, ib, legs.shorts, inv.rds_on_ohm, dt);
        const double nv = bus.vbus;
        ibus = ib_end + bus.g_short * nv;

        // Terminal voltages and torque at the end of the step.
        parts::terminal_voltages(legs, vn, e, nv, w.ni, inv, v);
        double te = 0.0;
        double te_end = 0.0;
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            te += m.ke_v_s_per_rad * f[x] * w.ia[x];
            te_end += m.ke_v_s_per_rad * f[x] * w.ni[x];
        }
        torque = te_end;

        const double nomega = parts::rotor_speed_after(m, omega, te, load, dt);
        theta_m = wrap_2pi(theta_m + 0.5 * (omega + nomega) * dt);

        const bool changed = nomega != omega || omega != 0.0 || w.ni != i || nv != vbus;
        // No current anywhere and the bus at rest: only the rotor moves, so longer steps do.
        no_current = w.ni == std::array<double, 3>{} && i == w.ni && nv == vbus && legs.shorts == 0;
        omega = nomega;
        i = w.ni;
        vbus = nv;

        if (drv.awake && !drv.fault) {
            drv.protect(parts::switch_currents(legs, i, vbus, inv), vbus, p.gate_driver);
        }
        return {n, changed, bus.charge};
    }

    // Integrates [t0, t1) with the inputs in force.
    void integrate(Cycles t0, Cycles t1)
    {
        Switches s = switches();
        if (!motor()) {
            stats.account(s, t0, t1);
            return;
        }
        while (t0 < t1) {
            const bool was_fault = drv.fault;
            const StepResult r = step(s, std::min(t1 - t0, no_current ? kCoastStep : max_step));
            const Cycles end = t0 + r.dt;
            stats.account(s, t0, end);
            stats.charge += r.q;
            t0 = end;
            if (drv.fault != was_fault) {
                s = switches();
            } else if (!r.changed) {
                stats.account(s, t0, t1);
                stats.charge += ibus * static_cast<double>(t1 - t0) * kSecondsPerCycle;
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
            if (drv.wake_at > t && drv.wake_at < end) {
                end = drv.wake_at;
            }
            integrate(t, end);
            t = end;
            if (t >= drv.wake_at) {
                drv.awake = true;
                drv.wake_at = kNever;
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
        if (drv.wake_at <= now) {
            drv.awake = true;
            drv.wake_at = kNever;
        }
    }

    unsigned hall_now() const
    {
        return halls.now(motor(), [this] { return theta_e(); });
    }

    void present_pins()
    {
        const unsigned h = hall_now();
        for (int k = 0; k < 3 && h != halls.driven; ++k) {
            const unsigned bit = 1u << k;
            if (((h ^ halls.driven) & bit) != 0) {
                halls.driven ^= bit;
                mcu.drive_input(kHallPin[k], (h & bit) != 0);
            }
        }
        const bool nf = motor() ? !(drv.fault || lab_fault) : !lab_fault;
        if (nf != nfault_driven) {
            nfault_driven = nf;
            mcu.drive_input(kNfaultPin, nf);
            // The timer reacts to its fault input at once; look at its outputs again.
            schedule_observe();
        }
    }

    void present_analog()
    {
        sense.present(mcu, vbus_shown(), phases_shown(), drv.sense_out(ibus_shown(), p.sense.adc_pin_max_v, p.gate_driver),
                      p.sense);
    }

    // Time of the next Hall crossing at the present speed, or kNever at rest.
    Cycles next_hall_crossing(Cycles now) const
    {
        if (!motor() || omega == 0.0) {
            return kNever;
        }
        return parts::next_hall_crossing(now, omega * p.motor.pole_pairs, theta_e(), kMaxWakeInterval);
    }

    void schedule_wake(Cycles now)
    {
        Cycles at = std::min(next_hall_crossing(now), drv.wake_at);
        const bool fast = mcu.fast_paths();
        const uint64_t epoch = mcu.output_epoch();
        if (!fast || !route.change_known(epoch, now, pending_change)) {
            const Cycles tc = forced ? kNever : mcu.next_output_change(now);
            pending_change = tc > now ? tc : kNever;
            if (fast) {
                route.change_asked(epoch, now);
            }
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
    void stimulus(Cycles now) { run(now, Why::look); }

    void run(Cycles now, Why why)
    {
        if (in_sync) {
            return;
        }
        in_sync = true;
        bool look = why == Why::look;
        if (now < t) {
            // The MCU was reset: its time and queue start again; the board's physics go on.
            t = now;
            stats.restart(now);
            wake_id = 0;
            wake_time = kNever;
            observe_time = kNever;
            observe_id = 0;
            pending_change = kNever;
            if (drv.wake_at != kNever) {
                drv.wake_at = now + seconds_to_cycles(p.gate_driver.wake_time_s);
            }
            look = true;
        }
        const Cycles t_before = t;
        const auto read_before = route.last_read();
        const bool awake_before = drv.awake;
        advance(now, look);
        if (why == Why::sync && route.last_read() != read_before) {
            route.drop_inputs(); // a read in a sync does not stand for the outputs after it
        }
        present_pins();
        // The sense amplifier's output follows the driver's sleep and wake-up at once.
        if (t != t_before || look || drv.awake != awake_before) {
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
    s.stats.win_start = s.t;
    s.vs = p_.supply.source_v;
    s.vbus = p_.supply.source_v;
    s.load = p_.motor.load_nm;
    s.theta_m = wrap_2pi(p_.motor.initial_elec_angle_deg * kPi / 180.0 / std::max(1, p_.motor.pole_pairs));
    if (kind_ == BoardKind::lab) {
        s.halls.lab = 0;
    }
    mcu_.attach_board(this);
    mcu_.set_external_vref(p_.sense.external_vref_v);
    // Present every level once, whatever the MCU believes the board drives.
    s.halls.driven = s.hall_now();
    for (int k = 0; k < 3; ++k) {
        mcu_.drive_input(kHallPin[k], ((s.halls.driven >> k) & 1u) != 0);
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

double Board::phase_current(Phase ph) const { return kind_ == BoardKind::motor ? s_->i[static_cast<int>(ph)] : 0.0; }

double Board::phase_voltage(Phase ph) const { return s_->phases_shown()[static_cast<int>(ph)]; }

double Board::ibus() const { return s_->ibus_shown(); }
double Board::ibus_avg() const { return kind_ == BoardKind::motor ? s_->stats.ibus_avg : s_->lab_current; }
double Board::vbus() const { return s_->vbus_shown(); }
double Board::torque() const { return kind_ == BoardKind::motor ? s_->torque : 0.0; }
uint64_t Board::shoot_through() const { return s_->drv.shoot; }
BridgeState Board::bridge(Phase ph) const { return s_->stats.bridge[static_cast<int>(ph)]; }
double Board::bridge_duty(Phase ph) const { return s_->stats.duty[static_cast<int>(ph)]; }
bool Board::led() const { return s_->in.led; }
bool Board::nsleep() const { return s_->in.nsleep; }
bool Board::nfault() const { return s_->nfault_driven; }
bool Board::driver_awake() const { return s_->drv.awake; }
bool Board::driver_fault_latched() const { return s_->drv.fault; }
uint64_t Board::wakeups() const { return s_->wakeups; }

const std::vector<std::string>& Board::signal_names()
{
    static const std::vector<std::string> names = {"speed_rpm",
                                                   "mech_angle",
                                                   "elec_angle",
                                                   "hall",
                                                   "ia",
                                                   "ib",
                                                   "ic",
                                                   "va",
                                                   "vb",
                                                   "vc",
                                                   "ibus",
                                                   "ibus_avg",
                                                   "vbus",
                                                   "torque",
                                                   "shoot_through",
                                                   "bridge.A",
                                                   "bridge.B",
                                                   "bridge.C",
                                                   "bridge.A.duty",
                                                   "bridge.B.duty",
                                                   "bridge.C.duty",
                                                   "led",
                                                   "nsleep",
                                                   "nfault",
                                                   "awake"};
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
        s_->halls.lab = state & 7u;
    } else {
        s_->halls.force = state & 7u;
    }
    s_->stimulus(mcu_.now());
}

void Board::release_hall()
{
    if (kind_ != BoardKind::motor || !s_->halls.force) {
        return;
    }
    update();
    s_->halls.force.reset();
    s_->stimulus(mcu_.now());
}

void Board::set_sense_noise(double volts)
{
    if (!(volts >= 0.0)) {
        throw std::invalid_argument("noise: the standard deviation must be >= 0 V");
    }
    update();
    s_->sense.noise_v = volts;
    s_->stimulus(mcu_.now());
}

bool Board::hall_forced() const { return s_->halls.force.has_value(); }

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
    s_->halls.stuck_low = stuck_low & 7u;
    s_->halls.stuck_high = stuck_high & 7u;
    s_->stimulus(mcu_.now());
}

void Board::set_hall_wiring(std::array<unsigned, 3> sensor_on_line)
{
    unsigned seen = 0;
    for (unsigned k : sensor_on_line) seen |= k < 3 ? 1u << k : 8u;
    if (seen != 7u) throw std::invalid_argument("Hall wiring: each of the sensors 0, 1, 2 on exactly one line");
    update();
    s_->halls.wiring = sensor_on_line;
    s_->halls.rewired = sensor_on_line != std::array<unsigned, 3>{0, 1, 2};
    s_->stimulus(mcu_.now());
}

std::array<unsigned, 3> Board::hall_wiring() const { return s_->halls.wiring; }

void Board::override_gate_inputs(std::optional<GateInputs> in)
{
    update();
    s_->forced = in;
    s_->route.forget();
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
