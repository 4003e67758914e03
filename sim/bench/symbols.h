// Firmware variables by symbol name, found the way the host GUI finds them: from the debug
// information of the firmware object (DWARF, read with libdw). Engine-independent: the addresses
// are the object's own link-time addresses; an engine adds its load bias.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::bench {

struct Type;
using TypeRef = std::shared_ptr<const Type>;

struct Member {
    std::string name;
    uint64_t offset = 0;
    TypeRef type;
};

struct Enumerator {
    std::string name;
    int64_t value = 0;
};

// A type with typedefs and qualifiers folded in: `typedefs` lists the typedef names it was
// reached through (outermost first), `is_volatile` whether any qualifier on the way said so.
struct Type {
    enum class Kind { Bool, Signed, Unsigned, Float, Enum, Struct, Pointer, Array, Other };
    Kind kind = Kind::Other;
    std::string name;  // base, struct or enum name ("" when anonymous)
    uint64_t size = 0; // bytes
    bool is_volatile = false;
    bool enum_signed = false; // underlying type of an enum
    std::vector<std::string> typedefs;
    std::vector<Member> members;         // Struct
    std::vector<Enumerator> enumerators; // Enum
    TypeRef element;                     // Array: the element type
    std::vector<uint64_t> dims;          // Array: element counts, outermost first (0: unbounded)

    bool is_scalar() const;
    // Fixed-point fractional bits when reached through a typedef named _iqN (e.g. _iq20), else -1.
    int iq_bits() const;
    // Short human description: "uint16", "int32 _iq20", "enum MOTOR_DIR (1 byte)", "struct _faults_".
    std::string describe() const;
    // The most readable name: the innermost typedef if any, else the type's own name.
    std::string display_name() const;
    const Member* member(const std::string& name) const;
};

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
