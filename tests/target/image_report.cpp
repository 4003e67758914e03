// morvane-image-report IMAGE: the image's flash, static RAM and static stack bound, each beside
// its limit, as `./morvane build` prints them. Exit status 1 when a figure cannot be computed.
#include <elf.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "elf_image.h"
#include "image_stack.h"

namespace {

// The budgets the image is held to, far inside the part's 128 KB of flash and 32 KB of SRAM:
// what the firmware needs, kept small; the worst-case stack within half of its 512-byte region.
constexpr uint32_t kFlashLimit = 8192;
constexpr uint32_t kRamLimit = 512;
constexpr uint32_t kStackLimit = 256;

const char* verdict(uint32_t value, uint32_t limit) { return value <= limit ? "ok" : "OVER"; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvane-image-report IMAGE.elf\n");
        return 2;
    }
    try {
        const morvane::image::ElfImage elf(argv[1]);
        uint32_t text = 0, data = 0, bss = 0;
        for (const auto& s : elf.sections()) {
            if ((s.flags & SHF_ALLOC) == 0 || s.size == 0) {
                continue;
            }
            if (s.type == SHT_NOBITS) {
                bss += s.size;
            } else if ((s.flags & SHF_WRITE) != 0) {
                data += s.size;
            } else {
                text += s.size; // vector table, code, constants
            }
        }
        const std::vector<std::string> handlers = {"GROUP1_IRQHandler", "ADC0_IRQHandler",  "ADC1_IRQHandler",
                                                   "TIMG0_IRQHandler",  "TIMA0_IRQHandler", "Default_Handler"};
        const auto stack = morvane::image::image_stack_bound(elf, argv[1], handlers);
        const uint32_t flash = text + data;
        const uint32_t ram = data + bss;
        std::printf("morvane.elf: flash %u of %u B (text+rodata %u + data %u) %s\n", flash, kFlashLimit, text, data,
                    verdict(flash, kFlashLimit));
        std::printf("morvane.elf: static RAM %u of %u B (data %u + bss %u) %s\n", ram, kRamLimit, data, bss,
                    verdict(ram, kRamLimit));
        std::printf("morvane.elf: stack bound %u of %u B (foreground %u + deepest handler %u + frame %u) %s\n", stack.total,
                    kStackLimit, stack.foreground, stack.handler, stack.frame, verdict(stack.total, kStackLimit));
        std::printf("  foreground: %s\n  handler:    %s\n", stack.foreground_path.c_str(), stack.handler_path.c_str());
        for (const auto& p : stack.problems) {
            std::printf("  problem: %s\n", p.c_str());
        }
        return stack.problems.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane-image-report: %s\n", e.what());
        return 1;
    }
}
