// What the emulator engine measures of a run of the image: per exception handler how often it
// ran, how long from the request to the return and how long its body took, the share of CPU
// time of each handler and of the foreground, and the deepest stack of each. Cycle figures come
// twice: with the flash wait states the image configures (an upper bound: every non-sequential
// fetch from flash and every data load from flash pays them) and with zero wait states.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace morvane::emu {

struct CycleStat {
    uint64_t count = 0;
    uint64_t min = std::numeric_limits<uint64_t>::max();
    uint64_t max = 0;
    uint64_t sum = 0;
    void add(uint64_t v)
    {
        ++count;
        sum += v;
        if (v < min) min = v;
        if (v > max) max = v;
    }
    double mean() const { return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count); }
};

struct HandlerProfile {
    int exception = 0;         // 2 NMI, 3 HardFault, 11 SVCall, 14 PendSV, 15 SysTick, 16 + IRQ line
    std::string name;          // the exception ("IRQ 1", "HardFault")
    std::string function;      // the image's function its vector points at
    uint64_t count = 0;        // entries
    uint64_t tail_chained = 0; // entries by tail-chaining
    // From the request (the line pending) to the return (unstacked, or chained to the next).
    CycleStat request_to_return, request_to_return_zero_wait;
    // From the handler's first instruction to its exception return.
    CycleStat body, body_zero_wait;
    uint64_t cycles = 0; // CPU time in this handler, entry and return included
    uint64_t zero_wait_cycles = 0;
    uint32_t min_sp = 0; // lowest SP seen while it ran (0: never ran)
};

struct Profile {
    uint64_t sim_cycles = 0;           // simulated time since boot in CPU cycles
    bool time_with_wait_states = true; // whether simulated time is the wait-state count
    uint64_t cycles = 0;               // CPU cycles spent with the wait states (the upper bound)
    uint64_t zero_wait_cycles = 0;     // the same instructions with zero wait states
    uint64_t instructions = 0;
    unsigned flash_wait_states = 0; // as configured at the end of the run
    uint64_t cpu_hz = 80'000'000;
    uint32_t stack_top = 0; // initial SP from the vector table
    uint64_t foreground_cycles = 0;
    uint64_t foreground_zero_wait_cycles = 0;
    uint32_t foreground_min_sp = 0;
    uint64_t sleep_cycles = 0; // asleep after a wfi (in neither the foreground nor a handler)
    uint64_t hard_faults = 0;
    std::string last_fault;
    std::vector<HandlerProfile> handlers; // every exception taken at least once, by number

    double seconds() const { return static_cast<double>(sim_cycles) / static_cast<double>(cpu_hz); }
};

// A table for people, and a JSON document for tools.
std::string profile_text(const Profile& p);
std::string profile_json(const Profile& p);

} // namespace morvane::emu
