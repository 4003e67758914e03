// The one reader of ELF files for the engines, the bench, the tools and the tests: header,
// sections, program headers and symbols of a 32- or 64-bit file, through libelf. The headers
// and symbols are read when the file is opened; the file stays open (and is closed on every
// path, a throw included) for as long as the reader lives, for the bytes of its segments.
#pragma once

#include <elf.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::elf {

// The file cannot be read as ELF: one line for the user ("cannot open …", "… is not an ELF file").
class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Section {
    std::string name;
    uint64_t addr = 0;
    uint64_t size = 0;
    uint32_t type = 0;  // SHT_*
    uint64_t flags = 0; // SHF_*
    // The contents of a loaded (SHF_ALLOC, not NOBITS) section; empty for the others, whose
    // debug information would otherwise be copied on every open of a host object.
    std::vector<uint8_t> bytes;
};

// A program header: where the flasher puts the file's bytes (paddr) and where they run (vaddr).
struct Segment {
    uint32_t type = 0;  // PT_*
    uint32_t flags = 0; // PF_*
    uint64_t offset = 0;
    uint64_t vaddr = 0;
    uint64_t paddr = 0;
    uint64_t filesz = 0;
    uint64_t memsz = 0;
};

struct Symbol {
    std::string name;
    uint64_t value = 0;
    uint64_t size = 0;
    unsigned type = 0;    // STT_*
    unsigned binding = 0; // STB_*
    uint32_t shndx = 0;   // SHN_UNDEF when undefined
    std::string section;  // name of the section it is defined in, empty if undefined/absolute
};

class ElfFile {
public:
    // Throws ElfError: "cannot open PATH: reason", "PATH is not an ELF file", "PATH is not a
    // readable ELF file", "PATH is truncated" (a loaded section beyond the end of the file).
    explicit ElfFile(const std::string& path);
    ~ElfFile();
    ElfFile(ElfFile&&) noexcept;
    ElfFile& operator=(ElfFile&&) noexcept;

    const std::string& path() const { return path_; }
    unsigned elf_class() const { return class_; } // ELFCLASS32 or ELFCLASS64
    unsigned machine() const { return machine_; } // EM_*
    unsigned file_type() const { return type_; }  // ET_*

    const std::vector<Section>& sections() const { return sections_; }
    // Every symbol of the symbol table that has a name (none for a stripped file).
    const std::vector<Symbol>& symbols() const { return symbols_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const Section* section(const std::string& name) const;
    // First symbol of that name (globals take precedence over locals).
    std::optional<Symbol> symbol(const std::string& name) const;
    // The file's bytes of a segment (filesz of them); throws ElfError "PATH is truncated" when
    // the file ends before them.
    std::span<const uint8_t> bytes(const Segment& segment) const;
    // Contents of loaded sections at a run address (the start values of initialised data);
    // empty unless one section holds them all.
    std::vector<uint8_t> bytes_at(uint64_t addr, uint64_t size) const;
    std::optional<uint32_t> word_at(uint64_t addr) const; // little-endian
    std::optional<uint16_t> half_at(uint64_t addr) const;

private:
    struct Open;
    std::unique_ptr<Open> open_;
    std::string path_;
    unsigned class_ = 0, machine_ = 0, type_ = 0;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;
    std::vector<Segment> segments_;
};

} // namespace morvane::elf
