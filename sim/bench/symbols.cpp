/*
 * Builds a map from variable name to address and type out of a firmware object's debug
 * information, then walks dotted paths through it. Both loaders first collect the external globals
 * with plain names; the browsing table goes on to add other variables under readable names.
 * Resolving looks up the part before the first dot, then follows the fields, adding their offsets,
 * until it stands on a scalar.
 */
#include "sim/bench/symbols.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace morvane::bench {

namespace {

// The external globals whose symbol is their plain name: the host looks up symbols, so
// namespaced (mangled) and file-local variables are out of its reach.
void collect(elf::DebugInfo& info, std::map<std::string, Variable>& out)
{
    info.unit_variables([&](const elf::DwarfVariable& d) {
        // A missing linkage name, or one equal to the plain name, means the symbol is the name
        // itself. A variable x in namespace n has the linkage name _ZN1n1xE and is left out.
        const bool mangled = d.linkage != nullptr && std::strcmp(d.linkage, d.name) != 0;
        // The first entry under a name wins; later ones with that name are dropped.
        if (!d.external || mangled || out.find(d.name) != out.end()) return;
        out.emplace(d.name, Variable{d.name, d.address, info.type_of(d)});
    });
}

// The name a person reads for a variable of any scope: the demangled linkage name without the
// anonymous namespace and without parameter lists, else the scopes walked down to it.
std::string readable_name(const char* linkage, const std::string& scoped)
{
    if (linkage == nullptr) return scoped;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(linkage, nullptr, nullptr, &status), std::free);
    if (status != 0 || !dem) return scoped;
    std::string s = dem.get();
    // Both spellings must go before the parentheses are stripped: the loop below alone would turn
    // "(anonymous namespace)::captureState" into "::captureState".
    for (const std::string anon : {"(anonymous namespace)::", "{anonymous}::"}) {
        for (size_t p; (p = s.find(anon)) != std::string::npos;) s.erase(p, anon.size());
    }
    std::string out;
    int depth = 0;
    // Keeps only what stands outside parentheses, at whatever nesting, so
    // GUI_getADCdata(int)::current becomes GUI_getADCdata::current.
    for (char c : s) {
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (depth == 0) out += c;
    }
    return out.empty() ? scoped : out;
}

// Every variable at a fixed address not already in `out`, by its readable name.
void collect_all(elf::DebugInfo& info, std::map<std::string, Variable>& out, std::map<uint64_t, bool>& seen)
{
    info.all_variables([&](const elf::DwarfVariable& d) {
        if (seen.count(d.address) != 0) return;
        std::string n = readable_name(d.linkage, d.scope + d.name);
        // With a static count in two files, the first stays count and the second becomes count@
        // plus its unit. If that name is taken too, the variable is skipped and its address stays
        // unmarked.
        if (out.count(n) != 0) n += "@" + d.unit;
        if (out.count(n) != 0) return;
        seen[d.address] = true;
        out.emplace(n, Variable{n, d.address, info.type_of(d)});
    });
}

// The file's debug information, with its reader's errors as the table's own.
std::unique_ptr<elf::DebugInfo> open_debug_info(const std::string& path)
{
    try {
        return std::make_unique<elf::DebugInfo>(path);
    } catch (const elf::DwarfError& e) {
        throw SymbolError(e.what());
    }
}

} // namespace

SymbolTable SymbolTable::load_all(const std::string& path)
{
    const auto info = open_debug_info(path);
    SymbolTable table;
    table.path_ = path;
    // External globals first: they keep their plain names whatever a file-local one is called.
    collect(*info, table.vars_);
    std::map<uint64_t, bool> seen;
    // Without these addresses collect_all would meet a global such as fault again, find its name
    // taken and list it a second time as fault@ plus its unit.
    for (const auto& [n, v] : table.vars_) seen[v.address] = true;
    collect_all(*info, table.vars_, seen);
    if (table.vars_.empty()) throw SymbolError(path + " has no debug information for global variables (build it with -g)");
    return table;
}

SymbolTable SymbolTable::load(const std::string& path)
{
    const auto info = open_debug_info(path);
    SymbolTable table;
    table.path_ = path;
    collect(*info, table.vars_);
    if (table.vars_.empty()) throw SymbolError(path + " has no debug information for global variables (build it with -g)");
    return table;
}

// The pointer leads into the map: adding other variables leaves it valid, adding one of the same
// name overwrites what it points at.
const Variable* SymbolTable::find(const std::string& name) const
{
    auto it = vars_.find(name);
    return it == vars_.end() ? nullptr : &it->second;
}

// Replaces a variable of the same name, whereas loading keeps the first.
void SymbolTable::add(Variable v)
{
    std::string n = v.name;
    vars_[n] = std::move(v);
}

std::optional<Location> SymbolTable::resolve(const std::string& path, std::string& error) const
{
    size_t dot = path.find('.');
    const std::string head = path.substr(0, dot);
    const Variable* v = find(head);
    if (v == nullptr) {
        error = "unknown variable '" + head + "'";
        return std::nullopt;
    }
    Location loc{path, v->address, v->type};
    std::string walked = head;
    // At the top of the loop loc describes walked, and dot is the position just before the next
    // field. For a.b.c the first turn has dot 1 and next 3, so field is the single character b;
    // the second finds no further dot and takes the rest.
    while (dot != std::string::npos) {
        const size_t next = path.find('.', dot + 1);
        const std::string field = path.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
        if (loc.type->kind != Type::Kind::Struct) {
            error = "'" + walked + "' is " + loc.type->describe() + " and has no field '" + field + "'";
            return std::nullopt;
        }
        const Member* m = loc.type->member(field);
        if (m == nullptr) {
            std::string names;
            for (const auto& mm : loc.type->members) names += (names.empty() ? "" : ", ") + mm.name;
            error = "'" + walked + "' has no field '" + field + "' (fields: " + names + ")";
            return std::nullopt;
        }
        loc.address += m->offset;
        // A volatile block makes its fields volatile too.
        if (loc.type->is_volatile && !m->type->is_volatile) {
            // The flag goes on a copy because the field's type may be shared with other variables.
            // The copy becomes loc.type, so the flag also reaches the fields below it.
            auto t = std::make_shared<Type>(*m->type);
            t->is_volatile = true;
            loc.type = t;
        } else {
            loc.type = m->type;
        }
        walked += "." + field;
        dot = next;
    }
    // A path has to end on a single value; for a struct the message lists the fields to go on
    // with.
    if (!loc.type->is_scalar()) {
        std::string names;
        for (const auto& mm : loc.type->members) names += (names.empty() ? "" : ", ") + mm.name;
        error = "'" + path + "' is " + loc.type->describe() + (names.empty() ? "" : "; name one of its fields: " + names);
        return std::nullopt;
    }
    return loc;
}

const std::vector<std::string>& host_visible_variables()
{
    static const std::vector<std::string> names = {"guiVar",
                                                   "firmVar",
                                                   "fault",
                                                   "reading",
                                                   "motorState",
                                                   "faultCounter",
                                                   "accCount",
                                                   "accValue",
                                                   "guiOverVoltageLimit",
                                                   "guiUnderVoltageLimit",
                                                   "guiOverCurrentLimit",
                                                   "guiADCStatus",
                                                   "guiMotorPoles",
                                                   "guiMotorSpeed",
                                                   "moduleVoltage",
                                                   "voltagePhaseA",
                                                   "voltagePhaseB",
                                                   "voltagePhaseC",
                                                   "moduleCurrent"};
    return names;
}

} // namespace morvane::bench
