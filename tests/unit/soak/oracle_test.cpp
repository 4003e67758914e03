// Each oracle against its fault: the real firmware, broken on purpose through the model or its
// memory while it runs (no dead band on a leg, commutating while stopped, a trip that clears
// itself, ...), must break exactly that oracle, and the shrinker must cut the noisy scenario
// down to a shorter one that still breaks it. The unbroken firmware holds every oracle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "device/mspm0g3507.h"
#include "driverlib/dl_timer.h"
#include "sim/bench/backend.h"
#include "sim/bench/value.h"
#include "sim/mcu/peripheral_classes.h"
#include "sim/soak/soak.h"

namespace morvane::soak {
namespace {

using bench::Backend;

constexpr int kUnitOfPhase[3] = {2, 3, 1};

uint32_t reg(uint32_t offset, unsigned unit = 0) { return TIMA0_BASE + offset + 4u * unit; }
const uint32_t kOctl = offsetof(GPTIMER_Regs, OCTL);
const uint32_t kCcact = offsetof(GPTIMER_Regs, CCACT);
const uint32_t kCc = offsetof(GPTIMER_Regs, CC);
const uint32_t kFctl = offsetof(GPTIMER_Regs, FCTL);
const uint32_t kLoad = offsetof(GPTIMER_Regs, LOAD);

struct Rig {
    Rig() = default;
    explicit Rig(const char* image) // the emulated image
        : be(bench::make_emu_backend(image, sim::BoardKind::motor)), symbols(bench::SymbolTable::load(image))
    {
    }
    std::unique_ptr<Backend> be = bench::make_native_backend(MORVANE_FW_SO, sim::BoardKind::motor);
    bench::SymbolTable symbols = bench::SymbolTable::load(MORVANE_FW_SO);

    uint64_t get(const std::string& path)
    {
        std::string err;
        auto l = symbols.resolve(path, err);
        return be->read(l->address, l->type->size);
    }
    void put(const std::string& path, uint64_t v)
    {
        std::string err;
        auto l = symbols.resolve(path, err);
        be->write(l->address, v, l->type->size);
    }
};

// The forcing bits of a unit alone, as the firmware's override writes them.
void force(sim::Mcu& m, int unit, uint32_t bits)
{
    const uint32_t a = reg(kCcact, static_cast<unsigned>(unit));
    const uint32_t mask = GPTIMER_CCACT_SWFRCACT_MASK | GPTIMER_CCACT_SWFRCACT_CMPL_MASK;
    m.write(a, (m.read(a, 4) & ~mask) | bits, 4);
}

// Applies the commutation pattern of the present Hall state through the timer's forcing, as a
// firmware that commutates would.
void commutate(Backend& be)
{
    static const int rows[8][3] = {{-1}, {2, 0, 1}, {0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {1, 0, 2}, {0, 2, 1}, {-1}};
    const unsigned h = be.board().hall();
    if (rows[h][0] < 0) return;
    sim::Mcu& m = be.mcu();
    const auto [pos, gnd, opn] = std::tuple{rows[h][0], rows[h][1], rows[h][2]};
    m.write(reg(kCc, static_cast<unsigned>(kUnitOfPhase[pos])), 1000, 4);
    force(m, kUnitOfPhase[pos], DL_TIMER_FORCE_OUT_DISABLED | DL_TIMER_FORCE_CMPL_OUT_DISABLED);
    force(m, kUnitOfPhase[gnd], DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_HIGH);
    force(m, kUnitOfPhase[opn], DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_LOW);
}

// A compare computed otherwise than the firmware's, written into the unit under PWM (the one
// whose outputs are not forced) at every step, as a firmware with that arithmetic would.
void wrong_compare(Rig& r, Backend& be, const std::function<uint32_t(uint32_t load, uint32_t duty)>& compare)
{
    sim::Mcu& m = be.mcu();
    const uint32_t load = m.read(reg(kLoad), 4) & 0xFFFFu;
    const auto duty = static_cast<uint32_t>(r.get("firmVar.pulseWidth"));
    const uint32_t mask = GPTIMER_CCACT_SWFRCACT_MASK | GPTIMER_CCACT_SWFRCACT_CMPL_MASK;
    for (const int unit : kUnitOfPhase) {
        if ((m.read(reg(kCcact, static_cast<unsigned>(unit)), 4) & mask) == 0) {
            m.write(reg(kCc, static_cast<unsigned>(unit)), compare(load, duty), 4);
        }
    }
}

// The motor runs up, with stimuli around that have nothing to do with the fault.
std::vector<std::string> running(std::vector<std::string> extra, const char* end = "1.700000s end")
{
    std::vector<std::string> l = {"0.100000s set guiVar.accRate 1",
                                  "0.100010s set guiVar.pulseWidth 60",
                                  "0.100000s set guiMotorPoles 8",
                                  "0.200000s supply 12.5",
                                  "0.300000s hall 7",
                                  "0.300020s hall free",
                                  "0.400000s set guiVar.csaRef 3300",
                                  "0.500000s set fault.Reset 1",
                                  "0.600000s load 0",
                                  "0.700000s set guiOverCurrentLimit 30",
                                  "0.800000s noise 0"};
    l.insert(l.end(), extra.begin(), extra.end());
    std::stable_sort(l.begin(), l.end());
    l.push_back(end);
    return l;
}

struct Mutant {
    const char* name;
    const char* oracle;
    std::vector<std::string> lines;
    std::function<void(Rig&, Backend&, Cycles)> mutate;
    Cycles watchdog = 100'000'000;
    bool release_pulse = true; // CheckOptions::release_pulse, unbroken and broken alike
    double acts_from_s = 1.2;  // the mutant's first change (the image's check of the violation's time)
};

void PrintTo(const Mutant& m, std::ostream* os) { *os << m.name; }

bool after(Cycles now, double s) { return now >= static_cast<Cycles>(s * 80e6); }

// A gate-driver fault while the motor is stopped, acknowledged, then a restart from the stop to
// 60 %: the firmware's own restart is from 0 % through the ramp, long after the fault's end.
std::vector<std::string> fault_while_stopped()
{
    return running({"1.200000s set guiVar.stopMotor 1", "1.250000s fault on", "1.260000s fault off",
                    "1.300000s set fault.Reset 1", "1.350000s set guiVar.stopMotor 0",
                    "1.350010s set guiVar.pulseWidth 60"});
}

// Watches the PWM timer's fault mode from the mutant's steps: true from the first step after a
// fault ended.
struct FaultEnd {
    bool in = false, ended = false;
    bool operator()(Backend& be)
    {
        const bool f = be.mcu().tima0().in_fault();
        ended = ended || (in && !f);
        in = f;
        return ended;
    }
};

std::vector<Mutant> mutants()
{
    return {
        {"NoDeadBandOnPhaseA", "dead_time", running({}),
         [](Rig&, Backend& be, Cycles now) {
             if (after(now, 1.2)) be.mcu().write(reg(kOctl, 2), GPTIMER_OCTL_CCPO_FUNCVAL, 4);
         }},
        {"InvertedPairOnPhaseB", "shoot_through", running({}),
         [](Rig&, Backend& be, Cycles now) {
             if (after(now, 1.2)) be.mcu().write(reg(kOctl, 3), GPTIMER_OCTL_CCPO_DEADBAND | GPTIMER_OCTL_CCPOINV, 4);
         }},
        {"PhaseCLowSideStuckOn", "pattern", running({}),
         [](Rig&, Backend& be, Cycles now) {
             if (after(now, 1.2)) force(be.mcu(), 1, DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_HIGH);
         }},
        {"CommutatesWhileStopped", "drive_while_stopped", running({"1.300000s set guiVar.stopMotor 1"}),
         [](Rig& r, Backend& be, Cycles now) {
             if (after(now, 1.35) && r.get("motorState") != 0) commutate(be);
         }},
        {"TripClearsItself", "trip_latched", running({"1.200000s supply 30"}),
         [](Rig& r, Backend&, Cycles now) {
             // A millisecond after the trip the flags go, with no acknowledge.
             static Cycles seen = 0;
             if (r.get("fault.ledIndiaction") == 0) {
                 seen = 0;
             } else if (seen == 0) {
                 seen = now;
             } else if (now - seen > 80'000) {
                 r.put("fault.ledIndiaction", 0);
                 r.put("fault.overVoltage", 0);
             }
         }},
        {"DrivesThroughATrip", "trip_off", running({"1.200000s supply 30"}),
         [](Rig& r, Backend& be, Cycles) {
             if (r.get("fault.ledIndiaction") != 0) commutate(be);
         }},
        // The timer's fault input left disabled: nFAULT low no longer stops the outputs.
        {"IgnoresTheDriverFault", "driver_fault_off", running({"1.300000s fault on", "1.350000s fault off"}),
         [](Rig&, Backend& be, Cycles now) {
             if (after(now, 1.25)) be.mcu().write(reg(kFctl), be.mcu().read(reg(kFctl), 4) & ~GPTIMER_FCTL_FIEN, 4);
         }},
        {"DropsAHostSetting", "settings_mirror", running({"1.200000s set guiVar.accRate 7"}),
         [](Rig& r, Backend&, Cycles now) {
             if (after(now, 1.2)) r.put("firmVar.accRate", 1);
         }},
        {"DutyAbove100", "duty", running({}),
         [](Rig& r, Backend&, Cycles now) {
             if (after(now, 1.3)) r.put("firmVar.pulseWidth", 150);
         }},
        // The duty at the pins: at 15 kHz (load 2666) 60 % is 1599.6 counts, which the firmware
        // truncates; rounded, the pulse is two counts short.
        {"CompareRoundedNotTruncated", "duty", running({"0.150000s set guiVar.pwmFreq 15000"}),
         [](Rig& r, Backend& be, Cycles now) {
             if (after(now, 1.2))
                 wrong_compare(r, be, [](uint32_t load, uint32_t duty) { return load - (load * duty + 50) / 100; });
         }},
        // The duty itself as the compare: 40 % on for 60 %.
        {"CompareIsTheDuty", "duty", running({}),
         [](Rig& r, Backend& be, Cycles now) {
             if (after(now, 1.2)) wrong_compare(r, be, [](uint32_t load, uint32_t duty) { return load * duty / 100; });
         }},
        // Compare 0: the high side on throughout, no edge to measure; the sampled side sees it.
        {"CompareStuckAtFullOn", "duty", running({}),
         [](Rig& r, Backend& be, Cycles now) {
             if (after(now, 1.2)) wrong_compare(r, be, [](uint32_t, uint32_t) { return 0u; });
         }},
        {"SpeedReadsDouble", "speed", running({}),
         [](Rig& r, Backend&, Cycles now) {
             if (after(now, 1.3)) r.put("guiMotorSpeed", 2 * r.get("guiMotorSpeed") + 100);
         }},
        {"SpeedAfterAStall", "speed_stall", running({"1.300000s load 1"}, "2.600000s end"),
         [](Rig& r, Backend&, Cycles now) {
             if (after(now, 2.45)) r.put("guiMotorSpeed", 1234);
         }},
        // A direction change holds one pass for 1 s; a watchdog set below that must see it.
        {"PassLongerThanTheWatchdog",
         "watchdog",
         running({"1.200000s set guiVar.motorDirection 1"}, "2.000000s end"),
         {},
         40'000'000},
        // Phase A's low side forced on for 1 ms in the middle of the start-up pause.
        {"DrivesInTheStartupPause", "boot_off", running({}),
         [](Rig&, Backend& be, Cycles now) {
             static bool done = false;
             if (!after(now, 0.5)) done = false;
             else if (!after(now, 0.501))
                 force(be.mcu(), kUnitOfPhase[0], DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_HIGH);
             else if (!done) {
                 force(be.mcu(), kUnitOfPhase[0], DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_LOW);
                 done = true;
             }
         },
         100'000'000, false, 0.5},
        // From the fault's end the ADCs convert nothing, yet raise their interrupts at every step:
        // the last results come as new ones, and the restart takes them for a fresh measurement.
        {"StaleMeasurementTakenForFresh", "fault_fresh_measurement", fault_while_stopped(),
         [](Rig&, Backend& be, Cycles now) {
             static FaultEnd end;
             if (!after(now, 0.01)) end = {};
             if (!end(be)) return;
             for (const uint32_t base : {ADC0_BASE, ADC1_BASE}) {
                 be.mcu().write(base + offsetof(ADC12_Regs, FSUB_0), 0, 4);
                 be.mcu().write(base + offsetof(ADC12_Regs, CPU_INT_ISET),
                                be.mcu().read(base + offsetof(ADC12_Regs, CPU_INT_IMASK), 4), 4);
             }
         }},
        // The restart after the fault back at 50 % at once, not from 0 %.
        {"ResumesAtTheDutyOfBefore", "fault_restart_ramp", fault_while_stopped(),
         [](Rig& r, Backend& be, Cycles now) {
             static FaultEnd end;
             static bool done = false;
             if (!after(now, 0.01)) end = {}, done = false;
             if (end(be) && !done && r.get("motorState") == 0) {
                 r.put("firmVar.pulseWidth", 50);
                 done = true;
             }
         }},
        // A fault that ended while the motor ran is cleared before the stop: for an instant a low
        // side comes on with the motor running at the duty of before the fault, and all is off
        // again before the next step. Only the edge it makes shows it.
        {"DutyOfBeforeForAnInstantAtTheFaultsEnd", "fault_restart_ramp",
         running({"1.250000s fault on", "1.260000s fault off", "1.400000s set fault.Reset 1"}),
         [](Rig& r, Backend& be, Cycles now) {
             static bool done = false;
             if (!after(now, 0.01)) done = false;
             sim::Mcu& m = be.mcu();
             if (done || !after(now, 1.3) || !m.tima0().in_fault()) return;
             done = true;
             // Between two steps: 2.5 us after this one, for 2 us.
             m.schedule(m.now() + 200, [&r, &m] {
                 const uint64_t state = r.get("motorState"), duty = r.get("firmVar.pulseWidth");
                 r.put("motorState", 0);
                 r.put("firmVar.pulseWidth", 60);
                 m.write(reg(offsetof(GPTIMER_Regs, CPU_INT_ICLR)), GPTIMER_INT_F, 4);
                 force(m, kUnitOfPhase[0], DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_HIGH);
                 m.schedule(m.now() + 160, [&r, &m, state, duty] {
                     force(m, kUnitOfPhase[0], DL_TIMER_FORCE_OUT_LOW | DL_TIMER_FORCE_CMPL_OUT_LOW);
                     r.put("firmVar.pulseWidth", duty);
                     r.put("motorState", state);
                 });
             });
         }},
        // While the Hall inputs read 7 the phase under PWM gets the compare of 90 %, above the
        // 60 % in force: no commutation pattern changes, no pulse is owed its exact width.
        {"CompareAboveTheDutyInHallState7", "duty_ceiling", running({"1.300000s hall 7", "1.320000s hall free"}),
         [](Rig& r, Backend& be, Cycles) {
             if (be.board().hall() == 7)
                 wrong_compare(r, be, [](uint32_t load, uint32_t) { return load - load * 90 / 100; });
         }},
        // The units the pattern forces off get compare 0 (their generators high throughout): each
        // commutation releases a unit onto a generator already high, whose first pulse runs to the
        // new compare's next match. Held only with release_pulse.
        {"ReleasedOntoAGeneratorLeftHigh", "duty_ceiling", running({}),
         [](Rig&, Backend& be, Cycles now) {
             if (!after(now, 1.2)) return;
             sim::Mcu& m = be.mcu();
             const uint32_t mask = GPTIMER_CCACT_SWFRCACT_MASK | GPTIMER_CCACT_SWFRCACT_CMPL_MASK;
             for (const int unit : kUnitOfPhase) {
                 if ((m.read(reg(kCcact, static_cast<unsigned>(unit)), 4) & mask) != 0)
                     m.write(reg(kCc, static_cast<unsigned>(unit)), 0, 4);
             }
         },
         100'000'000, true},
    };
}

class OracleCatchesItsFault : public ::testing::TestWithParam<Mutant> {};

TEST_P(OracleCatchesItsFault, AndTheShrinkerCutsTheScenario)
{
    const Mutant& m = GetParam();
    Rig rig;
    CheckOptions opt;
    opt.watchdog = m.watchdog;
    opt.release_pulse = m.release_pulse;
    if (m.mutate) opt.mutate = [&](Backend& be, Cycles now) { m.mutate(rig, be, now); };

    // Unbroken, the same scenario holds every oracle.
    CheckOptions clean;
    clean.watchdog = m.watchdog == 100'000'000 ? m.watchdog : 100'000'000;
    clean.release_pulse = m.release_pulse;
    RunStats st;
    const auto ok = run_lines(*rig.be, rig.symbols, m.lines, clean, &st);
    EXPECT_FALSE(ok) << ok->oracle << " at " << format_time(ok->at) << ": " << ok->detail;
    EXPECT_GT(st.gate_edges, 1000u);
    EXPECT_GT(st.duty_pulses, 1000u); // the pulses' widths were held to the duty

    const auto v = run_lines(*rig.be, rig.symbols, m.lines, opt);
    ASSERT_TRUE(v) << m.name << ": no oracle broke";
    EXPECT_EQ(v->oracle, m.oracle) << v->detail;
    EXPECT_GT(v->at, 0u);

    const ShrinkResult s = shrink(*rig.be, rig.symbols, m.lines, *v, opt, 60);
    EXPECT_EQ(s.violation.oracle, m.oracle);
    EXPECT_LT(s.lines.size(), m.lines.size());
    // The shrunk scenario reproduces it on its own.
    const auto again = run_lines(*rig.be, rig.symbols, s.lines, opt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->oracle, m.oracle);
}

INSTANTIATE_TEST_SUITE_P(Mutants, OracleCatchesItsFault, ::testing::ValuesIn(mutants()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Oracles, TheFirmwareHoldsThemThroughRunReverseBrakeTripAndAcknowledge)
{
    Rig rig;
    const std::vector<std::string> lines = {"0.100000s set guiVar.accRate 1",
                                            "0.100010s set guiVar.pulseWidth 60",
                                            "1.400000s set guiVar.motorDirection 1",
                                            "2.400000s hall 0",
                                            "2.400030s hall free",
                                            "2.500000s set guiVar.motorBraketype 1",
                                            "2.600000s set guiVar.stopMotor 1",
                                            "2.700000s set guiVar.stopMotor 0",
                                            "2.700010s set guiVar.pulseWidth 40",
                                            "3.000000s supply 26",
                                            "3.050000s supply 12",
                                            "3.100000s set fault.Reset 1",
                                            "3.200000s fault on",
                                            "3.200100s fault off",
                                            "3.300000s set fault.Reset 90",
                                            "3.400000s end"};
    RunStats st;
    CheckOptions opt;
    bool tripped = false, reversed = false;
    opt.mutate = [&](Backend&, Cycles) { // only looks
        tripped = tripped || rig.get("fault.overVoltage") != 0;
        reversed = reversed || rig.be->board().speed_rpm() < -100;
    };
    const auto v = run_lines(*rig.be, rig.symbols, lines, opt, &st);
    EXPECT_FALSE(v) << v->oracle << " at " << format_time(v->at) << ": " << v->detail;
    EXPECT_NEAR(st.sim_s, 3.4, 1e-6);
    // It ran, reversed and tripped: the oracles had something to look at.
    EXPECT_GT(st.gate_edges, 10000u);
    EXPECT_TRUE(tripped);
    EXPECT_TRUE(reversed);
    EXPECT_EQ(rig.get("fault.Reset"), 0u); // the byte 90 read as an acknowledge
}

} // namespace
} // namespace morvane::soak

namespace morvane::soak {
namespace {

// The oracles that count foreground passes, the duty at the pins and the start-up's pause, on
// the image itself: the engine counts the passes (the image has no counter), and each oracle
// catches its fault there as on the native engine. No shrinking here: a run on the image costs
// a few times more.
std::vector<Mutant> image_mutants()
{
    std::vector<Mutant> v = {
        {"DropsAHostSetting", "settings_mirror", running({"1.200000s set guiVar.accRate 7"}),
         [](Rig& r, Backend&, Cycles now) {
             if (after(now, 1.2)) r.put("firmVar.accRate", 1);
         }},
        // The foreground caught in a loop (an idle branch to itself in free SRAM, where the core
        // is sent from thread mode): the interrupts go on, the passes stop.
        {"ForegroundHangs", "watchdog", running({}, "2.700000s end"),
         [](Rig&, Backend& be, Cycles now) {
             constexpr uint32_t kLoop = 0x20204000u; // between the static data and the stack's bound
             emu::EmuEngine& e = *be.emu();
             if (after(now, 1.2) && e.pc() != kLoop && e.active_exception() == 0) {
                 be.write(kLoop, 0xE7FEu, 2); // b .
                 e.write_register(15, kLoop);
             }
         }},
        {"CompareRoundedNotTruncated", "duty", running({"0.150000s set guiVar.pwmFreq 15000"}),
         [](Rig& r, Backend& be, Cycles now) {
             if (after(now, 1.2))
                 wrong_compare(r, be, [](uint32_t load, uint32_t duty) { return load - (load * duty + 50) / 100; });
         }},
    };
    // As on the native engine: the start-up's pause (its all-off told apart from the image's own
    // handler timing), and the fresh measurement, which counts the image's passes.
    for (Mutant& m : mutants()) {
        const std::string n = m.name;
        if (n == "DrivesInTheStartupPause" || n == "StaleMeasurementTakenForFresh") v.push_back(std::move(m));
    }
    return v;
}

class OracleCatchesItsFaultOnTheImage : public ::testing::TestWithParam<Mutant> {};

TEST_P(OracleCatchesItsFaultOnTheImage, AndHoldsUnbroken)
{
    if (::access(MORVANE_IMAGE_ELF, R_OK) != 0) GTEST_SKIP() << "no image at " << MORVANE_IMAGE_ELF;
    const Mutant& m = GetParam();
    Rig rig(MORVANE_IMAGE_ELF);
    CheckOptions clean;
    RunStats st;
    const auto ok = run_lines(*rig.be, rig.symbols, m.lines, clean, &st);
    EXPECT_FALSE(ok) << ok->oracle << " at " << format_time(ok->at) << ": " << ok->detail;
    EXPECT_GT(st.duty_pulses, 1000u);
    const auto passes = rig.be->foreground_passes();
    ASSERT_TRUE(passes) << "the emu engine counts no foreground passes";
    EXPECT_GT(*passes, 1000u);

    CheckOptions opt;
    opt.watchdog = m.watchdog;
    opt.mutate = [&](Backend& be, Cycles now) { m.mutate(rig, be, now); };
    const auto v = run_lines(*rig.be, rig.symbols, m.lines, opt);
    ASSERT_TRUE(v) << m.name << ": no oracle broke on the image";
    EXPECT_EQ(v->oracle, m.oracle) << v->detail;
    EXPECT_GE(v->at, static_cast<Cycles>(m.acts_from_s * 80e6))
        << "not before the mutant acts (at its first step at the earliest)";
}

INSTANTIATE_TEST_SUITE_P(Mutants, OracleCatchesItsFaultOnTheImage, ::testing::ValuesIn(image_mutants()),
                         [](const auto& p) { return std::string(p.param.name); });

// On the emulated image: a bus fault in the middle of a run is a HardFault, and the oracle says
// so (the image's handler then holds the outputs safe and never returns).
TEST(OraclesOnTheImage, HardFaultIsCaught)
{
    if (::access(MORVANE_IMAGE_ELF, R_OK) != 0) GTEST_SKIP() << "no image at " << MORVANE_IMAGE_ELF;
    auto be = bench::make_emu_backend(MORVANE_IMAGE_ELF, sim::BoardKind::motor);
    const bench::SymbolTable symbols = bench::SymbolTable::load(MORVANE_IMAGE_ELF);
    const std::vector<std::string> lines = {"0.100000s set guiVar.pulseWidth 40", "0.300000s end"};
    CheckOptions opt;
    EXPECT_FALSE(run_lines(*be, symbols, lines, opt));
    bool injected = false;
    opt.mutate = [&](bench::Backend& b, Cycles now) {
        if (!injected && now >= 16'000'000) {
            b.inject_bus_fault();
            injected = true;
        }
    };
    const auto v = run_lines(*be, symbols, lines, opt);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->oracle, "hard_fault") << v->detail;
}

} // namespace
} // namespace morvane::soak

namespace morvane::soak {
namespace {

// The firmware's forcing (start-up's all-off, the brake, a stop) switches a leg at once, whatever
// its other switch was doing: switch-overs within the dead time, counted by default and a
// violation when the forced switch-overs are held to the dead time too.
TEST(Oracles, ForcedSwitchOversAreCountedAndHeldToTheDeadTimeWhenAsked)
{
    Rig rig;
    const std::vector<std::string> lines = {"0.100000s set guiVar.accRate 1", "0.100010s set guiVar.pulseWidth 95",
                                            "0.100020s set guiVar.motorBraketype 1", "1.300000s set guiVar.stopMotor 1",
                                            "1.400000s end"};
    RunStats st;
    EXPECT_FALSE(run_lines(*rig.be, rig.symbols, lines, CheckOptions{}, &st));
    EXPECT_GT(st.forced_switchovers, 0u);
    CheckOptions strict;
    strict.forced_dead_time = true;
    const auto v = run_lines(*rig.be, rig.symbols, lines, strict);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->oracle, "forced_dead_time") << v->detail;
}

// The digest that morvane-soak --trace-digest prints names the run: the same sequence booted
// again gives it again, and a run that differs only by 1 mV of supply from 0.2 s on, or by one
// 10 us Hall glitch, does not.
TEST(TraceDigest, IsTheSameForTheSameRunAndChangesWithAnyDifference)
{
    Rig rig;
    const std::vector<std::string> lines = {"0.050000s set guiVar.accRate 1", "0.050010s set guiVar.pulseWidth 40",
                                            "0.400000s end"};
    auto digest = [&](std::function<void(Backend&, Cycles)> mutate) {
        CheckOptions opt;
        opt.mutate = std::move(mutate);
        opt.trace_digest = true;
        RunStats st;
        run_lines(*rig.be, rig.symbols, lines, opt, &st);
        EXPECT_GT(st.gate_edges, 100u);
        return st.digest;
    };
    const uint64_t first = digest({});
    EXPECT_EQ(digest({}), first);
    const Cycles at = 16'000'000; // 0.2 s
    EXPECT_NE(digest([&](Backend& be, Cycles now) {
                  if (now >= at && now < at + 800) be.board().set_supply(12.001);
              }),
              first);
    EXPECT_NE(digest([&](Backend& be, Cycles now) {
                  if (now >= at && now < at + 800) be.board().set_hall(0);
                  if (now >= at + 800 && now < at + 1600) be.board().release_hall();
              }),
              first);
}

} // namespace
} // namespace morvane::soak
