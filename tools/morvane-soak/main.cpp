// morvane-soak: the reliability campaign. Runs random sequences of host writes and board
// stimuli on the firmware with the oracles checked at every step, over J worker processes,
// and shrinks every failure to a short scenario file that reproduces it.
//
// Exit status: 0 all sequences passed, 1 a sequence broke an oracle, 2 bad input.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bench/backend.h"
#include "sim/bench/scenario.h"
#include "sim/bench/symbols.h"
#include "sim/elf/elf_file.h"
#include "sim/soak/soak.h"
#include "tools/cli.h"

#ifndef MORVANE_FW_DEFAULT
// The build may define this path beforehand. main() falls back on it when --firmware is not given
// and the engine is not emu, and on the image path below when it is.
#define MORVANE_FW_DEFAULT ""
#endif
#ifndef MORVANE_IMAGE_DEFAULT
#define MORVANE_IMAGE_DEFAULT ""
#endif

using namespace morvane;

namespace {

// Marked noreturn so that a function such as number() may end in a call to it without returning a
// value.
[[noreturn]] void bad(const std::string& m) { tools::exit_bad_input("morvane-soak", m); }

struct Options {
    uint64_t sequences = 100;
    uint64_t seed = 1;
    unsigned jobs = 1;
    double seconds = 2.0;
    // Zero-based here, while --shard counts from 1: "2/8" is stored as shard 1, shards 8, which
    // selects k = 1, 9, 17 and so on. The defaults 0 and 1 select the whole campaign.
    uint64_t shard = 0, shards = 1;
    std::string out = "out/soak";
    std::string engine = "native";
    std::string firmware;
    bool shrink = true;
    bool strict_forcing = false;
    // main() has checked these names with oracle_switch() before they land here, and make_engine()
    // relies on that.
    std::vector<std::string> without;
    bool quiet = false;
    bool plain = false;
    bool trace_digest = false;
    std::vector<std::string> replay;
};

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, and "010" gives 8. Empty
// text and values beyond 64 bits make stoull throw, and both end in the same message as the throw
// below.
uint64_t number(const std::string& opt, const std::string& v)
{
    try {
        size_t n = 0;
        const unsigned long long x = std::stoull(v, &n, 0);
        // stoull stops quietly at the first character it cannot use, so "12x" would pass as 12
        // without the length check. It also accepts a minus sign and wraps the value round, so
        // "-1" would become the largest 64-bit number.
        if (n != v.size() || v[0] == '-') throw std::invalid_argument(v);
        return x;
    } catch (const std::exception&) {
        bad(opt + " needs a whole number, not '" + bench::shown_token(v) + "'");
    }
}

// The image's stack bound, from its linker symbol; 0 (no bound) when the file has none.
uint32_t elf_symbol(const std::string& path, const char* name)
{
    try {
        const auto sym = elf::ElfFile(path).symbol(name);
        // A missing symbol and, through the catch below, a file that cannot be read as ELF give
        // the same 0, so neither stops the engine from being made.
        return sym ? static_cast<uint32_t>(sym->value) : 0;
    } catch (const elf::ElfError&) {
        return 0;
    }
}

struct Engine {
    std::unique_ptr<bench::Backend> be;
    bench::SymbolTable symbols;
    soak::CheckOptions check;
};

// The oracles that have a switch of their own, by name.
bool* oracle_switch(soak::CheckOptions& c, const std::string& name)
{
    // The pointer aims into the caller's own c. That lets one table of names serve two callers:
    // main() tests a name against a throwaway object, and make_engine() writes false through the
    // pointer. A new switch needs a line here to be accepted by --without.
    if (name == "boot_off") return &c.boot_off;
    if (name == "fault_fresh_measurement") return &c.fault_fresh_measurement;
    if (name == "fault_restart_ramp") return &c.fault_restart_ramp;
    if (name == "duty_ceiling") return &c.duty_ceiling;
    if (name == "release_pulse") return &c.release_pulse;
    return nullptr;
}

// Builds what a run needs from the checked options: the backend, the firmware's symbols and the
// oracle settings. A campaign keeps the motor board default, while replay() picks the board from
// the file name. A load failure ends the process through bad(), so callers get a usable engine or
// do not come back.
Engine make_engine(const Options& o, sim::BoardKind board = sim::BoardKind::motor)
{
    Engine e;
    e.check.forced_dead_time = o.strict_forcing;
    e.check.trace_digest = o.trace_digest;
    // Dereferenced without a null test because main() has already refused names that
    // oracle_switch() does not know.
    for (const auto& w : o.without) *oracle_switch(e.check, w) = false;
    try {
        e.symbols = bench::SymbolTable::load(o.firmware);
        if (o.engine == "emu") {
            e.be = bench::make_emu_backend(o.firmware, board);
            // The stack bound is read for the emu engine alone; with the native one the field
            // keeps its default.
            e.check.stack_limit = elf_symbol(o.firmware, "__stack_limit");
        } else {
            e.be = bench::make_native_backend(o.firmware, board);
        }
        e.be->set_fast_paths(!o.plain);
    } catch (const std::exception& ex) {
        bad("cannot load the firmware " + o.firmware + ": " + ex.what());
    }
    return e;
}

std::string hex64(uint64_t v)
{
    // Sixteen hex digits and the terminating zero. The zero padding gives digests one width, so
    // 255 prints as 00000000000000ff.
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// The text travels through the worker's pipe, and campaign() takes its first word as the oracle's
// name for the tally. So the name has to stay first and be a single word, and the detail must hold
// no newline, which would end the record early.
std::string report(const soak::Violation& v)
{
    return v.oracle + " broke at " + soak::format_time(v.at) + " (cycle " + std::to_string(v.at) + "): " + v.detail;
}

// ---- worker: runs its share, one line per sequence on `fd` ----
void worker(const Options& o, unsigned job, int fd)
{
    // Made after the fork, so each worker owns its backend, and reused for all sequences of that
    // worker's share.
    Engine e = make_engine(o);
    soak::SequenceOptions so;
    so.seconds = o.seconds;
    uint64_t mine = 0;
    for (uint64_t k = o.shard; k < o.sequences; k += o.shards) {
        // The jobs are dealt by a count of this shard's sequences, not by k itself. With shard 1
        // of 4 and two jobs, k runs 1, 5, 9, 13 while mine runs 0, 1, 2, 3: job 0 takes 1 and 9,
        // job 1 takes 5 and 13. With k % jobs, all four odd numbers would fall to job 1 and job 0
        // would sit idle.
        if (mine++ % o.jobs != job) continue;
        // The seed follows from the base seed and k, with no part played by job or shard, so
        // sequence k stays the same however the campaign is split.
        const uint64_t seed = soak::sequence_seed(o.seed, k);
        const auto lines = soak::generate_sequence(seed, so, e.symbols);
        soak::RunStats st;
        std::string msg;
        try {
            // An empty result means that the oracles held throughout; otherwise it carries the
            // violation that ended in failure.
            auto v = soak::run_lines(*e.be, e.symbols, lines, e.check, &st);
            if (!v) {
                // A passing record is "D", the sequence, its simulated seconds and its forced
                // switch-overs. campaign() reads the fields back in this order.
                msg = "D " + std::to_string(k) + " " + std::to_string(st.sim_s) + " " +
                      std::to_string(st.forced_switchovers) + "\n";
            } else {
                // Without shrinking, the scenario file gets the lines as generated and the first
                // violation. Shrinking replaces both together, because the shorter scenario may
                // break at another time.
                std::vector<std::string> keep = lines;
                soak::Violation shown = *v;
                int runs = 0;
                if (o.shrink) {
                    auto r = soak::shrink(*e.be, e.symbols, lines, *v, e.check);
                    keep = r.lines;
                    shown = r.violation;
                    runs = r.runs;
                }
                std::filesystem::create_directories(o.out);
                // The base seed and k make the name unique among the workers and shards of one
                // campaign, so they can share a directory. Running the same campaign again
                // overwrites the file.
                const std::string path = o.out + "/soak-" + std::to_string(o.seed) + "-" + std::to_string(k) + ".scn";
                std::ofstream f(path);
                f << soak::scenario_text(keep, "morvane-soak --seed " + std::to_string(o.seed) + ", sequence " +
                                                   std::to_string(k) + " (" + std::to_string(lines.size()) +
                                                   " lines, shrunk in " + std::to_string(runs) + " runs)\n" + report(shown) +
                                                   "\nreplay: morvane-soak --replay " + path);
                // A failing record is "F", the sequence, the simulated seconds, the scenario's
                // path and the report. campaign() splits it at blanks in that order.
                msg = "F " + std::to_string(k) + " " + std::to_string(st.sim_s) + " " + path + " " + report(shown) + "\n";
            }
        } catch (const std::exception& ex) {
            // The record keeps the shape of a failure: "-" stands where the path would be and
            // "generator:" where the oracle's name would be, so the tally counts it under that
            // word. The worker then goes on with its next sequence.
            msg = "F " + std::to_string(k) + " 0 - generator: " + ex.what() + "\n";
        }
        // The digest of the sequence's first run, not of the shrinking's.
        if (o.trace_digest) msg = "T " + std::to_string(k) + " " + hex64(st.digest) + "\n" + msg;
        // A write to a pipe may take part of the message, so the rest is sent until nothing is
        // left. A failed write ends the worker with status 3, which campaign() counts among the
        // workers that died.
        for (size_t off = 0; off < msg.size();) {
            const ssize_t n = ::write(fd, msg.data() + off, msg.size() - off);
            if (n <= 0) _exit(3);
            off += static_cast<size_t>(n);
        }
    }
}

// Forks the workers, reads their records until the pipes close, then reaps them and prints the
// summary. A sequence counts as done when its D or F record has arrived whole, and the exit status
// needs all of them to be done, none failed and no worker dead.
int campaign(const Options& o)
{
    uint64_t total = 0;
    // The same walk over k as in worker(), so the count at the end can be held against the records
    // that came in.
    for (uint64_t k = o.shard; k < o.sequences; k += o.shards) ++total;
    struct Child {
        pid_t pid;
        int fd;
        std::string buf;
    };
    std::vector<Child> kids;
    // Text still buffered at the fork would be copied into the children, and could then come out
    // more than once.
    std::cout.flush();
    for (unsigned j = 0; j < o.jobs; ++j) {
        int p[2];
        if (::pipe(p) != 0) bad("cannot make a pipe");
        const pid_t pid = ::fork();
        if (pid < 0) bad("cannot start a worker");
        if (pid == 0) {
            ::close(p[0]);
            worker(o, j, p[1]);
            ::close(p[1]);
            std::fflush(nullptr);
            // Leaves without running the exit handlers and static destructors inherited from the
            // parent; the flush above is what saves the worker's buffered stdio output.
            _exit(0);
        }
        ::close(p[1]);
        // The parent has just closed its copy of the write end. Were it kept open, read() would
        // not report the end of the stream when the worker finishes and the loop below would not
        // end. Closing it before the next fork also keeps later workers from inheriting it.
        kids.push_back({pid, p[0], {}});
    }
    const auto wall0 = std::chrono::steady_clock::now();
    uint64_t done = 0, failed = 0, forced = 0, forced_seqs = 0;
    double sim_s = 0;
    std::map<std::string, int> by_oracle;
    std::map<uint64_t, std::string> digests; // by sequence, so that any split prints them alike
    std::vector<std::string> failures;
    const bool tty = ::isatty(2) != 0;
    uint64_t shown_pct = 0;
    auto shown_at = std::chrono::steady_clock::now();
    // Called after each chunk read from a worker, and once more with last set to finish the
    // display.
    auto progress = [&](bool last) {
        if (o.quiet) return;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        char b[160];
        std::snprintf(b, sizeof b, "soak: %llu/%llu sequences, %llu failed, %.0f simulated s, %.1f sequences/s",
                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                      static_cast<unsigned long long>(failed), sim_s, wall > 0 ? static_cast<double>(done) / wall : 0.0);
        // On a terminal the carriage return redraws the same line, and the newline comes with the
        // last call.
        if (tty) {
            // Despite its name, shown_pct counts tenths: 25 of 100 sequences give 2, which prints
            // a line if the last one shown was 1. The max() avoids a division by zero when a shard
            // has no sequences, as shard 5/8 of a campaign of 3.
            std::cerr << "\r" << b << (last ? "\n" : "") << std::flush;
        } else if (last || done * 10 / std::max<uint64_t>(1, total) > shown_pct ||
                   std::chrono::steady_clock::now() - shown_at > std::chrono::seconds(30)) {
            // Not a terminal (a CI log): a line per tenth of the campaign, and at least every 30 s.
            shown_pct = done * 10 / std::max<uint64_t>(1, total);
            shown_at = std::chrono::steady_clock::now();
            std::cerr << b << "\n";
        }
    };
    size_t open_fds = kids.size();
    while (open_fds > 0) {
        // Rebuilt each round so that closed pipes drop out. The wait ends when a worker has
        // something to read or after half a second.
        std::vector<pollfd> fds;
        for (const auto& k : kids)
            if (k.fd >= 0) fds.push_back({k.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 500);
        for (auto& k : kids) {
            if (k.fd < 0) continue;
            // Asks again for this one pipe without waiting, so that the read below does not block
            // on a worker with nothing to say while others have data. A closed pipe also answers
            // here, and read() then returns 0.
            pollfd q{k.fd, POLLIN, 0};
            if (::poll(&q, 1, 0) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(k.fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(k.fd);
                k.fd = -1;
                --open_fds;
                continue;
            }
            k.buf.append(buf, static_cast<size_t>(n));
            // A chunk may hold several records or stop in the middle of one. Whole lines are taken
            // off the front and the remainder waits in buf for the next read. A piece left by a
            // worker that died is not parsed, so its sequence is missing from done.
            for (size_t nl; (nl = k.buf.find('\n')) != std::string::npos;) {
                const std::string line = k.buf.substr(0, nl);
                k.buf.erase(0, nl + 1);
                std::istringstream in(line);
                std::string kind, idx;
                double s = 0;
                // A digest comes ahead of the D or F record of the same sequence and must not
                // count as done, or the sequence would count twice.
                if (line.rfind("T ", 0) == 0) {
                    std::string digest;
                    in >> kind >> idx >> digest;
                    digests[std::stoull(idx)] = digest;
                    continue;
                }
                in >> kind >> idx >> s;
                ++done;
                sim_s += s;
                if (kind == "D") {
                    uint64_t fs = 0;
                    // Failing records do not carry this number, so the totals cover passing
                    // sequences alone, as the summary says.
                    if (in >> fs) {
                        forced += fs;
                        forced_seqs += fs > 0 ? 1 : 0;
                    }
                }
                if (kind == "F") {
                    ++failed;
                    std::string path, oracle;
                    in >> path >> oracle;
                    ++by_oracle[oracle];
                    std::string rest;
                    // The remainder starts with the blank after the oracle's name, so joining the
                    // two gives back the worker's report as written.
                    std::getline(in, rest);
                    // The label "shrunk: " is searched for below to get the path back, so the two
                    // places must change together.
                    failures.push_back("sequence " + idx + ": " + oracle + rest + "\n  shrunk: " + path);
                    // Ends the progress line being redrawn, so the failure starts on a line of its
                    // own. The failure itself is printed even with --quiet.
                    if (tty && !o.quiet) std::cerr << "\n";
                    std::cerr << "soak: sequence " << idx << " failed: " << oracle << rest << "\n";
                }
            }
            progress(false);
        }
    }
    int crashed = 0;
    for (const auto& k : kids) {
        int st = 0;
        ::waitpid(k.pid, &st, 0);
        // Death by a signal fails the first test, and a nonzero exit, such as the status 3 of a
        // failed write, fails the second.
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ++crashed;
    }
    progress(true);
    for (const auto& [k, d] : digests) std::printf("trace %llu %s\n", static_cast<unsigned long long>(k), d.c_str());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // The shard is printed counting from 1 again, as it was given on the command line.
    std::printf("soak: %llu sequences of %.3g s (seed %llu, shard %llu/%llu, %u jobs, %s engine): %llu failed\n",
                static_cast<unsigned long long>(done), o.seconds, static_cast<unsigned long long>(o.seed),
                static_cast<unsigned long long>(o.shard + 1), static_cast<unsigned long long>(o.shards), o.jobs,
                o.engine.c_str(), static_cast<unsigned long long>(failed));
    std::printf("soak: %.1f simulated s in %.1f wall s: %.2f sequences and %.2f simulated s per wall s\n", sim_s, wall,
                static_cast<double>(done) / wall, sim_s / wall);
    for (const auto& [oracle, n] : by_oracle) std::printf("soak:   %s: %d\n", oracle.c_str(), n);
    std::printf(
        "soak: forced switch-overs within the dead time (the firmware's brake, stop and Hall-jump forcing, not a "
        "failure unless checked): %llu in %llu passing sequences\n",
        static_cast<unsigned long long>(forced), static_cast<unsigned long long>(forced_seqs));
    for (const auto& f : failures) std::printf("%s\n", f.c_str());
    for (const auto& f : failures) {
        // The offset 8 is the length of "shrunk: ". A path that cannot be opened is passed over,
        // which is the usual outcome for the "-" of a generator failure.
        const auto p = f.find("shrunk: ");
        std::ifstream in(f.substr(p + 8));
        if (in)
            std::printf("---- %s\n%s", f.substr(p + 8).c_str(), std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    }
    if (crashed > 0) {
        std::printf("soak: %d worker(s) died (a sanitizer report or a crash: see above)\n", crashed);
        return 1;
    }
    // Catches records that went missing although the workers ended normally. Failures and passes
    // both count as done, so a failing campaign can still be complete.
    if (done != total) {
        std::printf("soak: only %llu of %llu sequences reported\n", static_cast<unsigned long long>(done),
                    static_cast<unsigned long long>(total));
        return 1;
    }
    return failed > 0 ? 1 : 0;
}

// Runs the files in this process, in the order given, without workers or shrinking. The settings
// of --without and --strict-forcing apply here too, since make_engine() reads the same options. A
// broken oracle is counted and the next file still runs.
int replay(const Options& o)
{
    // The bench's own rule: lab_*.scn on the lab board. One engine at a time, made again when the
    // board changes (a second native engine alive in the process beside the first does not run
    // the firmware as the first does).
    std::optional<Engine> engine;
    bool engine_lab = false;
    int bad_files = 0;
    for (const auto& f : o.replay) {
        // A prefix test on the file's own name, not its path: runs/lab_a.scn goes to the lab
        // board, lab_runs/a.scn to the motor board.
        const bool on_lab = std::filesystem::path(f).filename().string().rfind("lab_", 0) == 0;
        if (!engine || engine_lab != on_lab) {
            // Needed before the assignment, which would otherwise build the new engine while the
            // old one is still alive.
            engine.reset();
            engine = make_engine(o, on_lab ? sim::BoardKind::lab : sim::BoardKind::motor);
            engine_lab = on_lab;
        }
        Engine& e = *engine;
        bench::Scenario sc;
        try {
            // The scenario loader and the backend have board types of their own, so both are
            // chosen from the same on_lab and must agree.
            sc = bench::load_scenario(f, e.symbols, on_lab ? bench::BoardKind::Lab : bench::BoardKind::Motor);
        } catch (const std::exception& ex) {
            std::cerr << ex.what() << "\n";
            // Stops at once: the files after this one are not run, and 2 takes precedence over
            // breaks already counted.
            return 2;
        }
        soak::RunStats st;
        const auto v = soak::run_checked(*e.be, e.symbols, sc, e.check, &st);
        if (o.trace_digest) std::printf("trace %s %s\n", f.c_str(), hex64(st.digest).c_str());
        if (v) {
            std::printf("%s: %s\n", f.c_str(), report(*v).c_str());
            ++bad_files;
        } else if (!o.quiet) {
            std::printf(
                "%s: every oracle held over %.3f simulated s (%llu steps, %llu gate edges, %llu pulses held to the "
                "duty, %llu PWM periods to its ceiling, %llu forced switch-overs within the dead time)\n",
                f.c_str(), st.sim_s, static_cast<unsigned long long>(st.steps),
                static_cast<unsigned long long>(st.gate_edges), static_cast<unsigned long long>(st.duty_pulses),
                static_cast<unsigned long long>(st.ceiling_windows), static_cast<unsigned long long>(st.forced_switchovers));
        }
    }
    return bad_files > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    // Values are taken as written and checked below, with this tool's own messages.
    std::string sequences, seed, jobs, seconds, shard, without;
    CLI::App app{
        "The reliability campaign: random sequences of host writes and board stimuli on the firmware, with\n"
        "the oracles checked at every step, over J worker processes; every failure is shrunk to a short\n"
        "scenario file that reproduces it. Exit status: 0 all sequences passed, 1 a sequence broke an\n"
        "oracle, 2 bad input.\n"
        "  morvane-soak [OPTIONS]                       a campaign\n"
        "  morvane-soak --replay FILE.scn... [OPTIONS]  scenario files with every oracle on",
        "morvane-soak"};
    tools::prepare_options(app);
    app.add_option("--sequences", sequences,
                   "sequences in the whole campaign (default 100); sequence k has a seed drawn from --seed and k, so "
                   "any split over jobs or shards runs the same sequences")
        ->option_text("N");
    app.add_option("--seed", seed, "the campaign's base seed (default 1)")->option_text("S");
    app.add_option("--jobs", jobs, "worker processes (default 1, at most 256)")->option_text("J");
    app.add_option("--seconds", seconds, "simulated length of one sequence (default 2, at most 3600)")->option_text("T");
    app.add_option("--shard", shard,
                   "run only the sequences k with k mod N = I - 1 (I from 1 to N): the same campaign spread over a CI "
                   "matrix or GNU parallel")
        ->option_text("I/N");
    app.add_option("--out", o.out, "where shrunk failures go (default out/soak)")->option_text("DIR");
    app.add_option("--engine", o.engine, "native (default) or emu")->option_text("native|emu");
    app.add_option("--firmware", o.firmware, "the firmware: the host object (native) or the image (emu)")
        ->option_text("FILE");
    // The flag can only turn something on, so it is held inverted here and becomes o.shrink after
    // parsing.
    bool no_shrink = false;
    app.add_flag("--no-shrink", no_shrink, "report failures as found, unshrunk");
    app.add_flag("--plain", o.plain,
                 "every speed-up of model, board and engine off (the same runs, cycle for cycle, only slower)");
    app.add_flag("--trace-digest", o.trace_digest,
                 "print per sequence (or replayed file) a line 'trace K DIGEST': a 64-bit digest of every gate "
                 "edge with its cycle, the sampled signals and the final board state, to compare runs (e.g. with "
                 "and without --plain)");
    app.add_flag("--strict-forcing", o.strict_forcing, "also holds the firmware's forced switch-overs to the dead time");
    app.add_option("--without", without,
                   "leaves out oracles that have a switch: boot_off, fault_fresh_measurement, fault_restart_ramp, "
                   "duty_ceiling; release_pulse judges the pulse a release starts only from a period after it")
        ->option_text("ORACLE,...");
    app.add_flag("--quiet", o.quiet, "print only failures and the summary");
    app.add_option("--replay", o.replay,
                   "run scenario files with every oracle on (files named lab_*.scn on the lab board, the others on "
                   "the motor board); exit 1 if one breaks")
        ->option_text("FILE.scn...")
        ->expected(1, -1);
    tools::parse_options(app, argc, argv, "morvane-soak");
    o.shrink = !no_shrink;
    // count() tells an option left out, which keeps the default from Options, from one given with
    // empty text, which number() refuses.
    if (app.count("--sequences") > 0) o.sequences = number("--sequences", sequences);
    if (app.count("--seed") > 0) o.seed = number("--seed", seed);
    if (app.count("--jobs") > 0) {
        const uint64_t j = number("--jobs", jobs);
        if (j == 0 || j > 256) bad("--jobs takes 1 to 256");
        o.jobs = static_cast<unsigned>(j);
    }
    if (app.count("--seconds") > 0) {
        char* endp = nullptr;
        o.seconds = std::strtod(seconds.c_str(), &endp);
        // The first two tests refuse text without a number and text after it. Writing the third as
        // a negated comparison also refuses NaN, for which a plain "<= 0" would be false; infinity
        // fails the upper bound.
        if (endp == seconds.c_str() || *endp != 0 || !(o.seconds > 0.0) || o.seconds > 3600)
            bad("--seconds takes a time above 0 and up to 3600");
    }
    if (app.count("--shard") > 0) {
        const auto slash = shard.find('/');
        if (slash == std::string::npos) bad("--shard takes I/N, like 2/8");
        // The split is at the first slash, so in "2/8/3" the second part is "8/3", which number()
        // refuses.
        const uint64_t i1 = number("--shard", shard.substr(0, slash)), n = number("--shard", shard.substr(slash + 1));
        if (n == 0 || i1 == 0 || i1 > n) bad("--shard I/N needs 1 <= I <= N");
        o.shard = i1 - 1;
        o.shards = n;
    }
    if (o.engine != "native" && o.engine != "emu") bad("--engine is native or emu");
    if (app.count("--without") > 0) {
        std::stringstream list(without);
        // Used just to look names up, so a wrong one is reported here, before an engine is made or
        // a worker forked. An empty name between two commas is refused as well.
        soak::CheckOptions probe;
        for (std::string name; std::getline(list, name, ',');) {
            if (oracle_switch(probe, name) == nullptr)
                bad("--without: '" + bench::shown_token(name) + "' is no oracle with a switch");
            o.without.push_back(name);
        }
    }
    if (o.replay.empty()) {
        // Shrunk failures are written there mid-campaign: a place that cannot take them is found now.
        std::error_code ec;
        // Made absolute so that the climb ends at an existing directory or the root, not at an
        // empty path. If neither out/soak nor out exists, the working directory is the one tested.
        std::filesystem::path p = std::filesystem::absolute(o.out, ec);
        while (!p.empty() && !std::filesystem::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
        // Creating an entry in a directory takes both write and search permission, hence the two
        // flags.
        if (!std::filesystem::is_directory(p, ec) || ::access(p.c_str(), W_OK | X_OK) != 0) {
            bad("--out " + bench::shown_token(o.out, 200) + ": cannot make the directory for shrunk failures (" +
                bench::shown_token(p.string(), 200) + " is " +
                (std::filesystem::is_directory(p, ec) ? "not writable)" : "no directory)"));
        }
    }
    // Comes after the engine has been checked, because the engine decides which default applies.
    if (o.firmware.empty()) o.firmware = o.engine == "emu" ? MORVANE_IMAGE_DEFAULT : MORVANE_FW_DEFAULT;
    // Tested once here, so a missing file gives one message and not one from each worker.
    if (o.firmware.empty() || ::access(o.firmware.c_str(), R_OK) != 0) {
        bad("no firmware at '" + bench::shown_token(o.firmware, 200) + "'" +
            (o.engine == "emu" ? " (build the image with ./morvane build)" : ""));
    }
    return o.replay.empty() ? campaign(o) : replay(o);
}
