// The engine as the GDB server's debug target: registers while halted, breakpoints as marks in
// the core's decoded slots, runs in slices or single steps (a lockup stops them), and a
// debugger's reset through the owner's hook so that the board resets with the core.
#include <algorithm>

#include "sim/emu/engine_impl.h"

namespace morvane::emu {

RegisterFile EmuEngine::read_registers()
{
    Impl& e = *impl_;
    RegisterFile r{};
    for (int i = 0; i <= 14; ++i) r[static_cast<size_t>(i)] = e.cpu.r[i];
    r[15] = e.pc;
    r[16] = e.read_xpsr();
    return r;
}

void EmuEngine::write_register(int index, uint32_t value)
{
    Impl& e = *impl_;
    if (index < 0 || index >= kGdbRegisterCount) return;
    if (index == 15) {
        e.pc = value & ~1u;
        e.cpu.tbit = (value & 1u) != 0 || e.cpu.tbit;
        return;
    }
    if (index == 16) {
        e.cpu.set_xpsr(value);
        return;
    }
    if (index == 13) {
        e.cpu.r[13] = value;
        e.note_sp(value);
        return;
    }
    e.cpu.r[index] = value;
}

void EmuEngine::insert_breakpoint(uint32_t addr)
{
    Impl& e = *impl_;
    addr &= ~1u;
    if (!e.has_breakpoint(addr)) e.breakpoints.push_back(addr);
    e.breakpoints_any = true;
    e.cpu.mark(addr, core::Cpu::kBreakpoint, true);
}

void EmuEngine::remove_breakpoint(uint32_t addr)
{
    Impl& e = *impl_;
    addr &= ~1u;
    std::erase(e.breakpoints, addr);
    e.breakpoints_any = !e.breakpoints.empty();
    e.cpu.mark(addr, core::Cpu::kBreakpoint, false);
}

StopReason EmuEngine::run_slice(uint64_t n)
{
    Impl& e = *impl_;
    try {
        return e.run(e.cycles + n, Impl::Mode::Run);
    } catch (const EngineError&) {
        return StopReason::Lockup;
    }
}

StopReason EmuEngine::step()
{
    Impl& e = *impl_;
    try {
        return e.run(sim::kNever, Impl::Mode::Step);
    } catch (const EngineError&) {
        return StopReason::Lockup;
    }
}

void EmuEngine::on_reset(std::function<void()> fn) { impl_->reset_hook = std::move(fn); }

void EmuEngine::reset()
{
    if (impl_->reset_hook) {
        impl_->reset_hook();
    } else {
        impl_->boot();
    }
}
uint64_t EmuEngine::cycles() const { return impl_->cycles; }

} // namespace morvane::emu
