// Static worst-case stack bound of the image, from the compiler's per-function stack usage
// (.su) and call graph (.ci) files. Functions the compiler did not see (the run-time library
// linked into the image) are measured from their Thumb code in the ELF file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"

namespace morvane::image {

struct Frame {
    uint32_t bytes = 0;
    bool bounded = true;              // false: the frame grows at run time without a limit
    std::vector<std::string> callees; // direct calls
    bool indirect_call = false;       // calls through a pointer: callee unknown
    std::string origin;               // where the figure comes from, for messages
};

class CallGraph {
public:
    // Adds one translation unit's .su and .ci contents.
    void add_unit(const std::string& su_text, const std::string& ci_text);
    // Frames for functions with no compiler output (nullopt if not found either).
    using Fallback = std::function<std::optional<Frame>(const std::string& name)>;
    void set_fallback(Fallback f) { fallback_ = std::move(f); }
    // The calls the linked code of a function really makes (nullopt: not in the image). The
    // call-graph files name library routines as first chosen, which later optimisation may
    // replace; with this set, a function's callees are its calls in the code plus those the
    // files name that exist in the image.
    using CodeCallees = std::function<std::optional<std::vector<std::string>>(const std::string& name)>;
    void set_code_callees(CodeCallees c) { code_callees_ = std::move(c); }

    struct Bound {
        uint32_t bytes = 0;
        std::vector<std::string> path;   // deepest call chain, root first
        std::vector<std::string> errors; // recursion, unbounded or unknown frames
    };
    Bound worst_case(const std::string& root);

    // The frame of one function: from the compiler's output, else from the fallback.
    std::optional<Frame> frame_of(const std::string& name);
    // Names of the functions the compiler's output defines.
    std::vector<std::string> defined() const;

private:
    std::map<std::string, Frame> frames_;
    std::map<std::string, std::optional<Frame>> fallback_cache_;
    Fallback fallback_;
    CodeCallees code_callees_;
    std::map<std::string, Frame> merged_;
};

// Frame of a function measured from its code: pushes and stack-pointer decrements summed over
// the whole body (an upper bound), direct BL/B targets outside it as callees.
std::optional<Frame> thumb_frame(const ElfImage& elf, const std::string& name);

} // namespace morvane::image
