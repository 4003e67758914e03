// The power stage, motor and sense network, driven through the board's gate-input override
// (a software six-step controller stands in for the firmware and the PWM timer).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/board/board.h"

namespace morvane::sim {
namespace {

constexpr PinRef kHallA{Port::B, 12};
constexpr PinRef kHallB{Port::B, 17};
constexpr PinRef kHallC{Port::B, 6};
constexpr PinRef kNfault{Port::A, 27};

Cycles us(double v) { return static_cast<Cycles>(std::llround(v * 80.0)); }
Cycles ms(double v) { return us(v * 1000.0); }

// Positive and ground phase of each Hall state in the firmware's forward table.
struct Row {
    int pos;
    int gnd;
};
Row forward_row(unsigned hall)
{
    switch (hall) {
    case 5: return {1, 0}; // B -> A
    case 1: return {2, 0}; // C -> A
    case 3: return {2, 1}; // C -> B
    case 2: return {0, 1}; // A -> B
    case 6: return {0, 2}; // A -> C
    case 4: return {1, 2}; // B -> C
    default: return {-1, -1};
    }
}

struct Rig {
    explicit Rig(BoardParams p = {}, BoardKind kind = BoardKind::motor) : board(mcu, kind, p) {}

    void run_to(Cycles t)
    {
        mcu.advance_to(t);
        board.update();
    }
    void hold(Board::GateInputs g, Cycles t)
    {
        board.override_gate_inputs(g);
        run_to(t);
    }

    // Centre-aligned complementary PWM on the positive phase with dead time, ground phase's
    // low side on, open phase off; the pattern follows the Hall state at every PWM edge.
    void six_step(double duty, bool forward, Cycles until, Cycles period = 4000, Cycles dead = 26)
    {
        while (mcu.now() < until) {
            const Cycles p0 = mcu.now();
            struct Seg {
                Cycles at;
                bool h, l;
            };
            std::vector<Seg> segs;
            if (duty >= 1.0) {
                segs = {{0, true, false}};
            } else {
                const auto on = static_cast<Cycles>(std::llround(duty * static_cast<double>(period)));
                const Cycles hs = (period - on) / 2;
                const Cycles he = hs + on;
                segs = {{0, false, true},
                        {hs > dead ? hs - dead : 0, false, false},
                        {hs, true, false},
                        {he, false, false},
                        {std::min(period, he + dead), false, true}};
            }
            for (size_t k = 0; k < segs.size(); ++k) {
                mcu.advance_to(p0 + segs[k].at);
                Board::GateInputs g;
                Row r = forward_row(board.hall());
                if (!forward) {
                    std::swap(r.pos, r.gnd);
                }
                if (r.pos >= 0) {
                    g.high[r.pos] = segs[k].h;
                    g.low[r.pos] = segs[k].l;
                    g.low[r.gnd] = true;
                }
                board.override_gate_inputs(g);
            }
            run_to(p0 + period);
        }
    }

    Mcu mcu;
    Board board;
};

// Rotor that a large passive load keeps from turning.
BoardParams locked(double phase_r_ohm = 0.1)
{
    BoardParams p;
    p.motor.load_nm = 100.0;
    p.motor.phase_r_ohm = phase_r_ohm;
    return p;
}

Board::GateInputs pair(int high, int low)
{
    Board::GateInputs g;
    g.high[high] = true;
    g.low[low] = true;
    return g;
}

// ---- Halls and back-EMF placement over one electrical turn ----

TEST(BoardMotor, HallStatesAndBackEmfFlatTopsOverOneElectricalTurn)
{
    // At each sector centre one phase sits on +E, one on -E and the third mid-slope (0). With
    // everything open and the EMF below the diode drops, the terminals show the EMF itself.
    struct Case {
        double theta;
        unsigned hall;
        int plus, minus;
    } const cases[] = {{30, 5, 1, 0}, {90, 1, 2, 0}, {150, 3, 2, 1}, {210, 2, 0, 1}, {270, 6, 0, 2}, {330, 4, 1, 2}};
    const double rpm = 200.0;
    const double e = BoardParams{}.motor.ke_v_s_per_rad * rpm * 2.0 * std::numbers::pi / 60.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theta);
        Rig r;
        r.board.override_gate_inputs(Board::GateInputs{{}, {}, false});
        r.board.set_rotor(rpm, c.theta);
        EXPECT_EQ(r.board.hall(), c.hall);
        EXPECT_EQ(r.mcu.input_level(kHallA), (c.hall & 1) != 0);
        EXPECT_EQ(r.mcu.input_level(kHallB), (c.hall & 2) != 0);
        EXPECT_EQ(r.mcu.input_level(kHallC), (c.hall & 4) != 0);
        r.run_to(r.mcu.now() + us(2));
        for (int x = 0; x < 3; ++x) {
            const double want = x == c.plus ? e : (x == c.minus ? -e : 0.0);
            EXPECT_NEAR(r.board.phase_voltage(static_cast<Phase>(x)), want, 0.02 * e) << "phase " << x;
        }
    }
}

TEST(BoardMotor, IncreasingAngleGivesTheHallSequence)
{
    Rig r;
    std::vector<unsigned> seen;
    for (double th = 0.5; th < 360.0; th += 1.0) {
        r.board.set_rotor(0.0, th);
        if (seen.empty() || seen.back() != r.board.hall()) {
            seen.push_back(r.board.hall());
        }
    }
    EXPECT_EQ(seen, (std::vector<unsigned>{5, 1, 3, 2, 6, 4}));
}

// A connector with two lines exchanged: the MCU's pins see the sequence backwards, and the stuck
// masks act on the MCU's lines after the wiring.
TEST(BoardMotor, ExchangedHallLinesReverseTheSequenceOnThePins)
{
    Rig r;
    r.board.set_hall_wiring({1, 0, 2}); // sensor B on line A, sensor A on line B
    std::vector<unsigned> seen;
    for (double th = 0.5; th < 360.0; th += 1.0) {
        r.board.set_rotor(0.0, th);
        const unsigned pins = (r.mcu.input_level(kHallA) ? 1u : 0u) | (r.mcu.input_level(kHallB) ? 2u : 0u) |
                              (r.mcu.input_level(kHallC) ? 4u : 0u);
        EXPECT_EQ(pins, r.board.hall());
        if (seen.empty() || seen.back() != pins) {
            seen.push_back(pins);
        }
    }
    // 5 1 3 2 6 4 with bits 0 and 1 exchanged: 6 2 3 1 5 4, which is the forward cycle backwards.
    EXPECT_EQ(seen, (std::vector<unsigned>{6, 2, 3, 1, 5, 4}));
    r.board.set_rotor(0.0, 90.0); // state 1: sensor A high, now on line B
    r.board.set_hall_stuck(2, 0);
    EXPECT_EQ(r.board.hall(), 0u);
    r.board.set_hall_stuck(0, 0);
    r.board.set_hall_wiring({0, 1, 2});
    EXPECT_EQ(r.board.hall(), 1u);
    EXPECT_THROW(r.board.set_hall_wiring({0, 0, 2}), std::invalid_argument);
    EXPECT_THROW(r.board.set_hall_wiring({0, 1, 3}), std::invalid_argument);
    EXPECT_EQ(r.board.hall_wiring(), (std::array<unsigned, 3>{0, 1, 2}));
}

TEST(BoardMotor, HallEdgeReachesThePinAtTheCrossing)
{
    // Coasting at 1000 rpm from 50 deg: Hall C falls at 60 deg, 10 electrical degrees later.
    Rig r;
    r.board.set_rotor(1000.0, 50.0);
    const double we = 1000.0 * 2.0 * std::numbers::pi / 60.0 * 4.0;
    const Cycles t0 = r.mcu.now();
    const Cycles cross = t0 + static_cast<Cycles>(10.0 * std::numbers::pi / 180.0 / we * 80e6);
    r.mcu.advance_to(cross - us(3)); // the board's own wake-up only, no sync from outside
    EXPECT_TRUE(r.mcu.input_level(kHallC));
    r.mcu.advance_to(cross + us(3));
    EXPECT_FALSE(r.mcu.input_level(kHallC));
    EXPECT_TRUE(r.mcu.input_level(kHallA));
}

// ---- commutation, speed, braking ----

TEST(BoardMotor, ForwardTableTurnsForwardReverseTableBackwards)
{
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        Rig r;
        r.six_step(0.5, forward, ms(150));
        EXPECT_GT(forward ? r.board.speed_rpm() : -r.board.speed_rpm(), 1500.0);
        EXPECT_EQ(r.board.shoot_through(), 0u);
        EXPECT_TRUE(r.board.nfault());
    }
}

TEST(BoardMotor, NoLoadSpeedFollowsDutyByEnergyBalance)
{
    // Steady state: D x Vbus = 2E + I x (2R + 2Rds), with I the current that holds friction.
    const BoardParams p;
    const double ke = p.motor.ke_v_s_per_rad;
    const double rloop = 2.0 * (p.motor.phase_r_ohm + p.inverter.rds_on_ohm);
    for (double duty : {0.25, 0.5, 1.0}) {
        SCOPED_TRACE(duty);
        Rig r;
        r.six_step(duty, true, ms(200));
        // D Vs = 2 ke w + rloop (Tc + b w) / (2 ke)  (supply drop negligible at no load)
        const double w = (duty * p.supply.source_v - rloop * p.motor.coulomb_nm / (2 * ke)) /
                         (2 * ke + rloop * p.motor.viscous_nm_s_per_rad / (2 * ke));
        const double want = w * 60.0 / (2.0 * std::numbers::pi);
        EXPECT_NEAR(r.board.speed_rpm(), want, 0.03 * want);
        if (duty == 1.0) {
            EXPECT_NEAR(r.board.speed_rpm(), 4000.0, 150.0);
        }
    }
}

TEST(BoardMotor, BrakingStopsFasterThanCoasting)
{
    auto speed_after = [](Board::GateInputs g) {
        Rig r;
        r.board.set_rotor(3000.0, 30.0);
        r.hold(g, r.mcu.now() + ms(20));
        return r.board.speed_rpm();
    };
    Board::GateInputs brake;
    brake.low = {true, true, true};
    const double coast = speed_after(Board::GateInputs{});
    const double braked = speed_after(brake);
    EXPECT_GT(coast, 2800.0); // only friction
    EXPECT_LT(braked, 0.5 * coast);
    EXPECT_GE(braked, 0.0);
}

TEST(BoardMotor, RegeneratedEnergyRaisesTheBusVoltage)
{
    // The source cannot sink, so current driven back into the bus charges the capacitor:
    // through the body diodes when the line EMF beats the bus, and through the switches when a
    // fast rotor meets a low duty.
    struct Case {
        const char* what;
        double rpm;
        double duty; // < 0: all switches off
    } const cases[] = {{"diodes, coasting over speed", 6000.0, -1.0}, {"switches, low duty", 3500.0, 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.board.set_rotor(c.rpm, 30.0);
        double min_ibus = 0.0;
        for (int k = 0; k < 20; ++k) {
            if (c.duty < 0) {
                r.hold(Board::GateInputs{}, r.mcu.now() + us(100));
            } else {
                r.six_step(c.duty, true, r.mcu.now() + us(100));
            }
            min_ibus = std::min(min_ibus, r.board.ibus());
        }
        EXPECT_GT(r.board.vbus(), 12.3);
        EXPECT_LT(min_ibus, -1.0);
    }
}

TEST(BoardMotor, CoastingRotorSlowsByFrictionAlone)
{
    // All switches off and the line EMF below the bus: J dw/dt = -(Tc + b w), so
    // w(t) = (w0 + Tc / b) exp(-b t / J) - Tc / b. No phantom current may brake it.
    const BoardParams p;
    const double b = p.motor.viscous_nm_s_per_rad;
    const double tc = p.motor.coulomb_nm;
    const double j = p.motor.inertia_kg_m2;
    const double w0 = 2400.0 * 2.0 * std::numbers::pi / 60.0;
    Rig r;
    r.board.override_gate_inputs(Board::GateInputs{});
    r.board.set_rotor(2400.0, 30.0);
    const Cycles t0 = r.mcu.now();
    for (double secs : {0.1, 0.5, 1.0}) {
        SCOPED_TRACE(secs);
        r.run_to(t0 + ms(secs * 1000.0));
        const double w = (w0 + tc / b) * std::exp(-b * secs / j) - tc / b;
        EXPECT_NEAR(r.board.speed_rpm(), w * 60.0 / (2.0 * std::numbers::pi), 0.5);
        EXPECT_EQ(r.board.ibus(), 0.0);
    }
}

TEST(BoardMotor, LockedRotorCurrentRiseFollowsTheWindingTimeConstantAtAnyStep)
{
    // B high, A low into a held rotor: i(t) = I (1 - exp(-t / tau)), with the loop 2R + 2Rds
    // plus the source resistance (the bus capacitor follows the source within microseconds).
    // A switch interval is one step up to max_step; the answer must not depend on it.
    const BoardParams d;
    const double rloop = 2.0 * (d.motor.phase_r_ohm + d.inverter.rds_on_ohm) + d.supply.source_r_ohm;
    const double tau = 2.0 * d.motor.phase_l_h / rloop;
    const double imax = d.supply.source_v / rloop;
    for (double step_s : {0.25e-6, 10e-6, 25e-6}) {
        SCOPED_TRACE(step_s);
        BoardParams p = locked();
        p.integration.max_step_s = step_s;
        Rig r(p);
        r.hold(pair(1, 0), ms(1)); // the driver wakes at 1 ms
        ASSERT_TRUE(r.board.driver_awake());
        for (double t_ms : {0.3, 1.0, 3.0}) {
            r.run_to(ms(1.0 + t_ms));
            const double want = imax * (1.0 - std::exp(-t_ms * 1e-3 / tau));
            EXPECT_NEAR(r.board.phase_current(Phase::B), want, 0.01 * want) << t_ms << " ms";
            // The shunt shows the current of this instant, not a mean over the last step.
            EXPECT_DOUBLE_EQ(r.board.ibus(), r.board.phase_current(Phase::B));
        }
    }
}

// ---- gate driver ----

TEST(BoardDriver, AsleepOrWakingDriverConductsNothing)
{
    Rig r(locked());
    Board::GateInputs g = pair(1, 0);
    g.nsleep = false;
    r.hold(g, ms(2));
    EXPECT_EQ(r.board.phase_current(Phase::B), 0.0);
    EXPECT_FALSE(r.board.driver_awake());

    g.nsleep = true; // wakes after the documented time
    const Cycles woke = r.mcu.now();
    r.hold(g, woke + ms(0.9));
    EXPECT_EQ(r.board.phase_current(Phase::B), 0.0);
    r.run_to(woke + ms(1.2));
    EXPECT_TRUE(r.board.driver_awake());
    EXPECT_GT(r.board.phase_current(Phase::B), 1.0);
    EXPECT_LT(r.board.phase_current(Phase::A), -1.0);
}

TEST(BoardDriver, ShootThroughIsCountedPerIntervalAndTripsTheDriver)
{
    Rig r;
    r.hold(pair(2, 1), ms(1.5)); // awake by now
    ASSERT_TRUE(r.board.driver_awake());
    Board::GateInputs both;
    both.high[0] = both.low[0] = true;
    r.hold(both, ms(1.6));
    EXPECT_EQ(r.board.shoot_through(), 1u);
    EXPECT_TRUE(r.board.driver_fault_latched()); // hundreds of amperes through the leg
    EXPECT_FALSE(r.mcu.input_level(kNfault));
    EXPECT_EQ(r.board.phase_current(Phase::A), 0.0);
    EXPECT_GT(r.board.vbus(), 11.0); // the driver cut it within a step

    r.hold(both, ms(1.7)); // the same interval goes on
    EXPECT_EQ(r.board.shoot_through(), 1u);
    r.hold(Board::GateInputs{}, ms(1.8));
    r.hold(both, ms(1.9)); // a new one
    EXPECT_EQ(r.board.shoot_through(), 2u);
}

TEST(BoardDriver, OverCurrentLatchesNfaultUntilSleepWakeCycle)
{
    struct Case {
        double threshold_a;
        bool trips;
    } const cases[] = {{80.0, false}, {30.0, true}}; // locked-rotor current ~55 A
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold_a);
        BoardParams p = locked();
        p.gate_driver.overcurrent_a = c.threshold_a;
        Rig r(p);
        r.hold(pair(1, 0), ms(1) + ms(3));
        EXPECT_EQ(r.board.driver_fault_latched(), c.trips);
        EXPECT_EQ(r.mcu.input_level(kNfault), !c.trips);
        if (!c.trips) {
            EXPECT_GT(r.board.phase_current(Phase::B), 45.0);
            continue;
        }
        EXPECT_NEAR(r.board.phase_current(Phase::B), 0.0, 1e-9); // outputs off while latched
        r.hold(pair(1, 0), ms(10));                              // inputs alone do not clear it
        EXPECT_FALSE(r.mcu.input_level(kNfault));
        Board::GateInputs sleep = pair(1, 0);
        sleep.nsleep = false;
        r.hold(sleep, ms(11));
        EXPECT_TRUE(r.mcu.input_level(kNfault));
    }
}

TEST(BoardDriver, SupplyCollapseBelowUndervoltageTripsTheDriver)
{
    // The bus capacitor feeds a 6 A load once the source falls to 4 V, and sags through 5.5 V.
    Rig r(locked(1.0));
    r.hold(pair(1, 0), ms(3));
    ASSERT_TRUE(r.board.nfault());
    r.board.set_supply(4.0);
    r.run_to(ms(4));
    EXPECT_TRUE(r.board.driver_fault_latched());
    EXPECT_FALSE(r.mcu.input_level(kNfault));
    // It stopped drawing at the threshold (the winding's stored energy then flows back
    // through the body diodes), far above the 4 V the source would let it fall to.
    EXPECT_GT(r.board.vbus(), 5.3);
    EXPECT_LT(r.board.vbus(), 6.0);
}

TEST(BoardLifetime, DestroyedBoardLeavesNoEventBehind)
{
    Mcu mcu;
    {
        Board b(mcu);
        b.set_rotor(1000.0, 50.0); // a Hall wake-up and a look at the outputs are queued
    }
    mcu.advance_to(ms(5)); // would call into the destroyed board
    EXPECT_EQ(mcu.next_event_time(), kNever);
}

// ---- sense network ----

TEST(BoardSense, AnalogInputsCarryScaledBusPhaseAndCurrent)
{
    // Locked rotor, R = 1 Ohm: a steady DC current through B (high) into A (low).
    BoardParams p = locked(1.0);
    Rig r(p);
    const double rdiv = 17.433;
    EXPECT_NEAR(r.mcu.analog(0, 2), 12.0 / rdiv, 1e-9);
    r.hold(Board::GateInputs{}, ms(1.5));        // the amplifier needs the driver awake
    EXPECT_NEAR(r.mcu.analog(1, 2), 1.65, 1e-9); // no current: Vref / 2
    r.hold(pair(1, 0), ms(20));
    const double i = 12.0 / (2.0 + 2 * 0.004 + 0.01);
    EXPECT_NEAR(r.board.ibus(), i, 0.01 * i);
    EXPECT_NEAR(r.mcu.analog(1, 2), 1.65 - 20 * 0.007 * r.board.ibus(), 1e-6);
    EXPECT_NEAR(r.mcu.analog(0, 2), r.board.vbus() / rdiv, 1e-9);
    EXPECT_NEAR(r.mcu.analog(0, 7), r.board.phase_voltage(Phase::B) / rdiv, 1e-9); // B: ADC0 ch 7
    EXPECT_NEAR(r.board.phase_voltage(Phase::B), r.board.vbus() - 0.004 * i, 0.01);
    // A's low side carries the current out of the motor: its terminal sits Rds x i above ground.
    EXPECT_NEAR(r.mcu.analog(1, 6), 0.004 * r.board.ibus() / rdiv, 1e-4);
    EXPECT_NEAR(r.mcu.analog(1, 5), (r.board.phase_voltage(Phase::C)) / rdiv, 1e-9);

    // Beyond the +-11.8 A range the amplifier output clamps at the rail.
    Rig stall(locked());
    stall.hold(pair(1, 0), ms(20));
    EXPECT_GT(stall.board.ibus(), 40.0);
    EXPECT_EQ(stall.mcu.analog(1, 2), 0.0);
}

// The current-sense amplifier is part of the driver: asleep, and until its wake-up time has
// passed, its output reads 0 V (the bottom of the range, the largest current the firmware can
// read), whatever current flows; the other sense inputs do not depend on the driver.
TEST(BoardSense, CurrentSenseReadsZeroWhileTheDriverSleeps)
{
    struct Case {
        const char* name;
        BoardKind kind;
        double amps;      // lab: the stimulus; the motor board's bridge is off: none
        double awake_pin; // V at the ADC pin once the driver is awake
    } const cases[] = {
        {"lab, 2 A", BoardKind::lab, 2.0, 1.65 - 20 * 0.007 * 2.0},
        {"lab, -5 A", BoardKind::lab, -5.0, 1.65 + 20 * 0.007 * 5.0},
        {"motor, no current", BoardKind::motor, 0.0, 1.65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r({}, c.kind);
        if (c.kind == BoardKind::lab) {
            r.board.set_current(c.amps);
        }
        Board::GateInputs off; // every gate input low
        off.nsleep = false;
        r.hold(off, ms(2));
        const double vbus_pin = r.mcu.analog(0, 2);
        EXPECT_EQ(r.mcu.analog(1, 2), 0.0) << "asleep";
        off.nsleep = true;
        const Cycles woke = r.mcu.now();
        r.hold(off, woke + ms(0.9));
        EXPECT_EQ(r.mcu.analog(1, 2), 0.0) << "waking";
        r.run_to(woke + ms(1.1));
        ASSERT_TRUE(r.board.driver_awake());
        EXPECT_NEAR(r.mcu.analog(1, 2), c.awake_pin, 1e-9) << "awake";
        EXPECT_EQ(r.mcu.analog(0, 2), vbus_pin);
        // nSLEEP low again: the output drops at that cycle, before any time passes.
        off.nsleep = false;
        r.board.override_gate_inputs(off);
        EXPECT_EQ(r.mcu.analog(1, 2), 0.0) << "asleep again";
        EXPECT_EQ(r.mcu.analog(0, 2), vbus_pin);
    }
}

TEST(BoardBridge, StatesAndDutyOverThePwmPeriod)
{
    Rig r(locked());
    r.six_step(0.3, true, ms(12)); // Hall 5: B switches, A low, C off; current settled
    EXPECT_EQ(r.board.bridge(Phase::B), BridgeState::pwm);
    EXPECT_NEAR(r.board.bridge_duty(Phase::B), 30.0, 0.1);
    EXPECT_EQ(r.board.bridge(Phase::A), BridgeState::low);
    EXPECT_EQ(r.board.bridge(Phase::C), BridgeState::off);
    EXPECT_EQ(r.board.bridge_duty(Phase::A), 0.0);
    // Locked rotor: the power the bus delivers on average is what the loop dissipates.
    const double i = r.board.phase_current(Phase::B);
    EXPECT_GT(i, 10.0);
    EXPECT_NEAR(r.board.vbus() * r.board.ibus_avg(), i * i * 2.0 * (0.1 + 0.004), 0.02 * i * i * 0.208);
    r.six_step(1.0, true, ms(13));
    EXPECT_EQ(r.board.bridge(Phase::B), BridgeState::high);
    EXPECT_EQ(r.board.bridge_duty(Phase::B), 100.0);
}

// ---- lab board ----

TEST(BoardLab, StimuliReachAnalogInputsAndHallPins)
{
    Rig r({}, BoardKind::lab);
    r.hold(Board::GateInputs{}, ms(1.5)); // the driver awake, for its current-sense amplifier
    r.board.set_hall(6);
    EXPECT_FALSE(r.mcu.input_level(kHallA));
    EXPECT_TRUE(r.mcu.input_level(kHallB));
    EXPECT_TRUE(r.mcu.input_level(kHallC));
    r.board.set_supply(24.0);
    r.board.set_phase(Phase::A, 3.0);
    r.board.set_phase(Phase::C, 9.0);
    r.board.set_current(2.0);
    EXPECT_NEAR(r.mcu.analog(0, 2), 24.0 / 17.433, 1e-9);
    EXPECT_NEAR(r.mcu.analog(1, 6), 3.0 / 17.433, 1e-9);
    EXPECT_NEAR(r.mcu.analog(0, 7), 0.0, 1e-9);
    EXPECT_NEAR(r.mcu.analog(1, 5), 9.0 / 17.433, 1e-9);
    EXPECT_NEAR(r.mcu.analog(1, 2), 1.65 - 0.28, 1e-9);
    EXPECT_TRUE(r.mcu.input_level(kNfault));
    r.board.set_fault(true);
    EXPECT_FALSE(r.mcu.input_level(kNfault));
    EXPECT_FALSE(r.board.nfault());
    r.board.set_fault(false);
    EXPECT_TRUE(r.mcu.input_level(kNfault));
}

TEST(BoardLab, StimuliOfTheOtherBoardAreRefused)
{
    Rig lab({}, BoardKind::lab);
    EXPECT_THROW(lab.board.set_load(0.01), std::logic_error);
    Rig motor;
    EXPECT_THROW(motor.board.set_current(1.0), std::logic_error);
    EXPECT_THROW(motor.board.set_phase(Phase::A, 1.0), std::logic_error);
    EXPECT_THROW(motor.board.set_load(-1.0), std::invalid_argument);
}

TEST(BoardSignals, NamedSignalsMatchTheGetters)
{
    Rig r(locked());
    r.six_step(0.3, true, ms(3));
    for (const auto& name : Board::signal_names()) {
        EXPECT_TRUE(r.board.signal(name).has_value()) << name;
    }
    EXPECT_EQ(*r.board.signal("bridge.A"), static_cast<double>(BridgeState::low));
    EXPECT_EQ(*r.board.signal("bridge.B.duty"), r.board.bridge_duty(Phase::B));
    EXPECT_EQ(*r.board.signal("ib"), r.board.phase_current(Phase::B));
    EXPECT_EQ(*r.board.signal("hall"), 5.0);
    EXPECT_FALSE(r.board.signal("bridge.D").has_value());
    EXPECT_FALSE(r.board.signal("speed").has_value());
}

} // namespace
} // namespace morvane::sim

namespace morvane::sim {
namespace {

// Two reverse pauses back to back (1 s with every switch off, a short burst, 1 s off again)
// must not make the bridge readings take a pause for the PWM period: they follow the pins
// within a period or two, not seconds later.
TEST(BoardBridge, ReadingsFollowThePinsAfterTwoLongPausesInARow)
{
    Rig r(locked());
    r.six_step(0.5, true, ms(5));
    // Each direction change: 1 s with every switch off, then the new pattern at 0 %, whose
    // release leaves one short high-side pulse; rise to rise is then the pause, twice alike.
    for (int k = 0; k < 3; ++k) {
        r.hold(Board::GateInputs{}, r.mcu.now() + ms(1000));
        r.hold(pair(1, 0), r.mcu.now() + us(1));
    }
    // The ground phase's low side alone, on: within 1 ms every reading says so.
    Board::GateInputs g;
    g.low[0] = true;
    r.hold(g, r.mcu.now() + ms(1));
    EXPECT_EQ(r.board.bridge(Phase::A), BridgeState::low);
    EXPECT_EQ(r.board.bridge(Phase::B), BridgeState::off);
    r.six_step(0.3, true, r.mcu.now() + ms(2));
    const Row row = forward_row(r.board.hall());
    EXPECT_EQ(r.board.bridge(static_cast<Phase>(row.pos)), BridgeState::pwm);
    EXPECT_NEAR(r.board.bridge_duty(static_cast<Phase>(row.pos)), 30.0, 2.0);
}

TEST(BoardMotor, DriverFaultPulseTurnsTheBridgeOffAndPullsNfaultLow)
{
    Rig r;
    r.six_step(0.6, true, ms(20));
    EXPECT_GT(std::fabs(r.board.ibus_avg()), 0.1);
    r.board.set_fault(true);
    EXPECT_FALSE(r.mcu.input_level(kNfault));
    EXPECT_TRUE(r.board.fault_injected());
    r.six_step(0.6, true, r.mcu.now() + ms(2));
    // The gates follow no input while the fault lasts: no current from the bus.
    EXPECT_LE(r.board.ibus_avg(), 0.05);
    r.board.set_fault(false);
    EXPECT_TRUE(r.mcu.input_level(kNfault));
    r.six_step(0.6, true, r.mcu.now() + ms(2));
    EXPECT_GT(std::fabs(r.board.ibus_avg()), 0.1);
}

TEST(BoardMotor, ForcedHallLinesOverrideTheRotorUntilReleased)
{
    Rig r;
    const unsigned own = r.board.hall();
    for (unsigned forced : {0u, 7u, 3u}) {
        r.board.set_hall(forced);
        EXPECT_EQ(r.board.hall(), forced);
        EXPECT_EQ(r.mcu.input_level(kHallA), (forced & 1u) != 0);
        EXPECT_EQ(r.mcu.input_level(kHallC), (forced & 4u) != 0);
        EXPECT_TRUE(r.board.hall_forced());
    }
    r.board.release_hall();
    EXPECT_FALSE(r.board.hall_forced());
    EXPECT_EQ(r.board.hall(), own);
    EXPECT_EQ(r.mcu.input_level(kHallB), (own & 2u) != 0);
}

TEST(BoardSense, NoiseIsDeterministicFromItsSeedAndHasItsSpread)
{
    auto samples = [](uint64_t seed) {
        BoardParams p;
        p.sense.noise_v = 0.01;
        p.sense.noise_seed = seed;
        Rig r(p);
        std::vector<double> v;
        for (int k = 0; k < 400; ++k) {
            r.board.set_supply(12.0); // each stimulus presents the inputs afresh
            v.push_back(r.mcu.analog(0, 2));
        }
        return v;
    };
    const auto a = samples(3), b = samples(3), c = samples(4);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    double mean = 0, sq = 0;
    for (double x : a) mean += x / static_cast<double>(a.size());
    for (double x : a) sq += (x - mean) * (x - mean) / static_cast<double>(a.size());
    EXPECT_NEAR(mean, 12.0 / 17.433, 0.003);
    EXPECT_NEAR(std::sqrt(sq), 0.01, 0.002);
    Rig quiet;
    quiet.board.set_sense_noise(0.0);
    EXPECT_DOUBLE_EQ(quiet.mcu.analog(0, 2), 12.0 / 17.433);
    EXPECT_THROW(quiet.board.set_sense_noise(-1), std::invalid_argument);
}

} // namespace
} // namespace morvane::sim
