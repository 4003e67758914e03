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

#include "elf_image.h"

using morvane::image::ElfImage;

namespace {

constexpr uint32_t kFlashSize = 0x20000u;
constexpr uint32_t kSramBase = 0x20200000u;
constexpr uint32_t kSramSize = 0x8000u;
constexpr uint32_t kPeripheralBase = 0x40000000u;
constexpr uint32_t kPeripheralSize = 0x02000000u;
constexpr uint32_t kReturnAddress = kFlashSize - 0x100u; // past the image: the called function returns here

// Offsets in the host blocks, as the host reads them (fixed by the firmware's static_asserts).
constexpr uint32_t kMotorDirection = 0;
constexpr uint32_t kNsleepSignal = 1;

// One firmware function run on an emulated Cortex-M0+ with the image loaded.
class Core {
public:
    explicit Core(const ElfImage& elf) : elf_(elf)
    {
        uc_engine* uc = nullptr;
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
        uc_.reset(uc);
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "cpu model");
        check(uc_mem_map(uc, 0, kFlashSize, UC_PROT_ALL), "map flash");
        check(uc_mem_map(uc, kSramBase, kSramSize, UC_PROT_ALL), "map SRAM");
        check(uc_mem_map(uc, kPeripheralBase, kPeripheralSize, UC_PROT_READ | UC_PROT_WRITE), "map peripherals");
        for (const auto& s : elf.sections()) {
            if ((s.flags & 0x2u /* SHF_ALLOC */) != 0 && !s.bytes.empty()) {
                check(uc_mem_write(uc, s.addr, s.bytes.data(), s.bytes.size()), "load " + s.name);
            }
        }
    }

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
        check(uc_mem_read(uc_.get(), addr, &v, 1), "read");
        return v;
    }
    void setByte(uint32_t addr, uint8_t v) { check(uc_mem_write(uc_.get(), addr, &v, 1), "write"); }

    // Calls fn(r0, r1); `step` sees the state before every instruction and returns false to stop.
    void call(const std::string& fn, uint32_t r0, uint32_t r1, const std::function<bool()>& step)
    {
        uc_engine* uc = uc_.get();
        uint32_t sp = kSramBase + kSramSize;
        uint32_t lr = kReturnAddress | 1u;
        check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "sp");
        check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "lr");
        check(uc_reg_write(uc, UC_ARM_REG_R0, &r0), "r0");
        check(uc_reg_write(uc, UC_ARM_REG_R1, &r1), "r1");
        step_ = step;
        uc_hook hook{};
        check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Core::onCode), this, 1, 0), "hook");
        const uc_err err = uc_emu_start(uc, address(fn) | 1u, kReturnAddress, 0, 50'000'000);
        uc_hook_del(uc, hook);
        check(err, "run " + fn);
    }

private:
    struct Close {
        void operator()(uc_engine* uc) const { uc_close(uc); }
    };

    static void onCode(uc_engine* uc, uint64_t /*address*/, uint32_t /*size*/, void* self)
    {
        if (!static_cast<Core*>(self)->step_()) {
            uc_emu_stop(uc);
        }
    }
    static void check(uc_err err, const std::string& what)
    {
        if (err != UC_ERR_OK) {
            throw std::runtime_error("emulator: " + what + ": " + uc_strerror(err));
        }
    }

    const ElfImage& elf_;
    std::unique_ptr<uc_engine, Close> uc_;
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
    ASSERT_EQ(core.byte(motorState), 0u) << "starts in run";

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

} // namespace
