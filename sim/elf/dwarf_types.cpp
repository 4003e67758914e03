/*
 * Turns a file's DWARF data into named variables at fixed addresses and self-contained
 * descriptions of their types. DebugInfo opens the file with libdw and walks its units, handing
 * each variable that has a name and a static address to the caller's callback. From inside that
 * callback the caller may ask for the variable's type, which DwarfReader builds recursively from
 * the DIE and caches by DIE offset. The variable only borrows its DIE from the running walk, so
 * the type has to be asked for before the callback returns. The finished types own their strings
 * and lists and stay usable after the DebugInfo is gone.
 */
#include "sim/elf/dwarf_types.h"

#include <elfutils/libdw.h>
#include <dwarf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace morvane::elf {

// The kind alone is not enough: the value must also fit in 8 bytes, so a 16-byte float is no
// scalar, and neither is an enum whose size stayed 0.
bool Type::is_scalar() const
{
    switch (kind) {
    case Kind::Bool:
    case Kind::Signed:
    case Kind::Unsigned:
    case Kind::Float:
    case Kind::Enum:
    case Kind::Pointer: return size >= 1 && size <= 8;
    default: return false;
    }
}

int Type::iq_bits() const
{
    // Only a 4-byte signed integer can be fixed-point; the same typedef name over any other type
    // gives -1.
    if (kind != Kind::Signed || size != 4) return -1;
    for (const auto& t : typedefs) {
        // The name must be longer than the prefix, so a bare "_iq" is passed over and the search
        // goes on. The first longer match decides alone: "_iq20" gives 2, then 2 * 10 + 0 = 20,
        // while a name with a non-digit after the prefix ends the search with -1.
        if (t.size() > 3 && t.compare(0, 3, "_iq") == 0) {
            int bits = 0;
            for (size_t i = 3; i < t.size(); ++i) {
                if (t[i] < '0' || t[i] > '9') return -1;
                bits = bits * 10 + (t[i] - '0');
            }
            return bits >= 1 && bits <= 30 ? bits : -1;
        }
    }
    return -1;
}

std::string Type::display_name() const
{
    // The reader puts each outer typedef in front of the inner ones, so the last entry is the one
    // closest to the underlying type.
    if (!typedefs.empty()) return typedefs.back();
    return name;
}

std::string Type::describe() const
{
    const std::string bits = std::to_string(size * 8);
    std::string s;
    switch (kind) {
    case Kind::Bool: s = "bool"; break;
    case Kind::Signed: s = "int" + bits; break;
    case Kind::Unsigned: s = "uint" + bits; break;
    case Kind::Float: s = size == 4 ? "float" : "double"; break;
    case Kind::Enum:
        // An enum returns here, past the fixed-point suffix, since its typedef name is already
        // part of the text.
        s = "enum " + display_name() + " (" + std::to_string(size) + (size == 1 ? " byte)" : " bytes)");
        return s;
    case Kind::Struct: return "struct " + (name.empty() ? display_name() : name);
    case Kind::Pointer: return "pointer";
    case Kind::Array: {
        std::string a = element ? element->describe() : "array";
        // An unbounded dimension is stored as 0 and printed as empty brackets: a uint16 element
        // with dims {3, 0} reads "uint16[3][]".
        for (uint64_t d : dims) a += "[" + (d != 0 ? std::to_string(d) : std::string()) + "]";
        return a;
    }
    case Kind::Other: return "unsupported type";
    }
    if (iq_bits() >= 0) s += " " + typedefs.back();
    return s;
}

// The first member of that name wins, and the match is exact. The pointer leads into this Type's
// own list, so it is valid only while the Type is alive.
const Member* Type::member(const std::string& n) const
{
    for (const auto& m : members)
        if (m.name == n) return &m;
    return nullptr;
}

namespace {

class DwarfReader {
public:
    // Resolves the DIE's type reference and passes it to build(). The integrating lookup also
    // follows a definition back to its declaration, where the type may be recorded. A DIE without
    // a type, such as the target of a const void, becomes "void" with kind Other and size 0, so
    // callers get a Type object in either case.
    TypeRef type_of(Dwarf_Die* die, int depth = 0)
    {
        Dwarf_Attribute attr;
        Dwarf_Die tdie;
        if (dwarf_attr_integrate(die, DW_AT_type, &attr) == nullptr || dwarf_formref_die(&attr, &tdie) == nullptr) {
            auto t = std::make_shared<Type>();
            t->name = "void";
            return t;
        }
        return build(&tdie, depth + 1);
    }

private:
    // Builds the Type for one type DIE, calling type_of() for what it refers to. Both functions
    // pass the depth on, so the limit counts the whole chain of nested types and not just one
    // level.
    TypeRef build(Dwarf_Die* die, int depth)
    {
        const Dwarf_Off key = dwarf_dieoffset(die);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
        auto t = std::make_shared<Type>();
        // This empty Type is not cached, so the same DIE reached later by a shorter path is still
        // built in full.
        if (depth > 64) return t; // pathological nesting; treated as unsupported
        const int tag = dwarf_tag(die);
        const char* nm = dwarf_diename(die);
        Dwarf_Word sz = 0;
        Dwarf_Attribute attr;
        if (dwarf_attr_integrate(die, DW_AT_byte_size, &attr) != nullptr) dwarf_formudata(&attr, &sz);

        switch (tag) {
        case DW_TAG_base_type: {
            Dwarf_Word enc = 0;
            if (dwarf_attr(die, DW_AT_encoding, &attr) != nullptr) dwarf_formudata(&attr, &enc);
            t->name = nm != nullptr ? nm : "";
            t->size = sz;
            // Encodings not named here, such as complex numbers, end as Other, which is_scalar()
            // rejects, though name and size are kept.
            switch (enc) {
            case DW_ATE_boolean: t->kind = Type::Kind::Bool; break;
            case DW_ATE_float: t->kind = Type::Kind::Float; break;
            case DW_ATE_signed:
            case DW_ATE_signed_char: t->kind = Type::Kind::Signed; break;
            case DW_ATE_unsigned:
            case DW_ATE_unsigned_char:
            case DW_ATE_UTF: t->kind = Type::Kind::Unsigned; break;
            default: t->kind = Type::Kind::Other; break;
            }
            break;
        }
        case DW_TAG_typedef:
        case DW_TAG_volatile_type:
        case DW_TAG_const_type:
        case DW_TAG_restrict_type: {
            // The copy is needed because the referred type is cached and shared: adding a typedef
            // name or the volatile flag in place would change it for everyone who reaches it
            // directly. Inserting at the front keeps the outermost name first, so A defined as B
            // defined as int yields {A, B} while the name stays "int".
            Type copy = *type_of(die, depth);
            if (tag == DW_TAG_typedef && nm != nullptr) copy.typedefs.insert(copy.typedefs.begin(), nm);
            if (tag == DW_TAG_volatile_type) copy.is_volatile = true;
            *t = std::move(copy);
            break;
        }
        case DW_TAG_enumeration_type: {
            t->kind = Type::Kind::Enum;
            t->name = nm != nullptr ? nm : "";
            t->size = sz;
            // A fixed underlying type says the signedness; without one the enumerators decide.
            Dwarf_Die udie;
            if (dwarf_attr(die, DW_AT_type, &attr) != nullptr && dwarf_formref_die(&attr, &udie) != nullptr) {
                t->enum_signed = build(&udie, depth + 1)->kind == Type::Kind::Signed;
                // Only an enum DIE without a size of its own takes the size of its underlying
                // type.
                if (t->size == 0) t->size = build(&udie, depth + 1)->size;
            }
            Dwarf_Die child;
            if (dwarf_child(die, &child) == 0) {
                do {
                    // In a do-while, continue jumps to the loop condition, so a child of another
                    // kind is skipped and the walk still moves to its sibling.
                    if (dwarf_tag(&child) != DW_TAG_enumerator) continue;
                    Enumerator e;
                    e.name = dwarf_diename(&child) != nullptr ? dwarf_diename(&child) : "";
                    Dwarf_Attribute cv;
                    if (dwarf_attr(&child, DW_AT_const_value, &cv) != nullptr) {
                        Dwarf_Sword sv = 0;
                        Dwarf_Word uv = 0;
                        // The signed form is read as signed first; what is left goes through the
                        // unsigned read and may need its sign restored.
                        if (dwarf_whatform(&cv) == DW_FORM_sdata && dwarf_formsdata(&cv, &sv) == 0) {
                            e.value = sv;
                        } else if (dwarf_formudata(&cv, &uv) == 0) {
                            e.value = static_cast<int64_t>(uv);
                            // Data forms carry no sign; an unsigned view of a negative enumerator
                            // shows up as a value beyond the enum's width.
                            if (t->size > 0 && t->size < 8 && uv >= (Dwarf_Word{1} << (8 * t->size))) {
                                // Keeps the low bits of the enum's width and sets all those above.
                                // With a 1-byte enum, uv = 0xffff is not below 0x100, so it
                                // becomes 0xffffffffffffffff, which is -1. The size < 8 test above
                                // keeps the shift under 64 bits.
                                e.value = static_cast<int64_t>(uv | ~((Dwarf_Word{1} << (8 * t->size)) - 1));
                            }
                        }
                    }
                    // One negative enumerator is enough to make the enum signed.
                    if (e.value < 0) t->enum_signed = true;
                    t->enumerators.push_back(std::move(e));
                } while (dwarf_siblingof(&child, &child) == 0);
            }
            break;
        }
        case DW_TAG_structure_type:
        case DW_TAG_class_type:
        case DW_TAG_union_type: {
            t->kind = Type::Kind::Struct;
            t->name = nm != nullptr ? nm : "";
            t->size = sz;
            cache_[key] = t; // members may point back through pointers
            Dwarf_Die child;
            if (dwarf_child(die, &child) == 0) {
                do {
                    // Nested types, member functions and base classes carry other tags, so they
                    // leave no entry in the list.
                    if (dwarf_tag(&child) != DW_TAG_member) continue;
                    Member m;
                    m.name = dwarf_diename(&child) != nullptr ? dwarf_diename(&child) : "";
                    // A member without a location keeps offset 0, the usual case in a union, where
                    // the members all start at the beginning.
                    Dwarf_Word off = 0;
                    if (dwarf_attr(&child, DW_AT_data_member_location, &attr) != nullptr) dwarf_formudata(&attr, &off);
                    m.offset = off;
                    m.type = type_of(&child, depth);
                    t->members.push_back(std::move(m));
                } while (dwarf_siblingof(&child, &child) == 0);
            }
            break;
        }
        case DW_TAG_pointer_type:
        case DW_TAG_reference_type:
            // The pointee is not read, so a pointer is a leaf. This is what ends the recursion for
            // a struct that holds a pointer to its own type.
            t->kind = Type::Kind::Pointer;
            t->size = sz != 0 ? sz : sizeof(void*);
            t->name = "pointer";
            break;
        case DW_TAG_array_type: {
            t->kind = Type::Kind::Array;
            t->name = "array";
            // For an array DIE the type reference names the element, not the array.
            t->element = type_of(die, depth);
            Dwarf_Die child;
            if (dwarf_child(die, &child) == 0) {
                do {
                    if (dwarf_tag(&child) != DW_TAG_subrange_type) continue;
                    Dwarf_Word n = 0, ub = 0;
                    // The empty branch is deliberate: a readable count is already in n. Otherwise
                    // the upper bound is the last index, so 3 means 4 elements; with neither, n
                    // stays 0 for an unbounded dimension.
                    if (dwarf_attr(&child, DW_AT_count, &attr) != nullptr && dwarf_formudata(&attr, &n) == 0) {
                    } else if (dwarf_attr(&child, DW_AT_upper_bound, &attr) != nullptr && dwarf_formudata(&attr, &ub) == 0) {
                        n = ub + 1;
                    }
                    t->dims.push_back(n);
                } while (dwarf_siblingof(&child, &child) == 0);
            }
            // An array without any subrange counts as one unbounded dimension, so dims is never
            // empty for an array.
            if (t->dims.empty()) t->dims.push_back(0);
            uint64_t count = 1;
            for (uint64_t d : t->dims) count *= d;
            // A size given in the DIE wins. Otherwise int a[3][4] with 4-byte elements gives 3 * 4
            // * 4 = 48, and a single unbounded dimension makes the product 0.
            t->size = sz != 0 ? sz : count * t->element->size;
            break;
        }
        default:
            t->kind = Type::Kind::Other;
            t->name = nm != nullptr ? nm : "";
            t->size = sz;
            break;
        }
        cache_[key] = t;
        return t;
    }

    // A typedef or qualifier has its own DIE and thus its own entry, beside that of the type it
    // refers to.
    std::unordered_map<Dwarf_Off, TypeRef> cache_;
};

// Address of a variable defined at a fixed address (DW_OP_addr), if it is one.
std::optional<uint64_t> static_address(Dwarf_Die* die)
{
    Dwarf_Attribute attr;
    if (dwarf_attr(die, DW_AT_location, &attr) == nullptr) return std::nullopt;
    Dwarf_Op* expr = nullptr;
    size_t len = 0;
    // Exactly one operation is accepted: a longer expression computes its result further, so its
    // first operand alone would not be the address. A lone operation of another kind, such as a
    // frame offset for a local, falls through to nullopt.
    if (dwarf_getlocation(&attr, &expr, &len) != 0 || len != 1) return std::nullopt;
    if (expr[0].atom == DW_OP_addr) return expr[0].number;
    // Here the operand is an index into the unit's address table, not an address, so libdw has to
    // look it up through the attribute.
    if (expr[0].atom == DW_OP_addrx || expr[0].atom == DW_OP_GNU_addr_index) {
        Dwarf_Attribute addr_attr;
        Dwarf_Addr a = 0;
        if (dwarf_getlocation_attr(&attr, &expr[0], &addr_attr) == 0 && dwarf_formaddr(&addr_attr, &a) == 0) return a;
    }
    return std::nullopt;
}

} // namespace

struct DebugInfo::Impl {
    int fd = -1;
    Dwarf* dw = nullptr;
    DwarfReader reader;

    // The libdw handle works on the descriptor, so it is ended before the descriptor is closed.
    // Either may still be unset, because this also runs when the DebugInfo constructor throws
    // halfway.
    ~Impl()
    {
        if (dw != nullptr) dwarf_end(dw);
        if (fd >= 0) ::close(fd);
    }

    // f(Dwarf_Die*) for every compile or partial unit, in the file's order.
    template <class F> void for_each_unit(F f)
    {
        Dwarf_CU* cu = nullptr;
        Dwarf_Die cudie;
        uint8_t unit_type = 0;
        // Each call continues from the unit passed in cu. The end of the list and a read error
        // both return nonzero and end the loop alike.
        while (dwarf_get_units(dw, cu, &cu, nullptr, &unit_type, &cudie, nullptr) == 0) {
            if (unit_type == DW_UT_compile || unit_type == DW_UT_partial) f(&cudie);
        }
    }

    // The variable `die` as a visit sees it, if it has a name and a fixed address.
    static bool variable(Dwarf_Die* die, DwarfVariable& v)
    {
        const auto addr = static_address(die);
        Dwarf_Attribute attr;
        // The integrating lookups matter for a variable whose definition only refers to an earlier
        // declaration: name, linkage name and external flag may be recorded there.
        v.name = dwarf_attr_integrate(die, DW_AT_name, &attr) != nullptr ? dwarf_formstring(&attr) : nullptr;
        if (!addr || v.name == nullptr) return false;
        v.address = *addr;
        v.linkage = dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) != nullptr ? dwarf_formstring(&attr) : nullptr;
        bool external = false;
        if (dwarf_attr_integrate(die, DW_AT_external, &attr) != nullptr) dwarf_formflag(&attr, &external);
        v.external = external;
        // Borrowed from the caller's loop variable, which the next dwarf_siblingof() overwrites.
        v.die_ = die;
        return true;
    }

    // Recurses through namespaces, functions and blocks, extending the prefix on the way: a
    // variable in a block of function f in namespace ns gets the scope "ns::f::". Blocks and
    // unnamed namespaces add nothing to it, but each still uses up one level of depth.
    void walk(Dwarf_Die* scope, const std::string& prefix, const std::string& unit, const Visit& visit, int depth)
    {
        Dwarf_Die child;
        if (depth > 16 || dwarf_child(scope, &child) != 0) return;
        do {
            const int tag = dwarf_tag(&child);
            const char* nm = dwarf_diename(&child);
            if (tag == DW_TAG_namespace) {
                walk(&child, nm != nullptr ? prefix + nm + "::" : prefix, unit, visit, depth + 1);
            } else if (tag == DW_TAG_subprogram || tag == DW_TAG_lexical_block) {
                walk(&child, nm != nullptr && tag == DW_TAG_subprogram ? prefix + nm + "::" : prefix, unit, visit,
                     depth + 1);
            } else if (tag == DW_TAG_variable) {
                DwarfVariable v;
                v.scope = prefix;
                v.unit = unit;
                if (variable(&child, v)) visit(v);
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    static std::string unit_name(Dwarf_Die* cudie)
    {
        std::string unit = dwarf_diename(cudie) != nullptr ? dwarf_diename(cudie) : "";
        // "src/app/main.c" becomes "main.c"; a name without a slash is kept whole.
        if (const size_t slash = unit.rfind('/'); slash != std::string::npos) unit = unit.substr(slash + 1);
        return unit;
    }
};

// A throw from here on leaks nothing: impl_ is already a complete member, so its destructor closes
// what was opened.
DebugInfo::DebugInfo(const std::string& path) : impl_(std::make_unique<Impl>())
{
    impl_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl_->fd < 0) throw DwarfError("cannot read " + path + ": " + std::strerror(errno));
    impl_->dw = dwarf_begin(impl_->fd, DWARF_C_READ);
    if (impl_->dw == nullptr) {
        throw DwarfError(path + " has no debug information (build it with -g): " + dwarf_errmsg(-1));
    }
}

DebugInfo::~DebugInfo() = default;

void DebugInfo::unit_variables(const Visit& visit)
{
    impl_->for_each_unit([&](Dwarf_Die* cudie) {
        const std::string unit = Impl::unit_name(cudie);
        Dwarf_Die child;
        // Leaves the lambda only, so a unit without children does not stop the visit of the units
        // after it.
        if (dwarf_child(cudie, &child) != 0) return;
        do {
            if (dwarf_tag(&child) != DW_TAG_variable) continue;
            DwarfVariable v;
            v.unit = unit;
            if (Impl::variable(&child, v)) visit(v);
        } while (dwarf_siblingof(&child, &child) == 0);
    });
}

void DebugInfo::all_variables(const Visit& visit)
{
    impl_->for_each_unit([&](Dwarf_Die* cudie) { impl_->walk(cudie, "", Impl::unit_name(cudie), visit, 0); });
}

// Works only during the visit that delivered v: a copy kept for later still points at the walk's
// DIE, which has moved on by then.
TypeRef DebugInfo::type_of(const DwarfVariable& v) { return impl_->reader.type_of(static_cast<Dwarf_Die*>(v.die_)); }

} // namespace morvane::elf
