// Read-only view of a 32-bit ELF image through libelf: sections, symbols and the bytes the
// image places at a given address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::image {

struct Section {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;
    uint32_t type = 0;          // SHT_*
    uint32_t flags = 0;         // SHF_*
    std::vector<uint8_t> bytes; // empty for NOBITS sections
};

// A program header: where the flasher puts the file's bytes (paddr) and where they run (vaddr).
struct Segment {
    uint32_t type = 0; // PT_*
    uint32_t vaddr = 0;
    uint32_t paddr = 0;
    uint32_t filesz = 0;
    uint32_t memsz = 0;
};

struct Symbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    unsigned type = 0;    // STT_*
    unsigned binding = 0; // STB_*
    std::string section;  // name of the section it is defined in, empty if undefined/absolute
};

class ElfImage {
public:
    // Throws std::runtime_error with a readable message if the file is missing or not ELF32.
    explicit ElfImage(const std::string& path);

    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const Section* section(const std::string& name) const;
    // First symbol of that name (globals take precedence over locals).
    std::optional<Symbol> symbol(const std::string& name) const;
    // Contents of a loaded (PROGBITS) section at a run address.
    std::optional<uint32_t> word_at(uint32_t addr) const;
    std::optional<uint16_t> half_at(uint32_t addr) const;
    // Contents of loaded sections at a run address (the start values of initialised data).
    std::vector<uint8_t> bytes_at(uint32_t addr, uint32_t size) const;

private:
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;
    std::vector<Segment> segments_;
};

} // namespace morvane::image
