// Records one run of a scenario on the native engine in full, so that a change meant only to
// make the engine faster can be shown to leave the run as it was: the CSV of the recording,
// every interrupt as the core took it (line, cycle taken, cycle returned), and the final bus
// access, basic block and cycle counts. Not a test: run it before and after, compare the files.
//
//   morvane_demo_trace OUT_DIR [SCENARIO [--no-csv] [--lab]]   writes OUT_DIR/run.csv, OUT_DIR/irq.txt
// With --no-csv the run samples nothing, as the benchmark runs it (the CSV's reads of board
// signals bring the board up to date, so the two runs differ).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sim/bench/backend.h"
#include "sim/bench/runner.h"
#include "sim/bench/scenario.h"
#include "sim/bench/symbols.h"
#include "sim/native/engine.h"

using namespace morvane;

namespace {

// The native backend with an interrupt observer; otherwise as make_native_backend's.
class TracingBackend final : public bench::Backend {
public:
    TracingBackend(const std::string& fw, sim::BoardKind kind, std::ostream& irq) : engine_(mcu_, fw), kind_(kind), irq_(irq)
    {
        engine_.on_interrupt(
            [this](const sim::InterruptRecord& r) { irq_ << r.line << ' ' << r.taken << ' ' << r.returned << '\n'; });
    }
    void boot() override
    {
        board_.reset();
        engine_.boot();
        board_ = std::make_unique<sim::Board>(mcu_, kind_);
    }
    void run_until(sim::Cycles t) override { engine_.run_until(t); }
    sim::Cycles now() const override { return mcu_.now(); }
    uint64_t read(uint64_t addr, size_t n) override
    {
        uint64_t v = 0;
        std::memcpy(&v, reinterpret_cast<const void*>(static_cast<uintptr_t>(addr) + engine_.load_bias()), n);
        return v;
    }
    void write(uint64_t addr, uint64_t value, size_t n) override
    {
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(addr) + engine_.load_bias()), &value, n);
    }
    sim::Mcu& mcu() override { return mcu_; }
    sim::Board& board() override { return *board_; }
    bool booted() const override { return board_ != nullptr; }
    std::string name() const override { return "native"; }
    sim::NativeEngine& engine() { return engine_; }

private:
    sim::Mcu mcu_;
    sim::NativeEngine engine_;
    sim::BoardKind kind_;
    std::ostream& irq_;
    std::unique_ptr<sim::Board> board_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: morvane_demo_trace OUT_DIR [SCENARIO]\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string scenario = argc > 2 ? argv[2] : MORVANE_DEMO_SCN;
    bool csv = true, lab = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-csv") {
            csv = false;
        } else if (a == "--lab") {
            lab = true;
        } else {
            std::fprintf(stderr, "morvane_demo_trace: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    try {
        std::filesystem::create_directories(dir);
        std::ofstream irq(dir / "irq.txt");
        const bench::SymbolTable symbols = bench::SymbolTable::load(MORVANE_FW);
        const bench::Scenario sc =
            bench::load_scenario(scenario, symbols, lab ? bench::BoardKind::Lab : bench::BoardKind::Motor);
        TracingBackend be(MORVANE_FW, lab ? sim::BoardKind::lab : sim::BoardKind::motor, irq);
        bench::RunOptions opt;
        opt.quiet = true;
        if (csv) {
            opt.csv = (dir / "run.csv").string();
        }
        std::ostringstream out, err;
        const bench::RunResult r = bench::run_scenario(sc, symbols, be, opt, out, err);
        irq << "end cycles " << be.engine().cycles() << " bus " << be.mcu().bus_accesses() << " blocks "
            << be.engine().basic_blocks() << '\n';
        // Board wake-ups are the model's own bookkeeping, not behaviour: on a line of their own.
        std::printf("board wake-ups %llu\n", static_cast<unsigned long long>(be.board().wakeups()));
        std::fputs(out.str().c_str(), stdout);
        std::fputs(err.str().c_str(), stderr);
        return r.exit_status();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo trace: %s\n", e.what());
        return 1;
    }
}
