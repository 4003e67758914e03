// The image's own instructions, one at a time: orders of stores that the interrupts rely on.
// On the core an interrupt can come between any two instructions, so what matters is the state
// at every instruction boundary, which the native engine (interrupts only at basic blocks and
// bus accesses) cannot show. The code runs in an Arm emulator with the peripherals as plain
// memory; it is stopped as soon as the part under test is done.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_image.h"
#include "image_core.h"

using morvane::image::ElfImage;
using namespace morvane::image;

namespace {

constexpr uint32_t kReturnAddress = kFlashSize - 0x100u; // past the image: the called function returns here

// Offsets in the host blocks, as the host reads them (fixed by the firmware's static_asserts).
constexpr uint32_t kMotorDirection = 0;
constexpr uint32_t kNsleepSignal = 1;

// One firmware function run on an emulated Cortex-M0+ with the image loaded.
class Core {
public:
    explicit Core(const ElfImage& elf) : elf_(elf) { uc_ = load_image_core(elf); }

    uint32_t address(const std::string& name) const
    {
        for (const auto& s : elf_.symbols()) {
            // C++ functions carry their mangled name: match the plain name inside it.
            if (s.name == name || (s.name.rfind("_Z", 0) == 0 && s.name.find(std::to_string(name.size()) + name) == 2)) {
                // The Thumb bit marks code addresses only: a byte variable may sit at an odd one.
                return s.type == 2u /* STT_FUNC */ ? s.value & ~1u : s.value;
            }
        }
        throw std::runtime_error("symbol " + name + " missing from the image");
    }

    uint8_t byte(uint32_t addr)
    {
        uint8_t v = 0;
        uc_check(uc_mem_read(uc_.get(), addr, &v, 1), "read");
        return v;
    }
    void setByte(uint32_t addr, uint8_t v) { uc_check(uc_mem_write(uc_.get(), addr, &v, 1), "write"); }
    uint32_t word(uint32_t addr)
    {
        uint32_t v = 0;
        uc_check(uc_mem_read(uc_.get(), addr, &v, 4), "read");
        return v;
    }
    void setWord(uint32_t addr, uint32_t v) { uc_check(uc_mem_write(uc_.get(), addr, &v, 4), "write"); }

    // Calls fn(r0, r1); `step` sees the state before every instruction and returns false to stop.
    void call(const std::string& fn, uint32_t r0, uint32_t r1, const std::function<bool()>& step)
    {
        uc_engine* uc = uc_.get();
        uint32_t sp = kSramBase + kSramSize;
        uint32_t lr = kReturnAddress | 1u;
        uc_check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "sp");
        uc_check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "lr");
        uc_check(uc_reg_write(uc, UC_ARM_REG_R0, &r0), "r0");
        uc_check(uc_reg_write(uc, UC_ARM_REG_R1, &r1), "r1");
        step_ = step;
        uc_hook hook{};
        uc_check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Core::onCode), this, 1, 0), "hook");
        const uc_err err = uc_emu_start(uc, address(fn) | 1u, kReturnAddress, 0, 50'000'000);
        uc_hook_del(uc, hook);
        uc_check(err, "run " + fn);
    }

private:
    static void onCode(uc_engine* uc, uint64_t /*address*/, uint32_t /*size*/, void* self)
    {
        if (!static_cast<Core*>(self)->step_()) {
            uc_emu_stop(uc);
        }
    }

    const ElfImage& elf_;
    UcEngine uc_;
    std::function<bool()> step_;
};

class StoreOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            elf_ = std::make_unique<ElfImage>(MORVANE_IMAGE_ELF);
            core_ = std::make_unique<Core>(*elf_);
        } catch (const std::exception& e) {
            FAIL() << "the firmware image is needed for this test (build it with `./morvane build`): " << e.what();
        }
    }
    std::unique_ptr<ElfImage> elf_;
    std::unique_ptr<Core> core_;
};

// The direction change says stop before it stores the new direction: at no instruction boundary
// may a Hall interrupt find the motor running with the new direction before the all-off pause.
TEST_F(StoreOrder, DirectionChangeSaysStopBeforeTheNewDirectionIsStored)
{
    Core& core = *core_;
    const uint32_t guiVar = core.address("guiVar");
    const uint32_t firmVar = core.address("firmVar");
    const uint32_t motorState = core.address("motorState");
    // Every setting in force equals the host's, awake, running forward; the host asks reverse.
    core.setByte(guiVar + kNsleepSignal, 1);
    core.setByte(firmVar + kNsleepSignal, 1);
    core.setByte(guiVar + kMotorDirection, 1);
    core.setByte(motorState, 0); // running
    // The bare core's timer is plain memory whose counter never moves, which the firmware reads
    // as a driver fault holding the counter after its flag was cleared; a healthy timer has been
    // seen running since.
    core.setByte(core.address("_ZN12_GLOBAL__N_116faultFlagClearedE"), 0);

    uint64_t steps = 0;
    bool stored = false;
    bool runningWithNewDirection = false;
    core.call("GUI_changeCheck", core.address("drv8323"), core.address("hallTrap"), [&] {
        ++steps;
        if (core.byte(firmVar + kMotorDirection) != 1) {
            return true;
        }
        stored = true;
        runningWithNewDirection = core.byte(motorState) == 0;
        return false; // the pause follows; nothing more to see
    });
    ASSERT_TRUE(stored) << "the pass never stored the new direction (" << steps << " instructions)";
    EXPECT_FALSE(runningWithNewDirection) << "an interrupt here would commutate in the new direction";
}

// The Hall edge by the plan, as the image runs it (its action words go out with one
// store-multiple): for every Hall state and direction, at the duty's ends and past them, it
// leaves the compare and action registers as the edge by the record does; and at no instruction
// boundary is a phase released (its software force off) before its compare holds the new value.
TEST_F(StoreOrder, HallEdgeByThePlanWritesTheRecordsRegistersAndReleasesOnlyOntoTheNewCompare)
{
    Core& core = *core_;
    constexpr uint32_t kTima0 = 0x40860000u, kLoad = kTima0 + 0x1808u, kCc = kTima0 + 0x1810u, kCcact = kTima0 + 0x1870u;
    constexpr uint32_t kHallDin = 0x400A2000u + 0x1380u;                     // GPIOB DIN31_0
    constexpr uint32_t kHallPins[3] = {1u << 12, 1u << 17, 1u << 6};         // PB12, PB17, PB6
    constexpr uint32_t kForce = 0xF0000000u, kOff = 0xA0000000u;             // both outputs forced low
    constexpr uint32_t kConfig[3] = {0x00000640u, 0x01100640u, 0x01A00640u}; // units 1-3: actions of their own
    constexpr uint32_t kOldCompare = 0xBEEFu;
    const uint32_t hallTrap = core.address("hallTrap"), plan = core.address("hallPlan");
    const uint32_t firmVar = core.address("firmVar"), motorState = core.address("motorState");
    // main's wiring: Halls on inputs 1-3, phases A, B, C on PWM entries 2, 3, 1 (units 2, 3, 1).
    const uint8_t wiring[7] = {0, 1, 2, 1, 2, 0, 0};
    for (uint32_t i = 0; i < 7u; ++i) core.setByte(hallTrap + i, wiring[i]);
    core.setByte(motorState, 0);
    auto idle = [&] { // every phase off on its own configuration, the compares holding an old value
        for (uint32_t u = 0; u < 3u; ++u) {
            core.setWord(kCcact + 4u * (u + 1u), kConfig[u] | kOff);
            core.setWord(kCc + 4u * (u + 1u), kOldCompare);
        }
    };
    auto registers = [&] {
        std::vector<uint32_t> r;
        for (uint32_t u = 1; u <= 3u; ++u) r.push_back(core.word(kCcact + 4u * u));
        for (uint32_t u = 1; u <= 3u; ++u) r.push_back(core.word(kCc + 4u * u));
        return r;
    };
    struct Case {
        uint32_t load;
        uint16_t duty;
    };
    for (const Case k : {Case{2000, 37}, Case{2000, 0}, Case{2000, 100}, Case{1, 50}, Case{65535, 99}, Case{2000, 101},
                         Case{65535, 65535}}) {
        core.setWord(kLoad, k.load);
        idle();
        core.call("Halltrap_makePlan", plan, hallTrap, [] { return true; });
        const uint32_t din = core.word(plan);
        ASSERT_EQ(din, kHallDin) << "main's wiring has a plan";
        core.setByte(firmVar + 14, static_cast<uint8_t>(k.duty));
        core.setByte(firmVar + 15, static_cast<uint8_t>(k.duty >> 8));
        for (uint32_t state = 0; state < 8u; ++state) {
            uint32_t pins = 0;
            for (uint32_t h = 0; h < 3u; ++h) pins |= (state >> h & 1u) != 0 ? kHallPins[h] : 0u;
            core.setWord(kHallDin, pins);
            for (const uint8_t dir : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
                core.setByte(firmVar + kMotorDirection, dir);
                idle();
                core.setWord(plan, 0); // no plan: the edge by the record
                core.call("GROUP1_IRQHandler", 0, 0, [] { return true; });
                auto want = registers();
                // The edge by the plan writes the positive phase's compare only: the forced
                // phases already hold the duty's, written with its every change (the record's
                // path writes them again here).
                for (uint32_t u = 0; u < 3u; ++u) {
                    if ((want[u] & kForce) != 0u) want[3u + u] = kOldCompare;
                }
                idle();
                core.setWord(plan, din);
                bool releasedEarly = false;
                core.call("GROUP1_IRQHandler", 0, 0, [&] {
                    for (uint32_t u = 1; u <= 3u; ++u) {
                        const bool released = (core.word(kCcact + 4u * u) & kForce) == 0u;
                        releasedEarly = releasedEarly || (released && core.word(kCc + 4u * u) != want[2u + u]);
                    }
                    return true;
                });
                const std::string what = "state " + std::to_string(state) + " dir " + std::to_string(dir) + " load " +
                                         std::to_string(k.load) + " duty " + std::to_string(k.duty);
                EXPECT_EQ(registers(), want) << what;
                EXPECT_FALSE(releasedEarly) << what << ": a phase let go before its new compare";
            }
        }
    }
}

// An ADC's end of sequence on the image (its results go out as whole words, by load- and
// store-multiples): each channel of that ADC takes the low half of its own memory's result,
// read in the ADC's result region (the ADC's own map holds other words, which no channel may
// take), the other ADC's channels keep theirs, an index that ends no sequence stores nothing,
// and the ADC's bit joins the status either way.
TEST_F(StoreOrder, AdcEndOfSequenceStoresEachResultInItsChannelOnly)
{
    Core& core = *core_;
    const uint32_t results = core.address("adcResult"), status = core.address("guiADCStatus");
    struct Adc {
        const char* handler;
        uint32_t base;
        uint32_t resultRegion;
        uint32_t endOfSequence; // the index of the sequence's last memory
        uint32_t firstChannel, channels;
        uint8_t bit;
    };
    const Adc adcs[] = {{"ADC0_IRQHandler", 0x40000000u, 0x40556000u, 11, 0, 3, 0x01},
                        {"ADC1_IRQHandler", 0x40002000u, 0x40558000u, 12, 3, 4, 0x02}};
    constexpr uint32_t kIidx = 0x1020u, kMemres = 0x1280u, kRegionMemres = 0x280u, kUntouched = 0x1234u;
    for (const Adc& adc : adcs) {
        for (const uint32_t index : {adc.endOfSequence, uint32_t{1}, adc.endOfSequence + 1u}) {
            for (uint32_t c = 0; c < 7u; ++c) core.setWord(results + 4u * c, kUntouched);
            for (uint32_t m = 0; m < 5u; ++m) {
                core.setWord(adc.resultRegion + kRegionMemres + 4u * m, 0xA5A50000u | (0x0F00u + 16u * m + adc.bit));
                core.setWord(adc.base + kMemres + 4u * m, 0x5A5A0000u | (0x0700u + 16u * m + adc.bit));
            }
            core.setWord(adc.base + kIidx, index);
            core.setByte(status, 0x04);
            core.call(adc.handler, 0, 0, [] { return true; });
            const bool ends = index == adc.endOfSequence;
            for (uint32_t c = 0; c < 7u; ++c) {
                const bool own = c >= adc.firstChannel && c < adc.firstChannel + adc.channels;
                const uint32_t want = own && ends ? 0x0F00u + 16u * (c - adc.firstChannel) + adc.bit : kUntouched;
                EXPECT_EQ(core.word(results + 4u * c) & 0xFFFFu, want)
                    << adc.handler << " index " << index << " channel " << c;
            }
            EXPECT_EQ(core.byte(status), 0x04u | adc.bit) << adc.handler << " index " << index;
        }
    }
}

} // namespace
