// morvane_handler_paths [IMAGE]: each interrupt handler of the image run once along one path
// (the state it needs is written into RAM and into the peripherals, held as plain memory),
// every executed instruction priced with the emulator engine's Cortex-M0+ table. Prints the
// body (first instruction to return) and request to return (entry 15 and exit 12 added), with
// zero and with two flash wait states (2 cycles more for every non-sequential fetch and data
// load from flash, and 4 for the vector fetch and the handler's first fetch).
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_image.h"
#include "sim/emu/thumb.h"

namespace {

using morvane::emu::InsnKind;
using morvane::image::ElfImage;

constexpr uint32_t kFlashSize = 0x20000u;
constexpr uint32_t kSramBase = 0x20200000u;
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
    uint64_t instructions = 0, cycles = 0, nonsequential = 0, flash_loads = 0;
};

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
    }
}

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
        uc_engine* uc = nullptr;
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
        struct Close {
            uc_engine* uc;
            ~Close() { uc_close(uc); }
        } close{uc};
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "cpu model");
        check(uc_mem_map(uc, 0, kFlashSize, UC_PROT_ALL), "map flash");
        check(uc_mem_map(uc, kSramBase, 0x8000u, UC_PROT_ALL), "map SRAM");
        check(uc_mem_map(uc, 0x40000000u, 0x02000000u, UC_PROT_READ | UC_PROT_WRITE), "map peripherals");
        check(uc_mem_map(uc, 0xE000E000u, 0x1000u, UC_PROT_READ | UC_PROT_WRITE), "map core");
        for (const auto& s : elf_.sections()) {
            if ((s.flags & 0x2u /* SHF_ALLOC */) != 0 && !s.bytes.empty()) {
                check(uc_mem_write(uc, s.addr, s.bytes.data(), s.bytes.size()), "load");
            }
        }
        for (const Write& w : p.writes) {
            check(uc_mem_write(uc, w.addr, &w.value, w.width), "preset");
        }
        uint32_t sp = kSramBase + 0x8000u, lr = kReturn | 1u;
        if (!p.setup.empty()) {
            check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "sp");
            check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "lr");
            check(uc_reg_write(uc, UC_ARM_REG_R0, &p.arg0), "r0");
            check(uc_reg_write(uc, UC_ARM_REG_R1, &p.arg1), "r1");
            check(uc_emu_start(uc, symbol(p.setup) | 1u, kReturn, 0, 100000), "setup");
        }
        // The hooks go in before any run: code already translated would not see them.
        uc_hook code{}, reads{};
        check(uc_hook_add(uc, &code, UC_HOOK_CODE, reinterpret_cast<void*>(&Runner::onCode), this, 1, 0), "hook");
        check(uc_hook_add(uc, &reads, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Runner::onRead), this, 1, 0), "hook");
        if (p.warm) {
            check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "sp");
            check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "lr");
            check(uc_emu_start(uc, symbol(p.handler) | 1u, kReturn, 0, 100000), "warm-up");
            for (const Write& w : p.writes) {
                check(uc_mem_write(uc, w.addr, &w.value, w.width), "preset");
            }
        }
        count_ = {};
        have_prev_ = false;
        check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "sp");
        check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "lr");
        check(uc_emu_start(uc, symbol(p.handler) | 1u, kReturn, 0, 100000), "run");
        settle(kReturn);
        return count_;
    }

private:
    static void onCode(uc_engine* uc, uint64_t address, uint32_t, void* self)
    {
        auto* r = static_cast<Runner*>(self);
        r->settle(static_cast<uint32_t>(address));
        uint16_t h[2] = {0, 0};
        uc_mem_read(uc, address, h, sizeof h);
        r->prev_ = morvane::emu::decode_thumb(h[0], h[1]);
        r->prev_addr_ = static_cast<uint32_t>(address);
        r->have_prev_ = true;
        if (r->prev_.kind == InsnKind::LoadLiteral) {
            ++r->count_.flash_loads;
        }
    }
    static void onRead(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* self)
    {
        auto* r = static_cast<Runner*>(self);
        // Literal loads are counted from the instruction; other loads from flash here.
        if (address < kFlashSize && r->prev_.kind != InsnKind::LoadLiteral) {
            ++r->count_.flash_loads;
        }
    }
    // Prices the previous instruction once the next address shows whether it jumped.
    void settle(uint32_t next)
    {
        if (!have_prev_) {
            return;
        }
        const bool jumped = next != prev_addr_ + prev_.size;
        uint64_t c = prev_.cost;
        if (prev_.kind == InsnKind::CondBranch && jumped) {
            c += 1;
        }
        if (prev_.kind == InsnKind::Branch || (prev_.kind == InsnKind::CondBranch && jumped)) {
            ++count_.nonsequential;
        }
        count_.cycles += c;
        ++count_.instructions;
        have_prev_ = false;
    }

    const ElfImage& elf_;
    Count count_;
    morvane::emu::Insn prev_;
    uint32_t prev_addr_ = 0;
    bool have_prev_ = false;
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
        const std::vector<Write> wiring = {{ht, 0, 1}, {ht + 1, 1, 1}, {ht + 2, 2, 1}, {ht + 3, 1, 1},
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
                   with({{0x40085038u, 0x10, 4}, {0x40085020u, 5, 4}, {0x40085808u, 49999, 4}, {0x40085810u, latest, 4},
                         {capState, (previous << 16) | 1u, 4}, {poles, pp, 4}})};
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
             with({{kTimaIidx, 1, 4}, {ac, 400, 2}, {av, 400, 2}, {fv + 14, 50, 2}, {gv + 14, 60, 2}, {ms, 0, 1},
                   {kHallDin, 0x1000, 4}, {kLoad, 2000, 4}})},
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
            const uint64_t extra = 2 * (c.nonsequential + c.flash_loads);
            std::printf("%-18s %-50s %6llu %7llu / %-5llu %12llu / %-5llu\n", p.handler.c_str(), p.what.c_str(),
                        static_cast<unsigned long long>(c.instructions), static_cast<unsigned long long>(c.cycles),
                        static_cast<unsigned long long>(c.cycles + extra),
                        static_cast<unsigned long long>(c.cycles + 27),
                        static_cast<unsigned long long>(c.cycles + extra + 27 + 4));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane_handler_paths: %s\n", e.what());
        return 1;
    }
}
