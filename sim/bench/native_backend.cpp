/*
 * Runs the host-built firmware object inside the bench's own process, behind the Backend
 * interface. The engine and the board are both built on one MCU model, and the time reported is
 * that model's. Memory accesses split by address: the peripheral window goes to the model, the
 * rest becomes a plain load or store in process memory. boot() has to come before board(), since
 * the board exists only from then on and is replaced at each boot.
 */
#include <cstring>

#include "sim/bench/backend.h"
#include "sim/native/engine.h"

namespace morvane::bench {

namespace {

// The window ends just below 0x60000000: 0x5FFFFFFF still belongs to the model, 0x60000000 does
// not.
constexpr uint64_t kPeriphBase = 0x40000000u;
constexpr uint64_t kPeriphSize = 0x20000000u;

class NativeBackend final : public Backend {
public:
    NativeBackend(const std::string& firmware, sim::BoardKind kind, const sim::BoardParams& params)
        : engine_(mcu_, firmware),
          kind_(kind),
          params_(params),
          passes_(static_cast<const volatile uint64_t*>(engine_.symbol("morvane_foreground_passes")))
    {
    }

    void boot() override
    {
        // The engine's boot resets the MCU and empties its event queue, so the board is made
        // afresh after it and schedules its own wake-ups again.
        board_.reset();
        engine_.boot();
        board_ = std::make_unique<sim::Board>(mcu_, kind_, params_);
    }
    void run_until(sim::Cycles t) override { engine_.run_until(t); }
    sim::Cycles now() const override { return mcu_.now(); }

    // The peripheral window is the MCU model's, as a probe reaches the device's registers; the
    // rest is the firmware's memory in this process.
    uint64_t read(uint64_t addr, size_t n) override
    {
        if (addr >= kPeriphBase && addr < kPeriphBase + kPeriphSize && n <= 4)
            return mcu_.read(static_cast<uint32_t>(addr), static_cast<unsigned>(n));
        // A link-time address becomes a process address by adding the load bias: 0x1200 with a
        // bias of 0x7F0000000000 is read at 0x7F0000001200.
        const uintptr_t p = static_cast<uintptr_t>(addr) + engine_.load_bias();
        // Volatile makes the compiler load from memory on each call, so a value the firmware has
        // changed since is seen.
        switch (n) {
        case 1: return *reinterpret_cast<const volatile uint8_t*>(p);
        case 2: return *reinterpret_cast<const volatile uint16_t*>(p);
        case 4: return *reinterpret_cast<const volatile uint32_t*>(p);
        default: return *reinterpret_cast<const volatile uint64_t*>(p);
        }
    }
    void write(uint64_t addr, uint64_t value, size_t n) override
    {
        if (addr >= kPeriphBase && addr < kPeriphBase + kPeriphSize && n <= 4) {
            mcu_.write(static_cast<uint32_t>(addr), static_cast<uint32_t>(value), static_cast<unsigned>(n));
            return;
        }
        const uintptr_t p = static_cast<uintptr_t>(addr) + engine_.load_bias();
        switch (n) {
        case 1: *reinterpret_cast<volatile uint8_t*>(p) = static_cast<uint8_t>(value); break;
        case 2: *reinterpret_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(value); break;
        case 4: *reinterpret_cast<volatile uint32_t*>(p) = static_cast<uint32_t>(value); break;
        default: *reinterpret_cast<volatile uint64_t*>(p) = value; break;
        }
    }
    std::optional<uint64_t> foreground_passes() override
    {
        // Null means the object has no counter; the caller then gets nullopt, which differs from a
        // count of zero.
        if (passes_ == nullptr) return std::nullopt;
        return *passes_;
    }
    sim::Mcu& mcu() override { return mcu_; }
    sim::Board& board() override { return *board_; }
    bool booted() const override { return board_ != nullptr; }
    std::string name() const override { return "native"; }
    void set_fast_paths(bool on) override { engine_.set_fast_paths(on); }

private:
    // The order matters: engine_ is built on mcu_, passes_ is looked up through engine_, and on
    // destruction the board goes before both.
    sim::Mcu mcu_;
    sim::NativeEngine engine_;
    sim::BoardKind kind_;
    sim::BoardParams params_;
    std::unique_ptr<sim::Board> board_;
    const volatile uint64_t* passes_; // the host build's pass counter, if the object has one
};

} // namespace

std::unique_ptr<Backend> make_native_backend(const std::string& firmware, sim::BoardKind board,
                                             const sim::BoardParams& params)
{
    return std::make_unique<NativeBackend>(firmware, board, params);
}

} // namespace morvane::bench
