#include "sim/native/engine.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sim/elf/elf_file.h"
#include "sim/native/fiber.h"
#include "sim/native/hook_state.h"

namespace morvane::sim {

const std::array<const char*, 32> kIrqHandlerNames = {
    "GROUP0_IRQHandler",
    "GROUP1_IRQHandler",
    "TIMG8_IRQHandler",
    "UART3_IRQHandler",
    "ADC0_IRQHandler",
    "ADC1_IRQHandler",
    "CANFD0_IRQHandler",
    "DAC0_IRQHandler",
    "",
    "SPI0_IRQHandler",
    "SPI1_IRQHandler",
    "",
    "",
    "UART1_IRQHandler",
    "UART2_IRQHandler",
    "UART0_IRQHandler",
    "TIMG0_IRQHandler",
    "TIMG6_IRQHandler",
    "TIMA0_IRQHandler",
    "TIMA1_IRQHandler",
    "TIMG7_IRQHandler",
    "TIMG12_IRQHandler",
    "",
    "",
    "I2C0_IRQHandler",
    "I2C1_IRQHandler",
    "",
    "",
    "AES_IRQHandler",
    "",
    "RTC_IRQHandler",
    "DMA_IRQHandler",
};

namespace {

// The firmware's own stack is 512 bytes on the device; the host build's frames (and the
// sanitizers' redzones) are far larger. The mapping is reserved lazily, so this costs nothing.
constexpr std::size_t kFirmwareStackBytes = 8u << 20;

// Byte copies that the address sanitizer does not check and the compiler cannot turn into a
// (checked) memcpy: the firmware's data segment holds the redzones between its globals.
__attribute__((no_sanitize("address"))) void raw_copy(unsigned char* dst, const unsigned char* src, std::size_t n)
{
    auto* d = static_cast<volatile unsigned char*>(dst);
    const auto* s = static_cast<const volatile unsigned char*>(src);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = s[i];
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRedzones = true; // the firmware's globals have poisoned redzones between them
#else
constexpr bool kRedzones = false;
#endif

__attribute__((no_sanitize("address"))) bool raw_equal(const unsigned char* a, const unsigned char* b, std::size_t n)
{
    const auto* x = static_cast<const volatile unsigned char*>(a);
    const auto* y = static_cast<const volatile unsigned char*>(b);
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

// The sections of a loaded object that its code may write (data, bss and the like), at their
// link-time addresses: not those only the loader writes (GOT, dynamic section, constructor
// tables, relocated constants). Empty when the file is not of the host's class or keeps
// thread-local data, which lies elsewhere.
std::vector<std::pair<uintptr_t, std::size_t>> written_sections(const elf::ElfFile& file)
{
    if (file.elf_class() != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
        return {};
    }
    static const std::set<std::string> loader_only = {".got",        ".got.plt",       ".dynamic",    ".init_array",
                                                      ".fini_array", ".preinit_array", ".data.rel.ro"};
    std::vector<std::pair<uintptr_t, std::size_t>> out;
    for (const elf::Section& h : file.sections()) {
        if ((h.flags & SHF_ALLOC) == 0 || (h.flags & SHF_WRITE) == 0 || h.size == 0) {
            continue;
        }
        if ((h.flags & SHF_TLS) != 0) {
            return {};
        }
        if (loader_only.count(h.name) == 0) {
            out.emplace_back(h.addr, h.size);
        }
    }
    return out;
}

// The data objects the symbol table names in those sections (link-time address, size): in a
// build with poisoned redzones the writable span is mostly the sanitizer's own metadata, so a
// pass's state is taken from these alone. Empty when the file has no symbol table.
std::vector<std::pair<uintptr_t, std::size_t>> data_objects(const elf::ElfFile& file,
                                                            const std::vector<std::pair<uintptr_t, std::size_t>>& sections)
{
    std::vector<std::pair<uintptr_t, std::size_t>> out;
    for (const elf::Symbol& y : file.symbols()) {
        if (y.type != STT_OBJECT || y.size == 0) {
            continue;
        }
        const bool written = std::any_of(sections.begin(), sections.end(), [&](const auto& sec) {
            return y.value >= sec.first && y.value + y.size <= sec.first + sec.second;
        });
        if (written) {
            out.emplace_back(y.value, y.size);
        }
    }
    return out;
}

struct Segment {
    uintptr_t addr = 0;
    std::vector<unsigned char> image;
};

// What loading left in the object's writable segments: initialised data, zeroed bss,
// resolved GOT. Kept per loaded file for as long as the process lives, since an object that
// cannot be unloaded is handed back by the next dlopen with the data of its last run.
struct Snapshot {
    uintptr_t bias = 0;
    std::vector<Segment> segments;
};

std::map<std::string, Snapshot>& snapshots()
{
    static std::map<std::string, Snapshot> s;
    return s;
}

std::set<std::string>& live_files()
{
    static std::set<std::string> s;
    return s;
}

struct PhdrSearch {
    uintptr_t bias;
    const char* name;
    std::vector<Segment>* out;
    bool found;
};

int collect_segments(dl_phdr_info* info, size_t, void* data)
{
    auto* q = static_cast<PhdrSearch*>(data);
    if (info->dlpi_addr != q->bias || info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, q->name) != 0) {
        return 0;
    }
    q->found = true;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) == 0 || ph.p_memsz == 0) {
            continue;
        }
        Segment s;
        s.addr = info->dlpi_addr + ph.p_vaddr;
        s.image.resize(ph.p_memsz);
        raw_copy(s.image.data(), reinterpret_cast<const unsigned char*>(s.addr), ph.p_memsz);
        q->out->push_back(std::move(s));
    }
    return 1;
}

} // namespace

struct NativeEngine::Impl {
    Impl(NativeEngine& e, Mcu& m, CoreCosts c) : owner(e), mcu(m), costs(c), fiber(kFirmwareStackBytes) {}

    NativeEngine& owner;
    Mcu& mcu;
    CoreCosts costs;
    std::string path; // as given
    std::string file; // the file actually loaded (a private copy when the path is in use)
    bool private_copy = false;
    void* handle = nullptr;
    uintptr_t bias = 0;
    const Snapshot* snapshot = nullptr;
    std::array<void (*)(), 32> handlers{};
    std::array<uint64_t, 32> taken{};
    std::function<void(const InterruptRecord&)> observer;

    Fiber fiber;
    int (*entry)() = nullptr;
    bool booted = false;
    bool stopped = false; // the firmware's context ended on an error
    std::string stop_reason;
    std::exception_ptr error;
    bool returned = false;

    // Run state, valid while this engine is the active one.
    bool active = false;
    bool fast = true; // set_fast_paths
    bool in_handler = false;
    bool can_yield = false;
    Cycles stop = kNever;
    uint64_t direct_epoch = 0; // the model's direct_epoch() the direct entries were made in
    // Up to which cycle each direct entry's word holds (Mcu::direct_word), and the earliest:
    // the inline path's access_deadline never goes beyond it.
    std::array<Cycles, MORVANE_DIRECT_READS> direct_until{};
    Cycles direct_until_min = kNever;
    // Saved while inactive.
    Cycles now = 0;
    uint64_t blocks = 0;

    // ---- pass replay ---------------------------------------------------------------------
    // An idle foreground pass reads plain registers, takes no interrupt and leaves the
    // firmware's memory as it found it; the next pass, from the same memory and the same
    // register words, runs the same blocks and reads at the same offsets. Such passes are
    // skipped by adding up what they would have added, for as long as no basic block or
    // read of one of them could reach the engine (next event, end of the run, the earliest
    // limit of the direct entries). The pass that reaches it runs for real.
    // The firmware's writable data as one span (the loader's sections between are constant
    // after loading), compared in one go (with redzones, its objects only): the pass counter's
    // bytes in a copy are set to the live counter first.
    unsigned char* pass_memory = nullptr;
    std::size_t pass_memory_bytes = 0;
    // The parts of the span compared and copied (offset, length): the whole span, or with
    // poisoned redzones only the firmware's own objects in it.
    std::vector<std::pair<std::size_t, std::size_t>> pass_ranges;
    std::size_t pass_counter_offset = 0;
    volatile uint64_t* pass_counter = nullptr;
    // What hooks and model hold at a pass marker.
    struct PassPoint {
        Cycles time = 0; // cycles + access_cycles
        uint64_t cycles = 0;
        uint64_t access_cycles = 0;
        uint64_t blocks = 0;
        uint64_t accesses = 0;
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
    // Since the last marker: the engine took an interrupt, a write, a busy wait, a PRIMASK
    // access or a pause of the run (loud); a read answered other than the marker's entries
    // would have answered it, or an event changed those entries or their words (broken); the
    // model's time at the last block that came to the engine.
    bool loud = true;
    bool broken = false;
    Cycles block_served = 0;
    bool have_start = false; // start_* hold the last marker's state
    PassPoint start;
    DirectImage start_direct;
    std::vector<unsigned char> start_memory;
    bool replay = false; // record_* describe a pass that leaves memory and entries as found
    PassRecord record;
    DirectImage record_direct;
    std::vector<unsigned char> record_memory;
    uint64_t replayed = 0;
    uint64_t served_in_skip = 0; // events served by the engine inside skipped passes
    // Fed: the pass now running was skipped up to an event whose service the foreground sees
    // (an interrupt, a changed word); until its first block or read at or after feed_until,
    // every read comes to the engine, which answers it with the recorded word, as the inline
    // path answered it before the event.
    bool feeding = false;
    Cycles feed_until = 0;

    static Impl* current;

    MorvaneHookState& hs() { return morvane_hook_state; }
    // The engine keeps the time in one word: what the inline read path charged is folded in
    // first (that path only runs in firmware code, never while the engine's code runs).
    Cycles& cycles()
    {
        MorvaneHookState& s = morvane_hook_state;
        s.cycles += s.access_cycles;
        s.access_cycles = 0;
        return s.cycles;
    }

    // ---- activation --------------------------------------------------------------------
    void activate(bool yield_allowed, Cycles until)
    {
        if (current != nullptr) {
            throw EngineError("native engine: another run is in progress (run_until or call from firmware code?)");
        }
        current = this;
        active = true;
        can_yield = yield_allowed;
        stop = until;
        in_handler = false;
        MorvaneHookState& s = hs();
        s.cycles = std::max(now, mcu.now());
        s.access_cycles = 0;
        s.basic_blocks = blocks;
        s.basic_block_cost = costs.basic_block;
        s.engine = this;
        s.block_due = &Impl::hook_block_due;
        s.bus_read = &Impl::hook_read;
        s.bus_write = &Impl::hook_write;
        s.delay_cycles = &Impl::hook_delay;
        s.get_primask = &Impl::hook_get_primask;
        s.put_primask = &Impl::hook_put_primask;
        s.pass = &Impl::hook_pass;
        s.access_cost = costs.bus_access;
        const Mcu::DirectState d = mcu.direct_state();
        s.model_now = d.now;
        s.model_accesses = d.bus_accesses;
        forget_direct();
        loud = true;
        // The first hook of the run is a full foreground point: whatever the harness pended
        // or scheduled meanwhile is seen there.
        set_deadline(0);
    }

    void deactivate()
    {
        now = cycles();
        blocks = hs().basic_blocks;
        morvane_hooks_idle();
        active = false;
        current = nullptr;
    }

    struct Activation {
        Impl& e;
        Activation(Impl& impl, bool yield_allowed, Cycles until) : e(impl) { e.activate(yield_allowed, until); }
        ~Activation() { e.deactivate(); }
        Activation(const Activation&) = delete;
        Activation& operator=(const Activation&) = delete;
    };

    // ---- the core's behaviour at a foreground point --------------------------------------
    // The cycle from which the foreground must come to the engine. A handler runs to its end
    // with no foreground points, and all its accesses take the engine's path; so do those of
    // call(), whose harness code may change the model between two firmware calls.
    void set_deadline(Cycles d)
    {
        if (!fast && !in_handler) {
            d = 0; // every basic block is a foreground point
        }
        hs().deadline = d;
        if (in_handler || !can_yield || !fast) {
            hs().access_deadline = 0;
            return;
        }
        // Every way back to the foreground passes here: what ran meanwhile (events, handlers,
        // observers) may have powered a block on or off.
        if (mcu.direct_epoch() != direct_epoch) {
            forget_direct();
        }
        if (direct_until_min <= d) {
            expire_direct();
        }
        hs().access_deadline = std::min(d, direct_until_min);
    }

    void forget_direct()
    {
        for (MorvaneDirectRead& r : hs().direct) {
            r = MorvaneDirectRead{1, nullptr};
        }
        direct_until.fill(kNever);
        direct_until_min = kNever;
        direct_epoch = mcu.direct_epoch();
    }

    // Empties the entries whose words no longer hold, so that the others stay usable.
    void expire_direct()
    {
        const Cycles at = cycles();
        direct_until_min = kNever;
        for (size_t i = 0; i < direct_until.size(); ++i) {
            if (direct_until[i] <= at) {
                hs().direct[i] = MorvaneDirectRead{1, nullptr};
                direct_until[i] = kNever;
            }
            direct_until_min = std::min(direct_until_min, direct_until[i]);
        }
    }

    // Lets morvane_bus_read serve the next foreground reads of `addr` itself when the
    // register is a plain load.
    void remember_direct(uint32_t addr)
    {
        const size_t i = (addr >> 2) % MORVANE_DIRECT_READS;
        MorvaneDirectRead& r = hs().direct[i];
        if (r.addr == addr || hs().access_deadline == 0 || mcu.direct_epoch() != direct_epoch) {
            return;
        }
        Cycles until = kNever;
        if (const uint32_t* w = mcu.direct_word(addr, until)) {
            if (until <= cycles()) {
                return;
            }
            r = MorvaneDirectRead{addr, w};
            direct_until[i] = until;
            direct_until_min = std::min(direct_until_min, until);
            hs().access_deadline = std::min(hs().access_deadline, until);
        }
    }

    void update_deadline()
    {
        if (in_handler) {
            set_deadline(kNever);
            return;
        }
        Cycles d = mcu.next_event_time();
        if (can_yield && stop < d) {
            d = stop;
        }
        set_deadline(d);
    }

    void pause()
    {
        fiber.yield();
        // The harness may have run the model on while paused.
        mcu.advance_to(cycles());
    }

    void dispatch(int line)
    {
        void (*handler)() = handlers[static_cast<size_t>(line)];
        if (handler == nullptr) {
            const char* name = kIrqHandlerNames[static_cast<size_t>(line)];
            throw EngineError("interrupt line " + std::to_string(line) + " is enabled and pending at cycle " +
                              std::to_string(cycles()) + " but the firmware defines no " +
                              (name[0] != '\0' ? std::string(name) : std::string("handler (no vector)")) +
                              ": the core would stay in Default_Handler");
        }
        ++taken[static_cast<size_t>(line)];
        loud = true;
        const Cycles taken_at = cycles();
        mcu.irq_enter(line);
        cycles() += costs.irq_entry;
        in_handler = true;
        set_deadline(kNever);
        try {
            handler();
        } catch (...) {
            in_handler = false;
            mcu.irq_exit(line);
            throw;
        }
        in_handler = false;
        cycles() += costs.irq_exit;
        mcu.advance_to(cycles());
        mcu.irq_exit(line);
        if (observer) {
            observer(InterruptRecord{line, taken_at, cycles()});
        }
    }

    // Takes every ready interrupt, one after the other (never nested); the run may end
    // between two of them.
    void take_interrupts()
    {
        for (;;) {
            const int line = mcu.next_irq();
            if (line < 0) {
                return;
            }
            dispatch(line);
            if (can_yield && cycles() >= stop) {
                pause();
            }
        }
    }

    // A foreground point: the model catches up, the run pauses if its end has come, and
    // pending interrupts are taken.
    void service()
    {
        mcu.advance_to(cycles());
        if (can_yield && cycles() >= stop) {
            pause();
        }
        take_interrupts();
        if (have_start && !broken && !direct_same(start_direct)) [[unlikely]] {
            broken = true;
        }
    }

    void delay(uint64_t n)
    {
        if (in_handler) {
            cycles() += n;
            mcu.advance_to(cycles());
            return;
        }
        // The wait counts its own cycles, as a countdown loop does: handler time is extra.
        uint64_t remaining = n;
        for (;;) {
            service();
            if (remaining == 0) {
                break;
            }
            Cycles limit = mcu.next_event_time();
            if (can_yield && stop < limit) {
                limit = stop;
            }
            uint64_t step = remaining;
            if (limit > cycles() && limit - cycles() < step) {
                step = limit - cycles();
            }
            cycles() += step;
            remaining -= step;
        }
        update_deadline();
    }

    // ---- hook entries ------------------------------------------------------------------
    static void hook_block_due(void* p)
    {
        Impl& e = *static_cast<Impl*>(p);
        if (e.in_handler) {
            return;
        }
        if (e.feeding) [[unlikely]] {
            if (e.cycles() < e.feed_until) {
                return; // before the event: the block hook's own charge was all
            }
            e.feeding = false;
        }
        e.service();
        e.block_served = e.mcu.now();
        e.update_deadline();
    }

    // Whether a line is ready to be taken now (the model's own test, without a call).
    bool irq_ready() const { return mcu.primask() == 0 && (mcu.nvic_pending() & mcu.nvic_enabled()) != 0; }

    // After a foreground access: an access that pends, enables or unmasks a line is followed
    // by its handler at once; then the next due time is looked up again, since the access may
    // have scheduled or cancelled events.
    void after_access()
    {
        if (irq_ready()) [[unlikely]] {
            take_interrupts();
        }
        update_deadline();
    }

    // Before a foreground access: the model catches up to the access's cycle; only when an
    // event or the run's end is due does this become a full foreground point.
    void before_access(Cycles c)
    {
        if (c >= hs().deadline) [[unlikely]] {
            service();
        } else {
            mcu.advance_to(c);
        }
    }

    static uint32_t hook_read(void* p, uint32_t addr, uint32_t width)
    {
        Impl& e = *static_cast<Impl*>(p);
        if (e.feeding) [[unlikely]] {
            MorvaneHookState& s = e.hs();
            const Cycles at = s.cycles + s.access_cycles + s.access_cost;
            if (at < e.feed_until) {
                return e.fed_read(addr, width, at);
            }
            e.feeding = false;
        }
        const Cycles c = e.cycles() += e.costs.bus_access;
        if (e.in_handler) [[unlikely]] {
            e.mcu.advance_to(c);
            return e.mcu.read(addr, width);
        }
        e.before_access(c);
        const uint32_t v = e.mcu.read(addr, width);
        if (e.have_start) {
            e.check_read(addr, width, v);
        }
        e.after_access();
        e.remember_direct(addr);
        return v;
    }

    static void hook_write(void* p, uint32_t addr, uint32_t value, uint32_t width)
    {
        Impl& e = *static_cast<Impl*>(p);
        e.loud = true;
        e.not_fed("a write");
        const Cycles c = e.cycles() += e.costs.bus_access;
        if (e.in_handler) [[unlikely]] {
            e.mcu.advance_to(c);
            e.mcu.write(addr, value, width);
            return;
        }
        e.before_access(c);
        e.mcu.write(addr, value, width);
        e.after_access();
    }

    static void hook_delay(void* p, uint32_t n)
    {
        Impl& e = *static_cast<Impl*>(p);
        e.loud = true;
        e.not_fed("a busy wait");
        e.delay(n);
    }

    static uint32_t hook_get_primask(void* p)
    {
        Impl& e = *static_cast<Impl*>(p);
        e.loud = true;
        e.not_fed("a PRIMASK read");
        return e.mcu.primask();
    }

    static void hook_put_primask(void* p, uint32_t v)
    {
        Impl& e = *static_cast<Impl*>(p);
        e.loud = true;
        e.not_fed("a PRIMASK write");
        e.mcu.set_primask(v);
        if (!e.in_handler && e.mcu.primask() == 0) {
            // Unmasking takes what became pending meanwhile before the next instruction.
            e.service();
            e.update_deadline();
        }
    }

    // ---- pass replay ---------------------------------------------------------------------
    static void hook_pass(void* p, volatile uint64_t* counter) { static_cast<Impl*>(p)->pass_end(counter); }

    void forget_passes()
    {
        loud = true;
        broken = false;
        have_start = false;
        replay = false;
        feeding = false;
    }

    PassPoint pass_point() const
    {
        const MorvaneHookState& s = morvane_hook_state;
        return PassPoint{s.cycles + s.access_cycles, s.cycles,    s.access_cycles, s.basic_blocks,
                         *s.model_accesses,          *s.model_now};
    }

    static void direct_image(DirectImage& d)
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

    static bool direct_same(const DirectImage& d)
    {
        for (size_t j = 0; j < d.count; ++j) {
            const MorvaneDirectRead& r = morvane_hook_state.direct[d.index[j]];
            if (r.addr != d.entries[j].addr || r.word != d.entries[j].word || *r.word != d.values[j]) {
                return false;
            }
        }
        return true;
    }

    void copy_memory(std::vector<unsigned char>& out) const
    {
        out.resize(pass_memory_bytes);
        for (const auto& [at, n] : pass_ranges) {
            if (kRedzones) {
                raw_copy(out.data() + at, pass_memory + at, n);
            } else {
                std::memcpy(out.data() + at, pass_memory + at, n);
            }
        }
    }

    bool memory_same(std::vector<unsigned char>& image) const
    {
        const uint64_t n = *pass_counter;
        std::memcpy(image.data() + pass_counter_offset, &n, sizeof n);
        return std::all_of(pass_ranges.begin(), pass_ranges.end(), [&](const auto& r) {
            return kRedzones ? raw_equal(pass_memory + r.first, image.data() + r.first, r.second)
                             : std::memcmp(pass_memory + r.first, image.data() + r.first, r.second) == 0;
        });
    }

    // Whole recorded passes that fit before a basic block or read of theirs could reach the
    // engine: every block and read of a pass lies within its length after its start.
    uint64_t passes_to_skip() const
    {
        const MorvaneHookState& s = morvane_hook_state;
        const Cycles t = s.cycles + s.access_cycles;
        const Cycles d = record.accesses != 0 ? std::min(s.deadline, s.access_deadline) : s.deadline;
        return d > t ? (d - 1 - t) / record.length : 0;
    }

    // Adds what k more passes like the recorded one would have added, as running them would.
    void skip_passes(uint64_t k)
    {
        MorvaneHookState& s = hs();
        const Cycles t = s.cycles + s.access_cycles;
        s.cycles += k * record.cycles;
        s.access_cycles += k * record.access_cycles;
        s.basic_blocks += k * record.blocks;
        if (record.accesses != 0) {
            *s.model_accesses += k * record.accesses;
            const Cycles last = t + (k - 1) * record.length + record.last_read;
            if (*s.model_now < last) {
                *s.model_now = last;
            }
        }
        *pass_counter = *pass_counter + k;
        replayed += k;
    }

    // A read through the engine in a pass that may be recorded: the inline path must have
    // answered it alike from the entries at the pass's start.
    void check_read(uint32_t addr, uint32_t width, uint32_t v)
    {
        for (size_t j = 0; j < start_direct.count; ++j) {
            if (start_direct.entries[j].addr == addr) {
                broken = broken || width != 4 || start_direct.values[j] != v;
                return;
            }
        }
        broken = true;
    }

    // A fed pass repeats the recorded one, which only read through the direct entries.
    void not_fed(const char* what)
    {
        if (feeding) [[unlikely]] {
            feeding = false;
            throw EngineError(std::string("native engine: a replayed pass made ") + what +
                              " the recorded pass did not make");
        }
    }

    // A read of the fed pass before its event: the recorded entry's word, charged as the
    // inline path charges it.
    uint32_t fed_read(uint32_t addr, uint32_t width, Cycles at)
    {
        for (size_t j = 0; j < record_direct.count; ++j) {
            if (record_direct.entries[j].addr == addr && width == 4) {
                MorvaneHookState& s = hs();
                s.access_cycles += s.access_cost;
                if (*s.model_now < at) {
                    *s.model_now = at;
                }
                ++*s.model_accesses;
                return record_direct.values[j];
            }
        }
        feeding = false;
        throw EngineError("native engine: a replayed pass read " + hex32(addr) + ", which the recorded pass did not");
    }

    // The skip has come to the pass in which the next event falls. When nothing stops it there
    // or in the pass after (the run's end, an entry's limit: those passes run), the event is
    // served here, as the first block or read at or after it would serve it: time is the same
    // for the model (events run at their own cycle), and nothing before that block or read
    // sees it. If the foreground would see nothing of it either (no interrupt ready, the
    // entries' words and the blocks' power as they were), skipping goes on; else the pass runs
    // fed up to that block or read. False: the pass runs as it is.
    bool serve_in_skip()
    {
        const MorvaneHookState& s = morvane_hook_state;
        const Cycles t = s.cycles + s.access_cycles;
        const Cycles e = mcu.next_event_time();
        const Cycles window = t + 2 * record.length;
        if (e != s.deadline || e > t + record.length || stop <= window || irq_ready() ||
            (record.accesses != 0 && direct_until_min <= window)) {
            return false;
        }
        const uint64_t epoch = mcu.direct_epoch();
        mcu.advance_to(e);
        ++served_in_skip;
        if (!irq_ready() && mcu.direct_epoch() == epoch && direct_same(record_direct)) {
            update_deadline();
            return true;
        }
        // Blocks before the event only charge themselves, fed or not: they need not come.
        feeding = true;
        feed_until = e;
        hs().deadline = e;
        hs().access_deadline = 0;
        return true;
    }

    // From a marker at which the recorded pass is the next one: skip, serve the events that
    // fall in skipped passes, until a pass must run.
    void replay_passes()
    {
        for (;;) {
            if (const uint64_t k = passes_to_skip()) {
                skip_passes(k);
            }
            if (!serve_in_skip() || feeding) {
                return;
            }
        }
    }

    // At the end of each foreground pass (the firmware has just counted it).
    void pass_end(volatile uint64_t* counter)
    {
        const bool quiet = !loud && !broken;
        const Cycles moved = block_served;
        loud = false;
        broken = false;
        block_served = 0;
        if (feeding) {
            return; // the event's block or read is in the next pass
        }
        if (!fast || !can_yield || in_handler || counter != pass_counter || pass_memory == nullptr) {
            have_start = false;
            replay = false;
            return;
        }
        if (replay) {
            if (direct_same(record_direct) && memory_same(record_memory)) {
                replay_passes();
                return;
            }
            replay = false;
        }
        if (quiet && have_start && memory_same(start_memory)) {
            // The pass since the last marker took no interrupt, wrote nothing, did not wait,
            // read what the entries at its start answer (events it met changed none of them)
            // and left memory as it found it: the passes after it repeat it. The time of its
            // last read is the model's time at its end, unless a block served after it.
            const PassPoint end = pass_point();
            const bool read_seen = end.accesses == start.accesses || end.model_now > std::max(start.model_now, moved);
            if (end.time > start.time && read_seen) {
                record = PassRecord{end.time - start.time,
                                    end.cycles - start.cycles,
                                    end.access_cycles - start.access_cycles,
                                    end.blocks - start.blocks,
                                    end.accesses - start.accesses,
                                    end.accesses != start.accesses ? end.model_now - start.time : 0};
                record_direct = start_direct;
                record_memory.swap(start_memory);
                replay = true;
                have_start = false;
                replay_passes();
                return;
            }
        }
        start = pass_point();
        direct_image(start_direct);
        copy_memory(start_memory);
        have_start = true;
    }

    // ---- the firmware's context --------------------------------------------------------
    static void fiber_main(void* p)
    {
        Impl& e = *static_cast<Impl*>(p);
        try {
            e.entry();
            e.returned = true;
            // The start-up's endless loop after main: time passes, interrupts are still taken.
            for (;;) {
                e.delay(~uint32_t{0});
            }
        } catch (...) {
            e.error = std::current_exception();
        }
    }

    // ---- loading -----------------------------------------------------------------------
    void load(const std::string& p)
    {
        path = p;
        std::error_code ec;
        const std::filesystem::path canon = std::filesystem::canonical(p, ec);
        if (ec) {
            throw EngineError("native engine: cannot load firmware '" + p + "': " + ec.message());
        }
        file = canon.string();
        if (live_files().count(file) != 0) {
            // Another engine runs this object: its data must not be shared, so load a copy.
            char tmpl[] = "/tmp/morvane-fw-XXXXXX.so";
            const int fd = mkstemps(tmpl, 3);
            if (fd < 0) {
                throw EngineError("native engine: cannot create a private copy of '" + p + "'");
            }
            close(fd);
            std::filesystem::copy_file(canon, tmpl, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) {
                std::filesystem::remove(tmpl);
                throw EngineError("native engine: cannot copy '" + p + "': " + ec.message());
            }
            file = tmpl;
            private_copy = true;
        }

        morvane_hooks_clear_idle_calls();
        // Every symbol bound now (no lazy binding writes the GOT later), kept to itself, and
        // no code of the firmware runs other than its static initialisers.
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (private_copy) {
            std::filesystem::remove(file, ec);
        }
        if (handle == nullptr) {
            const char* why = dlerror();
            throw EngineError("native engine: cannot load firmware '" + p + "': " + (why != nullptr ? why : "?"));
        }
        if (morvane_hooks_idle_calls() != 0) {
            const uint32_t a = morvane_hooks_idle_address();
            dlclose(handle);
            handle = nullptr;
            throw EngineError("native engine: firmware '" + p + "' used the bus while loading (static initialiser" +
                              (a != 0 ? ", address " + hex32(a) : std::string()) + ")");
        }

        link_map* lm = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) {
            throw EngineError("native engine: no link map for '" + p + "'");
        }
        bias = lm->l_addr;
        auto& snaps = snapshots();
        auto it = snaps.find(file);
        if (it == snaps.end() || it->second.bias != bias) {
            Snapshot s;
            s.bias = bias;
            PhdrSearch q{bias, lm->l_name, &s.segments, false};
            dl_iterate_phdr(&collect_segments, &q);
            if (!q.found) {
                throw EngineError("native engine: cannot find the segments of '" + p + "'");
            }
            it = snaps.insert_or_assign(file, std::move(s)).first;
        }
        snapshot = &it->second;
        live_files().insert(file);

        for (size_t line = 0; line < kIrqHandlerNames.size(); ++line) {
            if (kIrqHandlerNames[line][0] != '\0') {
                handlers[line] = reinterpret_cast<void (*)()>(dlsym(handle, kIrqHandlerNames[line]));
            }
        }
        find_pass_memory(canon.string());
    }

    // Replay needs the pass counter and the firmware's writable data around it.
    void find_pass_memory(const std::string& elf)
    {
        pass_counter = static_cast<volatile uint64_t*>(dlsym(handle, "morvane_foreground_passes"));
        if (pass_counter == nullptr) {
            return;
        }
        std::optional<elf::ElfFile> object;
        try {
            object.emplace(elf);
        } catch (const elf::ElfError&) {
            return; // an unreadable file: no replay
        }
        const auto sections = written_sections(*object);
        if (sections.empty()) {
            return;
        }
        uintptr_t lo = ~uintptr_t{0}, hi = 0;
        for (const auto& [addr, size] : sections) {
            lo = std::min(lo, addr + bias);
            hi = std::max(hi, addr + bias + size);
        }
        // Every written section lies in one of the writable segments copied at loading.
        const bool mapped = std::any_of(snapshot->segments.begin(), snapshot->segments.end(),
                                        [&](const Segment& g) { return lo >= g.addr && hi <= g.addr + g.image.size(); });
        const auto cut = reinterpret_cast<uintptr_t>(pass_counter);
        if (!mapped || cut < lo || cut + sizeof(uint64_t) > hi) {
            return; // a counter outside the data it would be cut from: no replay
        }
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        if (kRedzones) {
            for (const auto& [addr, size] : data_objects(*object, sections)) {
                ranges.emplace_back(addr + bias - lo, size);
            }
            std::sort(ranges.begin(), ranges.end());
            std::vector<std::pair<std::size_t, std::size_t>> merged;
            for (const auto& r : ranges) {
                if (!merged.empty() && r.first <= merged.back().first + merged.back().second) {
                    merged.back().second = std::max(merged.back().second, r.first + r.second - merged.back().first);
                } else {
                    merged.push_back(r);
                }
            }
            ranges = std::move(merged);
            const std::size_t at = cut - lo;
            const bool counted = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
                return at >= r.first && at + sizeof(uint64_t) <= r.first + r.second;
            });
            if (!counted) {
                ranges.clear(); // no usable symbol table: the whole span, slower but the same
            }
        }
        if (ranges.empty()) {
            ranges.emplace_back(0, hi - lo);
        }
        pass_memory = reinterpret_cast<unsigned char*>(lo);
        pass_memory_bytes = hi - lo;
        pass_counter_offset = cut - lo;
        pass_ranges = std::move(ranges);
    }

    void restore_memory()
    {
        for (const Segment& s : snapshot->segments) {
            raw_copy(reinterpret_cast<unsigned char*>(s.addr), s.image.data(), s.image.size());
        }
    }
};

NativeEngine::Impl* NativeEngine::Impl::current = nullptr;

NativeEngine::NativeEngine(Mcu& mcu, const std::string& path, CoreCosts costs)
    : mcu_(mcu), impl_(std::make_unique<Impl>(*this, mcu, costs))
{
    impl_->load(path);
}

NativeEngine::~NativeEngine()
{
    Impl& e = *impl_;
    if (e.handle != nullptr) {
        live_files().erase(e.file);
        if (e.private_copy) {
            snapshots().erase(e.file);
        }
        dlclose(e.handle);
    }
}

void NativeEngine::boot(const std::string& entry)
{
    Impl& e = *impl_;
    if (e.active) {
        throw EngineError("native engine: boot from inside a run");
    }
    auto* fn = reinterpret_cast<int (*)()>(dlsym(e.handle, entry.c_str()));
    if (fn == nullptr) {
        throw EngineError("native engine: firmware '" + e.path + "' has no entry function '" + entry + "'");
    }
    mcu_.reset();
    e.restore_memory();
    e.entry = fn;
    e.fiber.start(&Impl::fiber_main, &e);
    e.taken = {};
    e.now = 0;
    e.blocks = 0;
    e.booted = true;
    e.stopped = false;
    e.stop_reason.clear();
    e.error = nullptr;
    e.returned = false;
    e.forget_passes();
    e.replayed = 0;
}

void NativeEngine::run_until(Cycles t)
{
    Impl& e = *impl_;
    if (!e.booted) {
        throw EngineError("native engine: run_until before boot");
    }
    if (e.stopped) {
        throw EngineError("native engine: the firmware stopped on an error (" + e.stop_reason + "); boot again");
    }
    {
        Impl::Activation act(e, true, t);
        if (e.cycles() >= t) {
            return;
        }
        e.fiber.resume();
        if (!e.fiber.finished()) {
            mcu_.advance_to(e.cycles());
        }
    }
    if (e.fiber.finished()) {
        e.stopped = true;
        std::exception_ptr err = e.error;
        e.error = nullptr;
        if (err != nullptr) {
            try {
                std::rethrow_exception(err);
            } catch (const std::exception& x) {
                e.stop_reason = x.what();
                throw;
            } catch (...) {
                e.stop_reason = "unknown exception";
                throw;
            }
        }
        e.stop_reason = "its context ended";
        throw EngineError("native engine: the firmware's context ended");
    }
}

void NativeEngine::call(const std::function<void()>& fn)
{
    Impl& e = *impl_;
    Impl::Activation act(e, false, kNever);
    fn();
    mcu_.advance_to(e.cycles());
}

void* NativeEngine::symbol(const std::string& name) const { return dlsym(impl_->handle, name.c_str()); }

uintptr_t NativeEngine::load_bias() const { return impl_->bias; }

const std::string& NativeEngine::path() const { return impl_->path; }

Cycles NativeEngine::cycles() const
{
    return impl_->active ? morvane_hook_state.cycles + morvane_hook_state.access_cycles : std::max(impl_->now, mcu_.now());
}

void NativeEngine::on_interrupt(std::function<void(const InterruptRecord&)> observer)
{
    impl_->observer = std::move(observer);
}

void NativeEngine::set_fast_paths(bool on)
{
    if (impl_->active) {
        throw EngineError("native engine: set_fast_paths from inside a run");
    }
    impl_->fast = on;
    impl_->mcu.set_fast_paths(on);
}

uint64_t NativeEngine::interrupts_taken(int line) const
{
    return line >= 0 && line < 32 ? impl_->taken[static_cast<size_t>(line)] : 0;
}

uint64_t NativeEngine::basic_blocks() const { return impl_->active ? morvane_hook_state.basic_blocks : impl_->blocks; }

uint64_t NativeEngine::replayed_passes() const { return impl_->replayed; }

bool NativeEngine::main_returned() const { return impl_->returned; }

const CoreCosts& NativeEngine::costs() const { return impl_->costs; }

} // namespace morvane::sim
