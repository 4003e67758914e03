// Firmware variables by symbol name, found the way the host GUI finds them: from the debug
// information of the firmware object (DWARF, read by sim/elf). Engine-independent: the
// addresses are the object's own link-time addresses; an engine adds its load bias.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/elf/dwarf_types.h"

namespace morvane::bench {

// The types as the debug information reader folds them (see sim/elf/dwarf_types.h).
using Type = elf::Type;
using TypeRef = elf::TypeRef;
using Member = elf::Member;
using Enumerator = elf::Enumerator;

struct Variable {
    std::string name;
    uint64_t address = 0; // link-time address in the object
    TypeRef type;
};

// A resolved path such as guiVar.pulseWidth.
struct Location {
    std::string path;
    uint64_t address = 0;
    TypeRef type;
};

class SymbolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SymbolTable {
public:
    SymbolTable() = default;
    // Reads every global variable defined in `path` (an ELF object with debug info).
    // Throws SymbolError when the file cannot be read or carries no debug information.
    static SymbolTable load(const std::string& path);

    const Variable* find(const std::string& name) const;
    // Resolves `var.field.field`; on failure returns nullopt and says why in `error`.
    std::optional<Location> resolve(const std::string& path, std::string& error) const;
    size_t size() const { return vars_.size(); }
    const std::string& path() const { return path_; }

    // Every variable at a fixed address, the file-local, namespaced and function-local statics
    // too, named as a person reads them: `captureState`, `GUI_getADCdata::current`; a name that
    // two files define gets `@file` on the second. For browsing: addresses come from here, not
    // from the symbol table.
    static SymbolTable load_all(const std::string& path);
    const std::map<std::string, Variable>& variables() const { return vars_; }

    // For tests and for engines without debug info: add a variable by hand.
    void add(Variable v);

private:
    std::string path_;
    std::map<std::string, Variable> vars_;
};

// The host-visible firmware variables, by the names the host GUI looks for.
const std::vector<std::string>& host_visible_variables();

} // namespace morvane::bench
