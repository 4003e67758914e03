// The state shared between the engine and the hook entry points that firmware built for the
// host calls (platform/reg.h and -fsanitize-coverage=trace-pc). It lives in a small shared
// library so that every firmware object and every program linking the engine see one copy,
// without the program having to export symbols.
#pragma once
#include <cstdint>

extern "C" {

struct MorvaneHookState {
    // Simulated time of the code now running, in CPU cycles. The engine owns its meaning.
    uint64_t cycles;
    // The basic-block hook calls `block_due` once `cycles` reaches this.
    uint64_t deadline;
    uint64_t basic_blocks;
    uint64_t basic_block_cost;
    void* engine;
    void (*block_due)(void* engine);
    uint32_t (*bus_read)(void* engine, uint32_t addr, uint32_t width);
    void (*bus_write)(void* engine, uint32_t addr, uint32_t value, uint32_t width);
    void (*delay_cycles)(void* engine, uint32_t cycles);
    uint32_t (*get_primask)(void* engine);
    void (*put_primask)(void* engine, uint32_t value);
};

extern MorvaneHookState morvane_hook_state;

// Puts the hooks back to their idle entries: no engine is running firmware code.
void morvane_hooks_idle(void);
// Hook calls made while idle (firmware code running outside the engine): how many, and the
// first bus address touched (0 when none was a bus access).
uint64_t morvane_hooks_idle_calls(void);
uint32_t morvane_hooks_idle_address(void);
void morvane_hooks_clear_idle_calls(void);
}
