// Sequences: deterministic from the seed, parseable, and across a few hundred seeds they reach
// every host-writable variable with the values that matter (0, the maximum, out-of-enum codes)
// and every kind of board stimulus.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "sim/bench/scenario.h"
#include "sim/soak/soak.h"

namespace morvane::soak {
namespace {

const bench::SymbolTable& symbols()
{
    // The table is loaded on the first call and then shared. The tests ask for it several hundred
    // times, once per generated sequence, and a static local keeps that to a single load of the
    // firmware library.
    static const bench::SymbolTable s = bench::SymbolTable::load(MORVANE_FW_SO);
    return s;
}

TEST(Sequence, SameSeedSameLinesAndEveryLineParses)
{
    const SequenceOptions opt{1.5};
    EXPECT_EQ(generate_sequence(7, opt, symbols()), generate_sequence(7, opt, symbols()));
    EXPECT_NE(generate_sequence(7, opt, symbols()), generate_sequence(8, opt, symbols()));
    // Independent of how a campaign is split: the seed of sequence k depends on k alone.
    EXPECT_EQ(sequence_seed(1, 41), sequence_seed(1, 41));
    EXPECT_NE(sequence_seed(1, 41), sequence_seed(1, 42));
    EXPECT_NE(sequence_seed(1, 41), sequence_seed(2, 41));
    for (uint64_t k = 0; k < 50; ++k) {
        const auto lines = generate_sequence(sequence_seed(3, k), opt, symbols());
        ASSERT_FALSE(lines.empty());
        // The closing line carries the requested duration with six decimals, so 1.5 s must come
        // out as 1.500000s.
        EXPECT_EQ(lines.back(), "1.500000s end");
        const std::string text = scenario_text(lines, "seed " + std::to_string(k));
        EXPECT_NO_THROW(bench::parse_scenario(text, "s.scn", symbols(), bench::BoardKind::Motor)) << text;
    }
}

TEST(Sequence, ReachesEveryHostVariableAndEveryStimulus)
{
    std::set<std::string> written, stimuli;
    bool enum_out_of_range = false, u16_max = false, bool_odd_byte = false, limit_beyond = false;
    // Coverage is counted over the union of 300 sequences, so no single one has to reach
    // everything. The seeds are fixed, which makes a miss repeatable.
    for (uint64_t k = 0; k < 300; ++k) {
        const auto lines = generate_sequence(sequence_seed(5, k), SequenceOptions{2.0}, symbols());
        for (const auto& l : lines) {
            // Words absent from a short line stay empty: "1.500000s end" gives cmd "end" with a
            // and b empty, and lands among the stimuli.
            std::istringstream in(l);
            std::string time, cmd, a, b;
            in >> time >> cmd >> a >> b;
            if (cmd == "set") {
                written.insert(a);
                if (a == "guiVar.motorDirection" && b != "0" && b != "1") enum_out_of_range = true;
                if (a == "guiVar.pwmFreq" && b == "65535") u16_max = true;
                if (a == "fault.Reset" && b != "0" && b != "1") bool_odd_byte = true;
                // The prefix matches guiOverVoltageLimit and guiOverCurrentLimit but not
                // guiUnderVoltageLimit; 2048 on either one is enough.
                if (a.starts_with("guiO") && b == "2048") limit_beyond = true;
            } else {
                // Hall commands are counted in three classes: "hall free", "hall invalid" for
                // codes 0 and 7, and plain "hall" for the rest. A generator that only ever sent
                // valid codes would fail below.
                stimuli.insert(cmd == "hall" ? (a == "free"              ? "hall free"
                                                : (a == "0" || a == "7") ? "hall invalid"
                                                                         : "hall")
                                             : cmd);
            }
        }
    }
    const bench::Variable* gui = symbols().find("guiVar");
    ASSERT_NE(gui, nullptr);
    // The member list comes from the firmware's own type, so a member added to guiVar is demanded
    // here without editing the test.
    for (const auto& m : gui->type->members) EXPECT_TRUE(written.count("guiVar." + m.name)) << m.name;
    for (const char* v :
         {"fault.Reset", "guiOverVoltageLimit", "guiUnderVoltageLimit", "guiOverCurrentLimit", "guiMotorPoles"})
        EXPECT_TRUE(written.count(v)) << v;
    for (const char* s : {"supply", "load", "fault", "hall", "hall free", "hall invalid", "noise", "reset", "end"})
        EXPECT_TRUE(stimuli.count(s)) << s;
    EXPECT_TRUE(enum_out_of_range);
    EXPECT_TRUE(u16_max);
    EXPECT_TRUE(bool_odd_byte);
    EXPECT_TRUE(limit_beyond);
}

} // namespace
} // namespace morvane::soak
