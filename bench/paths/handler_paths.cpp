// morvane_handler_paths [IMAGE]: each interrupt handler of the image run once along one path
// (the state it needs is written into RAM and into the peripherals, held as plain memory) on
// the emulator engine's own core, which prices every instruction with its Cortex-M0+ table.
// Prints the body (first instruction to return) and request to return (entry 15 and exit 12
// added), with zero and with two flash wait states (2 cycles more for every non-sequential
// fetch and data load from flash, 4 for the vector fetch and the handler's first fetch, and
// the slow bus domain's upper bound on each access to TIMG0 and the ADC registers).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_image.h"
#include "sim/emu/bus_timing.h"
#include "sim/emu/core/cpu.h"

namespace {

using morvane::image::ElfImage;
namespace core = morvane::emu::core;

constexpr uint32_t kFlashSize = 0x20000u;
constexpr uint32_t kSramBase = 0x20200000u;
constexpr uint32_t kSramSize = 0x8000u;
constexpr uint32_t kReturn = kFlashSize - 0x100u;

struct Write {
    uint32_t addr;
    uint32_t value;
    uint32_t width;
};

struct Path {
    std::string what;
    std::string handler;
    std::vector<Write> writes;
    // Called first, uncounted, with two arguments (as start-up does): e.g. the Hall plan.
    std::string setup = {};
    uint32_t arg0 = 0, arg1 = 0;
    // Run the handler once uncounted first, then the writes again: what it keeps from a call
    // to the next (the pole count's reciprocals) is then as in a running motor.
    bool warm = false;
};

struct Count {
    uint64_t instructions = 0, cycles = 0, waits = 0; // waits: with two flash wait states
};

// The peripherals and the core's registers as plain memory, priced as the engine prices them.
class PlainBus final : public core::Bus {
public:
    bool load(uint32_t addr, unsigned size, uint64_t, uint32_t& value, unsigned& wait) override
    {
        if (!mapped(addr)) return false;
        value = 0;
        for (unsigned i = 0; i < size; ++i) value |= uint32_t{byte(addr + i)} << (8 * i);
        wait = morvane::emu::peripheral_wait(addr);
        return true;
    }
    bool store(uint32_t addr, unsigned size, uint64_t, uint32_t value, unsigned& wait) override
    {
        if (!mapped(addr)) return false;
        for (unsigned i = 0; i < size; ++i) byte(addr + i) = static_cast<uint8_t>(value >> (8 * i));
        wait = morvane::emu::peripheral_wait(addr);
        return true;
    }
    uint8_t& byte(uint32_t addr) { return bytes_[addr]; }
    static bool mapped(uint32_t addr) { return addr - 0x40000000u < 0x02000000u || addr - 0xE000E000u < 0x1000u; }

private:
    std::map<uint32_t, uint8_t> bytes_;
};

class Runner {
public:
    explicit Runner(const ElfImage& elf) : elf_(elf) {}

    uint32_t symbol(const std::string& name) const
    {
        auto s = elf_.symbol(name);
        if (!s) {
            throw std::runtime_error("symbol " + name + " missing from the image");
        }
        return s->type == 2u /* STT_FUNC */ ? s->value & ~1u : s->value;
    }

    Count run(const Path& p)
    {
        std::vector<uint8_t> flash(kFlashSize, 0xFF), sram(kSramSize, 0);
        PlainBus bus;
        auto put = [&](uint32_t addr, const uint8_t* b, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t a = addr + static_cast<uint32_t>(i);
                if (a < kFlashSize) {
                    flash[a] = b[i];
                } else if (a - kSramBase < kSramSize) {
                    sram[a - kSramBase] = b[i];
                } else if (PlainBus::mapped(a)) {
                    bus.byte(a) = b[i];
                } else {
                    throw std::runtime_error("a preset outside the memory map");
                }
            }
        };
        for (const auto& s : elf_.sections()) {
            if ((s.flags & 0x2u /* SHF_ALLOC */) != 0 && !s.bytes.empty()) put(s.addr, s.bytes.data(), s.bytes.size());
        }
        const auto preset = [&] {
            for (const Write& w : p.writes) put(w.addr, reinterpret_cast<const uint8_t*>(&w.value), w.width);
        };
        preset();
        core::Cpu cpu(bus, 0, flash.data(), kFlashSize, kSramBase, sram.data(), kSramSize);
        cpu.ws = 2;
        cpu.horizon = ~uint64_t{0};
        cpu.mark(kReturn, core::Cpu::kBreakpoint, true); // the return lands here
        const auto call = [&](const std::string& fn, uint32_t r0, uint32_t r1, const char* what) {
            cpu.r[13] = kSramBase + kSramSize;
            cpu.r[14] = kReturn | 1u;
            cpu.r[0] = r0;
            cpu.r[1] = r1;
            cpu.pc = symbol(fn);
            core::Status s = cpu.run();
            while (s == core::Status::SysWrite) s = cpu.run(); // cpsid / cpsie: nothing pends here
            if (s != core::Status::Breakpoint || cpu.pc != kReturn) {
                throw std::runtime_error(std::string(what) + " of " + fn + " stopped at " + std::to_string(cpu.pc) +
                                         ", status " + std::to_string(static_cast<int>(s)) + ", fault " +
                                         std::to_string(static_cast<int>(cpu.fault.kind)));
            }
        };
        if (!p.setup.empty()) call(p.setup, p.arg0, p.arg1, "setup");
        if (p.warm) {
            call(p.handler, 0, 0, "warm-up");
            preset();
            cpu.invalidate_sram(kSramBase, kSramSize);
        }
        const uint64_t i0 = cpu.instructions, z0 = cpu.zw, w0 = cpu.waits;
        call(p.handler, 0, 0, "run");
        return {cpu.instructions - i0, cpu.zw - z0, cpu.waits - w0};
    }

private:
    const ElfImage& elf_;
};

} // namespace

int main(int argc, char** argv)
{
    try {
        const ElfImage elf(argc > 1 ? argv[1] : MORVANE_IMAGE_ELF);
        Runner run(elf);
        const uint32_t ht = run.symbol("hallTrap"), ms = run.symbol("motorState"), fv = run.symbol("firmVar");
        const uint32_t gv = run.symbol("guiVar"), ac = run.symbol("accCount"), av = run.symbol("accValue");
        // The capture interrupt's word: the last edge's count in the high half, bit 0 set when
        // there is one.
        const uint32_t capState = run.symbol("_ZN12_GLOBAL__N_112captureStateE");
        const uint32_t poles = run.symbol("guiMotorPoles");
        // main's wiring: Halls on inputs 1-3, phases A, B, C on PWM entries 2, 3, 1.
        const std::vector<Write> wiring = {{ht, 0, 1},     {ht + 1, 1, 1}, {ht + 2, 2, 1}, {ht + 3, 1, 1},
                                           {ht + 4, 2, 1}, {ht + 5, 0, 1}, {ht + 6, 0, 1}};
        auto with = [&](std::vector<Write> w) {
            w.insert(w.begin(), wiring.begin(), wiring.end());
            return w;
        };
        // The plan Halltrap_Init makes from the record, made here the same way.
        const uint32_t plan = run.symbol("hallPlan");
        const std::string makePlan = "_Z17Halltrap_makePlanP13Halltrap_PlanPK17Halltrap_Instance";
        constexpr uint32_t kHallDin = 0x400A3380u, kLoad = 0x40861808u, kTimaIidx = 0x40861020u;
        // An edge on TIMG0 (its flag pending, the index naming it) with the counter reloading
        // at 49 999, the last edge at `previous`, this one at `latest`.
        auto capture = [&](const char* what, uint32_t previous, uint32_t latest, uint32_t pp, bool warm = true) {
            Path p{what, "TIMG0_IRQHandler",
                   with({{0x40085038u, 0x10, 4},
                         {0x40085020u, 5, 4},
                         {0x40085808u, 49999, 4},
                         {0x40085810u, latest, 4},
                         {capState, (previous << 16) | 1u, 4},
                         {poles, pp, 4}})};
            p.warm = warm;
            return p;
        };
        const std::vector<Path> paths = {
            {"Hall edge while running, forward, 50 %, Hall state 1", "GROUP1_IRQHandler",
             with({{ms, 0, 1}, {fv, 0, 1}, {fv + 14, 50, 2}, {kHallDin, 0x1000, 4}, {kLoad, 2000, 4}}), makePlan, plan, ht},
            {"Hall edge while running, reverse, 50 %, Hall state 1", "GROUP1_IRQHandler",
             with({{ms, 0, 1}, {fv, 1, 1}, {fv + 14, 50, 2}, {kHallDin, 0x1000, 4}, {kLoad, 2000, 4}}), makePlan, plan, ht},
            {"Hall edge while stopped, brake", "GROUP1_IRQHandler", with({{ms, 1, 1}, {fv + 3, 1, 1}}), makePlan, plan, ht},
            {"tick, counting", "TIMA0_IRQHandler", with({{kTimaIidx, 1, 4}, {ac, 5, 2}, {av, 400, 2}})},
            {"tick, count reached, no step", "TIMA0_IRQHandler",
             with({{kTimaIidx, 1, 4}, {ac, 400, 2}, {av, 400, 2}, {fv + 14, 50, 2}, {gv + 14, 50, 2}})},
            {"tick, ramp step", "TIMA0_IRQHandler",
             with({{kTimaIidx, 1, 4},
                   {ac, 400, 2},
                   {av, 400, 2},
                   {fv + 14, 50, 2},
                   {gv + 14, 60, 2},
                   {ms, 0, 1},
                   {kHallDin, 0x1000, 4},
                   {kLoad, 2000, 4}})},
            {"ADC0 end of sequence", "ADC0_IRQHandler", {{0x40001020u, 11, 4}}},
            {"ADC1 end of sequence", "ADC1_IRQHandler", {{0x40003020u, 12, 4}}},
            capture("Hall A capture, 250 counts (3000 rpm at 8 poles)", 30000, 29750, 8),
            capture("Hall A capture, 40 counts (18750 rpm at 8 poles)", 30000, 29960, 8),
            capture("Hall A capture, 10000 counts (75 rpm): no refinement", 30000, 20000, 8),
            capture("Hall A capture, 1 count at 1 pole: the largest quotients", 30000, 29999, 1),
            capture("Hall A capture, 27 counts across the reload, 1 pole", 10, 49983, 1),
            capture("Hall A capture, first after a new pole count (7)", 30000, 29750, 7, false),
        };
        std::printf("%-18s %-50s %6s %15s %22s\n", "handler", "path", "instr", "body 0 / 2 ws", "request to return");
        for (const Path& p : paths) {
            const Count c = run.run(p);
            const uint64_t extra = c.waits;
            std::printf("%-18s %-50s %6llu %7llu / %-5llu %12llu / %-5llu\n", p.handler.c_str(), p.what.c_str(),
                        static_cast<unsigned long long>(c.instructions), static_cast<unsigned long long>(c.cycles),
                        static_cast<unsigned long long>(c.cycles + extra), static_cast<unsigned long long>(c.cycles + 27),
                        static_cast<unsigned long long>(c.cycles + extra + 27 + 4));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane_handler_paths: %s\n", e.what());
        return 1;
    }
}
