// The scenario parser: every bad input is reported as FILE:LINE: problem before anything runs;
// good input becomes commands with their times in cycles.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/bench/scenario.h"

using namespace morvane::bench;

namespace {

// The table is a function-local static, so the fixture's symbols are loaded on the first call and
// then shared by the tests here. Tests receive a reference that stays valid until the program
// ends. If loading throws, the static stays uninitialised and the next caller tries again.
const SymbolTable& fixture_symbols()
{
    static const SymbolTable t = SymbolTable::load(MORVANE_FIXTURE_SO);
    return t;
}

// Feeds text straight to the parser under the fixed name t.scn, which is why expected messages
// below begin with "t.scn:". The board defaults to Motor, so a test of lab stimuli has to pass
// BoardKind::Lab itself.
Scenario parse(const std::string& text, BoardKind board = BoardKind::Motor)
{
    return parse_scenario(text, "t.scn", fixture_symbols(), board);
}

// Each row must make the parser throw ParseError. A row that is accepted, or whose message
// differs, is recorded as a failure and the loop goes on, but an exception of another type leaves
// the test and skips the remaining rows.
TEST(ScenarioParse, BadInputNamesFileLineAndProblem)
{
    struct Case {
        const char* text;
        const char* board;   // "motor" or "lab"
        // Only this prefix is compared, starting with the line number, so a row may stop before
        // the wording it does not care about: the -1 row leaves out the limits that the 65536 row
        // checks.
        const char* message; // expected start of the message after "t.scn:"
    };
    const Case cases[] = {
        {"0s set noSuchVar 1\n", "motor", "1: unknown variable 'noSuchVar'"},
        {"0s print fxSpeed\n1s set fxGui.pulsewidth 3\n", "motor", "2: 'fxGui' has no field 'pulsewidth'"},
        {"0s set fxGui.pulseWidth 65536\n", "motor", "1: value 65536 is outside uint16's range 0..65535"},
        {"0s set fxGui.pulseWidth -1\n", "motor", "1: value -1 is outside uint16's range"},
        {"0s set fxFault.Reset 256\n", "motor", "1: value 256 does not fit bool"},
        {"0s set fxGui.motorDirection 256\n", "motor", "1: value 256 is outside enum FX_DIR (1 byte)'s range 0..255"},
        {"0s set fxGui.motorDirection BACKWARDS\n", "motor",
         "1: 'BACKWARDS' is neither a number nor an enumerator of FX_DIR"},
        {"1s print fxSpeed\n500ms print fxSpeed\n", "motor",
         "2: time goes backwards: 500ms is before the previous line's 1 s"},
        {"# comment\n\n0s spin fxSpeed\n", "motor", "3: unknown command 'spin'"},
        {"0s set fxSpeed\n", "motor", "1: missing argument: set VAR VALUE"},
        {"0s set fxSpeed 1 2\n", "motor", "1: too many arguments: set VAR VALUE"},
        {"0s print\n", "motor", "1: missing argument: print VAR..."},
        {"0s expect fxSpeed ==\n", "motor", "1: missing argument: expect"},
        {"0s expect fxSpeed =< 3\n", "motor", "1: unknown comparison '=<'"},
        {"0s expect fxSpeed < 3 +-1\n", "motor", "1: a tolerance goes with == or != only"},
        {"0s expect fxSpeed == 3 5\n", "motor", "1: unexpected '5' after the value"},
        {"0s expect bridge.A == pwn\n", "motor", "1: 'pwn' is not a bridge state"},
        {"0s expect bridge.D == pwm\n", "motor", "1: unknown bridge signal 'bridge.D'"},
        {"0s print pin.PC3\n", "motor", "1: unknown pin 'PC3'"},
        {"0s print reg.0x20000000\n", "motor", "1: 'reg.0x20000000' is not a peripheral register"},
        {"0s print reg.0x40861020\n", "motor",
         "1: 'reg.0x40861020' cannot be watched: reading a pending-interrupt index acknowledges the interrupt"},
        {"0s expect reg.0x40001288 == 0\n", "motor",
         "1: 'reg.0x40001288' cannot be watched: reading a conversion result clears its flags"},
        {"0s print reg.0x405582AC\n", "motor",
         "1: 'reg.0x405582AC' cannot be watched: reading a conversion result clears its flags"},
        {"0s expect fxSpeed == -fxSped\n", "motor",
         "1: '-fxSped' is neither a value for fxSpeed nor a signal: unknown variable 'fxSped'"},
        {"0s print board.rpm\n", "motor", "1: unknown board signal 'board.rpm'"},
        {"0s set board.speed_rpm 5\n", "motor", "1: 'board.speed_rpm' is a board signal and cannot be set"},
        {"5 print fxSpeed\n", "motor", "1: time '5' needs a unit"},
        {"soon print fxSpeed\n", "motor", "1: 'soon' is not a time"},
        {"1s\n", "motor", "1: a time needs a command after it"},
        {"0s hall free\n", "lab", "1: 'hall free' releases forced Hall lines of the motor board"},
        {"0s load -0.5\n", "motor", "1: load -0.5 must not be negative"},
        {"0s reset now\n", "motor", "1: 'reset' takes no arguments"},
        {"0s hall 8\n", "lab", "1: Hall state 8 is outside 0..7"},
        {"0s busfault now\n", "motor", "1: 'busfault' takes no arguments"},
        {"0s print board.torq\n", "motor", "1: unknown board signal 'board.torq' (board.speed_rpm"},
        {"0s supply -3\n", "lab", "1: supply -3 must not be negative"},
        {"0s phase D 3\n", "lab", "1: unknown phase 'D'"},
        {"0s fault maybe\n", "lab", "1: 'maybe' is neither on nor off"},
        {"0s load 0.01\n", "lab", "1: 'load' needs the motor board"},
        {"0s record fxSpeed\n", "motor", "1: missing argument: record NAME... every TIME"},
        {"0s record fxSpeed every 0ms\n", "motor", "1: the record period must be longer than 0"},
        {"0s record fxSpeed every 1ms\n1s record fxSpeed every 1ms\n", "motor",
         "2: a scenario has one record command (the first is on line 1)"},
        {"1s end\n2s print fxSpeed\n", "motor", "2: nothing may follow 'end'"},
        {"0s end now\n", "motor", "1: 'end' takes no arguments"},
    };
    for (const auto& c : cases) {
        // Any text other than "lab" selects the motor board, so a misspelt board name in a row is
        // not reported here.
        const BoardKind b = std::string(c.board) == "lab" ? BoardKind::Lab : BoardKind::Motor;
        try {
            parse(c.text, b);
            // Reached only when parse returned normally, meaning the bad input was accepted.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ParseError& e) {
            const std::string want = std::string("t.scn:") + c.message;
            // substr clamps to the length of the message, so one shorter than the expected prefix
            // fails the comparison instead of throwing.
            EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << "input: " << c.text;
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line only";
        }
    }
}

TEST(ScenarioParse, EmptyOrUnreadableFilesAreErrors)
{
    // A scenario without a single command is an error, even though its only line is a valid
    // comment.
    EXPECT_THROW(parse("# only a comment\n"), ParseError);
    try {
        load_scenario("/nonexistent/x.scn", fixture_symbols(), BoardKind::Motor);
        ADD_FAILURE();
    } catch (const ParseError& e) {
        // rfind with start position 0 can match only at the beginning, so a result of 0 means the
        // message starts with this text. It carries the path but no line number, since no line was
        // read.
        EXPECT_EQ(std::string(e.what()).rfind("/nonexistent/x.scn: cannot read", 0), 0u) << e.what();
    }
}

TEST(ScenarioParse, TimesAbsoluteAndRelativeBecomeCycles)
{
    // Mixes absolute times with times relative to the line before, and puts a comment behind a
    // command. At 80 MHz one millisecond is 80,000 cycles and one microsecond is 80.
    const Scenario sc = parse(
        "250ms print fxSpeed\n+1.5s print fxSpeed   # a comment\n"
        "1750ms print fxSpeed\n+800us print fxSpeed\n");
    ASSERT_EQ(sc.commands.size(), 4u);
    EXPECT_EQ(sc.commands[0].at, 20'000'000u);  // 250 ms at 80 MHz
    EXPECT_EQ(sc.commands[1].at, 140'000'000u); // + 1.5 s
    EXPECT_EQ(sc.commands[1].line, 2);
    // 1750 ms x 80,000 gives 140,000,000, exactly where the relative line before it landed. Only a
    // strictly earlier time is refused.
    EXPECT_EQ(sc.commands[2].at, 140'000'000u); // the same instant again is not backwards
    // 800 us x 80 adds 64,000 cycles to the previous line's time.
    EXPECT_EQ(sc.commands[3].at, 140'064'000u);
    // Without an end command the scenario ends at the time of its last command.
    EXPECT_EQ(sc.end_time, 140'064'000u);
}

TEST(ScenarioParse, CommandsCarryResolvedSignalsValuesAndTolerances)
{
    // The bytes C2 B1 are the UTF-8 plus-minus sign. The literal is split after them because a hex
    // escape takes in all hex digits that follow, so the 50 would otherwise become part of the
    // escape.
    const Scenario sc = parse(
        "0s set fxGui.motorDirection FX_DIR_REVERSE\n"
        "0s set fxCurrent -1.5\n"
        "1s expect fxSpeed == 1000 \xC2\xB1"
        "50\n"
        "1s expect fxSpeed != 0 +- 2\n"
        "1s expect bridge.B == low\n"
        "1s expect fxFault.overCurrent == true\n"
        "1s record board.speed_rpm fxSpeed led every 1ms\n"
        "2s end\n");
    // Eight lines give eight commands: record and end are stored in the list like the others. The
    // indexes below depend on this.
    ASSERT_EQ(sc.commands.size(), 8u);
    // The enumerator name has already been turned into its number, 1.
    EXPECT_EQ(sc.commands[0].value, 1);
    EXPECT_TRUE(sc.commands[0].signals[0].firmware);
    // The value is kept as the real number written in the scenario, not as the raw bits of the
    // fixed-point variable.
    EXPECT_EQ(sc.commands[1].value, -1.5);
    // The tolerance is accepted with the sign joined to the number, as here, and on the next line
    // with the ASCII form +- and a space.
    EXPECT_EQ(sc.commands[2].tol, 50);
    EXPECT_EQ(sc.commands[3].tol, 2);
    EXPECT_EQ(sc.commands[3].op, Op::Ne);
    // Bridge states are compared as numbers, so the name "low" is stored as the enumerator's value
    // converted to double.
    EXPECT_EQ(sc.commands[4].value, static_cast<double>(BridgeState::Low));
    // Phases count from 0, so B is 1.
    EXPECT_EQ(sc.commands[4].signals[0].phase, 1);
    EXPECT_EQ(sc.commands[5].value, 1);
    ASSERT_TRUE(sc.record);
    // record holds an index into commands rather than a copy; 6 is the record line, the seventh
    // command. The assertion before it guards the dereference.
    EXPECT_EQ(*sc.record, 6u);
    EXPECT_EQ(sc.commands[6].signals.size(), 3u);
    EXPECT_EQ(sc.commands[6].period, 80'000u);
    EXPECT_EQ(sc.end_time, 160'000'000u);
}

TEST(ScenarioParse, ExpectationsMayCompareWithAnotherSignal)
{
    // The right-hand side of an expectation may be a signal, optionally negated, or a literal. The
    // last expectation uses a literal to show the difference.
    const Scenario sc = parse(
        "0s expect fxSpeed == -board.speed_rpm \xC2\xB1"
        "15\n0s expect fxSpeed >= fxGui.limit\n"
        "0s expect fxGui.limit == 0x10\n0s print reg.0x40861808\n");
    ASSERT_EQ(sc.commands[0].ref.size(), 1u);
    // The leading minus is split from the name and kept as a flag, so the signal itself resolves
    // as board.speed_rpm.
    EXPECT_TRUE(sc.commands[0].ref_negate);
    EXPECT_EQ(sc.commands[0].ref[0].board, BoardSignal::SpeedRpm);
    ASSERT_EQ(sc.commands[1].ref.size(), 1u);
    EXPECT_FALSE(sc.commands[1].ref_negate);
    EXPECT_TRUE(sc.commands[1].ref[0].firmware);
    // A literal leaves ref empty and puts the number in value; hexadecimal 0x10 arrives as 16.
    EXPECT_TRUE(sc.commands[2].ref.empty());
    EXPECT_EQ(sc.commands[2].value, 16);
    EXPECT_EQ(sc.commands[3].signals[0].reg_address, 0x40861808u);
}

TEST(ScenarioParse, LabStimuliAreAcceptedOnTheLabBoard)
{
    const Scenario sc = parse("0s hall 5\n0s supply 12\n0s current -2.5\n0s phase C 6\n0s fault on\n", BoardKind::Lab);
    ASSERT_EQ(sc.commands.size(), 5u);
    // Phase C has index 2, counting from A as 0.
    EXPECT_EQ(sc.commands[3].phase, 2);
    EXPECT_EQ(sc.commands[4].value, 1);
    // The motor board has a supply too; its other stimuli are the load and the physics.
    const Scenario m = parse("0s supply 28\n0s load 0.01\n0s print board.torque board.ia\n");
    // board.torque has no enumerator of its own here: it is marked Named, and such signals are
    // told apart by board_name, as the next line checks for ia.
    EXPECT_EQ(m.commands[2].signals[0].board, BoardSignal::Named);
    EXPECT_EQ(m.commands[2].signals[1].board_name, "ia");
}

// Input found from outside: bytes that would end a number early or drive the terminal, tokens of
// any length, times and a supply no bench could give. Each is one short line naming the line.
TEST(ScenarioParse, HostileInputIsRefusedInOneShortPrintableLine)
{
    const std::string huge(1 << 20, 'a');
    struct Case {
        // A std::string and not a char pointer, because two rows contain a NUL byte, which would
        // end a C string early. Those rows also pass an explicit length.
        std::string text;
        BoardKind board;
        std::string message; // expected start after "t.scn:"
    };
    // The long token is cut to 60 shown characters, of which the opening quote takes one, leaving
    // 59 letters before the ellipsis. In the +900000s row each time is within the limit for one
    // line, but the sum of 1,800,000 s exceeds the limit for the scenario.
    const Case cases[] = {
        {std::string("5\0garbage_ms print fxSpeed\n", 28), BoardKind::Motor, "1: '5\\x00garbage_ms' holds a NUL byte"},
        {std::string("0s set fxGui.pulseWidth 5\0\n", 27), BoardKind::Motor, "1: '5\\x00' holds a NUL byte"},
        {"0s print " + huge + "\n", BoardKind::Motor, "1: unknown variable '" + std::string(59, 'a') + "\xE2\x80\xA6"},
        {"0s print \x1b[2J\x1b]0;owned\x07\n", BoardKind::Motor, "1: unknown variable '\\x1b[2J\\x1b]0;owned\\x07'"},
        {"0s print ab\xC2\x9B"
         "31m\n",
         BoardKind::Motor, "1: unknown variable 'ab\\xc2\\x9b31m'"},
        {"+900000s print fxSpeed\n+900000s print fxSpeed\n", BoardKind::Motor,
         "2: time +900000s puts the line at 1800000 s; a scenario runs at most 1000000 s"},
        {"1000001s end\n", BoardKind::Motor, "1: time 1000001s is too long: a line's time is at most 1000000 in its unit"},
        {"-5ms end\n", BoardKind::Motor, "1: '-5ms' is not a time"},
        {"0s supply 1e300\n", BoardKind::Motor,
         "1: supply 1e300 V is above the gate driver's absolute maximum supply of 65 V"},
        {"0s supply 65.01\n", BoardKind::Lab,
         "1: supply 65.01 V is above the gate driver's absolute maximum supply of 65 V"},
    };
    for (const auto& c : cases) {
        // Keeps the megabyte-long input out of the failure output.
        const std::string shown = c.text.substr(0, 40);
        try {
            parse(c.text, c.board);
            ADD_FAILURE() << "accepted: " << shown;
        } catch (const ParseError& e) {
            const std::string what = e.what();
            const std::string want = "t.scn:" + c.message;
            EXPECT_EQ(what.substr(0, want.size()), want) << "input: " << shown;
            // Counted in bytes, so an ellipsis takes three and each escaped byte four.
            EXPECT_LT(what.size(), 200u) << "input: " << shown;
            // The cast matters where char is signed: the ellipsis bytes E2 80 A6 would be negative
            // there, and would be counted as control bytes. A newline counts too, so this also
            // checks that the message is one line.
            EXPECT_EQ(std::count_if(what.begin(), what.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                      0)
                << "no control byte reaches the terminal: " << shown;
        }
    }
    // The limits themselves are valid: the most the supply pin takes, the longest scenario.
    const Scenario sc = parse("0s supply 65\n+500000s print fxSpeed\n+500000s end\n", BoardKind::Lab);
    EXPECT_EQ(sc.commands[0].value, 65);
    // Two steps of 500,000 s make 1,000,000 s, and times 80,000,000 cycles that is 8 x 10^13, far
    // beyond 32 bits.
    EXPECT_EQ(sc.end_time, 80'000'000'000'000u);
}

// The band includes its edges: 1049 is 49 away from 1000 and passes, 1051 is 51 away and does not.
// Ne is the opposite of Eq, so with a tolerance of 2 around 0 the value 3 differs, while 2 still
// counts as equal.
TEST(Compare, ToleranceBandsAndOrderings)
{
    EXPECT_TRUE(compare(1049, Op::Eq, 1000, 50));
    EXPECT_FALSE(compare(1051, Op::Eq, 1000, 50));
    EXPECT_TRUE(compare(3, Op::Ne, 0, 2));
    EXPECT_FALSE(compare(2, Op::Ne, 0, 2));
    EXPECT_TRUE(compare(2, Op::Le, 2, 0));
    EXPECT_FALSE(compare(2, Op::Lt, 2, 0));
}

} // namespace
