// Scenario files: one command a line, each starting with a time since reset (250ms, 1.5s,
// 800us) or +DELAY after the previous line; '#' starts a comment. The whole file is parsed and
// checked (paths, values, times, arguments) before anything runs.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/bench/symbols.h"
#include "sim/mcu/event_queue.h"
#include "sim/mcu/mcu.h"

namespace morvane::bench {

using sim::Cycles;

enum class BoardKind { Motor, Lab };

enum class BoardSignal { SpeedRpm, Hall, Ibus, Vbus, ShootThrough, Bridge, BridgeDuty, Pin, Led, Named, Register, Mcu };
// Readouts of the model and the engine as `mcu.NAME`: "passes" (foreground passes since boot,
// where the engine counts them), "pwm_fault" (the PWM timer's fault handler holds the outputs),
// "pwm_hz" (the PWM frequency the timer counts, 0 when stopped).
const std::vector<std::string>& mcu_signals();
// Further board signals readable as board.NAME (phase currents and voltages, torque, angles...).
const std::vector<std::string>& extra_board_signals();
// Codes of a half-bridge's state as `bridge.A` reads it.
enum class BridgeState { Off = 0, Low = 1, Pwm = 2, High = 3 };
const char* bridge_word(BridgeState s);

// Something a scenario can read: a firmware variable or field, or a board signal.
struct Signal {
    std::string name;
    bool firmware = false;
    Location loc; // firmware
    BoardSignal board = BoardSignal::SpeedRpm;
    int phase = 0;            // bridge.A = 0, B = 1, C = 2
    std::string board_name;   // Named: the board's own name for it
    uint32_t reg_address = 0; // Register: reg.0x40861808 reads that 32-bit register
    sim::PinRef pin{sim::Port::A, 0};
};

enum class Op { Eq, Ne, Lt, Le, Gt, Ge };
const char* op_text(Op op);
bool compare(double actual, Op op, double expected, double tol);

struct Command {
    enum class Kind { Set, Print, Expect, Hall, Supply, Current, Phase, Fault, Load, BusFault, Noise, Record, Reset, End };
    Kind kind = Kind::End;
    int line = 0;
    Cycles at = 0;
    std::vector<Signal> signals; // set/expect: one; print/record: the list
    double value = 0;            // set, expect, stimuli (fault: 1 = on; hall: -1 = free)
    std::string value_text;      // as written, for reports
    Op op = Op::Eq;
    double tol = 0;
    bool has_tol = false;
    // expect VAR OP OTHER: the value is another signal's present value, negated with a leading '-'.
    std::vector<Signal> ref;
    bool ref_negate = false;
    int phase = 0;     // phase stimulus
    Cycles period = 0; // record
};

struct Scenario {
    std::string file;
    std::vector<Command> commands; // in file order, times never decreasing
    std::optional<size_t> record;  // index of the record command
    Cycles end_time = 0;           // time of `end`, else of the last line
};

// "FILE:LINE: problem", or "FILE: problem" when no line applies.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Cycles cycles_from_seconds(double s);
double seconds(Cycles c);
// "250ms", "1.5s", "800us" (no sign); nullopt when malformed.
std::optional<Cycles> parse_duration(const std::string& text);

// Resolves a signal name; nullopt with `error` set when it is not one.
std::optional<Signal> resolve_signal(const std::string& name, const SymbolTable& symbols, std::string& error);

Scenario parse_scenario(const std::string& text, const std::string& file, const SymbolTable& symbols, BoardKind board);
Scenario load_scenario(const std::string& path, const SymbolTable& symbols, BoardKind board);

} // namespace morvane::bench
