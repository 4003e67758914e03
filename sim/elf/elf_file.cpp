/*
 * Reads an ELF file's header, segments, sections and symbols through libelf and answers look-ups
 * by name and by address. The constructor does nearly all the work: it checks that the tables lie
 * within the file, then copies segments, section contents and named symbols into the object. Later
 * look-ups search those copies, except the one for a segment's bytes, which returns a view into
 * the file image held by the libelf handle. That handle therefore stays open as long as the object
 * lives. Failures to open or parse are thrown as ElfError.
 */
#include "sim/elf/elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvane::elf {

// The descriptor and libelf's handle on it, released in reverse order of taking.
struct ElfFile::Open {
    int fd = -1;
    Elf* elf = nullptr;
    ~Open()
    {
        if (elf != nullptr) elf_end(elf);
        if (fd >= 0) ::close(fd);
    }
};

ElfFile::ElfFile(const std::string& path) : open_(std::make_unique<Open>()), path_(path)
{
    // libelf requires this version handshake before elf_begin().
    if (elf_version(EV_CURRENT) == EV_NONE) throw ElfError("libelf is unusable");
    open_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (open_->fd < 0) throw ElfError("cannot open " + path + ": " + std::strerror(errno));
    // The handle is stored in open_ at once, so each throw below releases it together with the
    // descriptor.
    Elf* elf = open_->elf = elf_begin(open_->fd, ELF_C_READ, nullptr);
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) throw ElfError(path + " is not an ELF file");
    GElf_Ehdr eh;
    if (gelf_getehdr(elf, &eh) == nullptr) throw ElfError(path + " is not a readable ELF file");
    class_ = static_cast<unsigned>(gelf_getclass(elf));
    machine_ = eh.e_machine;
    type_ = eh.e_type;

    // A file cut short keeps a header that promises tables beyond its end.
    // (A section count too large for the header is kept in the first section header: one.)
    size_t file_size = 0, phnum = 0;
    const uint64_t shnum = eh.e_shoff != 0 && eh.e_shnum == 0 ? 1 : eh.e_shnum;
    // Compares the end of each table with the real file size: a program header table at offset 52
    // with 2 entries of 32 bytes ends at 116, so a file of 100 bytes is rejected.
    if (elf_rawfile(elf, &file_size) == nullptr || elf_getphdrnum(elf, &phnum) != 0 ||
        (phnum != 0 && eh.e_phoff + uint64_t{phnum} * eh.e_phentsize > file_size) ||
        (shnum != 0 && eh.e_shoff + shnum * eh.e_shentsize > file_size)) {
        throw ElfError(path + " is truncated");
    }
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr) throw ElfError(path + " is not a readable ELF file");
        segments_.push_back({ph.p_type, ph.p_flags, ph.p_offset, ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_memsz});
    }

    size_t shstrndx = 0;
    const bool named = elf_getshdrstrndx(elf, &shstrndx) == 0;
    // Section 0 is the reserved null entry, which elf_nextscn() does not deliver. The empty first
    // name stands for it, so that a symbol's section index can be used here directly; in sections_
    // the same section sits one place lower.
    std::vector<std::string> names_by_index{""};
    Elf_Scn* symtab = nullptr;
    GElf_Shdr symtab_hdr{};
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr hdr;
        if (gelf_getshdr(scn, &hdr) == nullptr) throw ElfError(path + " is not a readable ELF file");
        Section s;
        const char* n = named ? elf_strptr(elf, shstrndx, hdr.sh_name) : nullptr;
        s.name = n != nullptr ? n : "";
        s.addr = hdr.sh_addr;
        s.size = hdr.sh_size;
        s.type = hdr.sh_type;
        s.flags = hdr.sh_flags;
        // Only content that is loaded and present in the file is copied. A NOBITS section such as
        // .bss keeps its size but has no bytes, so bytes_at() never finds an address in it.
        if ((hdr.sh_flags & SHF_ALLOC) != 0 && hdr.sh_type != SHT_NOBITS && hdr.sh_size != 0) {
            Elf_Data* d = elf_getdata(scn, nullptr);
            if (d == nullptr || d->d_buf == nullptr) throw ElfError(path + " is truncated");
            const auto* p = static_cast<const uint8_t*>(d->d_buf);
            s.bytes.assign(p, p + d->d_size);
        }
        if (hdr.sh_type == SHT_SYMTAB && symtab == nullptr) {
            symtab = scn;
            symtab_hdr = hdr;
        }
        names_by_index.push_back(s.name);
        sections_.push_back(std::move(s));
    }
    // A stripped file is no error; it just has no symbols.
    if (symtab == nullptr) return;
    Elf_Data* d = elf_getdata(symtab, nullptr);
    // An entry size of 0 gives no symbols rather than a division by zero.
    const size_t count = symtab_hdr.sh_entsize != 0 ? symtab_hdr.sh_size / symtab_hdr.sh_entsize : 0;
    for (size_t i = 0; d != nullptr && i < count; ++i) {
        GElf_Sym sym;
        if (gelf_getsym(d, static_cast<int>(i), &sym) == nullptr) continue;
        const char* n = elf_strptr(elf, symtab_hdr.sh_link, sym.st_name);
        if (n == nullptr || *n == '\0') continue;
        Symbol s;
        s.name = n;
        s.value = sym.st_value;
        s.size = sym.st_size;
        s.type = GELF_ST_TYPE(sym.st_info);
        s.binding = GELF_ST_BIND(sym.st_info);
        s.shndx = sym.st_shndx;
        // Indices from SHN_LORESERVE up are markers, for absolute or common symbols among others,
        // and not positions in the table, so such symbols get no section name.
        if (sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE && sym.st_shndx < names_by_index.size()) {
            s.section = names_by_index[sym.st_shndx];
        }
        symbols_.push_back(std::move(s));
    }
}

// Defaulted here and not earlier because destroying or replacing open_ needs the complete Open
// type. A moved-from object has given its handle away, so bytes() must not be called on it.
ElfFile::~ElfFile() = default;
ElfFile::ElfFile(ElfFile&&) noexcept = default;
ElfFile& ElfFile::operator=(ElfFile&&) noexcept = default;

std::span<const uint8_t> ElfFile::bytes(const Segment& segment) const
{
    size_t size = 0;
    const char* raw = elf_rawfile(open_->elf, &size);
    // Testing the offset first keeps size - offset from wrapping. With a size of 100 and an offset
    // of 90, a filesz of 20 exceeds the remaining 10 and throws.
    if (raw == nullptr || segment.offset > size || segment.filesz > size - segment.offset) {
        throw ElfError(path_ + " is truncated");
    }
    // The view covers only the part stored in the file, not the extra memory up to memsz, and it
    // is valid only while the libelf handle is open.
    return {reinterpret_cast<const uint8_t*>(raw) + segment.offset, static_cast<size_t>(segment.filesz)};
}

const Section* ElfFile::section(const std::string& name) const
{
    for (const auto& s : sections_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// A global or weak symbol wins as soon as it is met, even after a local one of the same name; the
// first local is returned only when there is no other.
std::optional<Symbol> ElfFile::symbol(const std::string& name) const
{
    std::optional<Symbol> local;
    for (const auto& s : symbols_) {
        if (s.name != name) continue;
        if (s.binding != STB_LOCAL) return s;
        if (!local) local = s;
    }
    return local;
}

std::vector<uint8_t> ElfFile::bytes_at(uint64_t addr, uint64_t size) const
{
    for (const auto& s : sections_) {
        if (s.bytes.empty()) continue;
        // The range must lie within one section. For 16 bytes at 0x1000, a read of 4 at 0x100c
        // fits (12 <= 16 - 4) and one at 0x100d does not. Checking size first keeps the
        // subtraction from wrapping.
        if (addr >= s.addr && size <= s.bytes.size() && addr - s.addr <= s.bytes.size() - size) {
            const auto first = s.bytes.begin() + static_cast<std::ptrdiff_t>(addr - s.addr);
            return {first, first + static_cast<std::ptrdiff_t>(size)};
        }
    }
    // Empty means not found, also for a range that runs across two adjacent sections.
    return {};
}

std::optional<uint32_t> ElfFile::word_at(uint64_t addr) const
{
    const auto b = bytes_at(addr, 4);
    if (b.size() != 4) return std::nullopt;
    // Assembles little-endian whatever the host: 78 56 34 12 gives 0x12345678. The top byte is
    // widened to unsigned first, as shifting it by 24 as an int could reach the sign bit.
    return static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

std::optional<uint16_t> ElfFile::half_at(uint64_t addr) const
{
    const auto b = bytes_at(addr, 2);
    if (b.size() != 2) return std::nullopt;
    // Low byte first as well: 34 12 gives 0x1234.
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

} // namespace morvane::elf
