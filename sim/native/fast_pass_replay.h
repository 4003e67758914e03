// Fast path: the pass replay. An idle foreground pass reads plain registers, takes no
// interrupt and leaves the firmware's memory as it found it; the next pass, from the same
// memory and the same register words, runs the same blocks and reads at the same offsets. Such
// passes are skipped by adding up what they would have added, for as long as no basic block or
// read of one of them could reach the engine (the block deadline, the end of the run, the
// earliest limit of the direct entries). The pass that reaches it runs for real.
// Keeps: the last pass that was a fixed point (its length, the hook's two time words, its block
// and access counts, the offset of its last read), the direct entries and words it read
// through, and the firmware's writable data it left; while recording, the same at the last
// pass marker.
// Stale when: at a marker, the firmware's data or the recorded entries (address, word, the
// word's value) differ from the record: the pass runs and is judged again. A pass is no fixed
// point when since its marker the engine took an interrupt, a write, a busy wait, a PRIMASK
// access or a pause of the run, a read through the engine answered other than the marker's
// entries, or an event changed those entries or their words. The state of a pass is taken to be
// the static data: the loop around the marker keeps nothing of its own across it, as main's
// does not. With the fast paths off the pass marker's hook does nothing and none of this runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/mcu/mcu.h"
#include "sim/native/hook_state.h"

namespace morvane::sim {

struct NativeCore;

// The hook entries of a run with the fast paths on: the plain ones plus what the pass replay
// notes of each and, for a read, the register offered to the direct reads.
const MorvaneHookEntries& fast_hook_entries();

class FastPassReplay {
public:
    explicit FastPassReplay(NativeCore& core) : core_(core) {}

    // Drops the record and the pass being watched (a change of the switch).
    void forget();
    // At boot: forget(), and no pass skipped yet.
    void boot()
    {
        forget();
        replayed_ = 0;
    }
    // Foreground passes skipped since boot.
    uint64_t replayed() const { return replayed_; }

    // What the fast hook entries report.
    void resumed() { loud_ = true; } // a run starts: the harness may have changed anything
    void loud(const char* what);     // the foreground wrote, waited or touched PRIMASK
    void block_served();             // a basic block came to the engine
    // A foreground read through the engine; `point`: it was a foreground point.
    void read(uint32_t addr, uint32_t width, uint32_t value, bool point);
    void pass_end(volatile uint64_t* counter);

    // A fed pass: its blocks and reads before the event it was skipped to are answered as the
    // recorded pass met them (see serve_in_skip). True when the block or read was fed.
    bool feeding() const { return feeding_; }
    bool fed_block();
    bool fed_read(uint32_t addr, uint32_t width, uint32_t& value);

private:
    // What hooks and model hold at a pass marker.
    struct PassPoint {
        Cycles time = 0; // cycles + access_cycles
        uint64_t cycles = 0;
        uint64_t access_cycles = 0;
        uint64_t blocks = 0;
        uint64_t accesses = 0;
        uint64_t interrupts = 0;
        Cycles model_now = 0;
    };
    // The filled direct entries and the words they answer with (the recorded pass read only
    // through these; entries filled since cannot change its reads).
    struct DirectImage {
        std::array<uint8_t, MORVANE_DIRECT_READS> index{};
        std::array<MorvaneDirectRead, MORVANE_DIRECT_READS> entries{};
        std::array<uint32_t, MORVANE_DIRECT_READS> values{};
        std::size_t count = 0;
    };
    // One pass from marker to marker, as replay adds it.
    struct PassRecord {
        Cycles length = 0;
        uint64_t cycles = 0;
        uint64_t access_cycles = 0;
        uint64_t blocks = 0;
        uint64_t accesses = 0;
        Cycles last_read = 0; // offset of the last read's cycle from the pass's start
    };

    PassPoint pass_point() const;
    static void direct_image(DirectImage& d);
    static bool direct_same(const DirectImage& d);
    void copy_memory(std::vector<unsigned char>& out) const;
    bool memory_same(std::vector<unsigned char>& image) const;
    uint64_t passes_to_skip() const;
    void skip_passes(uint64_t k);
    bool serve_in_skip();
    void replay_passes();

    NativeCore& core_;
    // Since the last marker: the engine took a write, a busy wait, a PRIMASK access or a pause
    // of the run (loud); a read answered other than the marker's entries would have answered
    // it, or an event changed those entries or their words (broken); the model's time at the
    // last block that came to the engine.
    bool loud_ = true;
    bool broken_ = false;
    Cycles block_served_ = 0;
    bool have_start_ = false; // start_* hold the last marker's state
    PassPoint start_;
    DirectImage start_direct_;
    std::vector<unsigned char> start_memory_;
    bool replay_ = false; // record_* describe a pass that leaves memory and entries as found
    PassRecord record_;
    DirectImage record_direct_;
    std::vector<unsigned char> record_memory_;
    uint64_t replayed_ = 0;
    // Fed: the pass now running was skipped up to an event whose service the foreground sees
    // (an interrupt, a changed word); until its first block or read at or after feed_until,
    // every read comes to the engine, which answers it with the recorded word, as the inline
    // path answered it before the event.
    bool feeding_ = false;
    Cycles feed_until_ = 0;
};

} // namespace morvane::sim
