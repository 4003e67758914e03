// The emulator engine: loads the image and composes the engine from its parts (engine_impl.h
// lists them): the public calls here hand over to the run loop, the memory map, the
// exception model, SysTick, the profile's accounting and the debug target.
#include "sim/emu/engine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <span>

#include "device/mspm0g3507.h"
#include "sim/elf/elf_file.h"
#include "sim/emu/engine_impl.h"

namespace morvane::emu {

namespace {

// What load_elf hands to the engine's constructor: a full-size flash image and the functions
// sorted for lookup by address.
struct ElfLoad {
    std::vector<uint8_t> flash;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sram_init; // nothing for a plain image
    std::vector<FunctionSymbol> functions;
};

// Reads the loadable segments (at their load addresses: the flash contents as a flasher writes
// them) and the function symbols of an ARM ELF file.
ElfLoad load_elf(const std::string& path)
{
    std::optional<elf::ElfFile> opened;
    try {
        opened.emplace(path);
    } catch (const elf::ElfError& e) {
        throw ImageError(e.what());
    }
    const elf::ElfFile& file = *opened;
    if (file.elf_class() != ELFCLASS32 || file.machine() != EM_ARM) {
        throw ImageError(path + " is not an ARM image (ELF machine " + std::to_string(file.machine()) + ")");
    }
    if (file.file_type() != ET_EXEC) throw ImageError(path + " is not a linked executable image");
    ElfLoad out;
    // Bytes no segment covers stay 0xFF, which is how erased flash reads.
    out.flash.assign(EmuEngine::kFlashSize, 0xFF);
    bool any = false;
    for (const elf::Segment& ph : file.segments()) {
        // A segment with no file bytes, such as one holding only .bss, takes no room in flash.
        if (ph.type != PT_LOAD || ph.filesz == 0) continue;
        // Flash starts at address 0, so paddr doubles as the offset into the buffer and this check
        // bounds the memcpy below. A segment may end exactly at 0x20000; 0x200 bytes at 0x1FF00
        // would end at 0x20100 and are refused.
        if (ph.paddr + ph.filesz > EmuEngine::kFlashSize) {
            throw ImageError(path + ": a loadable segment at " + hex32(ph.paddr) + " lies outside the 128 KB flash");
        }
        std::span<const uint8_t> bytes;
        try {
            bytes = file.bytes(ph);
        } catch (const elf::ElfError& e) {
            throw ImageError(e.what());
        }
        std::memcpy(out.flash.data() + ph.paddr, bytes.data(), bytes.size());
        any = true;
    }
    if (!any) throw ImageError(path + " has nothing to load into flash");
    for (const elf::Symbol& s : file.symbols()) {
        if (s.type != STT_FUNC || s.shndx == SHN_UNDEF) continue;
        // Thumb function symbols carry bit 0 set; clearing it turns 0x1A1 into 0x1A0, which
        // compares directly with instruction addresses.
        out.functions.push_back(FunctionSymbol{s.name, static_cast<uint32_t>(s.value & ~1ull), static_cast<uint32_t>(s.size),
                                               s.binding == STB_WEAK});
    }
    // function_at depends on this order: ascending addresses, and a strong name ahead of its weak
    // aliases. The name settles remaining ties, since std::sort is not stable.
    std::sort(out.functions.begin(), out.functions.end(), [](const FunctionSymbol& a, const FunctionSymbol& b) {
        return a.addr != b.addr ? a.addr < b.addr : (a.weak != b.weak ? !a.weak : a.name < b.name);
    });
    uint32_t sp = 0, reset = 0;
    std::memcpy(&sp, out.flash.data(), 4);
    std::memcpy(&reset, out.flash.data() + 4, 4);
    // SP may equal the end of SRAM because a push decrements it before storing. Blank flash fails
    // here, as 0xFFFFFFFF is out of range.
    const bool sp_ok = sp > EmuEngine::kSramBase && sp <= EmuEngine::kSramBase + EmuEngine::kSramSize && (sp & 3u) == 0;
    const bool reset_ok = (reset & 1u) != 0 && reset > 0xC0u && reset < EmuEngine::kFlashSize;
    if (!sp_ok || !reset_ok) {
        throw ImageError(path + " has no vector table at address 0 (initial SP " + hex32(sp) + ", reset vector " +
                         hex32(reset) + ")");
    }
    return out;
}

} // namespace

// load_elf runs before Impl is built, so a bad image throws ImageError and no engine exists.
EmuEngine::EmuEngine(sim::Mcu& mcu, const std::string& elf_path, ExceptionCosts costs)
    : impl_(std::make_unique<Impl>(mcu, elf_path, costs, load_elf(elf_path)))
{
}

EmuEngine::~EmuEngine() = default;

void EmuEngine::boot() { impl_->boot(); }

void EmuEngine::run_until(sim::Cycles t)
{
    Impl& e = *impl_;
    // A run can stop short of t, at a breakpoint for instance, so it is repeated. An EngineError
    // passes to the caller here, whereas run_slice reports it as a lockup.
    while (e.cycles < t) {
        e.run(t, Impl::Mode::Run);
    }
    // The last instruction may overshoot t, so the model is brought to the cycle actually reached.
    e.advance_model(e.cycles);
}

sim::Cycles EmuEngine::now() const { return impl_->cycles; }
void EmuEngine::inject_bus_fault() { impl_->inject = true; }

void EmuEngine::count_entries(uint32_t addr)
{
    Impl& e = *impl_;
    // One address is counted at a time, so the old mark goes first; giving the same address again
    // leaves it marked.
    if (e.entry_addr != 0xFFFFFFFFu) e.cpu.mark(e.entry_addr, core::Cpu::kCounted, false);
    // 0xFFFFFFFF means no address and must escape the masking, which would make it 0xFFFFFFFE and
    // defeat the test below.
    e.entry_addr = addr == 0xFFFFFFFFu ? addr : addr & ~1u;
    if (e.entry_addr != 0xFFFFFFFFu) e.cpu.mark(e.entry_addr, core::Cpu::kCounted, true);
}
uint64_t EmuEngine::entries() const { return impl_->entries; }

int EmuEngine::active_exception() const { return impl_->current_context(); }
uint32_t EmuEngine::pc() const { return impl_->pc; }
unsigned EmuEngine::flash_wait_states() const { return impl_->ws; }
uint64_t EmuEngine::instructions() const { return impl_->instructions; }
uint32_t EmuEngine::primask() const { return impl_->cpu.primask; }
#ifdef MORVANE_CORE_PLANTED_FAULTS
// Any value of which other than 0 and 1 selects cond_hi.
void EmuEngine::plant_fault(int which, bool on)
{
    auto& p = impl_->cpu.planted;
    (which == 0 ? p.adcs_carry : which == 1 ? p.shift32 : p.cond_hi) = on;
}
#endif
std::string EmuEngine::last_fault() const { return impl_->last_fault; }
const std::vector<FunctionSymbol>& EmuEngine::functions() const { return impl_->functions; }
const std::string& EmuEngine::path() const { return impl_->path; }

// If several functions share the name, the one at the lowest address is returned.
std::optional<FunctionSymbol> EmuEngine::function(const std::string& name) const
{
    for (const auto& f : impl_->functions) {
        if (f.name == name) return f;
    }
    return std::nullopt;
}

std::optional<FunctionSymbol> EmuEngine::function_at(uint32_t addr) const
{
    // Sorted by address, strong names first at one address.
    std::optional<FunctionSymbol> best;
    for (const auto& f : impl_->functions) {
        if (f.addr > addr) break;
        // A symbol of size 0 still covers its first byte, so it is found at its exact address.
        if (addr < f.addr + std::max<uint32_t>(f.size, 1u)) {
            // A later start replaces an earlier one, so the innermost range wins, while the first
            // name at an address is kept. With f at 0x100 of size 0x40 and g at 0x120 of size
            // 0x10, 0x124 gives g and 0x134 gives f.
            if (!best || best->addr != f.addr) best = f;
        }
    }
    return best;
}

} // namespace morvane::emu
