// The in-process bench as the GUI drives it: the firmware runs in its own thread, memory is read
// and written between slices by the debug information's addresses, and the stimuli that make the
// firmware's faults happen reach it (gate-driver fault, stuck Halls, a supply that comes back
// down after an over-voltage through the board's bleed).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

#include "sim/bench/value.h"
#include "tools/gui/bench_target.h"
#include "tools/gui/checks.h"
#include "tools/gui/hall_monitor.h"
#include "tools/gui/variables.h"

using namespace morvane;
using namespace morvane::gui;
using namespace std::chrono_literals;

namespace {

class BenchFixture : public ::testing::Test {
protected:
    BenchFixture() : vars(VariableMap::build(bench::SymbolTable::load(MORVANE_FW)))
    {
        sim::BoardParams p;
        p.supply.bleed_r_ohm = 1000.0;
        // Five times wall time keeps the waits short; the pacing is the same code.
        bench =
            std::make_unique<BenchTarget>(bench::make_native_backend(MORVANE_FW, sim::BoardKind::motor, p), "bench", 5.0);
    }
    double get(const std::string& path)
    {
        const Field* f = vars.find(path);
        uint8_t b[8] = {};
        bench->read(f->address, std::span<uint8_t>(b, f->size));
        uint64_t raw = 0;
        for (size_t i = 0; i < f->size; ++i) raw |= uint64_t{b[i]} << (8 * i);
        return bench::decode(*f->type, raw);
    }
    void set(const std::string& path, const std::string& text)
    {
        const WriteCheck c = check_write(vars, path, text);
        ASSERT_TRUE(c.ok) << c.error;
        uint8_t b[8];
        for (size_t i = 0; i < c.field->size; ++i) b[i] = static_cast<uint8_t>(c.raw >> (8 * i));
        bench->write(c.field->address, std::span<const uint8_t>(b, c.field->size));
    }
    // Waits up to `sim_s` simulated seconds for `pred`.
    template <class P> bool within(double sim_s, P pred)
    {
        const double end = bench->state().sim_s + sim_s;
        while (bench->state().sim_s < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    }

    // Past the start-up: the first pass applied the host defaults and its 1 s direction change
    // is over, so the foreground loop runs.
    bool started()
    {
        return within(
            3.0, [&] { return bench->state().sim_s > 1.2 && get("firmVar.motorDirection") == 0 && get("motorState") == 0; });
    }

    VariableMap vars;
    std::unique_ptr<BenchTarget> bench;
};

} // namespace

TEST_F(BenchFixture, RunsTheFirmwareAndTakesHostWrites)
{
    ASSERT_TRUE(within(2.0, [&] { return get("guiVar.pwmFreq") == 20000 && get("firmVar.pwmFreq") == 20000; }));
    const double t0 = bench->state().sim_s;
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(bench->state().sim_s, t0) << "the bench runs on its own";
    set("guiVar.pulseWidth", "30");
    ASSERT_TRUE(within(3.0, [&] { return get("firmVar.pulseWidth") == 30 && get("guiMotorSpeed") > 1000; }));
    EXPECT_NEAR(get("guiMotorSpeed"), bench->state().speed_rpm, 0.1 * bench->state().speed_rpm);
}

TEST_F(BenchFixture, InjectedDriverFaultReadsAsDrvFaultUntilAcknowledged)
{
    ASSERT_TRUE(started());
    EXPECT_EQ(get("fault.drvFault"), 0);
    bench->set_driver_fault(true);
    EXPECT_FALSE(bench->state().nfault);
    ASSERT_TRUE(within(0.5, [&] { return get("fault.drvFault") == 1; }));
    bench->set_driver_fault(false);
    EXPECT_TRUE(bench->state().nfault);
    set("fault.Reset", "true");
    EXPECT_TRUE(within(0.5, [&] { return get("fault.drvFault") == 0; }));
}

TEST_F(BenchFixture, StuckHallsStopTheCommutation)
{
    ASSERT_TRUE(started());
    set("guiVar.pulseWidth", "40");
    ASSERT_TRUE(within(4.0, [&] { return bench->state().speed_rpm > 1000; }));
    bench->set_hall_stuck(0, 7); // all three high: state 7, which no table row commutates
    EXPECT_EQ(bench->state().hall_stuck_high, 7u);
    EXPECT_TRUE(within(3.0, [&] { return std::abs(bench->state().speed_rpm) < 50; }));
    bench->set_hall_stuck(0, 0);
}

// The Hall monitor's read: the GPIO input register through the bench target is the board's
// pins, stuck lines and wiring included.
TEST_F(BenchFixture, TheGpioInputRegisterReadsTheBoardsHallLines)
{
    ASSERT_TRUE(started());
    auto hall = [&] {
        uint8_t b[4] = {};
        bench->read(kHallDinAddress, b);
        return hall_state_of_din(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    };
    EXPECT_EQ(hall(), 5u); // the rotor stands where the board powers up: 30 electrical degrees
    bench->set_hall_wiring({1, 0, 2});
    EXPECT_EQ(hall(), 6u);
    EXPECT_EQ(bench->state().hall_wiring, (std::array<unsigned, 3>{1, 0, 2}));
    bench->set_hall_wiring({0, 1, 2});
    for (auto [low, high, want] : {std::tuple{0u, 7u, 7u}, {7u, 0u, 0u}, {6u, 0u, 1u}, {1u, 2u, 6u}}) {
        bench->set_hall_stuck(low, high);
        EXPECT_EQ(hall(), want) << low << " " << high;
    }
    bench->set_hall_stuck(0, 0);
    EXPECT_THROW(bench->set_hall_wiring({0, 0, 1}), std::invalid_argument);
}

TEST_F(BenchFixture, OverVoltageTripsAndTheBusComesBackDownWhenTheSupplyIs)
{
    ASSERT_TRUE(started());
    bench->set_supply(30);
    ASSERT_TRUE(within(1.0, [&] { return get("fault.overVoltage") == 1 && get("fault.ledIndiaction") == 1; }));
    EXPECT_TRUE(bench->state().led);
    bench->set_supply(12);
    ASSERT_TRUE(within(3.0, [&] { return bench->state().vbus < 12.5; })) << "the bleed brings the bus down";
    set("fault.Reset", "true");
    EXPECT_TRUE(within(0.5, [&] { return get("fault.overVoltage") == 0 && !bench->state().led; }));
}

TEST_F(BenchFixture, UnderVoltageAndOverCurrentCanBeMadeFromTheBench)
{
    ASSERT_TRUE(started());
    // Over-current: the limit lowered into the measurable range (about 11.8 A), a heavy load.
    set("guiOverCurrentLimit", "4");
    set("guiVar.pulseWidth", "60");
    bench->set_load(0.15);
    ASSERT_TRUE(within(4.0, [&] { return get("fault.overCurrent") == 1; }));
    EXPECT_EQ(get("fault.ledIndiaction"), 1);
    EXPECT_EQ(get("motorState"), 1);
    bench->set_load(0);
    set("fault.Reset", "true");
    ASSERT_TRUE(within(1.0, [&] { return get("fault.ledIndiaction") == 0; }));
    // Under-voltage: the supply below the 6 V limit.
    bench->set_supply(5);
    EXPECT_TRUE(within(2.0, [&] { return get("fault.underVoltage") == 1 && bench->state().led; }));
}
