/*
 * Reads a 32-bit ELF file through libelf into plain vectors of segments, sections and symbols,
 * then answers lookups by name or address from those vectors. The constructor does all the file
 * access and throws when the file cannot be opened, is of another kind or has no symbol table. The
 * lookups report a miss with a null pointer, an empty optional or an empty vector.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace morvane::image {

namespace {

// Closes the descriptor on every way out of the constructor, including its throws.
struct Fd {
    int fd;
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

struct ElfDeleter {
    void operator()(Elf* e) const { elf_end(e); }
};

} // namespace

ElfImage::ElfImage(const std::string& path)
{
    // libelf requires this call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw std::runtime_error("libelf: version mismatch");
    }
    // Declared before the Elf handle, so destruction in reverse order ends the handle while its
    // descriptor is still open.
    Fd file(path);
    if (file.fd < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    std::unique_ptr<Elf, ElfDeleter> elf(elf_begin(file.fd, ELF_C_READ, nullptr));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getclass(elf.get()) != ELFCLASS32) {
        throw std::runtime_error(path + " is not a 32-bit ELF file");
    }
    size_t shstrndx = 0;
    if (elf_getshdrstrndx(elf.get(), &shstrndx) != 0) {
        throw std::runtime_error(path + ": no section name table");
    }

    size_t phnum = 0;
    elf_getphdrnum(elf.get(), &phnum);
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) {
            continue;
        }
        // The class check above admits only 32-bit files, so narrowing gelf's 64-bit fields loses
        // nothing.
        segments_.push_back({ph.p_type, static_cast<uint32_t>(ph.p_vaddr), static_cast<uint32_t>(ph.p_paddr),
                             static_cast<uint32_t>(ph.p_filesz), static_cast<uint32_t>(ph.p_memsz)});
    }

    // elf_nextscn starts at section 1, so this entry stands in for index 0 and keeps positions
    // equal to the symbols' st_shndx.
    std::vector<std::string> names_by_index{""};
    Elf_Scn* symtab = nullptr;
    GElf_Shdr symtab_hdr{};
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr hdr;
        gelf_getshdr(scn, &hdr);
        Section s;
        const char* n = elf_strptr(elf.get(), shstrndx, hdr.sh_name);
        s.name = n != nullptr ? n : "";
        s.addr = static_cast<uint32_t>(hdr.sh_addr);
        s.size = static_cast<uint32_t>(hdr.sh_size);
        s.type = hdr.sh_type;
        s.flags = static_cast<uint32_t>(hdr.sh_flags);
        // A NOBITS section such as .bss has a size but no contents in the file, so its bytes stay
        // empty.
        if (hdr.sh_type != SHT_NOBITS) {
            Elf_Data* d = elf_getdata(scn, nullptr);
            if (d != nullptr && d->d_buf != nullptr) {
                const auto* p = static_cast<const uint8_t*>(d->d_buf);
                // Copied because libelf's buffer does not outlive the handle.
                s.bytes.assign(p, p + d->d_size);
            }
        }
        if (hdr.sh_type == SHT_SYMTAB) {
            symtab = scn;
            symtab_hdr = hdr;
        }
        // Must come before the move below, which takes the name out of s.
        names_by_index.push_back(s.name);
        sections_.push_back(std::move(s));
    }
    if (symtab == nullptr) {
        throw std::runtime_error(path + " has no symbol table");
    }
    Elf_Data* d = elf_getdata(symtab, nullptr);
    const size_t count = symtab_hdr.sh_entsize != 0 ? symtab_hdr.sh_size / symtab_hdr.sh_entsize : 0;
    for (size_t i = 0; i < count; ++i) {
        GElf_Sym sym;
        gelf_getsym(d, static_cast<int>(i), &sym);
        const char* n = elf_strptr(elf.get(), symtab_hdr.sh_link, sym.st_name);
        if (n == nullptr || *n == '\0') {
            continue;
        }
        Symbol s;
        s.name = n;
        s.value = static_cast<uint32_t>(sym.st_value);
        s.size = static_cast<uint32_t>(sym.st_size);
        s.type = GELF_ST_TYPE(sym.st_info);
        s.binding = GELF_ST_BIND(sym.st_info);
        // Reserved indices such as SHN_ABS (0xfff1) name no real section, so those symbols keep
        // the default section.
        if (sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE && sym.st_shndx < names_by_index.size()) {
            s.section = names_by_index[sym.st_shndx];
        }
        symbols_.push_back(std::move(s));
    }
}

const Section* ElfImage::section(const std::string& name) const
{
    for (const auto& s : sections_) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

// A non-local symbol wins wherever it stands in the table; otherwise the first local one of that
// name is returned.
std::optional<Symbol> ElfImage::symbol(const std::string& name) const
{
    std::optional<Symbol> local;
    for (const auto& s : symbols_) {
        if (s.name != name) {
            continue;
        }
        if (s.binding != STB_LOCAL) {
            return s;
        }
        if (!local) {
            local = s;
        }
    }
    return local;
}

std::vector<uint8_t> ElfImage::bytes_at(uint32_t addr, uint32_t size) const
{
    for (const auto& s : sections_) {
        if ((s.flags & SHF_ALLOC) == 0 || s.type == SHT_NOBITS || s.bytes.empty()) {
            continue;
        }
        // One section must hold the whole range: with a section at 0x100 of size 0x20, four bytes
        // at 0x11c fit, but four at 0x11e do not.
        if (addr >= s.addr && addr + size <= s.addr + s.size) {
            const auto first = s.bytes.begin() + (addr - s.addr);
            return {first, first + size};
        }
    }
    return {};
}

std::optional<uint32_t> ElfImage::word_at(uint32_t addr) const
{
    auto b = bytes_at(addr, 4);
    if (b.size() != 4) {
        return std::nullopt;
    }
    // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned first,
    // so its shift cannot reach an int's sign bit.
    return static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

std::optional<uint16_t> ElfImage::half_at(uint32_t addr) const
{
    auto b = bytes_at(addr, 2);
    if (b.size() != 2) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

} // namespace morvane::image
