// The image's static stack bound: the foreground (reset path, then main and all it calls), the
// deepest interrupt handler (handlers share one priority, so they never nest) and the frame the
// core stacks on entry, from the compiler's stack-usage and call-graph files next to the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "stack_bound.h"

namespace morvane::image {

// The call graph of exactly the units the image was linked from (the link map names them), so
// that files left behind by earlier builds cannot leak into the bound. Missing files are listed
// in problems.
CallGraph image_call_graph(const ElfImage& elf, const std::filesystem::path& elf_path, std::vector<std::string>& problems);

struct StackBoundReport {
    uint32_t foreground = 0;
    uint32_t handler = 0;
    uint32_t frame = 32; // r0-r3, r12, lr, pc, xPSR stacked by the core
    uint32_t total = 0;
    std::string foreground_path;
    std::string handler_path;
    std::vector<std::string> problems; // missing files, recursion, unbounded or unknown frames
};

StackBoundReport image_stack_bound(const ElfImage& elf, const std::filesystem::path& elf_path,
                                   const std::vector<std::string>& handlers);

// "a -> b -> c", each name as the source writes it (C++ names demangled).
std::string chain(const std::vector<std::string>& path);
// A symbol's source-level name; the symbol itself when it is no mangled C++ name.
std::string demangled(const std::string& symbol);

} // namespace morvane::image
