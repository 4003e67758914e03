#include "sim/emu/engine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <span>

#include "device/mspm0g3507.h"
#include "sim/elf/elf_file.h"
#include "sim/emu/bus_timing.h"
#include "sim/emu/core/cpu.h"
#include "sim/mcu/peripheral_classes.h"

namespace morvane::emu {

namespace {

constexpr uint32_t kPeriphBase = 0x40000000u;
constexpr uint32_t kPeriphSize = 0x20000000u;
constexpr uint32_t kPpbBase = 0xE0000000u;
constexpr uint32_t kPpbSize = 0x00100000u;
constexpr uint32_t kNvicEnd = NVIC_BASE + 0x400u; // set/clear enable and pending, priorities
constexpr uint32_t kSysTickCsr = 0xE000E010u;
constexpr uint32_t kSysTickRvr = 0xE000E014u;
constexpr uint32_t kSysTickCvr = 0xE000E018u;
constexpr uint32_t kSysTickCalib = 0xE000E01Cu;
constexpr uint32_t kScbCpuid = 0xE000ED00u;
constexpr uint32_t kScbIcsr = 0xE000ED04u;
constexpr uint32_t kScbVtor = 0xE000ED08u;
constexpr uint32_t kScbAircr = 0xE000ED0Cu;
constexpr uint32_t kScbScr = 0xE000ED10u;
constexpr uint32_t kScbCcr = 0xE000ED14u;
constexpr uint32_t kScbShpr2 = 0xE000ED1Cu;
constexpr uint32_t kScbShpr3 = 0xE000ED20u;
constexpr uint32_t kScbShcsr = 0xE000ED24u;
constexpr uint32_t kCpuidM0Plus = 0x410CC601u; // Cortex-M0+ r0p1

constexpr int kNmi = 2, kHardFault = 3, kSvc = 11, kPendSv = 14, kSysTick = 15, kFirstIrq = 16;
constexpr int kExceptions = 48;
constexpr int kNoException = -1;
constexpr int kThreadPriority = 1 << 8; // below every configurable priority

constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1u;
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9u;

std::string hex32(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string exception_name(int exc)
{
    switch (exc) {
    case kNmi: return "NMI";
    case kHardFault: return "HardFault";
    case kSvc: return "SVCall";
    case kPendSv: return "PendSV";
    case kSysTick: return "SysTick";
    default: return exc >= kFirstIrq ? "IRQ " + std::to_string(exc - kFirstIrq) : "exception " + std::to_string(exc);
    }
}

// Why the core takes a HardFault.
struct Fault {
    bool pending = false;
    uint32_t pc = 0; // the instruction that faulted: the stacked return address
    std::string reason;
};

struct Active {
    int exc = 0;
    sim::Cycles requested = 0;
    uint64_t requested_zw = 0;
    sim::Cycles body_start = 0;
    uint64_t body_start_zw = 0;
    uint32_t exc_return = 0;
};

struct HandlerStats {
    uint64_t count = 0, tail_chained = 0;
    CycleStat r2r, r2r_zw, body, body_zw;
    uint64_t cycles = 0, zw_cycles = 0;
    uint32_t min_sp = 0;
};

struct ElfLoad {
    std::vector<uint8_t> flash;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sram_init; // nothing for a plain image
    std::vector<FunctionSymbol> functions;
};

// Reads the loadable segments (at their load addresses: the flash contents as a flasher writes
// them) and the function symbols of an ARM ELF file.
ElfLoad load_elf(const std::string& path)
{
    std::optional<elf::ElfFile> opened;
    try {
        opened.emplace(path);
    } catch (const elf::ElfError& e) {
        throw ImageError(e.what());
    }
    const elf::ElfFile& file = *opened;
    if (file.elf_class() != ELFCLASS32 || file.machine() != EM_ARM) {
        throw ImageError(path + " is not an ARM image (ELF machine " + std::to_string(file.machine()) + ")");
    }
    if (file.file_type() != ET_EXEC) throw ImageError(path + " is not a linked executable image");
    ElfLoad out;
    out.flash.assign(EmuEngine::kFlashSize, 0xFF);
    bool any = false;
    for (const elf::Segment& ph : file.segments()) {
        if (ph.type != PT_LOAD || ph.filesz == 0) continue;
        if (ph.paddr + ph.filesz > EmuEngine::kFlashSize) {
            throw ImageError(path + ": a loadable segment at " + hex32(ph.paddr) + " lies outside the 128 KB flash");
        }
        std::span<const uint8_t> bytes;
        try {
            bytes = file.bytes(ph);
        } catch (const elf::ElfError& e) {
            throw ImageError(e.what());
        }
        std::memcpy(out.flash.data() + ph.paddr, bytes.data(), bytes.size());
        any = true;
    }
    if (!any) throw ImageError(path + " has nothing to load into flash");
    for (const elf::Symbol& s : file.symbols()) {
        if (s.type != STT_FUNC || s.shndx == SHN_UNDEF) continue;
        out.functions.push_back(FunctionSymbol{s.name, static_cast<uint32_t>(s.value & ~1ull), static_cast<uint32_t>(s.size),
                                               s.binding == STB_WEAK});
    }
    std::sort(out.functions.begin(), out.functions.end(), [](const FunctionSymbol& a, const FunctionSymbol& b) {
        return a.addr != b.addr ? a.addr < b.addr : (a.weak != b.weak ? !a.weak : a.name < b.name);
    });
    uint32_t sp = 0, reset = 0;
    std::memcpy(&sp, out.flash.data(), 4);
    std::memcpy(&reset, out.flash.data() + 4, 4);
    const bool sp_ok = sp > EmuEngine::kSramBase && sp <= EmuEngine::kSramBase + EmuEngine::kSramSize && (sp & 3u) == 0;
    const bool reset_ok = (reset & 1u) != 0 && reset > 0xC0u && reset < EmuEngine::kFlashSize;
    if (!sp_ok || !reset_ok) {
        throw ImageError(path + " has no vector table at address 0 (initial SP " + hex32(sp) + ", reset vector " +
                         hex32(reset) + ")");
    }
    return out;
}

} // namespace

struct EmuEngine::Impl final : core::Bus {
    Impl(sim::Mcu& m, const std::string& p, ExceptionCosts c, ElfLoad l)
        : mcu(m),
          path(p),
          costs(c),
          flash(std::move(l.flash)),
          sram(kSramSize, 0),
          functions(std::move(l.functions)),
          cpu(*this, 0, flash.data(), kFlashSize, kSramBase, sram.data(), kSramSize)
    {
        cpu.time_ws = costs.time_with_wait_states;
    }

    uint32_t flash_word(uint32_t a) const
    {
        uint32_t v = 0;
        std::memcpy(&v, flash.data() + a, 4);
        return v;
    }

    // ---- memory as the core's stacking and the probe see it -------------------------------
    bool in_sram(uint32_t a, uint32_t n) const
    {
        return a >= kSramBase && a - kSramBase + n <= kSramSize && a - kSramBase < kSramSize;
    }
    bool in_flash(uint32_t a) const { return a < kFlashSize; }
    bool mem_word(uint32_t a, uint32_t& v) const
    {
        if (a + 4 <= kFlashSize) {
            v = flash_word(a);
            return true;
        }
        if (in_sram(a, 4)) {
            std::memcpy(&v, sram.data() + (a - kSramBase), 4);
            return true;
        }
        return false;
    }

    // ---- boot --------------------------------------------------------------------------
    void boot()
    {
        mcu.reset();
        std::fill(sram.begin(), sram.end(), 0);
        zw = cpu.waits = instructions = 0;
        entries = 0;
        std::fill(cpu.r, cpu.r + 16, 0u);
        cpu.invalidate_sram(kSramBase, kSramSize);
        active.clear();
        sys_pending = 0;
        fault = {};
        last_fault.clear();
        hard_faults = 0;
        locked = false;
        lock_message.clear();
        inject = false;
        vtor = 0;
        shpr2 = shpr3 = 0;
        ipr.fill(0);
        primask = 0;
        pend_seen = 0;
        requested.fill(0);
        requested_zw.fill(0);
        stats = {};
        fg = {};
        ctx_since = 0;
        ctx_since_zw = 0;
        running_ctx = 0;
        sleeping = false;
        sleep_cycles = 0;
        ws = mcu.sysctl().clocks().flash_wait_states;
        bus_reason.clear();
        tick = {};
        stack_top = flash_word(0);
        for (int r = 0; r <= 12; ++r) cpu.r[r] = 0;
        cpu.control = 0;
        cpu.other_sp = 0;
        cpu.primask = 0;
        cpu.set_xpsr(0x01000000u);
        cpu.r[13] = stack_top;
        cpu.sp_low = 0xFFFFFFFFu;
        cpu.r[14] = 0xFFFFFFFFu;
        pc = flash_word(4) & ~1u;
        fg.min_sp = stack_top;
        booted = true;
    }

    // ---- time and the model ------------------------------------------------------------
    // Runs the model's events up to `to` one instant at a time, so that a line's request time
    // is the instant its peripheral raised it.
    void advance_model(sim::Cycles to)
    {
        while (mcu.next_event_time() <= to) {
            const sim::Cycles at = mcu.next_event_time();
            mcu.advance_to(at);
            note_requests(at);
        }
        mcu.advance_to(to);
        note_requests(to);
    }
    void note_requests(sim::Cycles at)
    {
        // A disabled line is not yet a request to the core: it counts from its enable.
        const uint32_t p = mcu.nvic_pending() & mcu.nvic_enabled();
        uint32_t fresh = p & ~pend_seen;
        pend_seen = p;
        while (fresh != 0) {
            const int line = __builtin_ctz(fresh);
            fresh &= fresh - 1u;
            requested[kFirstIrq + line] = bound_at(at);
            requested_zw[kFirstIrq + line] = zw_at(at);
        }
    }
    // The zero-wait count at a cycle a little ahead of `cycles`: the wait states charged so far
    // are all behind it.
    uint64_t zw_at(sim::Cycles at) const
    {
        return at >= cycles ? zw + (at - cycles) : zw - std::min<uint64_t>(zw, cycles - at);
    }
    uint64_t bound_at(sim::Cycles at) const
    {
        return at >= cycles ? bound + (at - cycles) : bound - std::min<uint64_t>(bound, cycles - at);
    }

    // ---- priorities ----------------------------------------------------------------------
    int priority(int exc) const
    {
        switch (exc) {
        case kNmi: return -2;
        case kHardFault: return -1;
        case kSvc: return static_cast<int>(shpr2 >> 30);
        case kPendSv: return static_cast<int>((shpr3 >> 22) & 3u);
        case kSysTick: return static_cast<int>(shpr3 >> 30);
        default: {
            const int line = exc - kFirstIrq;
            return static_cast<int>((ipr[static_cast<size_t>(line / 4)] >> (8 * (line % 4) + 6)) & 3u);
        }
        }
    }
    int execution_priority() const
    {
        int p = kThreadPriority;
        for (const Active& a : active) p = std::min(p, priority(a.exc));
        if (primask != 0) p = std::min(p, 0);
        return p;
    }
    // The exception the core takes now, or kNoException: the highest priority pending one
    // that preempts what runs, equal priorities by number.
    int ready_exception() const
    {
        const uint32_t lines = mcu.nvic_pending() & mcu.nvic_enabled();
        if (lines == 0 && sys_pending == 0) return kNoException;
        int best = kNoException;
        int best_p = kThreadPriority + 1;
        for (int exc : {kNmi, kPendSv, kSysTick}) {
            if ((sys_pending & (1u << exc)) != 0 && priority(exc) < best_p) {
                best = exc;
                best_p = priority(exc);
            }
        }
        for (uint32_t l = lines; l != 0; l &= l - 1u) {
            const int exc = kFirstIrq + __builtin_ctz(l);
            if (priority(exc) < best_p) {
                best = exc;
                best_p = priority(exc);
            }
        }
        return best_p < execution_priority() ? best : kNoException;
    }
    int current_context() const { return active.empty() ? 0 : active.back().exc; }

    // CPU time goes to whatever runs: the time since the last switch is charged to the context
    // that ran (running_ctx) before it changes.
    void flush_context()
    {
        const uint64_t dc = bound - ctx_since, dz = zw - ctx_since_zw;
        if (running_ctx == 0) {
            fg.cycles += dc;
            fg.zw_cycles += dz;
        } else {
            stats[static_cast<size_t>(running_ctx)].cycles += dc;
            stats[static_cast<size_t>(running_ctx)].zw_cycles += dz;
        }
        ctx_since = bound;
        ctx_since_zw = zw;
    }
    // The lowest SP the core's instructions left belongs to the context that ran them.
    void fold_sp()
    {
        if (cpu.sp_low != 0xFFFFFFFFu) note_sp(cpu.sp_low);
        cpu.sp_low = 0xFFFFFFFFu;
    }
    void note_sp(uint32_t sp)
    {
        const int ctx = current_context();
        uint32_t& m = ctx == 0 ? fg.min_sp : stats[static_cast<size_t>(ctx)].min_sp;
        if (m == 0 || sp < m) m = sp;
    }

    void charge(uint64_t base, uint64_t ws_events) { cpu.charge(base, ws_events); }

    // ---- exceptions ----------------------------------------------------------------------
    [[noreturn]] void lockup(const std::string& why)
    {
        locked = true;
        lock_message = "lockup at PC " + hex32(pc) + ": " + why;
        throw EngineError(lock_message);
    }

    uint32_t read_xpsr() const { return cpu.xpsr(); }
    void write_ipsr(int exc)
    {
        const uint32_t x = (read_xpsr() & ~0x1FFu) | static_cast<uint32_t>(exc);
        cpu.set_xpsr(x);
    }

    // Exception entry. `tail_chain`: straight from a return, the frame stays as it is.
    void enter(int exc, bool tail_chain, uint32_t chained_exc_return = 0)
    {
        fold_sp();
        flush_context(); // what ran so far; the entry is the new handler's time
        uint32_t exc_return = chained_exc_return;
        if (!tail_chain) {
            if ((cpu.control & 2u) != 0 && active.empty()) {
                locked = true;
                lock_message = "the image runs thread mode on the process stack, which the engine does not model";
                throw EngineError(lock_message);
            }
            uint32_t sp = cpu.r[13];
            uint32_t xpsr = read_xpsr();
            if ((sp & 4u) != 0) { // the frame starts on an 8-byte boundary; xPSR bit 9 says so
                sp -= 4;
                xpsr |= 1u << 9;
            } else {
                xpsr &= ~(1u << 9);
            }
            sp -= 32;
            const std::array<uint32_t, 8> frame = {cpu.r[0], cpu.r[1], cpu.r[2], cpu.r[3], cpu.r[12], cpu.r[14], pc, xpsr};
            if (!in_sram(sp, 32)) {
                if (exc == kHardFault || execution_priority() < 0) lockup("exception entry cannot stack at SP " + hex32(sp));
                // A failed stacking escalates to HardFault, whose own stacking fails too.
                lockup("exception entry for " + exception_name(exc) + " cannot stack at SP " + hex32(sp));
            }
            std::memcpy(sram.data() + (sp - kSramBase), frame.data(), 32);
            cpu.r[13] = sp;
            exc_return = active.empty() ? kExcReturnThread : kExcReturnHandler;
            charge(costs.entry, 0);
        } else {
            charge(costs.tail_chain, 0);
        }
        uint32_t vector = 0;
        if (!mem_word(vtor + 4u * static_cast<uint32_t>(exc), vector) || (vector & 1u) == 0 || !in_flash(vector & ~1u)) {
            if (exc == kHardFault || execution_priority() < 0) {
                lockup("the vector of " + exception_name(exc) + " (" + hex32(vector) + ") is not Thumb code in flash");
            }
            // An invalid vector is a fault of the entry itself: HardFault instead.
            exc = kHardFault;
            mem_word(vtor + 4u * kHardFault, vector);
            if ((vector & 1u) == 0 || !in_flash(vector & ~1u)) lockup("the HardFault vector is not Thumb code in flash");
        }
        charge(0, in_flash(vtor) ? 2 : 1); // vector read and the handler's first fetch
        Active a;
        a.exc = exc;
        a.exc_return = exc_return;
        if (exc >= kFirstIrq) {
            a.requested = requested[static_cast<size_t>(exc)];
            a.requested_zw = requested_zw[static_cast<size_t>(exc)];
            mcu.irq_enter(exc - kFirstIrq);
            pend_seen = mcu.nvic_pending() & mcu.nvic_enabled();
        } else if (exc == kHardFault || exc == kSvc) {
            a.requested = fault_time;
            a.requested_zw = fault_time_zw;
        } else {
            a.requested = requested[static_cast<size_t>(exc)];
            a.requested_zw = requested_zw[static_cast<size_t>(exc)];
            sys_pending &= ~(1u << exc);
        }
        a.body_start = bound;
        a.body_start_zw = zw;
        active.push_back(a);
        HandlerStats& s = stats[static_cast<size_t>(exc)];
        ++s.count;
        if (tail_chain) ++s.tail_chained;
        cpu.r[14] = exc_return;
        cpu.tbit = true;
        write_ipsr(exc);
        pc = vector & ~1u;
        running_ctx = exc;
        note_sp(cpu.r[13]);
    }

    // " in NAME" for an address inside one of the image's functions.
    std::string where(uint32_t addr) const
    {
        std::string name;
        for (const auto& f : functions) {
            if (f.addr > addr) break;
            if (addr < f.addr + std::max<uint32_t>(f.size, 1u) && (name.empty() || !f.weak)) name = f.name;
        }
        return name.empty() ? std::string() : " in " + name;
    }

    void take_fault()
    {
        const Fault f = fault;
        fault = {};
        last_fault = f.reason + " (PC " + hex32(f.pc) + where(f.pc) + ")";
        ++hard_faults;
        if (execution_priority() < 0) {
            pc = f.pc;
            lockup(f.reason + ", in a fault handler");
        }
        pc = f.pc;
        fault_time = bound;
        fault_time_zw = zw;
        enter(kHardFault, false);
    }

    void raise_fault(uint32_t at_pc, std::string reason)
    {
        if (fault.pending) return; // the first fault of an instruction is the one reported
        fault.pending = true;
        fault.pc = at_pc;
        fault.reason = std::move(reason);
    }

    void exception_return(uint32_t target)
    {
        // The branch that returned (bx lr, pop {pc}) was charged by the core; the unstacking
        // and the fetch at the return address come on top.
        const uint32_t exc_return = target | 1u;
        const bool valid = (exc_return == kExcReturnThread && active.size() == 1) ||
                           (exc_return == kExcReturnHandler && active.size() >= 2);
        if (active.empty() || !valid) {
            raise_fault(cpu.exc_return_from, "exception return with an invalid EXC_RETURN " + hex32(exc_return));
            return;
        }
        fold_sp();
        const Active a = active.back();
        active.pop_back();
        HandlerStats& s = stats[static_cast<size_t>(a.exc)];
        s.body.add(bound - a.body_start);
        s.body_zw.add(zw - a.body_start_zw);
        if (a.exc >= kFirstIrq) {
            mcu.irq_exit(a.exc - kFirstIrq);
            note_requests(cycles);
        }
        const int next = ready_exception();
        if (next != kNoException) {
            s.r2r.add(bound - a.requested);
            s.r2r_zw.add(zw - a.requested_zw);
            enter(next, true, exc_return);
            return;
        }
        uint32_t sp = cpu.r[13];
        std::array<uint32_t, 8> frame{};
        if (!in_sram(sp, 32)) {
            lockup("exception return cannot unstack at SP " + hex32(sp));
        }
        std::memcpy(frame.data(), sram.data() + (sp - kSramBase), 32);
        sp += 32;
        if ((frame[7] & (1u << 9)) != 0) sp += 4;
        cpu.r[0] = frame[0];
        cpu.r[1] = frame[1];
        cpu.r[2] = frame[2];
        cpu.r[3] = frame[3];
        cpu.r[12] = frame[4];
        cpu.r[14] = frame[5];
        cpu.r[13] = sp;
        const uint32_t ipsr = active.empty() ? 0u : static_cast<uint32_t>(active.back().exc);
        cpu.set_xpsr((frame[7] & 0xFF000000u & ~0x0600FC00u) | 0x01000000u | ipsr);
        pc = frame[6] & ~1u;
        charge(costs.exit, in_flash(pc) ? 1 : 0);
        s.r2r.add(bound - a.requested);
        s.r2r_zw.add(zw - a.requested_zw);
        flush_context(); // the return is the returning handler's time
        running_ctx = current_context();
    }

    // ---- the run loop --------------------------------------------------------------------
    enum class Mode { Run, Step };

    std::string fault_reason(const core::FaultInfo& f)
    {
        const std::string bytes = " (" + std::to_string(f.size) + " bytes)";
        switch (f.kind) {
        case core::FaultKind::Unaligned:
            return "unaligned " + std::to_string(f.size) + "-byte " + (f.load ? "load" : "store") + " at " + hex32(f.addr);
        case core::FaultKind::Undefined: return "undefined instruction " + hex32(f.insn);
        case core::FaultKind::InvalidState: return "branch to a non-Thumb address " + hex32(f.addr);
        case core::FaultKind::FlashWrite: return "bus error: write to flash at " + hex32(f.addr) + bytes;
        case core::FaultKind::FetchBus:
            return "bus error: instruction fetch from a non-executable address at " + hex32(f.addr) + bytes;
        case core::FaultKind::DataBus:
            if (!bus_reason.empty()) return bus_reason;
            return std::string("bus error: ") + (f.load ? "read" : "write") + " of an unmapped address at " + hex32(f.addr) +
                   bytes;
        case core::FaultKind::None: break;
        }
        return "fault";
    }

    // Runs until `t`; returns the reason it stopped before t (Breakpoint, Step) or SliceEnd.
    StopReason run(sim::Cycles t, Mode mode)
    {
        if (locked) throw EngineError(lock_message);
        if (!booted) boot();
        bool first = true;
        while (cycles < t || (mode == Mode::Step && first)) {
            advance_model(cycles);
            systick_update(cycles);
            if (fault.pending) {
                take_fault();
                if (mode == Mode::Step) return StopReason::Step;
                continue;
            }
            if (sleeping) {
                // Any pending and enabled line wakes the core (taken if PRIMASK lets it, else
                // the core goes on after the wfi); until then time passes without instructions.
                const bool wake = (mcu.nvic_pending() & mcu.nvic_enabled()) != 0 || sys_pending != 0;
                if (wake) {
                    sleeping = false;
                } else {
                    const sim::Cycles until = std::min({t, mcu.next_event_time(), tick.next_zero});
                    flush_context();
                    const uint64_t idle = until > cycles ? until - cycles : 0;
                    zw += idle;
                    sleep_cycles += idle;
                    ctx_since = bound;
                    ctx_since_zw = zw;
                    if (mode == Mode::Step) return StopReason::Step;
                    continue;
                }
            }
            const int x = ready_exception();
            if (x != kNoException) {
                enter(x, false);
                if (mode == Mode::Step) return StopReason::Step;
                first = false;
                continue;
            }
            horizon = std::min({t, mcu.next_event_time(), tick.next_zero});
            if (horizon <= cycles && mode != Mode::Step) continue;
            if (mode == Mode::Step) horizon = 0; // one instruction
            const uint32_t skip = first ? pc : 0xFFFFFFFFu;
            first = false;
            bus_reason.clear();
            switch (cpu.run(skip)) {
            case core::Status::Horizon:
                if (mode == Mode::Step) return StopReason::Step;
                break;
            case core::Status::Breakpoint: return StopReason::Breakpoint;
            case core::Status::Fault: raise_fault(cpu.fault.pc, fault_reason(cpu.fault)); break;
            case core::Status::Bkpt: raise_fault(pc, "breakpoint instruction with no debugger attached"); break;
            case core::Status::Svc:
                // Taken after the svc: the frame's return address is the next instruction.
                fault_time = bound;
                fault_time_zw = zw;
                enter(kSvc, false);
                if (mode == Mode::Step) return StopReason::Step;
                break;
            case core::Status::Wfi:
                // The core sleeps after it; the loop lets time pass until a line is pending.
                sleeping = true;
                if (mode == Mode::Step) return StopReason::Step;
                break;
            case core::Status::ExcReturn:
                exception_return(cpu.exc_return);
                if (mode == Mode::Step) return StopReason::Step;
                break;
            case core::Status::SysWrite:
                if (primask != cpu.primask) {
                    primask = cpu.primask;
                    mcu.set_primask(primask);
                }
                if (mode == Mode::Step) return StopReason::Step;
                break;
            }
        }
        advance_model(cycles);
        return StopReason::SliceEnd;
    }

    // ---- the bus: peripherals and the private peripheral bus --------------------------------
    // A peripheral or PPB access: the model is brought to the access's own cycle first. A
    // refusal (BusError, or an injected fault) is a bus error of the instruction; anything
    // else the model throws ends the run.
    template <typename Fn> bool model_access(uint32_t addr, uint64_t at, Fn&& fn)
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

    bool load(uint32_t addr, unsigned size, uint64_t at, uint32_t& value, unsigned& wait) override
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
    bool store(uint32_t addr, unsigned size, uint64_t at, uint32_t value, unsigned& wait) override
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

    // ---- SysTick ---------------------------------------------------------------------------
    // The architecture's 24-bit down-counter on the processor clock. The register description
    // says nothing of a reference clock, so there is none: CLKSOURCE reads 1 and CALIB reports
    // NOREF. Kept lazily: the value and the cycle it was taken (anchor), the reload, and the
    // next cycle the counter reaches 0 (the run stops there, sets COUNTFLAG and, with TICKINT,
    // pends the exception at that cycle).
    struct SysTick {
        bool enable = false, tickint = false, countflag = false;
        uint32_t reload = 0;
        uint32_t value = 0; // at `anchor`
        uint64_t anchor = 0;
        uint64_t next_zero = sim::kNever;
    } tick;

    uint32_t systick_value(uint64_t at) const
    {
        if (!tick.enable || at <= tick.anchor) return tick.value;
        const uint64_t k = at - tick.anchor, period = uint64_t{tick.reload} + 1;
        const uint64_t v = tick.value == 0 ? period : tick.value; // 0 reloads on the next clock
        if (k <= v) return static_cast<uint32_t>(v - k);
        if (tick.reload == 0) return 0;
        return static_cast<uint32_t>(tick.reload - (k - v - 1) % period);
    }
    void systick_anchor(uint64_t at, uint32_t value)
    {
        tick.value = value & 0xFFFFFFu;
        tick.anchor = at;
        tick.next_zero = sim::kNever;
        if (!tick.enable) return;
        const uint64_t v = tick.value == 0 ? uint64_t{tick.reload} + 1 : tick.value;
        if (tick.value == 0 && tick.reload == 0) return; // stays at 0
        tick.next_zero = at + v;
    }
    // Zero crossings up to `now`: COUNTFLAG, and the exception at its own cycle.
    void systick_update(uint64_t now)
    {
        while (tick.next_zero <= now) {
            const uint64_t at = tick.next_zero;
            tick.countflag = true;
            if (tick.tickint && (sys_pending & (1u << kSysTick)) == 0) {
                sys_pending |= 1u << kSysTick;
                requested[kSysTick] = bound_at(at);
                requested_zw[kSysTick] = zw_at(at);
            }
            tick.value = 0;
            tick.anchor = at;
            tick.next_zero = tick.reload == 0 ? sim::kNever : at + uint64_t{tick.reload} + 1;
        }
    }
    uint32_t systick_load(uint32_t addr, uint64_t at)
    {
        systick_update(at);
        switch (addr) {
        case kSysTickCsr: {
            const uint32_t v = (tick.enable ? 1u : 0u) | (tick.tickint ? 2u : 0u) | 4u | (tick.countflag ? 1u << 16 : 0u);
            tick.countflag = false; // cleared by the read
            return v;
        }
        case kSysTickRvr: return tick.reload;
        case kSysTickCvr: return systick_value(at);
        default: return 0x80000000u; // CALIB: NOREF, no ten-millisecond figure
        }
    }
    void systick_store(uint32_t addr, uint32_t v, uint64_t at)
    {
        systick_update(at);
        switch (addr) {
        case kSysTickCsr: {
            const uint32_t now_value = systick_value(at);
            tick.enable = (v & 1u) != 0;
            tick.tickint = (v & 2u) != 0;
            systick_anchor(at, now_value);
            return;
        }
        case kSysTickRvr:
            tick.reload = v & 0xFFFFFFu;
            systick_anchor(at, systick_value(at));
            return;
        case kSysTickCvr: // any write clears the counter and COUNTFLAG
            tick.countflag = false;
            systick_anchor(at, 0);
            return;
        default: return; // CALIB is read-only
        }
    }

    // The system control block the engine keeps itself; the NVIC is the model's.
    uint32_t ppb_load(uint32_t addr, unsigned size)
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
    void ppb_store(uint32_t addr, uint32_t v, unsigned size)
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

    // ---- breakpoints ----------------------------------------------------------------------
    bool has_breakpoint(uint32_t a) const
    {
        return std::find(breakpoints.begin(), breakpoints.end(), a) != breakpoints.end();
    }

    sim::Mcu& mcu;
    std::string path;
    ExceptionCosts costs;
    std::vector<uint8_t> flash;
    std::vector<uint8_t> sram;
    std::vector<FunctionSymbol> functions;
    core::Cpu cpu;
    bool booted = false;

    // Core state: the time counts live in the core, which charges each instruction.
    uint32_t& pc = cpu.pc;
    uint32_t stack_top = 0;
    struct CyclesView {
        const core::Cpu& c;
        operator uint64_t() const { return c.cycles(); }
    };
    struct BoundView {
        const core::Cpu& c;
        operator uint64_t() const { return c.bound(); }
    };
    CyclesView cycles{cpu}; // the model's time base
    uint64_t& zw = cpu.zw;  // the instructions with zero wait states
    BoundView bound{cpu};   // with the wait states (the same as cycles when time includes them)
    uint64_t& instructions = cpu.instructions;
    uint32_t entry_addr = 0xFFFFFFFFu; // the instruction whose executions are counted
    uint64_t& entries = cpu.entries;
    unsigned& ws = cpu.ws;
    uint64_t& horizon = cpu.horizon;
    std::string bus_reason; // why the bus refused the core's last access
    uint64_t ppb_time = 0;  // the cycle of the PPB access under way
    uint32_t primask = 0;
    uint32_t vtor = 0;
    uint32_t shpr2 = 0, shpr3 = 0;
    std::array<uint32_t, 8> ipr{};
    uint32_t sys_pending = 0;
    bool sleeping = false; // after a wfi, until a line is pending
    uint64_t sleep_cycles = 0;
    std::vector<Active> active;
    Fault fault;
    sim::Cycles fault_time = 0;
    uint64_t fault_time_zw = 0;
    std::string last_fault;
    uint64_t hard_faults = 0;
    bool locked = false;
    std::string lock_message;
    bool inject = false;

    // Debug
    std::function<void()> reset_hook;
    std::vector<uint32_t> breakpoints;
    bool breakpoints_any = false;

    // Profile
    uint32_t pend_seen = 0;
    std::array<sim::Cycles, kExceptions> requested{};
    std::array<uint64_t, kExceptions> requested_zw{};
    std::array<HandlerStats, kExceptions> stats{};
    struct {
        uint64_t cycles = 0, zw_cycles = 0;
        uint32_t min_sp = 0;
    } fg;
    int running_ctx = 0;
    uint64_t ctx_since = 0, ctx_since_zw = 0;
};

EmuEngine::EmuEngine(sim::Mcu& mcu, const std::string& elf_path, ExceptionCosts costs)
    : impl_(std::make_unique<Impl>(mcu, elf_path, costs, load_elf(elf_path)))
{
}

EmuEngine::~EmuEngine() = default;

void EmuEngine::boot() { impl_->boot(); }

void EmuEngine::run_until(sim::Cycles t)
{
    Impl& e = *impl_;
    while (e.cycles < t) {
        e.run(t, Impl::Mode::Run);
    }
    e.advance_model(e.cycles);
}

sim::Cycles EmuEngine::now() const { return impl_->cycles; }
void EmuEngine::inject_bus_fault() { impl_->inject = true; }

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

void EmuEngine::count_entries(uint32_t addr)
{
    Impl& e = *impl_;
    if (e.entry_addr != 0xFFFFFFFFu) e.cpu.mark(e.entry_addr, core::Cpu::kCounted, false);
    e.entry_addr = addr == 0xFFFFFFFFu ? addr : addr & ~1u;
    if (e.entry_addr != 0xFFFFFFFFu) e.cpu.mark(e.entry_addr, core::Cpu::kCounted, true);
}
uint64_t EmuEngine::entries() const { return impl_->entries; }

Profile EmuEngine::profile() const
{
    const Impl& e = *impl_;
    Profile p;
    p.cycles = e.bound;
    p.zero_wait_cycles = e.zw;
    p.sim_cycles = e.cycles;
    p.time_with_wait_states = e.costs.time_with_wait_states;
    p.instructions = e.instructions;
    p.flash_wait_states = e.ws;
    p.cpu_hz = sim::kCpuHz;
    p.stack_top = e.stack_top;
    // The running context's time since its last switch is added here.
    const uint64_t dc = e.bound - e.ctx_since, dz = e.zw - e.ctx_since_zw;
    p.foreground_cycles = e.fg.cycles + (e.running_ctx == 0 ? dc : 0);
    p.foreground_zero_wait_cycles = e.fg.zw_cycles + (e.running_ctx == 0 ? dz : 0);
    // The lowest SP since the last switch belongs to the running context.
    const auto with_low = [&](uint32_t m, int ctx) {
        if (ctx != e.current_context() || e.cpu.sp_low == 0xFFFFFFFFu) return m;
        return m == 0 ? e.cpu.sp_low : std::min(m, e.cpu.sp_low);
    };
    p.foreground_min_sp = with_low(e.fg.min_sp, 0);
    p.hard_faults = e.hard_faults;
    p.sleep_cycles = e.sleep_cycles;
    p.last_fault = e.last_fault;
    for (int exc = 1; exc < kExceptions; ++exc) {
        const HandlerStats& s = e.stats[static_cast<size_t>(exc)];
        if (s.count == 0) continue;
        HandlerProfile h;
        h.exception = exc;
        h.name = exception_name(exc);
        uint32_t vector = 0;
        if (e.mem_word(e.vtor + 4u * static_cast<uint32_t>(exc), vector)) {
            if (auto f = function_at(vector & ~1u)) h.function = f->name;
        }
        h.count = s.count;
        h.tail_chained = s.tail_chained;
        h.request_to_return = s.r2r;
        h.request_to_return_zero_wait = s.r2r_zw;
        h.body = s.body;
        h.body_zero_wait = s.body_zw;
        h.cycles = s.cycles + (e.running_ctx == exc ? dc : 0);
        h.zero_wait_cycles = s.zw_cycles + (e.running_ctx == exc ? dz : 0);
        h.min_sp = with_low(s.min_sp, exc);
        p.handlers.push_back(std::move(h));
    }
    return p;
}

int EmuEngine::active_exception() const { return impl_->current_context(); }
uint32_t EmuEngine::pc() const { return impl_->pc; }
unsigned EmuEngine::flash_wait_states() const { return impl_->ws; }
uint64_t EmuEngine::instructions() const { return impl_->instructions; }
uint32_t EmuEngine::primask() const { return impl_->cpu.primask; }
#ifdef MORVANE_CORE_PLANTED_FAULTS
void EmuEngine::plant_fault(int which, bool on)
{
    auto& p = impl_->cpu.planted;
    (which == 0 ? p.adcs_carry : which == 1 ? p.shift32 : p.cond_hi) = on;
}
#endif
std::string EmuEngine::last_fault() const { return impl_->last_fault; }
const std::vector<FunctionSymbol>& EmuEngine::functions() const { return impl_->functions; }
const std::string& EmuEngine::path() const { return impl_->path; }

std::optional<FunctionSymbol> EmuEngine::function(const std::string& name) const
{
    for (const auto& f : impl_->functions) {
        if (f.name == name) return f;
    }
    return std::nullopt;
}

std::optional<FunctionSymbol> EmuEngine::function_at(uint32_t addr) const
{
    // Sorted by address, strong names first at one address.
    std::optional<FunctionSymbol> best;
    for (const auto& f : impl_->functions) {
        if (f.addr > addr) break;
        if (addr < f.addr + std::max<uint32_t>(f.size, 1u)) {
            if (!best || best->addr != f.addr) best = f;
        }
    }
    return best;
}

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
