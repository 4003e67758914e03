/*
 * Turns scenario text into a list of timed commands whose names, values and units are checked
 * before a run starts. load_scenario reads a file and hands its text to parse_scenario, which
 * gives it to a LineParser. That walks the lines, reads each line's time relative to the line
 * before, picks an argument parser by the command word and appends one Command to the Scenario.
 * Names become Signals through resolve_signal, which tries the board, bridge, MCU, register and
 * pin forms before the firmware symbols. A bad line throws ParseError with file and line number,
 * so a caller gets a whole scenario or none.
 */
#include "sim/bench/scenario.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/bench/shown.h"
#include "sim/bench/value.h"

namespace morvane::bench {

// is_literal and expect_value match scenario text against these words, so changing one changes
// what an expect line may say.
const char* bridge_word(BridgeState s)
{
    switch (s) {
    case BridgeState::Off: return "off";
    case BridgeState::Low: return "low";
    case BridgeState::Pwm: return "pwm";
    case BridgeState::High: return "high";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can point out a new enumerator that has no word yet.
    return "?";
}

// The inverse of the operator table in parse_expect; a new Op needs an entry in both, and a case
// in compare.
const char* op_text(Op op)
{
    switch (op) {
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    }
    return "?";
}

// The tolerance counts for == and != only, and its edge belongs to "equal": 105 against 100 with a
// tolerance of 5 passes == and fails !=. A NaN on either side makes every comparison false, !=
// included.
bool compare(double actual, Op op, double expected, double tol)
{
    switch (op) {
    case Op::Eq: return std::fabs(actual - expected) <= tol;
    case Op::Ne: return std::fabs(actual - expected) > tol;
    case Op::Lt: return actual < expected;
    case Op::Le: return actual <= expected;
    case Op::Gt: return actual > expected;
    case Op::Ge: return actual >= expected;
    }
    return false;
}

// Rounds to the nearest cycle, because a product such as 800 * 1e-6 * the clock can land just
// under a whole number and truncation would lose a cycle. There is no range check here;
// parse_duration bounds what it passes in.
Cycles cycles_from_seconds(double s) { return static_cast<Cycles>(std::llround(s * static_cast<double>(sim::kCpuHz))); }

// The conversion to double is exact up to 2^53 cycles, far beyond the longest scenario.
double seconds(Cycles c) { return static_cast<double>(c) / static_cast<double>(sim::kCpuHz); }

// Reads an unsigned number with its unit attached, such as 1.5s or 800us, and gives nothing for
// any other text. parse_time takes off the leading '+' of a relative time before calling this.
std::optional<Cycles> parse_duration(const std::string& text)
{
    struct Unit {
        const char* suffix;
        double scale;
    };
    // "s" has to stay last: the other suffixes end in s too, so testing it first would split 5ms
    // into "5m" and "s". The third entry is the micro sign in UTF-8, two bytes before the s.
    static const Unit units[] = {{"ms", 1e-3}, {"us", 1e-6}, {"\xC2\xB5s", 1e-6}, {"s", 1.0}};
    for (const auto& u : units) {
        const std::string suf = u.suffix;
        // Text no longer than the suffix is skipped, so the number part below has at least one
        // character and num[0] exists.
        if (text.size() <= suf.size() || text.compare(text.size() - suf.size(), suf.size(), suf) != 0) continue;
        const std::string num = text.substr(0, text.size() - suf.size());
        // Without this, "++5ms" would pass as a relative time once parse_time had removed the
        // first plus.
        if (num[0] == '-' || num[0] == '+') return std::nullopt;
        auto v = parse_number(num);
        // The limit applies to the number as written, before scaling: 2000000us is refused
        // although it is only 2 s. It also keeps the cycle count well inside 64 bits.
        if (!v || *v > 1e6) return std::nullopt;
        return cycles_from_seconds(*v * u.scale);
    }
    return std::nullopt;
}

namespace {

const char* kPhases = "ABC";

// A scenario ends by 1e6 s, the most one line's time can say: relative times add up to no more
// than an absolute one could (8e13 cycles, far from the counter's range).
constexpr double kMaxScenarioSeconds = 1e6;
// The supply the board may be given: the DRV8323RS's absolute maximum on its supply pin (65 V).
// Above it the gate driver, not the firmware, would be what fails.
constexpr double kMaxSupplyVolts = 65.0;

// Takes exactly one capital letter: "B" gives 1, while "b" and "AB" give nothing.
std::optional<int> phase_index(const std::string& s)
{
    if (s.size() == 1) {
        for (int i = 0; i < 3; ++i)
            if (s[0] == kPhases[i]) return i;
    }
    return std::nullopt;
}

} // namespace

// Names without their "board." prefix. resolve_signal accepts them as BoardSignal::Named and
// carries the name itself in board_name, so they have no enumerator of their own. The list also
// feeds the error text for an unknown board signal.
const std::vector<std::string>& extra_board_signals()
{
    static const std::vector<std::string> names = {"ia",     "ib",         "ic",         "va",     "vb",     "vc",
                                                   "torque", "mech_angle", "elec_angle", "nsleep", "nfault", "awake"};
    return names;
}

namespace {

// Registers whose read changes the chip's state: watching them from a scenario would change
// the run it watches.
const char* read_sensitive(uint32_t addr)
{
    // Keeps the offset within the block, so one test covers every block: 0x40081020 gives 0x1020.
    const uint32_t in_block = addr & 0x1FFFu; // blocks sit on 8 KiB boundaries
    const bool pending_index = in_block == 0x1020u || in_block == 0x1050u || in_block == 0x1080u;
    // These are compared as full addresses, unlike the offsets above, so the same offsets in other
    // blocks stay readable.
    const bool sysctl_index = addr == 0x400B0020u || addr == 0x400B0050u;
    const bool group_index = addr == 0x40401100u || addr == 0x40401130u;
    if (pending_index || sysctl_index || group_index) {
        return "reading a pending-interrupt index acknowledges the interrupt";
    }
    // Each ADC's results, in its own map and in its result region.
    for (uint32_t results : {0x40001280u, 0x40003280u, 0x40556280u, 0x40558280u}) {
        // Covers 0x30 bytes, twelve words, from each base: with 0x40001280 the last refused
        // address is 0x400012AC, and 0x400012B0 can be watched.
        if (addr >= results && addr < results + 0x30u) {
            return "reading a conversion result clears its flags";
        }
    }
    return nullptr;
}

} // namespace

// Names without their "mcu." prefix, used both to accept a readout and to list the choices in the
// error text.
const std::vector<std::string>& mcu_signals()
{
    static const std::vector<std::string> names{"passes", "pwm_fault", "pwm_hz"};
    return names;
}

// The first form that matches decides. A name that starts with board., bridge., mcu., reg. or pin.
// is never looked up as a firmware symbol, even when the rest of it is unknown, and a plain "led"
// is the board's LED whatever symbols the firmware has. Failure gives nullopt and leaves the
// reason to the caller through `error`.
std::optional<Signal> resolve_signal(const std::string& name, const SymbolTable& symbols, std::string& error)
{
    Signal s;
    s.name = name;
    static const std::pair<const char*, BoardSignal> board_names[] = {{"board.speed_rpm", BoardSignal::SpeedRpm},
                                                                      {"board.hall", BoardSignal::Hall},
                                                                      {"board.ibus", BoardSignal::Ibus},
                                                                      {"board.vbus", BoardSignal::Vbus},
                                                                      {"board.shoot_through", BoardSignal::ShootThrough},
                                                                      {"led", BoardSignal::Led}};
    for (const auto& [n, b] : board_names) {
        if (name == n) {
            s.board = b;
            return s;
        }
    }
    // Comes after the exact names above, so those keep their own enumerators and only the rest is
    // searched in the extra list.
    if (name.rfind("board.", 0) == 0) {
        for (const auto& n : extra_board_signals()) {
            if (name.compare(6, std::string::npos, n) == 0) {
                s.board = BoardSignal::Named;
                s.board_name = n;
                return s;
            }
        }
        std::string all = "board.speed_rpm, board.hall, board.ibus, board.vbus, board.shoot_through";
        for (const auto& n : extra_board_signals()) all += ", board." + n;
        error = "unknown board signal '" + name + "' (" + all + ")";
        return std::nullopt;
    }
    if (name.rfind("bridge.", 0) == 0) {
        const std::string rest = name.substr(7);
        // "bridge.A.duty" leaves "A.duty", which splits into phase A and tail "duty". With no dot
        // the whole rest is the phase, as substr accepts npos for its length.
        const auto dot = rest.find('.');
        const auto ph = phase_index(rest.substr(0, dot));
        const std::string tail = dot == std::string::npos ? "" : rest.substr(dot + 1);
        // The dot is tested as well as the tail, so "bridge.A." with nothing after its dot is
        // refused instead of passing as "bridge.A".
        if (!ph || (dot != std::string::npos && tail != "duty")) {
            error = "unknown bridge signal '" + name + "' (bridge.A, bridge.A.duty, likewise B and C)";
            return std::nullopt;
        }
        s.phase = *ph;
        s.board = dot == std::string::npos ? BoardSignal::Bridge : BoardSignal::BridgeDuty;
        return s;
    }
    if (name.rfind("mcu.", 0) == 0) {
        for (const auto& n : mcu_signals()) {
            if (name.compare(4, std::string::npos, n) == 0) {
                s.board = BoardSignal::Mcu;
                s.board_name = n;
                return s;
            }
        }
        std::string all;
        for (const auto& n : mcu_signals()) all += (all.empty() ? "mcu." : ", mcu.") + n;
        error = "unknown readout '" + name + "' (" + all + ")";
        return std::nullopt;
    }
    if (name.rfind("reg.", 0) == 0) {
        // A peripheral register by address, read through the model's bus as the core would.
        const std::string a = name.substr(4);
        auto v = parse_number(a);
        // The 0x prefix is required, so a decimal address is refused. The range tests come before
        // the cast and short-circuit it, so only a value that fits is converted.
        if (a.rfind("0x", 0) != 0 || !v || *v < 0x40000000 || *v > 0x40FFFFFF || static_cast<uint64_t>(*v) % 4 != 0) {
            error = "'" + name + "' is not a peripheral register (reg.0x40000000 to reg.0x40FFFFFC, word-aligned)";
            return std::nullopt;
        }
        const auto addr = static_cast<uint32_t>(*v);
        // Refused while parsing, so print, expect and record are all covered by this one test.
        if (const char* why = read_sensitive(addr)) {
            error = "'" + name + "' cannot be watched: " + why;
            return std::nullopt;
        }
        s.board = BoardSignal::Register;
        s.reg_address = addr;
        return s;
    }
    if (name.rfind("pin.", 0) == 0) {
        if (!sim::parse_pin(name.substr(4), s.pin)) {
            error = "unknown pin '" + name.substr(4) + "' (pins are named like PA26 or PB12)";
            return std::nullopt;
        }
        s.board = BoardSignal::Pin;
        return s;
    }
    // Whatever no form above claimed is a firmware symbol. Only this branch fills loc, so code
    // must check `firmware` before it uses loc.type.
    auto loc = symbols.resolve(name, error);
    if (!loc) return std::nullopt;
    s.firmware = true;
    s.loc = *loc;
    return s;
}

namespace {

// Parses one text and is then done: the line counter starts at zero and is not reset. The parse_
// methods each fill the Command they are given and report trouble only through fail.
class LineParser {
public:
    LineParser(const std::string& file, const SymbolTable& symbols, BoardKind board)
        : file_(file), symbols_(symbols), board_(board)
    {
    }

    // Callers rely on this not returning: they dereference an optional right after `if (!v)
    // fail(...)`. line_ is the line being parsed, since parse counts it before looking at its
    // text.
    [[noreturn]] void fail(const std::string& problem) const
    {
        throw ParseError(shown_text(file_) + ":" + std::to_string(line_) + ": " + shown_message(problem));
    }

    void parse(const std::string& text, Scenario& sc)
    {
        std::istringstream in(text);
        std::string raw;
        // Zero to begin with, so a '+' on the first line counts from the start of the run. Lines
        // at 10ms and then +20ms give 10 ms and 30 ms.
        Cycles last = 0;
        bool ended = false;
        while (std::getline(in, raw)) {
            ++line_;
            // A '#' starts a comment wherever it stands; there is no quoting that would protect
            // it.
            if (const auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
            std::istringstream ls(raw);
            std::vector<std::string> tok;
            for (std::string t; ls >> t;) {
                // The number readers stop at a NUL: "5\0garbage_ms" would run as 5 ms.
                if (t.find('\0') != std::string::npos) fail("'" + t + "' holds a NUL byte");
                tok.push_back(t);
            }
            if (tok.empty()) continue;
            // Tested after blank lines are skipped, so blank lines and comments may still follow
            // 'end'.
            if (ended) fail("nothing may follow 'end'");
            Command c;
            c.line = line_;
            c.at = parse_time(tok[0], last);
            if (tok.size() < 2) fail("a time needs a command after it");
            last = c.at;
            const std::string& cmd = tok[1];
            // The size check above must come first: with a lone time on the line, begin() + 2
            // would lie past the end.
            std::vector<std::string> args(tok.begin() + 2, tok.end());
            if (cmd == "set") parse_set(c, args);
            else if (cmd == "print") parse_print(c, args);
            else if (cmd == "expect") parse_expect(c, args);
            else if (cmd == "hall") parse_hall(c, args);
            else if (cmd == "supply") parse_stimulus(c, args, Command::Kind::Supply, "VOLTS", true, false);
            else if (cmd == "current") parse_stimulus(c, args, Command::Kind::Current, "AMPS", false, true);
            else if (cmd == "phase") parse_phase(c, args);
            else if (cmd == "fault") parse_fault(c, args);
            else if (cmd == "load") parse_load(c, args);
            else if (cmd == "busfault") {
                // The core's next peripheral access fails (emulator engine): the crash path.
                if (!args.empty()) fail("'busfault' takes no arguments");
                c.kind = Command::Kind::BusFault;
            } else if (cmd == "record") parse_record(c, args, sc);
            else if (cmd == "noise") {
                need(args, 1, "noise VOLTS");
                c.kind = Command::Kind::Noise;
                c.value = number(args[0], "VOLTS");
                if (!(c.value >= 0)) fail("noise " + args[0] + " must not be negative (a standard deviation)");
            } else if (cmd == "reset") {
                if (!args.empty()) fail("'reset' takes no arguments");
                c.kind = Command::Kind::Reset;
            } else if (cmd == "end") {
                if (!args.empty()) fail("'end' takes no arguments");
                c.kind = Command::Kind::End;
                ended = true;
            } else {
                fail("unknown command '" + cmd +
                     "' (set, print, expect, hall, supply, current, phase, fault, load, busfault, noise, record, reset, "
                     "end)");
            }
            // The index is taken before the push, so it is the place this command is about to get.
            // It is also set after parse_record has run, which takes an index already present as a
            // sign of a second record command.
            if (c.kind == Command::Kind::Record) sc.record = sc.commands.size();
            sc.commands.push_back(std::move(c));
        }
        // A text of blank lines and comments ends here, with no line number as no one line is at
        // fault. It also guarantees that back() below has an element.
        if (sc.commands.empty()) {
            throw ParseError(shown_text(file_) + ": the scenario has no commands");
        }
        // Times never go down from line to line, so the last command's time is the latest, whether
        // or not that command is 'end'.
        sc.end_time = sc.commands.back().at;
    }

private:
    // Gives the absolute cycle for a line. When parse_duration refuses the text, the rest of that
    // branch only finds the most useful message: a missing unit, a number too large, or no time at
    // all.
    Cycles parse_time(const std::string& t, Cycles last) const
    {
        const bool rel = t[0] == '+';
        auto d = parse_duration(rel ? t.substr(1) : t);
        if (!d) {
            if (parse_number(rel ? t.substr(1) : t)) fail("time '" + t + "' needs a unit (s, ms or us)");
            // Splits the text again, since parse_duration does not say why it refused: 2000000us
            // is told it is too long, while abcus falls through to the general message.
            for (const char* unit : {"ms", "us", "\xC2\xB5s", "s"}) {
                const std::string u = unit, num = rel ? t.substr(1) : t;
                if (num.size() <= u.size() || num.compare(num.size() - u.size(), u.size(), u) != 0) continue;
                const auto v = parse_number(num.substr(0, num.size() - u.size()));
                if (v && *v > 1e6) {
                    fail("time " + t +
                         " is too long: a line's time is at most 1000000 in its unit, and a scenario runs at most " +
                         format_number(kMaxScenarioSeconds) + " s");
                }
            }
            fail("'" + t + "' is not a time (like 250ms, 1.5s, 800us or +20ms)");
        }
        // Cannot overflow: both parts are at most 1e6 s, so the sum stays in range until the limit
        // is tested below.
        const Cycles at = rel ? last + *d : *d;
        // An equal time is allowed, so several commands can share one moment; they keep their
        // order in the file.
        if (at < last) {
            fail("time goes backwards: " + t + " is before the previous line's " + format_number(seconds(last)) + " s");
        }
        if (at > cycles_from_seconds(kMaxScenarioSeconds)) {
            fail("time " + t + " puts the line at " + format_number(seconds(at)) + " s; a scenario runs at most " +
                 format_number(kMaxScenarioSeconds) + " s");
        }
        return at;
    }

    // resolve_signal for use inside a line: a failed lookup becomes a ParseError carrying the line
    // number.
    Signal signal(const std::string& name) const
    {
        std::string err;
        auto s = resolve_signal(name, symbols_, err);
        if (!s) fail(err);
        return *s;
    }

    // Requires exactly n arguments. The parsers call it before they index into the arguments.
    void need(const std::vector<std::string>& args, size_t n, const char* usage) const
    {
        if (args.size() < n) fail("missing argument: " + std::string(usage));
        if (args.size() > n) fail("too many arguments: " + std::string(usage));
    }

    void lab_only(const char* cmd) const
    {
        if (board_ != BoardKind::Lab) fail(std::string("'") + cmd + "' drives the lab board's inputs; run with --board lab");
    }

    double number(const std::string& text, const char* what) const
    {
        auto v = parse_number(text);
        if (!v) fail("'" + text + "' is not a number (" + what + ")");
        return *v;
    }

    // The value is checked against the variable's own type here, so one that does not fit stops
    // the scenario before anything runs.
    void parse_set(Command& c, const std::vector<std::string>& a)
    {
        c.kind = Command::Kind::Set;
        need(a, 2, "set VAR VALUE");
        Signal s = signal(a[0]);
        // Has to precede parse_value, as a board signal has no symbol location to take a type
        // from.
        if (!s.firmware)
            fail("'" + a[0] + "' is a board signal and cannot be set (stimuli: hall, supply, current, phase, fault, load)");
        std::string err;
        auto v = parse_value(*s.loc.type, a[1], true, err);
        if (!v) fail(err + " for " + a[0]);
        c.value = *v;
        c.value_text = a[1];
        c.signals.push_back(std::move(s));
    }

    void parse_print(Command& c, const std::vector<std::string>& a)
    {
        c.kind = Command::Kind::Print;
        if (a.empty()) fail("missing argument: print VAR...");
        for (const auto& n : a) c.signals.push_back(signal(n));
    }

    // The right-hand side is either a value, stored in c.value, or another signal, stored as the
    // single entry of c.ref. An empty ref therefore means that value holds the expected number.
    void parse_expect(Command& c, const std::vector<std::string>& a)
    {
        c.kind = Command::Kind::Expect;
        if (a.size() < 3) fail("missing argument: expect VAR OP VALUE [\xC2\xB1TOL]");
        Signal s = signal(a[0]);
        static const std::pair<const char*, Op> ops[] = {{"==", Op::Eq}, {"!=", Op::Ne}, {"<", Op::Lt},
                                                         {"<=", Op::Le}, {">", Op::Gt},  {">=", Op::Ge}};
        bool found = false;
        for (const auto& [t, o] : ops) {
            if (a[1] == t) {
                c.op = o;
                found = true;
            }
        }
        if (!found) fail("unknown comparison '" + a[1] + "' (== != < <= > >=)");
        c.value_text = a[2];
        // Values are tried first, so an enumerator name wins over a symbol spelled the same way.
        if (!is_literal(s, a[2])) {
            // Lets a signal be compared with another one negated: "-speed" resolves speed and sets
            // ref_negate. A text like -5 does not get here, being a number already.
            const bool neg = a[2][0] == '-';
            std::string err;
            auto other = resolve_signal(neg ? a[2].substr(1) : a[2], symbols_, err);
            if (!other) {
                // Only the wording is chosen from here on. A bridge signal or an enum gets a
                // message about its own values, and other signals are told that the text is
                // neither a value nor a name.
                if (!s.firmware && s.board == BoardSignal::Bridge)
                    fail("'" + a[2] + "' is not a bridge state (pwm, low, off, high)");
                std::string verr;
                if (s.firmware && s.loc.type->kind == Type::Kind::Enum && !parse_value(*s.loc.type, a[2], false, verr))
                    fail(verr + " for " + s.name);
                fail("'" + a[2] + "' is neither a value for " + s.name + " nor a signal: " + err);
            }
            c.ref.push_back(std::move(*other));
            c.ref_negate = neg;
        } else {
            c.value = expect_value(s, a[2]);
        }
        // Tolerance: "±5", "+-5", or the sign and the number apart.
        std::string tol;
        if (a.size() > 3) {
            std::string t = a[3];
            for (const char* sign : {"\xC2\xB1", "+-"}) {
                if (t.rfind(sign, 0) == 0) {
                    // Strips by bytes, and both spellings take two: "±5" leaves "5". An empty rest
                    // means the number stands apart, as in "± 5", and is taken from the next
                    // argument.
                    t = t.substr(std::string(sign).size());
                    if (t.empty()) {
                        if (a.size() < 5) fail("missing argument: the tolerance after " + a[3]);
                        t = a[4];
                        if (a.size() > 5) fail("too many arguments: expect VAR OP VALUE [\xC2\xB1TOL]");
                    } else if (a.size() > 4) {
                        fail("too many arguments: expect VAR OP VALUE [\xC2\xB1TOL]");
                    }
                    tol = t;
                    break;
                }
            }
            // Still empty when neither sign matched, as with a bare "5" after the value.
            if (tol.empty()) fail("unexpected '" + a[3] + "' after the value (a tolerance is written \xC2\xB1TOL)");
            auto v = parse_number(tol);
            if (!v || *v < 0) fail("tolerance '" + tol + "' is not a non-negative number");
            // compare ignores the tolerance for the ordering operators, so accepting one here
            // would have no effect on the result.
            if (c.op != Op::Eq && c.op != Op::Ne) fail("a tolerance goes with == or != only");
            c.tol = *v;
            c.has_tol = true;
        }
        // Moved last, because the checks and messages above still use s.
        c.signals.push_back(std::move(s));
    }

    // A value (number, true/false, enumerator or bridge word) rather than another signal's name.
    bool is_literal(const Signal& s, const std::string& text) const
    {
        // These count as values for every signal, whether they suit it or not. expect_value
        // refuses the misfits afterwards: "expect bridge.A == 1" is a value here and fails there.
        if (parse_number(text) || text == "true" || text == "false") return true;
        if (s.firmware && s.loc.type->kind == Type::Kind::Enum) {
            for (const auto& e : s.loc.type->enumerators)
                if (e.name == text) return true;
        }
        if (!s.firmware && s.board == BoardSignal::Bridge) {
            for (auto b : {BridgeState::Off, BridgeState::Low, BridgeState::Pwm, BridgeState::High})
                if (text == bridge_word(b)) return true;
        }
        return false;
    }

    // Turns a text that is_literal accepted into the number to compare with. A bridge word becomes
    // its enumerator's number, and true and false become 1 and 0 for the other board signals.
    double expect_value(const Signal& s, const std::string& text) const
    {
        if (s.firmware) {
            std::string err;
            auto v = parse_value(*s.loc.type, text, false, err);
            if (!v) fail(err + " for " + s.name);
            return *v;
        }
        if (s.board == BoardSignal::Bridge) {
            for (auto b : {BridgeState::Off, BridgeState::Low, BridgeState::Pwm, BridgeState::High})
                if (text == bridge_word(b)) return static_cast<double>(b);
            // Numbers and true/false arrive here for a bridge signal, which is compared by word
            // only.
            fail("'" + text + "' is not a bridge state (pwm, low, off, high)");
        }
        if (text == "true") return 1;
        if (text == "false") return 0;
        return number(text, s.name.c_str());
    }

    void parse_hall(Command& c, const std::vector<std::string>& a)
    {
        c.kind = Command::Kind::Hall;
        need(a, 1, "hall STATE|free");
        if (a[0] == "free") {
            if (board_ != BoardKind::Motor)
                fail(
                    "'hall free' releases forced Hall lines of the motor board; the lab board's lines are always the "
                    "scenario's");
            // -1 stands for "free", which no forced state can be, as those are 0 to 7.
            c.value = -1;
            return;
        }
        const double v = number(a[0], "a Hall state 0-7");
        // The last test refuses fractions such as 2.5, and NaN too, since NaN differs from itself.
        // A state of 5 sets bits 0 and 2, so A and C are high and B is low.
        if (v < 0 || v > 7 || v != std::floor(v))
            fail("Hall state " + a[0] + " is outside 0..7 (bit 0 A, bit 1 B, bit 2 C)");
        c.value = v;
    }

    // The supply is a stimulus on both boards (the motor board's source behind its capacitor).
    void parse_stimulus(Command& c, const std::vector<std::string>& a, Command::Kind k, const char* unit, bool non_negative,
                        bool lab)
    {
        c.kind = k;
        const std::string name = k == Command::Kind::Supply ? "supply" : "current";
        need(a, 1, (name + " " + unit).c_str());
        if (lab) lab_only(name.c_str());
        c.value = number(a[0], unit);
        // Asked for by the supply only; a current may have either sign.
        if (non_negative && c.value < 0) fail(name + " " + a[0] + " must not be negative");
        // Exactly the maximum is still accepted.
        if (k == Command::Kind::Supply && c.value > kMaxSupplyVolts) {
            fail("supply " + a[0] + " V is above the gate driver's absolute maximum supply of " +
                 format_number(kMaxSupplyVolts) + " V");
        }
    }

    // Sets one phase's voltage per line, so three phases take three lines, which may share a time.
    void parse_phase(Command& c, const std::vector<std::string>& a)
    {
        c.kind = Command::Kind::Phase;
        need(a, 2, "phase A|B|C VOLTS");
        lab_only("phase");
        auto ph = phase_index(a[0]);
        if (!ph) fail("unknown phase '" + a[0] + "' (A, B or C)");
        c.phase = *ph;
        c.value = number(a[1], "VOLTS");
        if (c.value < 0) fail("phase voltage " + a[1] + " must not be negative");
    }

    void parse_fault(Command& c, const std::vector<std::string>& a)
    {
        c.kind = Command::Kind::Fault;
        need(a, 1, "fault on|off");
        if (a[0] != "on" && a[0] != "off") fail("'" + a[0] + "' is neither on nor off");
        c.value = a[0] == "on" ? 1 : 0;
    }

    void parse_load(Command& c, const std::vector<std::string>& a)
    {
        c.kind = Command::Kind::Load;
        need(a, 1, "load NM");
        if (board_ != BoardKind::Motor) fail("'load' needs the motor board (the lab board has no motor)");
        c.value = number(a[0], "NM");
        // Written as a negation, this also refuses NaN, for which every comparison is false.
        if (!(c.value >= 0)) fail("load " + a[0] + " must not be negative (the load opposes rotation)");
    }

    // Reads names up to the word "every", then one period. With "board.ia board.ib every 1ms"
    // there are four arguments, "every" is at index 2, signals 0 and 1 are recorded and the period
    // is argument 3.
    void parse_record(Command& c, const std::vector<std::string>& a, const Scenario& sc)
    {
        c.kind = Command::Kind::Record;
        if (sc.record)
            fail("a scenario has one record command (the first is on line " + std::to_string(sc.commands[*sc.record].line) +
                 ")");
        // The argument count doubles as "not found". The scan does not stop at a match, so the
        // last "every" is the one that counts.
        size_t every = a.size();
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] == "every") every = i;
        if (every == 0) fail("missing argument: record NAME... every TIME");
        if (every == a.size() || every + 1 >= a.size()) fail("missing argument: record NAME... every TIME");
        if (every + 2 < a.size()) fail("too many arguments: record NAME... every TIME");
        for (size_t i = 0; i < every; ++i) c.signals.push_back(signal(a[i]));
        auto p = parse_duration(a[every + 1]);
        if (!p) fail("'" + a[every + 1] + "' is not a time (like 1ms)");
        // Tested in cycles, after rounding, so a time too short for half a cycle, such as 0.001us,
        // is refused along with a plain 0.
        if (*p == 0) fail("the record period must be longer than 0");
        c.period = *p;
    }

    // References, not copies: the file name and the symbol table must outlive the parser.
    // parse_scenario meets this by using a temporary within its own call.
    const std::string& file_;
    const SymbolTable& symbols_;
    BoardKind board_;
    int line_ = 0;
};

} // namespace

// The file name only labels the result and the error messages; nothing is opened here, so text
// from any source can be parsed.
Scenario parse_scenario(const std::string& text, const std::string& file, const SymbolTable& symbols, BoardKind board)
{
    Scenario sc;
    sc.file = file;
    LineParser(file, symbols, board).parse(text, sc);
    return sc;
}

Scenario load_scenario(const std::string& path, const SymbolTable& symbols, BoardKind board)
{
    // Selects the overload that does not throw. A path that does not exist then just counts as no
    // directory, and opening it below reports the reason.
    std::error_code ec;
    const std::string shown = shown_text(path);
    // On some systems a directory opens like a file and fails only when read, so it is caught here
    // with a clear message.
    if (std::filesystem::is_directory(path, ec))
        throw ParseError(shown + ": cannot read the scenario file: it is a directory");
    std::ifstream f(path);
    if (!f) throw ParseError(shown + ": cannot read the scenario file: " + std::strerror(errno));
    std::stringstream ss;
    // An empty file inserts nothing, which sets the fail bit on ss and not on f. The text is then
    // empty and the parser reports a scenario without commands.
    ss << f.rdbuf();
    if (f.bad()) throw ParseError(shown + ": cannot read the scenario file");
    return parse_scenario(ss.str(), path, symbols, board);
}

} // namespace morvane::bench
