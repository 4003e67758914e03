// The pass replay (see fast_pass_replay.h for what it keeps and when it goes), and the hook
// entries of a run with the fast paths on.
#include "sim/native/fast_pass_replay.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/native/core.h"
#include "sim/native/raw_memory.h"

namespace morvane::sim {

namespace {

MorvaneHookState& hs() { return morvane_hook_state; }

} // namespace

void FastPassReplay::forget()
{
    loud_ = true;
    broken_ = false;
    have_start_ = false;
    replay_ = false;
    feeding_ = false;
}

void FastPassReplay::loud(const char* what)
{
    loud_ = true;
    // A fed pass repeats the recorded one, which only read through the direct entries.
    if (feeding_) [[unlikely]] {
        feeding_ = false;
        throw EngineError(std::string("native engine: a replayed pass made ") + what + " the recorded pass did not make");
    }
}

void FastPassReplay::block_served()
{
    if (have_start_ && !broken_ && !direct_same(start_direct_)) [[unlikely]] {
        broken_ = true; // an event the block met changed an entry or its word
    }
    block_served_ = core_.mcu.now();
}

// A read through the engine in a pass that may be recorded: the inline path must have
// answered it alike from the entries at the pass's start, and no event it met (at a
// foreground point) may have changed those entries or their words.
void FastPassReplay::read(uint32_t addr, uint32_t width, uint32_t v, bool point)
{
    if (!have_start_ || broken_) {
        return;
    }
    broken_ = point && !direct_same(start_direct_);
    for (size_t j = 0; j < start_direct_.count; ++j) {
        if (start_direct_.entries[j].addr == addr) {
            broken_ = broken_ || width != 4 || start_direct_.values[j] != v;
            return;
        }
    }
    broken_ = true;
}

bool FastPassReplay::fed_block()
{
    if (NativeCore::cycles() < feed_until_) {
        return true; // before the event: the block hook's own charge was all
    }
    feeding_ = false;
    return false;
}

// A read of the fed pass before its event: the recorded entry's word, charged as the inline
// path charges it.
bool FastPassReplay::fed_read(uint32_t addr, uint32_t width, uint32_t& value)
{
    MorvaneHookState& s = hs();
    const Cycles at = s.cycles + s.access_cycles + s.access_cost;
    if (at >= feed_until_) {
        feeding_ = false;
        return false;
    }
    for (size_t j = 0; j < record_direct_.count; ++j) {
        if (record_direct_.entries[j].addr == addr && width == 4) {
            s.access_cycles += s.access_cost;
            if (*s.model_now < at) {
                *s.model_now = at;
            }
            ++*s.model_accesses;
            value = record_direct_.values[j];
            return true;
        }
    }
    feeding_ = false;
    throw EngineError("native engine: a replayed pass read " + hex32(addr) + ", which the recorded pass did not");
}

FastPassReplay::PassPoint FastPassReplay::pass_point() const
{
    const MorvaneHookState& s = morvane_hook_state;
    return PassPoint{s.cycles + s.access_cycles, s.cycles,        s.access_cycles, s.basic_blocks,
                     *s.model_accesses,          core_.taken_all, *s.model_now};
}

void FastPassReplay::direct_image(DirectImage& d)
{
    d.count = 0;
    for (size_t i = 0; i < MORVANE_DIRECT_READS; ++i) {
        const MorvaneDirectRead& r = morvane_hook_state.direct[i];
        if (r.word != nullptr) {
            d.index[d.count] = static_cast<uint8_t>(i);
            d.entries[d.count] = r;
            d.values[d.count] = *r.word;
            ++d.count;
        }
    }
}

bool FastPassReplay::direct_same(const DirectImage& d)
{
    for (size_t j = 0; j < d.count; ++j) {
        const MorvaneDirectRead& r = morvane_hook_state.direct[d.index[j]];
        if (r.addr != d.entries[j].addr || r.word != d.entries[j].word || *r.word != d.values[j]) {
            return false;
        }
    }
    return true;
}

void FastPassReplay::copy_memory(std::vector<unsigned char>& out) const
{
    out.resize(core_.pass_memory_bytes);
    for (const auto& [at, n] : core_.pass_ranges) {
        if (kRedzones) {
            raw_copy(out.data() + at, core_.pass_memory + at, n);
        } else {
            std::memcpy(out.data() + at, core_.pass_memory + at, n);
        }
    }
}

// The firmware's data as in `image`, whose pass counter's bytes are set to the live count first.
bool FastPassReplay::memory_same(std::vector<unsigned char>& image) const
{
    const uint64_t n = *core_.pass_counter;
    std::memcpy(image.data() + core_.pass_counter_offset, &n, sizeof n);
    const unsigned char* live = core_.pass_memory;
    return std::all_of(core_.pass_ranges.begin(), core_.pass_ranges.end(), [&](const auto& r) {
        return kRedzones ? raw_equal(live + r.first, image.data() + r.first, r.second)
                         : std::memcmp(live + r.first, image.data() + r.first, r.second) == 0;
    });
}

// Whole recorded passes that fit before a basic block or read of theirs could reach the
// engine: every block and read of a pass lies within its length after its start.
uint64_t FastPassReplay::passes_to_skip() const
{
    const MorvaneHookState& s = morvane_hook_state;
    const Cycles t = s.cycles + s.access_cycles;
    const Cycles d = record_.accesses != 0 ? std::min(s.deadline, s.access_deadline) : s.deadline;
    return d > t ? (d - 1 - t) / record_.length : 0;
}

// Adds what k more passes like the recorded one would have added, as running them would.
void FastPassReplay::skip_passes(uint64_t k)
{
    MorvaneHookState& s = hs();
    const Cycles t = s.cycles + s.access_cycles;
    s.cycles += k * record_.cycles;
    s.access_cycles += k * record_.access_cycles;
    s.basic_blocks += k * record_.blocks;
    if (record_.accesses != 0) {
        *s.model_accesses += k * record_.accesses;
        const Cycles last = t + (k - 1) * record_.length + record_.last_read;
        if (*s.model_now < last) {
            *s.model_now = last;
        }
    }
    *core_.pass_counter = *core_.pass_counter + k;
    replayed_ += k;
}

// The skip has come to the pass in which the next event falls. When nothing stops it there or
// in the pass after (the run's end, an entry's limit: those passes run), the event is served
// here, as the first block or read at or after it would serve it: time is the same for the
// model (events run at their own cycle), and nothing before that block or read sees it. If the
// foreground would see nothing of it either (no interrupt ready, the entries' words and the
// blocks' power as they were), skipping goes on; else the pass runs fed up to that block or
// read. False: the pass runs as it is.
bool FastPassReplay::serve_in_skip()
{
    const MorvaneHookState& s = morvane_hook_state;
    Mcu& mcu = core_.mcu;
    const Cycles t = s.cycles + s.access_cycles;
    const Cycles e = mcu.next_event_time();
    const Cycles window = t + 2 * record_.length;
    if (e != s.deadline || e > t + record_.length || core_.stop <= window || core_.irq_ready() ||
        (record_.accesses != 0 && core_.direct.earliest_limit() <= window)) {
        return false;
    }
    const uint64_t epoch = mcu.direct_epoch();
    mcu.advance_to(e);
    if (!core_.irq_ready() && mcu.direct_epoch() == epoch && direct_same(record_direct_)) {
        core_.update_deadline();
        return true;
    }
    // Blocks before the event only charge themselves, fed or not: they need not come.
    feeding_ = true;
    feed_until_ = e;
    hs().deadline = e;
    hs().access_deadline = 0;
    return true;
}

// From a marker at which the recorded pass is the next one: skip, serve the events that fall
// in skipped passes, until a pass must run.
void FastPassReplay::replay_passes()
{
    for (;;) {
        if (const uint64_t k = passes_to_skip()) {
            skip_passes(k);
        }
        if (!serve_in_skip() || feeding_) {
            return;
        }
    }
}

// At the end of each foreground pass (the firmware has just counted it).
void FastPassReplay::pass_end(volatile uint64_t* counter)
{
    const bool quiet = !loud_ && !broken_;
    const Cycles moved = block_served_;
    loud_ = false;
    broken_ = false;
    block_served_ = 0;
    if (feeding_) {
        return; // the event's block or read is in the next pass
    }
    if (!core_.can_yield || core_.in_handler || counter != core_.pass_counter || core_.pass_memory == nullptr) {
        have_start_ = false;
        replay_ = false;
        return;
    }
    if (replay_) {
        if (direct_same(record_direct_) && memory_same(record_memory_)) {
            replay_passes();
            return;
        }
        replay_ = false;
    }
    if (quiet && have_start_ && memory_same(start_memory_)) {
        // The pass since the last marker took no interrupt, wrote nothing, did not wait, read
        // what the entries at its start answer (events it met changed none of them) and left
        // memory as it found it: the passes after it repeat it. The time of its last read is
        // the model's time at its end, unless a block served after it.
        const PassPoint end = pass_point();
        const bool read_seen = end.accesses == start_.accesses || end.model_now > std::max(start_.model_now, moved);
        if (end.time > start_.time && end.interrupts == start_.interrupts && read_seen) {
            record_ = PassRecord{end.time - start_.time,
                                 end.cycles - start_.cycles,
                                 end.access_cycles - start_.access_cycles,
                                 end.blocks - start_.blocks,
                                 end.accesses - start_.accesses,
                                 end.accesses != start_.accesses ? end.model_now - start_.time : 0};
            record_direct_ = start_direct_;
            record_memory_.swap(start_memory_);
            replay_ = true;
            have_start_ = false;
            replay_passes();
            return;
        }
    }
    start_ = pass_point();
    direct_image(start_direct_);
    copy_memory(start_memory_);
    have_start_ = true;
}

// ---- the hook entries with the fast paths on ---------------------------------------------
namespace {

NativeCore& core(void* p) { return *static_cast<NativeCore*>(p); }

void fast_block_due(void* p)
{
    NativeCore& e = core(p);
    if (e.in_handler) {
        return;
    }
    if (e.replay.feeding() && e.replay.fed_block()) [[unlikely]] {
        return;
    }
    e.service();
    e.replay.block_served();
    e.update_deadline();
}

uint32_t fast_read(void* p, uint32_t addr, uint32_t width)
{
    NativeCore& e = core(p);
    uint32_t v = 0;
    if (e.replay.feeding() && e.replay.fed_read(addr, width, v)) [[unlikely]] {
        return v;
    }
    if (e.in_handler) [[unlikely]] {
        return e.read(addr, width);
    }
    // Whether the read is a foreground point, where events run.
    const MorvaneHookState& s = morvane_hook_state;
    const bool point = s.cycles + s.access_cycles + e.costs.bus_access >= s.deadline;
    v = e.read(addr, width);
    e.replay.read(addr, width, v, point);
    e.direct.remember(e.mcu, addr);
    return v;
}

void fast_write(void* p, uint32_t addr, uint32_t value, uint32_t width)
{
    NativeCore& e = core(p);
    e.replay.loud("a write");
    e.write(addr, value, width);
}

void fast_delay(void* p, uint32_t n)
{
    NativeCore& e = core(p);
    e.replay.loud("a busy wait");
    e.delay(n);
}

uint32_t fast_get_primask(void* p)
{
    NativeCore& e = core(p);
    e.replay.loud("a PRIMASK read");
    return e.mcu.primask();
}

void fast_put_primask(void* p, uint32_t v)
{
    NativeCore& e = core(p);
    e.replay.loud("a PRIMASK write");
    e.put_primask(v);
}

void fast_pass(void* p, volatile uint64_t* counter) { core(p).replay.pass_end(counter); }

constexpr MorvaneHookEntries kFastHooks = {fast_block_due,   fast_read,        fast_write, fast_delay,
                                           fast_get_primask, fast_put_primask, fast_pass};

} // namespace

const MorvaneHookEntries& fast_hook_entries() { return kFastHooks; }

} // namespace morvane::sim
