// Programming the board's flash with the GUI's own image through OpenOCD's Tcl RPC: halt,
// erase and write, verify, reset and run, then the image's vector table read back from the
// target and compared with the ELF's. Each step is one Tcl command whose failure comes back as
// text ("FAIL: ..."); a failed step ends the job with the core left halted, so a half-written
// image never runs a motor.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/gui/variables.h"

namespace morvane::gui {

struct FlashProgress {
    bool running = false;
    bool finished = false;
    bool ok = false;
    int step = 0; // 1..steps while running; the last step reached when finished
    int steps = 5;
    std::string stage;              // "halt", "program", "verify", "reset", "check"
    std::string message;            // what is happening, or the outcome
    std::vector<std::string> lines; // one per step, with its time
    double elapsed_s = 0;
};

struct FlashLink {
    // One Tcl command and its reply, with a timeout for the slow ones (erase and write).
    std::function<std::string(const std::string& cmd, std::chrono::milliseconds timeout)> command;
    std::function<void(uint64_t addr, std::span<uint8_t> out)> read;
};

// Why `elf` cannot be given to OpenOCD as one Tcl word (braces, backslashes, control
// characters), or "".
std::string flash_path_problem(const std::string& elf);

// Runs the whole job; `update` sees every change of the progress. Never throws.
FlashProgress flash_image(const FlashLink& link, const std::string& elf, const std::optional<ImageSignature>& signature,
                          const std::function<void(const FlashProgress&)>& update);

} // namespace morvane::gui
