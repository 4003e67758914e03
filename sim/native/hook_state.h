// The state shared between the engine and the hook entry points that firmware built for the
// host calls (platform/reg.h and -fsanitize-coverage=trace-pc). It lives in a small shared
// library so that every firmware object and every program linking the engine see one copy,
// without the program having to export symbols.
#pragma once
#include <cstdint>

extern "C" {

// A register the engine found to be a plain load (see Mcu::direct_word), served by
// morvane_bus_read without a call into the engine. The engine empties the entries whenever
// their answers may have changed, before it lets the firmware run on (fast_direct_reads.h).
struct MorvaneDirectRead {
    uint32_t addr; // 1 (never an aligned address) when the entry is empty
    const uint32_t* word;
};

#define MORVANE_DIRECT_READS 8u

// Where the hooks go: the engine's entries while it runs firmware code, else the idle ones.
struct MorvaneHookEntries {
    void (*block_due)(void* engine);
    uint32_t (*bus_read)(void* engine, uint32_t addr, uint32_t width);
    void (*bus_write)(void* engine, uint32_t addr, uint32_t value, uint32_t width);
    void (*delay_cycles)(void* engine, uint32_t cycles);
    uint32_t (*get_primask)(void* engine);
    void (*put_primask)(void* engine, uint32_t value);
    // The foreground's pass marker (morvane_pass_marker), after it has counted the pass.
    void (*pass)(void* engine, volatile uint64_t* counter);
};

struct MorvaneHookState {
    // Simulated time of the code now running, in CPU cycles, is cycles + access_cycles. The
    // engine owns its meaning. The inline read path charges access_cycles, so that it and the
    // basic-block hook do not both wait on one word they each just stored.
    uint64_t cycles;
    // The basic-block hook calls `hooks.block_due` once the time reaches this.
    uint64_t deadline;
    uint64_t basic_blocks;
    uint64_t basic_block_cost;
    void* engine;
    MorvaneHookEntries hooks;
    // The inline read path: taken only while the access's cycle stays below access_deadline
    // (0 when the engine wants every access itself; never beyond the cycle up to which the
    // entries' words hold). It charges access_cost, moves the model's
    // time and access count, and loads the word, as the engine's own read would.
    uint64_t access_cycles;
    uint64_t access_cost;
    uint64_t access_deadline;
    uint64_t* model_now;
    uint64_t* model_accesses;
    MorvaneDirectRead direct[MORVANE_DIRECT_READS]; // indexed by (addr >> 2) % MORVANE_DIRECT_READS
};

extern MorvaneHookState morvane_hook_state;

// A foreground poll of a plain register is served here, without the engine: nothing is due
// before the access's cycle, so the engine's path would only do the same charge and load.
// Both the hook library and each firmware object define morvane_bus_read with it; never
// instrumented, so that it adds no basic block to the firmware's.
__attribute__((always_inline, no_sanitize_coverage)) static inline uint32_t morvane_bus_read_here(uint32_t addr,
                                                                                                  uint32_t width)
{
    MorvaneHookState* s = &morvane_hook_state;
    const uint64_t c = s->cycles + s->access_cycles + s->access_cost;
    const MorvaneDirectRead* d = &s->direct[(addr >> 2) % MORVANE_DIRECT_READS];
    if (c < s->access_deadline && d->addr == addr && width == 4) {
        s->access_cycles += s->access_cost;
        if (*s->model_now < c) {
            *s->model_now = c;
        }
        ++*s->model_accesses;
        return *d->word;
    }
    return s->hooks.bus_read(s->engine, addr, width);
}

// Puts the hooks back to their idle entries: no engine is running firmware code.
void morvane_hooks_idle(void);
// Hook calls made while idle (firmware code running outside the engine): how many, and the
// first bus address touched (0 when none was a bus access).
uint64_t morvane_hooks_idle_calls(void);
uint32_t morvane_hooks_idle_address(void);
void morvane_hooks_clear_idle_calls(void);
}
