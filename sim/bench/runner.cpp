/*
 * Plays a scenario against a backend in simulated time, then reports the result. Runner boots the
 * bench and goes from event to event, an event being the next command or the next sample,
 * whichever is earlier; commands act on the board or firmware memory, and samples go to the CSV.
 * Afterwards the outputs are closed and plotted before the summary is printed, because a failure
 * there also counts as an error of the run. Scenario time runs on through resets while the
 * engine's clock restarts, so times passed to the engine have base_ taken off. Signals are read as
 * doubles whatever their source, and turned into text separately for people and for the CSV.
 */
#include "sim/bench/runner.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <optional>
#include <ostream>

#include "sim/bench/record.h"
#include "sim/bench/value.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::bench {

namespace {

// Mapped case by case, so the two enums need not share an order. A value outside the enum becomes
// Off.
BridgeState from_board(sim::BridgeState s)
{
    switch (s) {
    case sim::BridgeState::pwm: return BridgeState::Pwm;
    case sim::BridgeState::low: return BridgeState::Low;
    case sim::BridgeState::off: return BridgeState::Off;
    case sim::BridgeState::high: return BridgeState::High;
    }
    return BridgeState::Off;
}

sim::Phase phase_of(int i) { return static_cast<sim::Phase>(i); }

// Four decimals resolve 0.1 ms: a time of 1.5 s reads "1.5000s".
std::string time_text(Cycles t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4fs", seconds(t));
    return buf;
}

std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A temporary directory for the plot's script (and its data when no CSV was asked for).
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X's in place, hence the writable string. On failure path_ stays
        // empty, which start_recording tests for.
        std::string tmpl = (std::filesystem::temp_directory_path() / "morvane-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir()
    {
        // The error_code overload is used because a destructor must not throw; a directory that
        // cannot be removed is left behind.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class Progress {
public:
    Progress(bool enabled, std::ostream& err, Cycles end) : enabled_(enabled), err_(err), end_(end) {}
    void update(Cycles now)
    {
        if (!enabled_) return;
        const auto wall = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(wall - start_).count();
        // Runs shorter than a second of wall time show no bar; after that it is redrawn at most
        // ten times a second.
        if (elapsed < 1.0 || wall - last_ < std::chrono::milliseconds(100)) return;
        last_ = wall;
        // An end time of 0 counts as done, which avoids dividing by zero. The cap at 1.0 keeps
        // `filled` within the width, since width - filled must not go negative. A fraction of 0.5
        // gives 15 marks and 15 dashes.
        const double frac = end_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(now) / static_cast<double>(end_));
        const int width = 30;
        const int filled = static_cast<int>(frac * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '-');
        char buf[160];
        std::snprintf(buf, sizeof buf, "\r[%s] %3.0f%%  %.2f / %.2f s simulated, %.1f s wall", bar.c_str(), frac * 100,
                      seconds(now), seconds(end_), elapsed);
        err_ << buf << std::flush;
        shown_ = true;
    }
    // Blanks the bar's line. Called before other text is printed so that it starts on an empty
    // line; the next update() draws the bar again.
    void finish()
    {
        if (shown_) err_ << "\r" << std::string(90, ' ') << "\r" << std::flush;
        shown_ = false;
    }

private:
    bool enabled_;
    std::ostream& err_;
    Cycles end_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
    bool shown_ = false;
};

} // namespace

// Reads one signal as a double, with NaN standing for a value that the engine or the board does
// not have. Firmware, register and MCU signals return before the board is touched; the others need
// a booted backend.
double read_signal(Backend& be, const Signal& s)
{
    // The type from the debug information gives both the width of the access and how its raw bits
    // are decoded.
    if (s.firmware) return decode(*s.loc.type, be.read(s.loc.address, s.loc.type->size));
    // A 32-bit register value fits a double exactly, so no bits are lost on the way to
    // format_signal.
    if (s.board == BoardSignal::Register) return be.mcu().read(s.reg_address, 4);
    if (s.board == BoardSignal::Mcu) {
        if (s.board_name == "passes") {
            const auto p = be.foreground_passes();
            return p ? static_cast<double>(*p) : std::nan("");
        }
        const sim::Timer& pwm = be.mcu().tima0();
        if (s.board_name == "pwm_fault") return pwm.in_fault() ? 1 : 0;
        // What is left is the PWM frequency: at 80,000,000 cycles a second, a period of 4000
        // cycles gives 20000 Hz. A period of 0 yields 0 instead of a division by zero.
        const sim::Cycles period = pwm.count_period();
        return period == 0 ? 0.0 : static_cast<double>(sim::kCpuHz) / static_cast<double>(period);
    }
    sim::Board& b = be.board();
    // The board is updated before its values are read, as summary() does too.
    b.update();
    switch (s.board) {
    case BoardSignal::SpeedRpm: return b.speed_rpm();
    case BoardSignal::Hall: return b.hall();
    case BoardSignal::Ibus: return b.ibus();
    case BoardSignal::Vbus: return b.vbus();
    case BoardSignal::ShootThrough: return static_cast<double>(b.shoot_through());
    // The state travels as the number of its enum value; format_signal and csv_cell cast it back
    // to get the word.
    case BoardSignal::Bridge: return static_cast<double>(from_board(b.bridge(phase_of(s.phase))));
    case BoardSignal::BridgeDuty: return b.bridge_duty(phase_of(s.phase));
    case BoardSignal::Led: return b.led() ? 1 : 0;
    case BoardSignal::Pin: {
        sim::Mcu& m = be.mcu();
        // A pin that the MCU drives shows its output; otherwise the level applied from outside is
        // shown.
        return (m.pin_driven(s.pin) ? m.pin_output(s.pin) : m.input_level(s.pin)) ? 1 : 0;
    }
    case BoardSignal::Named: return b.signal(s.board_name).value_or(std::nan(""));
    case BoardSignal::Register: return be.mcu().read(s.reg_address, 4);
    case BoardSignal::Mcu: break;
    }
    return std::nan("");
}

// Text for the printed lines, with decimals chosen by quantity. CSV cells come from csv_cell
// instead, where a register stays a plain number rather than padded hex.
std::string format_signal(const Signal& s, double v)
{
    if (s.firmware) return format_value(*s.loc.type, v);
    switch (s.board) {
    case BoardSignal::Bridge: return bridge_word(static_cast<BridgeState>(static_cast<int>(v)));
    case BoardSignal::SpeedRpm: return fixed(v, 1);
    case BoardSignal::Ibus:
    case BoardSignal::Vbus: return fixed(v, 3);
    case BoardSignal::BridgeDuty: return fixed(v, 1);
    case BoardSignal::Register: {
        char buf[16];
        // Padded to eight digits: 64 prints as 0x00000040.
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
        return buf;
    }
    default: return format_number(v);
    }
}

namespace {

// The bridge state is the one signal written as a word; gnuplot_script leaves those columns out of
// the plot.
std::string csv_cell(const Signal& s, double v)
{
    if (!s.firmware && s.board == BoardSignal::Bridge) return bridge_word(static_cast<BridgeState>(static_cast<int>(v)));
    return format_number(v);
}

// Carries out one run. It keeps references to the scenario, symbols, backend, options and streams,
// which must all outlive it, and its counters are not cleared, so run() is meant to be called
// once.
class Runner {
public:
    Runner(const Scenario& sc, const SymbolTable& symbols, Backend& be, const RunOptions& opt, std::ostream& out,
           std::ostream& err)
        : sc_(sc),
          symbols_(symbols),
          be_(be),
          opt_(opt),
          out_(out),
          err_(err),
          progress_(opt.progress && !opt.quiet, err, sc.end_time)
    {
    }

    // Scenario time: the engine's since the last reset, plus the time of that reset.
    Cycles now() const { return base_ + be_.now(); }

    RunResult run()
    {
        const auto wall0 = std::chrono::steady_clock::now();
        // An exception from the boot, a command or the engine ends the run but not the report: it
        // is noted in res_.error, and the outputs and summary still follow.
        try {
            be_.boot();
            trace_edges();
            execute();
        } catch (const std::exception& e) {
            progress_.finish();
            err_ << sc_.file << ": run stopped at " << time_text(now()) << ": " << e.what() << "\n";
            res_.error = true;
        }
        progress_.finish();
        // Comes before the summary, whose verdict and plot line depend on errors found here. The
        // wall time taken below therefore includes drawing the plot.
        finish_outputs();
        res_.sim_s = seconds(now());
        res_.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        summary();
        return res_;
    }

private:
    // False when RunOptions::advance ended the run before `t`.
    bool run_to(Cycles t)
    {
        // Steps of 10 ms simulated keep the progress bar alive without costing the engine much.
        constexpr Cycles chunk = 800'000;
        while (now() < t) {
            // A stretch of 2,000,000 cycles is run as 800,000, 800,000 and 400,000. The last step
            // is cut so that the target is not passed on purpose.
            const Cycles to = std::min(t, now() + chunk);
            if (opt_.advance) {
                // The engine's clock counts from the last reset: with base_ at 2 s, a target of 5
                // s is 3 s to the engine. An empty answer means carry on, other text is the reason
                // for ending.
                std::string why = opt_.advance(to - base_);
                if (!why.empty()) {
                    res_.ended_by = std::move(why);
                    if (opt_.stopped_by_signal) res_.signal = opt_.stopped_by_signal();
                    return false;
                }
            } else {
                be_.run_until(to - base_);
            }
            progress_.update(now());
        }
        return true;
    }

    void execute()
    {
        // ci only moves forward, so the commands must be sorted by time; one that lay in the past
        // would be carried out late, at the current time.
        size_t ci = 0;
        for (;;) {
            const Cycles next_cmd = ci < sc_.commands.size() ? sc_.commands[ci].at : sim::kNever;
            const Cycles t = std::min(next_cmd, next_sample_);
            // Commands and samples due exactly at end_time still take place, later ones do not.
            // kNever means that nothing is left to wait for.
            if (t == sim::kNever || t > sc_.end_time) break;
            if (!run_to(t)) {
                // The command being waited for counts as not run: stopped at index 7 of 10, 3 are
                // left.
                not_run_ = sc_.commands.size() - ci;
                return;
            }
            // On a tie the command goes first, so a sample shows the effect of commands given for
            // the same time. It also lets a `record` line take its first sample at its own time.
            if (next_cmd <= next_sample_) {
                if (!command(sc_.commands[ci])) break;
                ++ci;
            } else {
                sample();
                // Added to the planned time and not to now(), so a late stop does not shift the
                // samples after it. record_ is set whenever next_sample_ is not kNever.
                next_sample_ += record_->period;
                if (!csv_) {
                    // Nothing is written: the run need not stop at the samples' times.
                    next_sample_ = sim::kNever;
                }
            }
        }
        // Covers the time after the last event; it returns at once when that time has been
        // reached.
        run_to(sc_.end_time);
    }

    // Returns false at `end`.
    bool command(const Command& c)
    {
        // Fetched anew for each command because a boot replaces the board. In the Reset case this
        // reference is dead after boot() and must not be used.
        sim::Board& b = be_.board();
        switch (c.kind) {
        case Command::Kind::Set: {
            // encode turns the number into the raw bits of the variable's type, the reverse of
            // decode in read_signal.
            const Location& l = c.signals[0].loc;
            be_.write(l.address, encode(*l.type, c.value), l.type->size);
            break;
        }
        case Command::Kind::Print: {
            std::string line = time_text(now());
            for (const auto& s : c.signals) line += " " + s.name + "=" + format_signal(s, read_signal(be_, s));
            if (!opt_.quiet) {
                progress_.finish();
                out_ << line << "\n";
            }
            break;
        }
        case Command::Kind::Expect: {
            const Signal& s = c.signals[0];
            const double actual = read_signal(be_, s);
            double expected = c.value;
            // The reference signal is read now, at the same simulated time as the actual value.
            // With ref_negate, a reference reading 1200 makes the expected value -1200.
            if (!c.ref.empty()) expected = (c.ref_negate ? -1 : 1) * read_signal(be_, c.ref[0]);
            if (compare(actual, c.op, expected, c.tol)) {
                ++res_.expect_passed;
            } else {
                // A failed expectation is counted and reported, but the scenario goes on with the
                // next command.
                ++res_.expect_failed;
                progress_.finish();
                std::string want = std::string(op_text(c.op)) + " " + c.value_text;
                if (c.has_tol) want += " \xC2\xB1" + format_number(c.tol);
                err_ << sc_.file << ":" << c.line << ": expect " << s.name << " " << want << " failed at "
                     << time_text(now()) << ": actual " << format_signal(s, actual)
                     << (c.ref.empty() ? std::string() : ", " + c.value_text + " was " + format_number(expected)) << "\n";
            }
            break;
        }
        case Command::Kind::Hall:
            // A negative value means no forced hall code: the sensors are released.
            if (c.value < 0) b.release_hall();
            else b.set_hall(static_cast<unsigned>(c.value));
            break;
        case Command::Kind::Supply: b.set_supply(c.value); break;
        case Command::Kind::Current: b.set_current(c.value); break;
        case Command::Kind::Phase: b.set_phase(phase_of(c.phase), c.value); break;
        case Command::Kind::Fault: b.set_fault(c.value != 0); break;
        case Command::Kind::Load: b.set_load(c.value); break;
        case Command::Kind::BusFault: be_.inject_bus_fault(); break;
        case Command::Kind::Noise: b.set_sense_noise(c.value); break;
        case Command::Kind::Record: start_recording(c); break;
        case Command::Kind::Reset:
            // Scenario time runs on through a reset; the engine's starts again at zero.
            base_ = now();
            // base_ has to be taken before this call, which restarts the engine's clock. After a
            // reset at 3 s, an engine time of 0.5 s is 3.5 s in the scenario.
            be_.boot();
            // The gate observer belonged to the old board, so it is attached again to the new one.
            trace_edges();
            break;
        case Command::Kind::End: return false;
        }
        return true;
    }

    // Scenario time at which the engine last started from zero; 0 until the first reset.
    Cycles base_ = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> edges_{nullptr, &std::fclose};

    // The edge trace follows the board of each boot.
    void trace_edges()
    {
        if (opt_.edges.empty()) return;
        // Opened on the first boot only. Later boots go on writing to the same file, so one trace
        // covers the whole run.
        if (!edges_) {
            edges_.reset(std::fopen(opt_.edges.c_str(), "w"));
            if (!edges_) throw OutputError("cannot write the edge trace " + opt_.edges);
            std::fputs("time_s,cycle,inha,inla,inhb,inlb,inhc,inlc,nsleep\n", edges_.get());
        }
        // The observer reads base_ when an edge arrives, not when it is attached, so edges carry
        // scenario time. It holds `this` and must be taken off before the Runner goes away.
        be_.board().set_gate_observer([this](Cycles at, const sim::Board::GateInputs& g) {
            const Cycles c = base_ + at;
            std::fprintf(edges_.get(), "%.9f,%llu,%d,%d,%d,%d,%d,%d,%d\n", seconds(c), static_cast<unsigned long long>(c),
                         g.high[0], g.low[0], g.high[1], g.low[1], g.high[2], g.low[2], g.nsleep);
        });
    }

    void start_recording(const Command& c)
    {
        // Points into the scenario's own command list, which stays in place for the whole run.
        record_ = &c;
        next_sample_ = c.at;
        if (opt_.csv.empty() && opt_.plot.empty()) return;
        std::vector<std::string> cols;
        for (const auto& s : c.signals) cols.push_back(s.name);
        std::string path = opt_.csv;
        // A plot without a CSV still needs its data in a file, so one is made in the temporary
        // directory.
        if (path.empty()) {
            tmp_.emplace();
            if (tmp_->path().empty()) throw OutputError("cannot make a temporary directory for the plot data");
            path = tmp_->path() + "/data.csv";
        }
        csv_.emplace(path, cols);
    }

    void sample()
    {
        if (!csv_) return;
        // The vector is a member so that its storage is reused from row to row.
        cells_.clear();
        // Follows the same list as the header in start_recording, which keeps cells and columns in
        // step.
        for (const auto& s : record_->signals) cells_.push_back(csv_cell(s, read_signal(be_, s)));
        csv_->row(seconds(now()), cells_);
    }

    void finish_outputs()
    {
        if (edges_) {
            // The board belongs to the backend and outlives this object, so it must not keep a
            // callback into it or into the closed file. When the boot failed there may be no
            // board.
            if (be_.booted()) be_.board().set_gate_observer({});
            // Flushing first brings out a write error that buffering has hidden so far.
            if (std::fflush(edges_.get()) != 0 || std::ferror(edges_.get()) != 0) {
                err_ << opt_.edges << ": cannot write the edge trace\n";
                res_.error = true;
            }
            edges_.reset();
        }
        if (!csv_) return;
        try {
            // Must precede gnuplot, which reads the file from disk. If closing throws, no plot is
            // attempted.
            csv_->close();
            if (!opt_.plot.empty()) {
                PlotFormat f{};
                // An extension that is neither of the two leaves f at its first value, Png.
                plot_format_for(opt_.plot, f);
                // With a CSV file of the user's own there is no temporary directory yet, but the
                // script needs a place.
                if (!tmp_) tmp_.emplace();
                const std::string title = "morvane bench: " + std::filesystem::path(sc_.file).filename().string() + " (" +
                                          opt_.board_name + " board, " + be_.name() + " engine)";
                run_gnuplot(gnuplot_script(csv_->path(), csv_->columns(), opt_.plot, f, title), tmp_->path());
            }
        } catch (const std::exception& e) {
            err_ << "morvane-bench: " << e.what() << "\n";
            res_.error = true;
        }
    }

    // Reads a firmware variable by its source path. nullopt means that the symbols do not have it,
    // and the summary then leaves that part out.
    std::optional<double> firmware(const char* path)
    {
        std::string e;
        auto loc = symbols_.resolve(path, e);
        if (!loc) return std::nullopt;
        return decode(*loc->type, be_.read(loc->address, loc->type->size));
    }

    void summary()
    {
        // Without a board there is nothing to read below, so the report ends here.
        if (!be_.booted()) {
            out_ << sc_.file << ": FAIL: the firmware did not boot\n";
            return;
        }
        sim::Board& b = be_.board();
        b.update();
        res_.shoot_through = b.shoot_through();
        std::string flags;
        for (const char* f :
             {"fault.overVoltage", "fault.underVoltage", "fault.overCurrent", "fault.drvFault", "fault.ledIndiaction"}) {
            // f + 6 skips "fault.", so "fault.overCurrent" is listed as "overCurrent". Flags that
            // the firmware does not have are passed over.
            if (auto v = firmware(f); v && *v != 0) flags += (flags.empty() ? "" : " ") + std::string(f + 6);
        }
        if (flags.empty()) flags = "none";
        const auto speed = firmware("guiMotorSpeed");
        const auto current = firmware("moduleCurrent");
        const auto volts = firmware("moduleVoltage");
        // 10 s simulated in 2 s of wall time is 5.0 times real time; no measurable wall time gives
        // 0.
        const double ratio = res_.wall_s > 0 ? res_.sim_s / res_.wall_s : 0;
        // A signal outranks the rest: an interrupted run is reported as such even if its
        // expectations held.
        const std::string verdict = res_.signal != 0 ? "INTERRUPTED" : res_.exit_status() == 0 ? "PASS" : "FAIL";
        std::string ended;
        if (!res_.ended_by.empty()) {
            ended = res_.ended_by + " at " + time_text(now());
            if (not_run_ > 0)
                ended += "; " + std::to_string(not_run_) + " scenario line" + (not_run_ == 1 ? "" : "s") + " not run";
        }
        if (opt_.quiet) {
            if (!ended.empty()) out_ << sc_.file << ": " << ended << "\n";
            out_ << sc_.file << ": " << verdict << ": " << res_.expect_passed << " expectations passed, "
                 << res_.expect_failed << " failed; shoot-through " << res_.shoot_through << "; " << fixed(res_.sim_s, 3)
                 << " s simulated in " << fixed(res_.wall_s, 2) << " s wall\n";
            return;
        }
        out_ << "---- summary: " << sc_.file << " (" << opt_.board_name << " board, " << be_.name() << " engine)\n"
             << "  speed          " << fixed(b.speed_rpm(), 1) << " rpm on the board"
             << (speed ? ", guiMotorSpeed " + format_number(*speed) + " rpm" : "") << "\n"
             << "  current        " << (current ? "moduleCurrent " + fixed(*current, 3) + " A, " : "") << "bus "
             << fixed(b.ibus_avg(), 3) << " A on the board (mean of the last PWM period)\n"
             << "  voltage        bus " << fixed(b.vbus(), 3) << " V on the board"
             << (volts ? ", moduleVoltage " + fixed(*volts, 3) + " V" : "") << "\n"
             << "  fault flags    " << flags << "; LED " << (b.led() ? "on" : "off") << "\n"
             << "  shoot-through  " << res_.shoot_through
             << (res_.shoot_through ? "  <-- both switches of a half-bridge were on" : "") << "\n"
             << (ended.empty() ? std::string() : "  ended          " + ended + "\n") << "  expectations   "
             << res_.expect_passed << " passed, " << res_.expect_failed << " failed\n"
             << "  time           " << fixed(res_.sim_s, 3) << " s simulated in " << fixed(res_.wall_s, 2) << " s wall ("
             << fixed(ratio, 1) << "x real time)\n"
             << "  result         " << verdict << "\n";
        if (csv_) {
            if (!opt_.csv.empty()) out_ << "  csv            " << opt_.csv << " (" << csv_->rows() << " rows)\n";
            // Left out after an error, since the plot may then not have been drawn.
            if (!opt_.plot.empty() && !res_.error) out_ << "  plot           " << opt_.plot << "\n";
        }
    }

    const Scenario& sc_;
    const SymbolTable& symbols_;
    Backend& be_;
    const RunOptions& opt_;
    std::ostream& out_;
    std::ostream& err_;
    Progress progress_;
    RunResult res_;
    // The `record` command in force, null before the first one.
    const Command* record_ = nullptr;
    // In scenario time, so a reset does not disturb it; kNever means no sample is due.
    Cycles next_sample_ = sim::kNever;
    // Declared before csv_ so that it is destroyed after it: the CSV is closed before its
    // directory is removed.
    std::optional<TempDir> tmp_;
    std::optional<CsvWriter> csv_;
    std::vector<std::string> cells_;
    size_t not_run_ = 0;
};

} // namespace

// Each call has a Runner of its own, so counts and outputs start afresh, and run() boots the
// backend before anything else.
RunResult run_scenario(const Scenario& sc, const SymbolTable& symbols, Backend& be, const RunOptions& opt, std::ostream& out,
                       std::ostream& err)
{
    return Runner(sc, symbols, be, opt, out, err).run();
}

} // namespace morvane::bench
