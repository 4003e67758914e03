// The image loaded into an Arm emulator core, for the tests that run its own instructions one
// function at a time: flash and SRAM where the device has them, the peripheral window as plain
// memory the test writes and reads.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "elf_image.h"

namespace morvane::image {

inline constexpr uint32_t kFlashSize = 0x20000u;
inline constexpr uint32_t kSramBase = 0x20200000u;
inline constexpr uint32_t kSramSize = 0x8000u;
inline constexpr uint32_t kPeripheralBase = 0x40000000u;
inline constexpr uint32_t kPeripheralSize = 0x02000000u;

struct UcClose {
    void operator()(uc_engine* uc) const { uc_close(uc); }
};
using UcEngine = std::unique_ptr<uc_engine, UcClose>;

inline void uc_check(uc_err err, const std::string& what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error("emulator: " + what + ": " + uc_strerror(err));
    }
}

// A Cortex-M0 core with every allocated section of the image in place.
inline UcEngine load_image_core(const ElfImage& elf)
{
    uc_engine* raw = nullptr;
    uc_check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &raw), "open");
    UcEngine uc(raw);
    uc_check(uc_ctl_set_cpu_model(raw, UC_CPU_ARM_CORTEX_M0), "cpu model");
    uc_check(uc_mem_map(raw, 0, kFlashSize, UC_PROT_ALL), "map flash");
    uc_check(uc_mem_map(raw, kSramBase, kSramSize, UC_PROT_ALL), "map SRAM");
    uc_check(uc_mem_map(raw, kPeripheralBase, kPeripheralSize, UC_PROT_READ | UC_PROT_WRITE), "map peripherals");
    for (const auto& s : elf.sections()) {
        if ((s.flags & 0x2u /* SHF_ALLOC */) != 0 && !s.bytes.empty()) {
            uc_check(uc_mem_write(raw, s.addr, s.bytes.data(), s.bytes.size()), "load " + s.name);
        }
    }
    return uc;
}

} // namespace morvane::image
