// What the bench needs from an engine: boot, run to a time, read and write firmware memory by
// the firmware's own (link-time) addresses, and the MCU model and board it runs against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/board/board.h"
#include "sim/emu/engine.h"
#include "sim/mcu/mcu.h"

namespace morvane::emu {
class DebugTarget;
}

namespace morvane::bench {

class Backend {
public:
    virtual ~Backend() = default;
    // Power-on reset of firmware, MCU and board; the firmware starts on the next run.
    virtual void boot() = 0;
    virtual void run_until(sim::Cycles t) = 0;
    virtual sim::Cycles now() const = 0;
    // `addr` is the firmware's address as its debug information gives it; n is 1, 2, 4 or 8
    // and the access is one access of that width, as the host GUI's debug probe makes it.
    virtual uint64_t read(uint64_t addr, size_t n) = 0;
    virtual void write(uint64_t addr, uint64_t value, size_t n) = 0;
    virtual sim::Mcu& mcu() = 0;
    virtual sim::Board& board() = 0; // only after boot()
    virtual bool booted() const = 0;
    virtual std::string name() const = 0;
    // The core as a debug probe sees it, for the GDB server (`--gdb`); null for engines that
    // have none (native). Its run_slice advances the same simulated time, model and board that
    // run_until does, so a scenario may be stepped through either.
    virtual emu::DebugTarget* debug_target() { return nullptr; }
    // Foreground passes completed since boot, where the engine can count them (else nullopt).
    virtual std::optional<uint64_t> foreground_passes() { return std::nullopt; }
    // The emulator engine behind this backend (profile, debug target), or nullptr.
    virtual emu::EmuEngine* emu() { return nullptr; }
    // The core's next peripheral access is refused as a bus error. Throws std::runtime_error on
    // an engine that cannot do it.
    virtual void inject_bus_fault() { throw std::runtime_error("the " + name() + " engine cannot inject a bus fault"); }
    // The one fast-paths switch (sim::Mcu::set_fast_paths) for the model, the board and the
    // engine's own speed-ups; off is the bench's --plain. Set it outside a run.
    virtual void set_fast_paths(bool on) { mcu().set_fast_paths(on); }
};

// The native engine on the host-built firmware object at `firmware`. Throws on load failure.
std::unique_ptr<Backend> make_native_backend(const std::string& firmware, sim::BoardKind board,
                                             const sim::BoardParams& params = {});

// The emulator engine on the firmware image (ELF) at `image`. Throws emu::ImageError when the
// image cannot be run.
std::unique_ptr<Backend> make_emu_backend(const std::string& image, sim::BoardKind board,
                                          const sim::BoardParams& params = {}, const emu::ExceptionCosts& costs = {});

} // namespace morvane::bench
