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
#include "sim/native/core.h"
#include "sim/native/raw_memory.h"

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

struct NativeEngine::Impl : NativeCore {
    Impl(Mcu& m, CoreCosts c) : NativeCore(m, c, kFirmwareStackBytes) {}

    std::string path; // as given
    std::string file; // the file actually loaded (a private copy when the path is in use)
    bool private_copy = false;
    void* handle = nullptr;
    uintptr_t bias = 0;
    const Snapshot* snapshot = nullptr;
    bool booted = false;
    bool stopped = false; // the firmware's context ended on an error
    std::string stop_reason;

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

NativeEngine::NativeEngine(Mcu& mcu, const std::string& path, CoreCosts costs)
    : mcu_(mcu), impl_(std::make_unique<Impl>(mcu, costs))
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
    e.taken_all = 0;
    e.now = 0;
    e.blocks = 0;
    e.booted = true;
    e.stopped = false;
    e.stop_reason.clear();
    e.error = nullptr;
    e.returned = false;
    e.replay.boot();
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
    impl_->replay.forget();
    impl_->mcu.set_fast_paths(on);
}

uint64_t NativeEngine::interrupts_taken(int line) const
{
    return line >= 0 && line < 32 ? impl_->taken[static_cast<size_t>(line)] : 0;
}

uint64_t NativeEngine::basic_blocks() const { return impl_->active ? morvane_hook_state.basic_blocks : impl_->blocks; }

uint64_t NativeEngine::replayed_passes() const { return impl_->replay.replayed(); }

bool NativeEngine::main_returned() const { return impl_->returned; }

const CoreCosts& NativeEngine::costs() const { return impl_->costs; }

} // namespace morvane::sim
