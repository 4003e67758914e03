#include <string_view>

#include "sim/bench/backend.h"

namespace morvane::bench {

namespace {

class EmuBackend final : public Backend {
public:
    EmuBackend(const std::string& image, sim::BoardKind kind, const sim::BoardParams& params,
               const emu::ExceptionCosts& costs)
        : engine_(mcu_, image, costs), kind_(kind), params_(params)
    {
        // A reset asked for by the debugger is a power-on reset of the whole bench.
        engine_.on_reset([this] { boot(); });
        // The image has no pass counter of its own: the engine counts the foreground's calls of
        // its one pass, GUI_changeCheck (kept out of line for this), instead.
        if (const auto pass = pass_function(engine_)) {
            engine_.count_entries(*pass);
            counts_passes_ = true;
        }
    }

    // GUI_changeCheck by its mangled name, whatever its parameters and the compiler's clone
    // suffix (".constprop.0": main passes it constant arguments); only when there is one copy.
    static std::optional<uint32_t> pass_function(const emu::EmuEngine& e)
    {
        static constexpr std::string_view kMangled = "_Z15GUI_changeCheck";
        std::optional<uint32_t> found;
        for (const emu::FunctionSymbol& f : e.functions()) {
            if (f.name == "GUI_changeCheck" || f.name.starts_with(kMangled)) {
                if (found && *found != f.addr) return std::nullopt;
                found = f.addr;
            }
        }
        return found;
    }

    void boot() override
    {
        // As on the native engine: the boot resets the MCU and its queue, the board comes after.
        board_.reset();
        engine_.boot();
        board_ = std::make_unique<sim::Board>(mcu_, kind_, params_);
    }
    void run_until(sim::Cycles t) override { engine_.run_until(t); }
    sim::Cycles now() const override { return engine_.now(); }
    uint64_t read(uint64_t addr, size_t n) override { return engine_.read(static_cast<uint32_t>(addr), n); }
    void write(uint64_t addr, uint64_t value, size_t n) override { engine_.write(static_cast<uint32_t>(addr), value, n); }
    sim::Mcu& mcu() override { return mcu_; }
    sim::Board& board() override { return *board_; }
    bool booted() const override { return board_ != nullptr; }
    std::string name() const override { return "emu"; }
    // A pass is complete once the next one has begun: the passes entered, less the one under
    // way (the loop's branch back between two passes is a few instructions).
    std::optional<uint64_t> foreground_passes() override
    {
        if (!counts_passes_) return std::nullopt;
        const uint64_t n = engine_.entries();
        return n == 0 ? 0 : n - 1;
    }
    emu::EmuEngine* emu() override { return &engine_; }
    emu::DebugTarget* debug_target() override { return &engine_; }
    void inject_bus_fault() override { engine_.inject_bus_fault(); }

private:
    sim::Mcu mcu_;
    emu::EmuEngine engine_;
    sim::BoardKind kind_;
    sim::BoardParams params_;
    std::unique_ptr<sim::Board> board_;
    bool counts_passes_ = false;
};

} // namespace

std::unique_ptr<Backend> make_emu_backend(const std::string& image, sim::BoardKind board, const sim::BoardParams& params,
                                          const emu::ExceptionCosts& costs)
{
    return std::make_unique<EmuBackend>(image, board, params, costs);
}

} // namespace morvane::bench
