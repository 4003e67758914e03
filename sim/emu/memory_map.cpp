// The memory map as the core and the probe see it: flash 128 KB at 0 (read-only to a store),
// SRAM 32 KB at 0x20200000, the peripheral space to the model and the private peripheral bus to
// the engine. A core access reaches the model at its own cycle, and the slow bus domain's waits
// come from bus_timing.h; the probe reads and writes peripherals word by word.
#include <array>
#include <cstring>
#include <stdexcept>

#include "sim/emu/bus_timing.h"
#include "sim/emu/engine_impl.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::emu {

// A peripheral or PPB access: the model is brought to the access's own cycle first. A
// refusal (BusError, or an injected fault) is a bus error of the instruction; anything
// else the model throws ends the run.
template <typename Fn> bool EmuEngine::Impl::model_access(uint32_t addr, uint64_t at, Fn&& fn)
{
    if (inject) {
        inject = false;
        bus_reason = "bus error injected at " + hex32(addr);
        return false;
    }
    try {
        advance_model(at);
        fn();
        note_requests(at);
    } catch (const sim::BusError& b) {
        bus_reason = b.what();
        return false;
    }
    // The access may have made an interrupt ready or moved the next event nearer.
    if (ready_exception() != kNoException) {
        horizon = 0;
    } else {
        horizon = std::min(horizon, mcu.next_event_time());
    }
    return true;
}

bool EmuEngine::Impl::load(uint32_t addr, unsigned size, uint64_t at, uint32_t& value, unsigned& wait)
{
    if (addr - kPeriphBase < kPeriphSize) {
        wait = peripheral_wait(addr);
        return model_access(addr, at, [&] { value = mcu.read(addr, size); });
    }
    if (addr - kPpbBase < kPpbSize) {
        ppb_time = at;
        return model_access(addr, at, [&] { value = ppb_load(addr, size); });
    }
    return false;
}

bool EmuEngine::Impl::store(uint32_t addr, unsigned size, uint64_t at, uint32_t value, unsigned& wait)
{
    if (addr - kPeriphBase < kPeriphSize) {
        wait = peripheral_wait(addr);
        return model_access(addr, at, [&] {
            mcu.write(addr, value, size);
            if (addr >= SYSCTL_BASE && addr < SYSCTL_BASE + 0x2000u) ws = mcu.sysctl().clocks().flash_wait_states;
        });
    }
    if (addr - kPpbBase < kPpbSize) {
        ppb_time = at;
        return model_access(addr, at, [&] { ppb_store(addr, value, size); });
    }
    return false;
}

uint64_t EmuEngine::read(uint32_t addr, size_t n)
{
    std::array<uint8_t, 8> b{};
    if (addr >= kPeriphBase && addr < kPeriphBase + kPeriphSize) return impl_->mcu.read(addr, static_cast<unsigned>(n));
    if (!read_memory(addr, std::span<uint8_t>(b.data(), n))) throw std::out_of_range("no memory at " + hex32(addr));
    uint64_t v = 0;
    std::memcpy(&v, b.data(), n);
    return v;
}

void EmuEngine::write(uint32_t addr, uint64_t value, size_t n)
{
    if (addr >= kPeriphBase && addr < kPeriphBase + kPeriphSize) {
        impl_->mcu.write(addr, static_cast<uint32_t>(value), static_cast<unsigned>(n));
        return;
    }
    std::array<uint8_t, 8> b{};
    std::memcpy(b.data(), &value, n);
    if (!write_memory(addr, std::span<const uint8_t>(b.data(), n)))
        throw std::out_of_range("no writable memory at " + hex32(addr));
}

bool EmuEngine::read_memory(uint32_t addr, std::span<uint8_t> out)
{
    Impl& e = *impl_;
    const uint64_t end = uint64_t{addr} + out.size();
    if (end <= kFlashSize) {
        std::memcpy(out.data(), e.flash.data() + addr, out.size());
        return true;
    }
    if (addr >= kSramBase && end <= uint64_t{kSramBase} + kSramSize) {
        std::memcpy(out.data(), e.sram.data() + (addr - kSramBase), out.size());
        return true;
    }
    // Peripheral and PPB registers: word by word, as the debug port reads them.
    if ((addr & 3u) != 0 || (out.size() & 3u) != 0) return false;
    const bool periph = addr >= kPeriphBase && end <= uint64_t{kPeriphBase} + kPeriphSize;
    const bool ppb = addr >= kPpbBase && end <= uint64_t{kPpbBase} + kPpbSize;
    if (!periph && !ppb) return false;
    try {
        for (size_t i = 0; i < out.size(); i += 4) {
            const uint32_t a = addr + static_cast<uint32_t>(i);
            e.ppb_time = e.cycles;
            const uint32_t v = periph ? e.mcu.read(a, 4) : e.ppb_load(a, 4);
            std::memcpy(out.data() + i, &v, 4);
        }
    } catch (const sim::BusError&) {
        return false;
    }
    return true;
}

bool EmuEngine::write_memory(uint32_t addr, std::span<const uint8_t> data)
{
    Impl& e = *impl_;
    const uint64_t end = uint64_t{addr} + data.size();
    if (addr >= kSramBase && end <= uint64_t{kSramBase} + kSramSize) {
        std::memcpy(e.sram.data() + (addr - kSramBase), data.data(), data.size());
        e.cpu.invalidate_sram(addr, static_cast<uint32_t>(data.size()));
        return true;
    }
    if ((addr & 3u) != 0 || (data.size() & 3u) != 0) return false;
    const bool periph = addr >= kPeriphBase && end <= uint64_t{kPeriphBase} + kPeriphSize;
    const bool ppb = addr >= kPpbBase && end <= uint64_t{kPpbBase} + kPpbSize;
    if (!periph && !ppb) return false; // flash is programmed by a flasher, not by a store
    try {
        for (size_t i = 0; i < data.size(); i += 4) {
            uint32_t v = 0;
            std::memcpy(&v, data.data() + i, 4);
            const uint32_t a = addr + static_cast<uint32_t>(i);
            if (periph) {
                e.mcu.write(a, v, 4);
            } else {
                e.ppb_time = e.cycles;
                e.ppb_store(a, v, 4);
            }
        }
    } catch (const sim::BusError&) {
        return false;
    }
    return true;
}

} // namespace morvane::emu
