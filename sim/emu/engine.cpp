// The emulator engine: loads the image and composes the engine from its parts (engine_impl.h
// lists them): the public calls here hand over to the run loop, the memory map, the
// exception model, SysTick, the profile's accounting and the debug target.
#include "sim/emu/engine.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "device/mspm0g3507.h"
#include "sim/emu/engine_impl.h"

namespace morvane::emu {

namespace {

struct ElfLoad {
    std::vector<uint8_t> flash;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sram_init; // nothing for a plain image
    std::vector<FunctionSymbol> functions;
};

// Reads the loadable segments (at their load addresses: the flash contents as a flasher writes
// them) and the function symbols of an ARM ELF file.
ElfLoad load_elf(const std::string& path)
{
    if (elf_version(EV_CURRENT) == EV_NONE) throw ImageError("libelf is unusable");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ImageError("cannot open " + path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        Elf* elf = nullptr;
        ~Closer()
        {
            if (elf != nullptr) elf_end(elf);
            ::close(fd);
        }
    } closer{fd};
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    closer.elf = elf;
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) throw ImageError(path + " is not an ELF file");
    GElf_Ehdr eh;
    if (gelf_getehdr(elf, &eh) == nullptr) throw ImageError(path + " is not a readable ELF file");
    if (gelf_getclass(elf) != ELFCLASS32 || eh.e_machine != EM_ARM) {
        throw ImageError(path + " is not an ARM image (ELF machine " + std::to_string(eh.e_machine) + ")");
    }
    if (eh.e_type != ET_EXEC) throw ImageError(path + " is not a linked executable image");
    ElfLoad out;
    out.flash.assign(EmuEngine::kFlashSize, 0xFF);
    size_t nph = 0;
    elf_getphdrnum(elf, &nph);
    bool any = false;
    for (size_t i = 0; i < nph; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr) continue;
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        if (ph.p_paddr + ph.p_filesz > EmuEngine::kFlashSize) {
            throw ImageError(path + ": a loadable segment at " + hex32(ph.p_paddr) + " lies outside the 128 KB flash");
        }
        size_t fsize = 0;
        const char* raw = elf_rawfile(elf, &fsize);
        if (raw == nullptr || ph.p_offset + ph.p_filesz > fsize) throw ImageError(path + " is truncated");
        std::memcpy(out.flash.data() + ph.p_paddr, raw + ph.p_offset, ph.p_filesz);
        any = true;
    }
    if (!any) throw ImageError(path + " has nothing to load into flash");
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr sh;
        if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        const size_t n = sh.sh_entsize == 0 ? 0 : sh.sh_size / sh.sh_entsize;
        for (size_t k = 0; data != nullptr && k < n; ++k) {
            GElf_Sym s;
            if (gelf_getsym(data, static_cast<int>(k), &s) == nullptr) continue;
            if (GELF_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF) continue;
            const char* name = elf_strptr(elf, sh.sh_link, s.st_name);
            if (name == nullptr || *name == 0) continue;
            out.functions.push_back(FunctionSymbol{name, static_cast<uint32_t>(s.st_value & ~1ull),
                                                   static_cast<uint32_t>(s.st_size), GELF_ST_BIND(s.st_info) == STB_WEAK});
        }
    }
    std::sort(out.functions.begin(), out.functions.end(), [](const FunctionSymbol& a, const FunctionSymbol& b) {
        return a.addr != b.addr ? a.addr < b.addr : (a.weak != b.weak ? !a.weak : a.name < b.name);
    });
    uint32_t sp = 0, reset = 0;
    std::memcpy(&sp, out.flash.data(), 4);
    std::memcpy(&reset, out.flash.data() + 4, 4);
    const bool sp_ok = sp > EmuEngine::kSramBase && sp <= EmuEngine::kSramBase + EmuEngine::kSramSize && (sp & 3u) == 0;
    const bool reset_ok = (reset & 1u) != 0 && reset > 0xC0u && reset < EmuEngine::kFlashSize;
    if (!sp_ok || !reset_ok) {
        throw ImageError(path + " has no vector table at address 0 (initial SP " + hex32(sp) + ", reset vector " +
                         hex32(reset) + ")");
    }
    return out;
}

} // namespace

EmuEngine::EmuEngine(sim::Mcu& mcu, const std::string& elf_path, ExceptionCosts costs)
    : impl_(std::make_unique<Impl>(mcu, elf_path, costs, load_elf(elf_path)))
{
}

EmuEngine::~EmuEngine() = default;

void EmuEngine::boot() { impl_->boot(); }

void EmuEngine::run_until(sim::Cycles t)
{
    Impl& e = *impl_;
    while (e.cycles < t) {
        e.run(t, Impl::Mode::Run);
    }
    e.advance_model(e.cycles);
}

sim::Cycles EmuEngine::now() const { return impl_->cycles; }
void EmuEngine::inject_bus_fault() { impl_->inject = true; }

void EmuEngine::count_entries(uint32_t addr)
{
    Impl& e = *impl_;
    if (e.entry_addr != 0xFFFFFFFFu) e.cpu.mark(e.entry_addr, core::Cpu::kCounted, false);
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
void EmuEngine::plant_fault(int which, bool on)
{
    auto& p = impl_->cpu.planted;
    (which == 0 ? p.adcs_carry : which == 1 ? p.shift32 : p.cond_hi) = on;
}
#endif
std::string EmuEngine::last_fault() const { return impl_->last_fault; }
const std::vector<FunctionSymbol>& EmuEngine::functions() const { return impl_->functions; }
const std::string& EmuEngine::path() const { return impl_->path; }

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
        if (addr < f.addr + std::max<uint32_t>(f.size, 1u)) {
            if (!best || best->addr != f.addr) best = f;
        }
    }
    return best;
}

} // namespace morvane::emu
