// The image on the engine's own core and on libunicorn in step: the motor board runs the image
// through start-up, a spin at 50 % and its Hall commutation; at several points over 2.6
// simulated seconds a window of instructions runs on both, one at a time, and registers, flags,
// PRIMASK and every SRAM write must agree after each. What unicorn does not model is handed
// over from the engine rather than compared: exception entry, return and sleep (the engine's
// own work; unicorn's state is then set from the engine's), and a value loaded from a
// peripheral (the model's; the registers are then taken from the engine, PC and flags still
// compared). The whole SRAM is compared every 1,024 instructions too, for a store unicorn did
// not make. A planted fault of the test build must be found the same way.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "elf_image.h"
#include "guilink.h"
#include "sim/board/board.h"
#include "sim/emu/engine.h"
#include "sim/mcu/mcu.h"

namespace {

using morvane::emu::EmuEngine;
namespace sim = morvane::sim;

constexpr uint32_t kFlashSize = EmuEngine::kFlashSize;
constexpr uint32_t kSram = EmuEngine::kSramBase;
constexpr uint32_t kSramSize = EmuEngine::kSramSize;

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

struct Bench {
    Bench() : engine(mcu, MORVANE_IMAGE_ELF)
    {
        engine.boot();
        board = std::make_unique<sim::Board>(mcu, sim::BoardKind::motor);
    }
    sim::Mcu mcu;
    EmuEngine engine;
    std::unique_ptr<sim::Board> board;
};

class Oracle {
public:
    explicit Oracle(EmuEngine& e) : e_(e)
    {
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_));
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0));
        check(uc_mem_map(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC));
        check(uc_mem_map(uc_, kSram, kSramSize, UC_PROT_ALL));
        check(uc_mmio_map(uc_, 0x40000000u, 0x20000000u, &Oracle::io_read, this, &Oracle::io_write, this));
        check(uc_mmio_map(uc_, 0xE0000000u, 0x00100000u, &Oracle::io_read, this, &Oracle::io_write, this));
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Oracle::on_write), this, kSram,
                          kSram + kSramSize - 1));
        std::vector<uint8_t> flash(kFlashSize);
        e_.read_memory(0, flash);
        uc_mem_write(uc_, 0, flash.data(), flash.size());
    }
    ~Oracle() { uc_close(uc_); }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    // unicorn takes the engine's whole state.
    void sync()
    {
        const auto r = e_.read_registers();
        for (int i = 0; i <= 12; ++i) uc_reg_write(uc_, UC_ARM_REG_R0 + i, &r[static_cast<size_t>(i)]);
        uc_reg_write(uc_, UC_ARM_REG_SP, &r[13]);
        uc_reg_write(uc_, UC_ARM_REG_LR, &r[14]);
        const uint32_t xpsr = r[16] & 0xFF000000u; // unicorn stays in thread mode: it runs no exception
        uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
        uint32_t pm = e_.primask();
        uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &pm);
        std::vector<uint8_t> sram(kSramSize);
        e_.read_memory(kSram, sram);
        uc_mem_write(uc_, kSram, sram.data(), sram.size());
    }
    void sync_registers()
    {
        const auto r = e_.read_registers();
        for (int i = 0; i <= 12; ++i) uc_reg_write(uc_, UC_ARM_REG_R0 + i, &r[static_cast<size_t>(i)]);
        uc_reg_write(uc_, UC_ARM_REG_SP, &r[13]);
        uc_reg_write(uc_, UC_ARM_REG_LR, &r[14]);
    }

    // Runs `n` instructions in step; empty when all agreed, else the first difference.
    std::string window(uint64_t n, uint64_t& compared, uint64_t& handed_over)
    {
        sync();
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t pc0 = e_.pc();
            const uint64_t instr0 = e_.instructions();
            const int exc0 = e_.active_exception();
            e_.step();
            const bool plain =
                e_.instructions() == instr0 + 1 && e_.active_exception() == exc0 && e_.profile().hard_faults == faults_;
            faults_ = e_.profile().hard_faults;
            if (!plain) {
                sync();
                ++handed_over;
                continue;
            }
            writes_.clear();
            io_read_ = false;
            const uc_err err = uc_emu_start(uc_, pc0 | 1u, 0xFFFFFFFFu, 0, 1);
            ++compared;
            std::string d = err == UC_ERR_OK ? compare() : std::string(" unicorn: ") + uc_strerror(err);
            if (d.empty() && (i % 1024) == 1023) d = compare_sram();
            if (!d.empty()) {
                const auto f = e_.function_at(pc0);
                return "at PC " + hex(pc0) + (f ? " in " + f->name : std::string()) + ", instruction " +
                       std::to_string(e_.instructions()) + ":" + d;
            }
        }
        return compare_sram();
    }

private:
    std::string compare()
    {
        std::string d;
        const auto r = e_.read_registers();
        uint32_t upc = 0, ux = 0, upm = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &upc);
        uc_reg_read(uc_, UC_ARM_REG_XPSR, &ux);
        uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &upm);
        if ((upc & ~1u) != r[15]) d += " pc " + hex(r[15]) + " != " + hex(upc);
        if ((ux & 0xF0000000u) != (r[16] & 0xF0000000u))
            d += " nzcv " + hex(r[16] & 0xF0000000u) + " != " + hex(ux & 0xF0000000u);
        if ((upm & 1u) != e_.primask()) d += " primask";
        if (io_read_) {
            sync_registers(); // the loaded value is the model's
        } else {
            for (int i = 0; i <= 14; ++i) {
                uint32_t x = 0;
                uc_reg_read(uc_, i <= 12 ? UC_ARM_REG_R0 + i : (i == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR), &x);
                if (x != r[static_cast<size_t>(i)])
                    d += " r" + std::to_string(i) + " " + hex(r[static_cast<size_t>(i)]) + " != " + hex(x);
            }
        }
        for (const auto& w : writes_) {
            uint8_t got[8] = {};
            e_.read_memory(w.addr, std::span<uint8_t>(got, w.size));
            if (std::memcmp(got, &w.value, w.size) != 0)
                d += " store of " + std::to_string(w.size) + " bytes at " + hex(w.addr);
        }
        return d;
    }
    std::string compare_sram()
    {
        std::vector<uint8_t> a(kSramSize), b(kSramSize);
        e_.read_memory(kSram, a);
        uc_mem_read(uc_, kSram, b.data(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) return " SRAM differs at " + hex(kSram + static_cast<uint32_t>(i));
        }
        return {};
    }

    static void check(uc_err e)
    {
        if (e != UC_ERR_OK) throw std::runtime_error(uc_strerror(e));
    }
    static uint64_t io_read(uc_engine*, uint64_t, unsigned, void* user)
    {
        static_cast<Oracle*>(user)->io_read_ = true;
        return 0;
    }
    static void io_write(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}
    static void on_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* user)
    {
        static_cast<Oracle*>(user)->writes_.push_back(
            {static_cast<uint32_t>(addr), static_cast<unsigned>(size), static_cast<uint64_t>(value)});
    }

    struct Write {
        uint32_t addr;
        unsigned size;
        uint64_t value;
    };
    EmuEngine& e_;
    uc_engine* uc_ = nullptr;
    std::vector<Write> writes_;
    bool io_read_ = false;
    uint64_t faults_ = 0;
};

uint32_t pulse_width_addr()
{
    const morvane::image::ElfImage elf(MORVANE_IMAGE_ELF);
    const auto s = elf.symbol("guiVar");
    if (!s) throw std::runtime_error("no guiVar in the image");
    return static_cast<uint32_t>(s->value) + static_cast<uint32_t>(offsetof(GUI_Params, pulseWidth));
}

constexpr sim::Cycles kMs = sim::kCpuHz / 1000;

// Start-up, the pause, the spin-up at 50 % and running: windows along the way.
struct Outcome {
    uint64_t compared = 0, handed_over = 0;
    std::string mismatch;
};

Outcome lockstep_run(Bench& b, uint64_t per_window, int planted = -1)
{
    if (planted >= 0) b.engine.plant_fault(planted, true);
    Oracle o(b.engine);
    Outcome r;
    const uint32_t pw = pulse_width_addr();
    const sim::Cycles at[] = {2 * kMs, 300 * kMs, 1'250 * kMs, 1'350 * kMs, 1'600 * kMs, 2'000 * kMs, 2'600 * kMs};
    for (const sim::Cycles t : at) {
        if (t == 1'350 * kMs) b.engine.write(pw, 50, 2);
        if (b.engine.now() < t) b.engine.run_until(t);
        r.mismatch = o.window(per_window, r.compared, r.handed_over);
        if (!r.mismatch.empty()) break;
    }
    return r;
}

class ImageLockstep : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(MORVANE_IMAGE_ELF)) {
            GTEST_FAIL() << MORVANE_IMAGE_ELF << " is missing: build the image first (./morvane build)";
        }
    }
};

TEST_F(ImageLockstep, TheImageRunsAlikeOnTheCoreAndOnTheOracle)
{
    Bench b;
    const Outcome r = lockstep_run(b, 150'000);
    EXPECT_EQ(r.mismatch, "");
    std::printf("%llu instructions compared, %llu handed over\n", static_cast<unsigned long long>(r.compared),
                static_cast<unsigned long long>(r.handed_over));
    EXPECT_GT(r.compared, 1'000'000u) << "instructions compared";
    EXPECT_GT(r.handed_over, 100u) << "exception entries and returns met along the way";
    EXPECT_EQ(b.engine.profile().hard_faults, 0u);
    EXPECT_GT(b.engine.profile().handlers.size(), 3u) << "the windows ran with the motor's interrupts";
}

TEST_F(ImageLockstep, APlantedFaultIsFound)
{
    // The image's own instruction stream meets a wrong ADCS carry (its division and multiply
    // helpers) and a wrong HI (its unsigned comparisons); it does not shift a register by 32.
    for (int planted : {0, 2}) {
        Bench b;
        const Outcome r = lockstep_run(b, 150'000, planted);
        EXPECT_NE(r.mismatch, "") << "planted fault " << planted << " was not found";
        std::printf("planted fault %d: %s\n", planted, r.mismatch.c_str());
    }
}

} // namespace
