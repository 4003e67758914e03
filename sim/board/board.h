// The simulated board around the MCU model: DRV8323RS gate driver (6x PWM mode), a three-phase
// inverter with body diodes, a star-connected BLDC motor with trapezoidal back-EMF, Hall
// sensors, the supply with its bus capacitor, and the sense network. It sees the MCU only
// through pins and analog inputs. Each part is a file of its own that opens with its modelling
// choices: gate_driver, inverter, motor, halls, supply, sense and bridge_stats (the statistics
// over a PWM period); board.cpp composes them and keeps the board's time.
//
// Wiring (firmware pin table):
//   INHA/INLA <- PB4/PB1 (TIMA0 unit 2)   INHB/INLB <- PA28/PA31 (unit 3)
//   INHC/INLC <- PB20/PB13 (unit 1)       Hall A/B/C -> PB12/PB17/PB6
//   nSLEEP <- PA26    nFAULT -> PA27 (open drain with pull-up: high when no fault)   LED <- PA11
//   bus voltage -> ADC0 ch 2; phase A/B/C voltage -> ADC1 ch 6 / ADC0 ch 7 / ADC1 ch 5;
//   current-sense amplifier output -> ADC1 ch 2.
//
// Conventions: electrical angle theta = pole_pairs x mechanical angle. Hall A is high on
// [0, 180) deg, B on [120, 300), C on [240, 60); increasing theta gives 5, 1, 3, 2, 6, 4. The
// back-EMF flat tops are +E on phase B over [300, 60), on C over [60, 180), on A over [180, 300),
// so the firmware's forward table turns the rotor towards increasing theta (positive speed).
// Phase currents are positive into the motor; the bus (DC-link) current is positive when the
// bridge draws it from the bus capacitor.
//
// Time: sync(now) integrates from the previous sync to `now`. The board wakes itself (events in
// the MCU's queue) at every instant the PWM timer's outputs change on their own, at predicted
// Hall crossings and at the gate driver's wake-up, so its inputs are constant between steps
// and Hall edges reach the MCU at (within one cycle of) the true crossing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/mcu/mcu.h"

namespace morvane::sim {

enum class BoardKind : uint8_t {
    motor, // closed loop: inverter, motor and supply are simulated
    lab,   // no power stage: the scenario drives Halls, supply, phase voltages, current, nFAULT
};
const char* board_kind_name(BoardKind k);
bool parse_board_kind(std::string_view s, BoardKind& out);

enum class Phase : uint8_t { A = 0, B = 1, C = 2 };
bool parse_phase(std::string_view s, Phase& out); // "A", "B", "C"

// What a half-bridge did over the last PWM period.
enum class BridgeState : uint8_t {
    pwm,  // both switches were used in the period (switching)
    low,  // low-side switch on the whole period
    off,  // both switches off the whole period
    high, // high-side switch on the whole period
};
const char* bridge_state_name(BridgeState s); // "pwm", "low", "off", "high"
bool parse_bridge_state(std::string_view s, BridgeState& out);

// Every board parameter, SI units unless the name says otherwise. Defaults: a small 12 V,
// 8-pole motor on a 12 V supply, chosen so that the firmware's default settings read true values.
struct BoardParams {
    struct Supply {
        double source_v = 12.0;     // bench supply voltage
        double source_r_ohm = 0.01; // its internal and wiring resistance; it sources only (diode)
        double bus_cap_f = 470e-6;  // bus capacitor
        // The board's own load on the bus (its regulators, the dividers), as a resistance; 0 is
        // none. With one, a bus that a higher supply charged falls back once the supply is lowered.
        double bleed_r_ohm = 0.0;
    } supply;

    struct Inverter {
        double rds_on_ohm = 0.004; // each switch when on
        double diode_drop_v = 0.7; // body diode forward drop
    } inverter;

    struct Motor {
        int pole_pairs = 4;        // 8 poles
        double phase_r_ohm = 0.1;  // per phase (star)
        double phase_l_h = 100e-6; // per phase
        // Phase back-EMF amplitude (flat top) per mechanical rad/s: 6 V at 4000 rpm, so two
        // phases in series meet 12 V at about 4000 rpm with no load. Torque constant of a
        // conducting pair: 2 x ke = 0.0286 Nm/A; stall current at 12 V and full duty ~ 55 A.
        double ke_v_s_per_rad = 6.0 / (4000.0 * 2.0 * 3.14159265358979323846 / 60.0);
        double inertia_kg_m2 = 3e-5;        // rotor + hub; mechanical time constant ~ 8 ms
        double viscous_nm_s_per_rad = 1e-5; // ~4 mNm at 4000 rpm
        double coulomb_nm = 2e-3;           // dry friction; also holds the rotor at rest
        // Shaft load, passive (a brake dynamometer): opposes rotation in either direction and
        // holds the rotor at rest up to its value. Settable at run time (set_load).
        double load_nm = 0.0;
        double initial_elec_angle_deg = 30.0; // rotor position at power-up (Hall state 5)
    } motor;

    struct GateDriver {
        // Current-sense amplifier: out = csa_vref_v / 2 - gain x shunt x ibus, clamped to
        // 0..adc_pin_max_v. With 20 V/V and 7 mOhm the linear range is +-11.8 A about Vref/2.
        // It is powered with the rest of the driver: while the driver is not awake (nSLEEP low,
        // and for wake_time_s after it rises) its output reads 0 V at the ADC pin. An unpowered
        // output stage drives nothing, and its clamp diodes to its own supply, then at 0 V,
        // hold the pin near ground; so the firmware sees the bottom of the range, which it reads
        // as the largest positive current.
        double csa_gain_v_per_v = 20.0;
        double shunt_ohm = 0.007;
        double csa_vref_v = 3.3;
        double wake_time_s = 1e-3; // nSLEEP high until the gates follow the inputs
        // Own protection (latched until nSLEEP goes low and high again; all switches off while
        // latched): switch current above overcurrent_a (well above the firmware's 30 A limit,
        // which the 11.8 A sense range cannot reach anyway), or the bus below undervoltage_v.
        double overcurrent_a = 80.0;
        double undervoltage_v = 5.5;
        // Unlike the real part, which turns a leg off when both of its inputs are high, the
        // model switches both on: the short is the bench's evidence of a firmware fault (it
        // is counted in shoot_through and trips the over-current protection at once).
    } gate_driver;

    struct Sense {
        double divider_ratio = 17.433; // bus and phase voltages: V_adc = V / ratio
        double adc_pin_max_v = 3.3;    // input clamp (VDDA); pins never go below 0 V
        double external_vref_v = 3.3;  // what the board puts on the ADC's external reference pin
        // Gaussian noise (standard deviation, V at the pin) on every analog input, from a
        // generator seeded with noise_seed, so runs stay deterministic. 0: none.
        double noise_v = 0.0;
        uint64_t noise_seed = 1;
    } sense;

    struct Integration {
        // Longest step with constant switch states while current flows (a switch interval is
        // one step up to this). The windings are integrated exactly for a constant back-EMF, so
        // this bounds only how long the EMF and the speed are held: between 0.5 and 25 us the
        // speed reached in a closed-loop run agrees to four digits.
        double max_step_s = 10e-6;
    } integration;
};

class Board : public BoardHooks {
public:
    // Attaches itself to `mcu` (mcu.attach_board) and presents the initial pin and analog
    // levels at once. Detaches and cancels its events on destruction.
    Board(Mcu& mcu, BoardKind kind = BoardKind::motor, BoardParams params = {});
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Integrates up to `now` and updates pins and analog inputs. Called by the MCU model; the
    // bench may call it (or update()) before reading signals, which are as of the last sync.
    void sync(Cycles now) override;
    void update() { sync(mcu_.now()); }

    BoardKind kind() const { return kind_; }
    const BoardParams& params() const { return p_; }

    // ---- signals ----
    double speed_rpm() const;             // mechanical, signed (negative: turning backwards)
    double mech_angle_deg() const;        // 0..360
    double elec_angle_deg() const;        // 0..360
    unsigned hall() const;                // bit 0 A, bit 1 B, bit 2 C
    double phase_current(Phase ph) const; // A, positive into the motor
    double phase_voltage(Phase ph) const; // V, terminal to ground
    double ibus() const;                  // A, DC-link current through the shunt, now
    double ibus_avg() const;              // A, the same averaged over the last PWM period
    double vbus() const;                  // V, bus capacitor
    double torque() const;                // Nm, electromagnetic
    uint64_t shoot_through() const;       // intervals with both inputs of a pair high
    BridgeState bridge(Phase ph) const;   // over the last PWM period (switch states, after the driver)
    double bridge_duty(Phase ph) const;   // high-side on time over the last PWM period, %
    bool led() const;                     // PA11 driven high
    bool nsleep() const;                  // PA26 driven high (the driver pulls it low otherwise)
    bool nfault() const;                  // level of the nFAULT line: true = no fault (high)
    bool driver_awake() const;            // gates follow the inputs
    bool driver_fault_latched() const;    // own over-current or under-voltage trip

    // Any signal above by name: "speed_rpm", "mech_angle", "elec_angle", "hall", "ia", "ib",
    // "ic", "va", "vb", "vc", "ibus", "ibus_avg", "vbus", "torque", "shoot_through", "bridge.A" (the
    // BridgeState as a number), "bridge.A.duty" (likewise B, C), "led", "nsleep", "nfault",
    // "awake". Booleans are 0 or 1. Empty for an unknown name.
    std::optional<double> signal(std::string_view name) const;
    static const std::vector<std::string>& signal_names();

    // ---- stimuli (each first syncs to mcu.now()) ----
    // Motor board only (std::logic_error on the lab board); torque in Nm, >= 0.
    void set_load(double nm);
    // Both boards: the supply voltage (motor board: the source behind the bus capacitor).
    void set_supply(double volts);
    // Both boards: the Hall lines (bits as hall(); any 0..7, invalid ones too). On the motor
    // board this forces the lines over the rotor's own levels (a glitch, bounce, a broken
    // sensor) until release_hall().
    void set_hall(unsigned state);
    void release_hall();
    bool hall_forced() const;
    // Both boards: nFAULT low while active. On the motor board it is the gate driver's own fault
    // (all six switches off while it lasts), as a pulse from a real fault would be.
    void set_fault(bool active);
    bool fault_injected() const;
    // Both boards: the sense noise's standard deviation (V at the pin) from now on.
    void set_sense_noise(double volts);
    // Lab board only (std::logic_error on the motor board).
    void set_current(double amps);          // the sensed bus current
    void set_phase(Phase ph, double volts); // phase voltage at the divider's input

    // ---- fault injection (both boards), for operating the firmware's fault paths by hand ----
    // A gate-driver fault is set_fault above. Hall sensors stuck: bits (0 A, 1 B, 2 C) forced
    // low or high on the way to the MCU, as a broken wire or a shorted sensor shows; stuck_high
    // wins where both name a sensor.
    void set_hall_stuck(unsigned stuck_low, unsigned stuck_high);
    // Hall wiring: line k (0 A, 1 B, 2 C, as the MCU names them) carries sensor
    // sensor_on_line[k]. Any two lines exchanged reverse the order the MCU sees, as a connector
    // wired the wrong way does. {0, 1, 2} is the right wiring; std::invalid_argument for anything
    // that is not a permutation of it. Stuck lines apply after the wiring (on the MCU's lines).
    void set_hall_wiring(std::array<unsigned, 3> sensor_on_line);
    std::array<unsigned, 3> hall_wiring() const;

    // ---- for tests of the power stage without the PWM timer ----
    // Overrides the six gate inputs (INHx/INLx, index 0 = A) and the nSLEEP level until cleared
    // with std::nullopt. Syncs first, so the old inputs hold up to mcu.now().
    struct GateInputs {
        std::array<bool, 3> high{};
        std::array<bool, 3> low{};
        bool nsleep = true;
    };
    void override_gate_inputs(std::optional<GateInputs> in);
    // Puts the rotor at a state (motor board); currents are left as they are.
    void set_rotor(double speed_rpm, double elec_angle_deg);

    // Called at every change of the six gate inputs or nSLEEP (as the MCU drives them, before
    // the driver), with the cycle of the change: an edge trace, exact to the cycle.
    using GateObserver = std::function<void(Cycles at, const GateInputs& in)>;
    void set_gate_observer(GateObserver observer);

    // Events this board put in the MCU's queue (for benchmarks).
    uint64_t wakeups() const;

    struct Impl;

private:
    Mcu& mcu_;
    BoardKind kind_;
    BoardParams p_;
    std::unique_ptr<Impl> s_;
};

} // namespace morvane::sim
