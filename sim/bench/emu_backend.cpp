#include "sim/bench/backend.h"

namespace morvane::bench {

namespace {

class EmuBackend final : public Backend {
public:
    EmuBackend(const std::string& image, sim::BoardKind kind, const sim::BoardParams& params, const emu::ExceptionCosts& costs)
        : engine_(mcu_, image, costs), kind_(kind), params_(params)
    {
        // A reset asked for by the debugger is a power-on reset of the whole bench.
        engine_.on_reset([this] { boot(); });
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
    emu::EmuEngine* emu() override { return &engine_; }
    emu::DebugTarget* debug_target() override { return &engine_; }
    void inject_bus_fault() override { engine_.inject_bus_fault(); }

private:
    sim::Mcu mcu_;
    emu::EmuEngine engine_;
    sim::BoardKind kind_;
    sim::BoardParams params_;
    std::unique_ptr<sim::Board> board_;
};

} // namespace

std::unique_ptr<Backend> make_emu_backend(const std::string& image, sim::BoardKind board, const sim::BoardParams& params,
                                          const emu::ExceptionCosts& costs)
{
    return std::make_unique<EmuBackend>(image, board, params, costs);
}

} // namespace morvane::bench
