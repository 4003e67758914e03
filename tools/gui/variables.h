// The firmware's host-visible variables as the GUI sees them: every scalar field of the nineteen
// variables, with its address, size, type and enumerators from the image's debug information,
// its unit, and whether the host may write it. Nothing here knows an address by heart.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/bench/symbols.h"

namespace morvane::gui {

struct Field {
    std::string path; // "guiVar.pulseWidth", "motorState"
    std::string var;  // "guiVar"
    std::string name; // "pulseWidth" (the variable's own name for a scalar)
    uint64_t address = 0;
    size_t size = 0;
    bench::TypeRef type;
    bool writable = false; // host-owned: guiVar fields, fault.Reset, the three limits, guiMotorPoles
    std::string unit;
};

// A contiguous range read in one request; fields point into it by offset.
struct Block {
    uint64_t address = 0;
    size_t size = 0;
};

class VariableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VariableMap {
public:
    // Throws VariableError naming every missing variable, or one that is not what the host
    // expects (a settings block without its fields, a writable field of an odd size).
    static VariableMap build(const bench::SymbolTable& symbols);

    const std::vector<Field>& fields() const { return fields_; }
    const Field* find(const std::string& path) const;
    // The sampling plan: fields merged into few aligned ranges.
    const std::vector<Block>& blocks() const { return blocks_; }
    size_t bytes() const { return bytes_; }
    // Field values from the raw bytes of all blocks laid end to end (blocks() order).
    std::vector<double> decode(std::span<const uint8_t> raw) const;

private:
    std::vector<Field> fields_;
    std::vector<Block> blocks_;
    std::vector<size_t> raw_offset_; // per field: offset into the concatenated block bytes
    size_t bytes_ = 0;
};

// "bool", "signed", "unsigned", "float", "enum" or "other": a field's kind as the page and a
// parameter set name it.
const char* kind_name(bench::Type::Kind k);
// The values a field's type can hold, in the field's units (a fixed-point field scaled by its
// fraction bits); none for a float or a field wider than 32 bits.
struct ValueRange {
    double min = 0, max = 0;
};
std::optional<ValueRange> type_range(const Field& f);

// The paths the host may write (the firmware's host-owned variables), by name alone.
bool host_writable(const std::string& path);
std::string unit_of(const std::string& path);

// What identifies an image on a target: the first bytes of its vector table at their flash
// address, from the ELF file. Empty when the file has no such section (a host object).
struct ImageSignature {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};
std::optional<ImageSignature> image_signature(const std::string& elf_path);

} // namespace morvane::gui
