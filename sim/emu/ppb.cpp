// The private peripheral bus: the NVIC words go to the model (the engine keeps a copy of the
// priorities), SysTick to systick.cpp, and the SCB words (CPUID, ICSR, VTOR, AIRCR, SCR, CCR,
// SHPR2/3, SHCSR) are the engine's own. Word accesses only; an unmodelled register or a system
// reset request is refused as a bus error.
#include "sim/emu/engine_impl.h"

namespace morvane::emu {

// The system control block the engine keeps itself; the NVIC is the model's.
uint32_t EmuEngine::Impl::ppb_load(uint32_t addr, unsigned size)
{
    if (addr >= NVIC_BASE && addr < kNvicEnd) return mcu.read(addr, size);
    if (addr >= kSysTickCsr && addr <= kSysTickCalib) {
        if (size != 4 || (addr & 3u) != 0)
            throw sim::BusError(addr, "SysTick: access of " + std::to_string(size) + " bytes");
        return systick_load(addr, ppb_time);
    }
    if (size != 4 || (addr & 3u) != 0) throw sim::BusError(addr, "SCB: access of " + std::to_string(size) + " bytes");
    switch (addr) {
    case kScbCpuid: return kCpuidM0Plus;
    case kScbIcsr: {
        uint32_t v = static_cast<uint32_t>(current_context()) & 0x1FFu;
        const int next = ready_exception();
        if (next != kNoException) v |= static_cast<uint32_t>(next) << 12;
        if (mcu.nvic_pending() != 0) v |= 1u << 22;
        if ((sys_pending & (1u << kSysTick)) != 0) v |= 1u << 26;
        if ((sys_pending & (1u << kPendSv)) != 0) v |= 1u << 28;
        if ((sys_pending & (1u << kNmi)) != 0) v |= 1u << 31;
        return v;
    }
    case kScbVtor: return vtor;
    case kScbAircr: return 0xFA050000u;
    case kScbScr: return 0;
    case kScbCcr: return 0x00000208u; // STKALIGN, UNALIGN_TRP: fixed on ARMv6-M
    case kScbShpr2: return shpr2;
    case kScbShpr3: return shpr3;
    case kScbShcsr: return 0;
    default: break;
    }
    throw sim::BusError(addr, "private peripheral bus: read of an unmodelled register");
}

void EmuEngine::Impl::ppb_store(uint32_t addr, uint32_t v, unsigned size)
{
    if (addr >= kSysTickCsr && addr <= kSysTickCalib) {
        if (size != 4 || (addr & 3u) != 0)
            throw sim::BusError(addr, "SysTick: access of " + std::to_string(size) + " bytes");
        systick_store(addr, v, ppb_time);
        return;
    }
    if (addr >= NVIC_BASE && addr < kNvicEnd) {
        mcu.write(addr, v, size);
        if (addr >= NVIC_BASE + 0x300u && addr < NVIC_BASE + 0x320u) {
            ipr[(addr - NVIC_BASE - 0x300u) / 4] = mcu.read(addr, 4);
        }
        return;
    }
    if (size != 4 || (addr & 3u) != 0) throw sim::BusError(addr, "SCB: access of " + std::to_string(size) + " bytes");
    switch (addr) {
    case kScbIcsr: {
        const uint32_t before = sys_pending;
        if ((v & (1u << 31)) != 0) sys_pending |= 1u << kNmi;
        if ((v & (1u << 28)) != 0) sys_pending |= 1u << kPendSv;
        if ((v & (1u << 27)) != 0) sys_pending &= ~(1u << kPendSv);
        if ((v & (1u << 26)) != 0) sys_pending |= 1u << kSysTick;
        if ((v & (1u << 25)) != 0) sys_pending &= ~(1u << kSysTick);
        for (int exc : {kNmi, kPendSv, kSysTick}) {
            if ((sys_pending & ~before & (1u << exc)) != 0) {
                requested[static_cast<size_t>(exc)] = bound;
                requested_zw[static_cast<size_t>(exc)] = zw;
            }
        }
        return;
    }
    case kScbVtor: vtor = v & 0xFFFFFF80u; return;
    case kScbAircr:
        if ((v >> 16) == 0x05FAu && (v & 4u) != 0) {
            throw sim::BusError(addr, "system reset request: not modelled by the engine");
        }
        return;
    case kScbScr:
    case kScbCcr: return;
    case kScbShpr2: shpr2 = v & 0xC0000000u; return;
    case kScbShpr3: shpr3 = v & 0xC0C00000u; return;
    default: break;
    }
    throw sim::BusError(addr, "private peripheral bus: write of an unmodelled register");
}

} // namespace morvane::emu
