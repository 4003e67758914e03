// The capture interrupt of the image itself, in the Arm emulator with the peripherals as plain
// memory: its speed must be the plain two quotients, (100 000 / counts) x 60 / poles, for every
// count a capture interval can have and for pole counts that change from one capture to the
// next. The host tests check the same arithmetic compiled for the host; this checks the code
// that is flashed.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_image.h"
#include "image_core.h"
#include "modules/sixstep/halltrap.h"
#include "modules/sixstep/pole_divisor.h"

using morvane::image::ElfImage;
using namespace morvane::image;

namespace {

constexpr uint32_t kReturnAddress = kFlashSize - 0x100u;
// TIMG0's registers the handler reads: masked status (the edge flag), the pending index (the
// edge's), the load value and the capture.
constexpr uint32_t kMis = 0x40085038u, kIidx = 0x40085020u, kLoad = 0x40085808u, kCapture = 0x40085810u;
constexpr uint32_t kEdgeFlag = 0x10u, kEdgeIndex = 5u;

class CaptureHandler {
public:
    explicit CaptureHandler(const ElfImage& elf)
    {
        uc_ = load_image_core(elf);
        handler_ = symbol(elf, "TIMG0_IRQHandler") & ~1u;
        state_ = symbol(elf, "_ZN12_GLOBAL__N_112captureStateE");
        poles_ = symbol(elf, "guiMotorPoles");
        speed_ = symbol(elf, "guiMotorSpeed");
        divisor_ = symbol(elf, "_ZN12_GLOBAL__N_111poleDivisorE");
    }

    // The pole count the host variable holds, and the figures the capture path keeps for it.
    uint32_t poles() { return read(poles_); }
    Halltrap_PoleDivisor divisor()
    {
        return {read(divisor_), read(divisor_ + 4u), read(divisor_ + 8u), read(divisor_ + 12u)};
    }

    // One edge: the last edge's count `previous`, this one's `latest`, the counter reloading at
    // `load`; returns the speed the handler published.
    uint32_t edge(uint32_t previous, uint32_t latest, uint32_t load, uint32_t poles)
    {
        write(state_, (previous << 16) | 1u); // there is a last edge there, no zero event since
        write(kMis, kEdgeFlag);
        write(kIidx, kEdgeIndex);
        write(kLoad, load);
        write(kCapture, latest);
        write(poles_, poles);
        write(speed_, 0xDEADBEEFu);
        uc_engine* uc = uc_.get();
        uint32_t sp = kSramBase + kSramSize;
        uint32_t lr = kReturnAddress | 1u;
        uc_check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "sp");
        uc_check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "lr");
        uc_check(uc_emu_start(uc, handler_ | 1u, kReturnAddress, 0, 100000), "run");
        uint32_t pc = 0;
        uc_check(uc_reg_read(uc, UC_ARM_REG_PC, &pc), "pc");
        if (pc != kReturnAddress) {
            throw std::runtime_error("the handler did not return");
        }
        return read(speed_);
    }

private:
    static uint32_t symbol(const ElfImage& elf, const std::string& name)
    {
        auto s = elf.symbol(name);
        if (!s) {
            throw std::runtime_error("symbol " + name + " missing from the image");
        }
        return s->value;
    }
    void write(uint32_t addr, uint32_t value) { uc_check(uc_mem_write(uc_.get(), addr, &value, 4), "write"); }
    uint32_t read(uint32_t addr)
    {
        uint32_t v = 0;
        uc_check(uc_mem_read(uc_.get(), addr, &v, 4), "read");
        return v;
    }

    UcEngine uc_;
    uint32_t handler_ = 0, state_ = 0, poles_ = 0, speed_ = 0, divisor_ = 0;
};

// The figures as one comparable value: poles, scale, shift, inverse.
std::array<uint32_t, 4> figures(const Halltrap_PoleDivisor& d) { return {d.poles, d.scale, d.shift, d.inverse}; }

uint32_t plain(uint32_t counts, uint32_t poles)
{
    const uint32_t rate = counts == 0u ? 0u : 100000u / counts;
    return poles == 0u ? 0u : rate * 60u / poles;
}

class CaptureSpeed : public ::testing::Test {
protected:
    static void SetUpTestSuite() { elf_ = std::make_unique<ElfImage>(MORVANE_IMAGE_ELF); }
    static void TearDownTestSuite() { elf_.reset(); }
    static std::unique_ptr<ElfImage> elf_;
};
std::unique_ptr<ElfImage> CaptureSpeed::elf_;

TEST_F(CaptureSpeed, EveryIntervalOfTheLongestCycleEitherSideOfTheReload)
{
    // With the counter reloading at 65 535: 1 to 65 535 counts without a reload, 1 to 65 536
    // across one; one pole, so the rate itself is checked (times 60).
    CaptureHandler timg0(*elf_);
    uint32_t wrong = 0;
    for (uint32_t counts = 1; counts <= 65536u; ++counts) {
        if (counts <= 65535u) {
            const uint32_t got = timg0.edge(65535u, 65535u - counts, 65535u, 1u);
            if (got != plain(counts, 1u) && ++wrong <= 5) {
                ADD_FAILURE() << counts << " counts: " << got << ", plain " << plain(counts, 1u);
            }
        }
        const uint32_t got = timg0.edge(0u, (65536u - counts) & 0xFFFFu, 65535u, 1u);
        if (got != plain(counts, 1u) && ++wrong <= 5) {
            ADD_FAILURE() << counts << " counts across the reload: " << got << ", plain " << plain(counts, 1u);
        }
    }
    EXPECT_EQ(wrong, 0u);
    // Captures above a shorter load value: the inferred count wraps, or is 0.
    EXPECT_EQ(timg0.edge(0u, 1u, 0u, 1u), 0u);
    EXPECT_EQ(timg0.edge(0u, 5000u, 100u, 1u), 0u);
}

TEST_F(CaptureSpeed, PoleCountsThatChangeFromOneCaptureToTheNext)
{
    // Every rate the first quotient can give, each under a pole count different from the last
    // capture's, the sequence running through the boundaries of the method.
    CaptureHandler timg0(*elf_);
    const uint32_t poles[] = {8u,   0u,   1u,    2u,     3u,       7u,       60u,         61u,        365u,
                              366u, 367u, 4096u, 65535u, 6000000u, 6000001u, 4288967296u, 0xFFFFFFFFu};
    std::vector<uint32_t> intervals;
    for (uint32_t counts = 1; counts <= 49999u; ++counts) {
        if (intervals.empty() || 100000u / counts != 100000u / intervals.back()) {
            intervals.push_back(counts);
        }
    }
    uint32_t wrong = 0;
    size_t k = 0;
    for (uint32_t counts : intervals) {
        for (size_t i = 0; i < 3; ++i, ++k) {
            const uint32_t p = poles[k % std::size(poles)];
            const uint32_t got = timg0.edge(49999u, 49999u - counts, 49999u, p);
            if (got != plain(counts, p) && ++wrong <= 5) {
                ADD_FAILURE() << counts << " counts, " << p << " poles: " << got << ", plain " << plain(counts, p);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(CaptureSpeed, TheStartingPoleCountsFiguresComeWithTheImageAndANewCountRemakesThem)
{
    // As flashed, before any capture: the host variable's pole count and, kept for it, the
    // figures the capture path would make for it (made here by the host build of that code).
    CaptureHandler timg0(*elf_);
    const uint32_t start = timg0.poles();
    EXPECT_EQ(start, HALLTRAP_DEFAULT_POLES);
    EXPECT_EQ(figures(timg0.divisor()), figures(Halltrap_poleDivisorFor(start)));
    // A capture at that count keeps them; a new count is divided by from its first capture on,
    // and so is the starting one again.
    struct Step {
        uint32_t poles;
        uint32_t counts;
    };
    for (const Step& step :
         {Step{start, 250u}, Step{7u, 250u}, Step{7u, 40u}, Step{start, 1237u}, Step{0u, 9u}, Step{start, 1u}}) {
        EXPECT_EQ(timg0.edge(60000u, 60000u - step.counts, 65535u, step.poles), plain(step.counts, step.poles))
            << step.counts << " counts, " << step.poles << " poles";
        Halltrap_PoleDivisor made = HALLTRAP_NO_POLES;
        Halltrap_makePoleDivisor(&made, step.poles);
        EXPECT_EQ(figures(timg0.divisor()), figures(made)) << step.poles << " poles";
    }
}

} // namespace
