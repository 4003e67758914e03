// The DWARF side of the reader: a file's debug information open for as long as the object
// lives (closed on every path, a throw included), its variables at fixed addresses and their
// types with typedefs and qualifiers folded in, read with libdw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::elf {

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

// The file has no readable debug information: one line for the user.
class DwarfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A variable the debug information places at a fixed address, as a walk hands it over; valid
// during the callback only.
struct DwarfVariable {
    const char* name = nullptr;    // never null
    const char* linkage = nullptr; // the linkage (mangled) name, null when it has none
    bool external = false;
    uint64_t address = 0; // link-time address in the object
    std::string scope;    // the namespaces and functions around it, "ns::f::" ("" at file scope)
    std::string unit;     // file name of its compile unit, without directories

private:
    friend class DebugInfo;
    void* die_ = nullptr;
};

class DebugInfo {
public:
    // Throws DwarfError "cannot read PATH: reason" or "PATH has no debug information (build
    // it with -g): reason".
    explicit DebugInfo(const std::string& path);
    ~DebugInfo();
    DebugInfo(const DebugInfo&) = delete;
    DebugInfo& operator=(const DebugInfo&) = delete;

    using Visit = std::function<void(const DwarfVariable&)>;
    // Each variable declared directly in a compile unit, units in the file's order.
    void unit_variables(const Visit& visit);
    // Each variable of any scope, those inside namespaces, functions and blocks too (up to 16
    // deep): depth first in the order of declaration, unit by unit.
    void all_variables(const Visit& visit);
    // The type of a variable handed to a visit; read once per type for the object's lifetime.
    TypeRef type_of(const DwarfVariable& v);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace morvane::elf
