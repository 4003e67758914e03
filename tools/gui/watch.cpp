/*
 * Lets a caller pick scalars out of the image's globals by path and read them from a target.
 * resolve_path walks a path step by step, adding offsets and narrowing the type until a scalar
 * remains, while catalogue_json describes the globals and their types for a page to build such
 * paths from. WatchPlan::build runs each path through resolve_path, then merges the fields into
 * aligned blocks; sample reads those blocks in order into one buffer and hands it to decode, which
 * finds each field by the offset build stored.
 */
#include "tools/gui/watch.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "sim/bench/value.h"

namespace morvane::gui {

using json = nlohmann::json;
using bench::Type;

namespace {

// Reads closer than this are merged into one: a few bytes read for nothing cost less than a
// request on a debug link.
constexpr uint64_t kMergeGap = 32;

// The switch has no default label, so a compiler can warn when an enumerator is added without a
// name. The return after it covers a value outside the enumeration.
const char* kind_of(Type::Kind k)
{
    switch (k) {
    case Type::Kind::Bool: return "bool";
    case Type::Kind::Signed: return "signed";
    case Type::Kind::Unsigned: return "unsigned";
    case Type::Kind::Float: return "float";
    case Type::Kind::Enum: return "enum";
    case Type::Kind::Struct: return "struct";
    case Type::Kind::Pointer: return "pointer";
    case Type::Kind::Array: return "array";
    case Type::Kind::Other: return "other";
    }
    return "other";
}

// One index into an array: the element (or the sub-array of a many-dimensional one).
bench::TypeRef element_of(const Type& arr)
{
    // For dims {4, 3} and a 2-byte element, one index leaves dims {3} and a size of 6. The array
    // type is shared, so the shortened one is a copy. A one-dimensional array returns its element
    // type itself, which may be null.
    if (arr.dims.size() <= 1) return arr.element;
    auto sub = std::make_shared<Type>(arr);
    sub->dims.erase(sub->dims.begin());
    uint64_t n = 1;
    for (uint64_t d : sub->dims) n *= d;
    sub->size = n * (arr.element ? arr.element->size : 0);
    return sub;
}

class Catalogue {
public:
    std::string id(const bench::TypeRef& t)
    {
        if (!t) return "";
        if (auto it = ids_.find(t.get()); it != ids_.end()) return it->second;
        const std::string key = std::to_string(ids_.size());
        // The id is registered before the members are visited, because nested types take their
        // number from ids_.size() and would otherwise get the same one. A structure that gets "0"
        // hands "1" to its first new member type.
        ids_[t.get()] = key;
        json j{{"desc", t->describe()}, {"kind", kind_of(t->kind)}, {"size", t->size}};
        if (t->kind == Type::Kind::Struct) {
            json m = json::array();
            for (const auto& mem : t->members)
                m.push_back({{"name", mem.name}, {"offset", mem.offset}, {"type", id(mem.type)}});
            j["members"] = m;
        } else if (t->kind == Type::Kind::Array) {
            j["dims"] = t->dims;
            j["element"] = id(element_of(*t));
            j["stride"] = element_of(*t) ? element_of(*t)->size : 0;
        } else if (t->kind == Type::Kind::Enum) {
            json e = json::array();
            for (const auto& en : t->enumerators) e.push_back({{"name", en.name}, {"value", en.value}});
            j["enumerators"] = e;
        }
        // The key is left out for types without fixed-point scaling, so a reader must test for its
        // presence.
        if (t->iq_bits() >= 0) j["iq"] = t->iq_bits();
        j["scalar"] = t->is_scalar();
        types_[key] = std::move(j);
        return key;
    }
    json types() { return types_; }

private:
    std::map<const Type*, std::string> ids_;
    json types_ = json::object();
};

} // namespace

std::optional<bench::Location> resolve_path(const bench::SymbolTable& symbols, const std::string& path, std::string& error)
{
    // The length limit comes first, so the error texts below never carry more than kMaxWatchPath
    // characters of the path.
    if (path.empty() || path.size() > kMaxWatchPath) {
        error = path.empty() ? "an empty path" : "a path of at most " + std::to_string(kMaxWatchPath) + " characters";
        return std::nullopt;
    }
    // Without a separator this is npos: head becomes the whole path and the loop below does not
    // run.
    size_t i = path.find_first_of(".[");
    const std::string head = path.substr(0, i);
    const bench::Variable* v = symbols.find(head);
    if (v == nullptr) {
        error = "no variable '" + head + "' in the image's debug information";
        return std::nullopt;
    }
    bench::Location loc{path, v->address, v->type};
    std::string walked = head;
    // A path ending in a name leaves i at npos, one ending in an index leaves it at path.size(),
    // so both ends are tested.
    while (i != std::string::npos && i < path.size()) {
        bench::TypeRef next;
        uint64_t offset = 0;
        std::string step;
        if (path[i] == '.') {
            const size_t end = path.find_first_of(".[", i + 1);
            const std::string name = path.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            step = "." + name;
            const Type::Kind k = loc.type->kind;
            const bench::Member* m = k == Type::Kind::Struct ? loc.type->member(name) : nullptr;
            if (m == nullptr) {
                // The message lists the fields that do exist, so a mistyped name can be corrected
                // from the reply. For a type without members the list is dropped.
                std::string names;
                for (const auto& mm : loc.type->members) names += (names.empty() ? "" : ", ") + mm.name;
                error = "'" + walked + "' (" + loc.type->describe() + ") has no field '" + name + "'" +
                        (names.empty() ? "" : " (fields: " + names + ")");
                return std::nullopt;
            }
            next = m->type;
            offset = m->offset;
            i = end;
        } else {
            const size_t close = path.find(']', i);
            const std::string digits = close == std::string::npos ? "" : path.substr(i + 1, close - i - 1);
            // Nine digits at most keep the number far inside 64 bits, so stoull cannot throw on
            // overflow. The cast is needed because isdigit is undefined for negative char values.
            if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                })) {
                error = "'" + path + "': an index is a decimal number in brackets, like [3]";
                return std::nullopt;
            }
            const uint64_t n = std::stoull(digits);
            step = "[" + digits + "]";
            if (loc.type->kind != Type::Kind::Array || !loc.type->element) {
                error = "'" + walked + "' is " + loc.type->describe() + ", not an array";
                return std::nullopt;
            }
            // An index applies to the outermost dimension left. An array without known dimensions
            // counts as having 0 elements, so every index into it is refused.
            const uint64_t count = loc.type->dims.empty() ? 0 : loc.type->dims.front();
            if (n >= count) {
                error = "'" + walked + "' has " + std::to_string(count) + " elements: index " + digits + " is outside";
                return std::nullopt;
            }
            next = element_of(*loc.type);
            // The stride is the size of whatever remains after this index: for dims {4, 3} of
            // 2-byte elements, [2] adds 12 bytes and a following [1] adds 2 more.
            offset = n * next->size;
            i = close + 1;
        }
        // A volatile aggregate makes its parts volatile too.
        if (loc.type->is_volatile && !next->is_volatile) {
            // The flag is set on a copy, since the member's type is shared with other places that
            // are not volatile.
            auto t = std::make_shared<Type>(*next);
            t->is_volatile = true;
            next = t;
        }
        loc.address += offset;
        loc.type = next;
        walked += step;
    }
    if (!loc.type->is_scalar()) {
        error = "'" + path + "' is " + loc.type->describe() + ": a chart takes a scalar, a field or an element";
        return std::nullopt;
    }
    return loc;
}

std::string catalogue_json(const bench::SymbolTable& symbols)
{
    Catalogue c;
    json vars = json::array();
    for (const auto& [name, v] : symbols.variables())
        vars.push_back({{"name", name}, {"address", v.address}, {"type", c.id(v.type)}});
    // types() must be read after the loop above, because the calls to id() there are what fill it.
    json out{{"ok", true}, {"elf", symbols.path()}, {"variables", vars}, {"types", c.types()}};
    // The replace handler substitutes invalid UTF-8 in a name; the default handler would throw and
    // lose the whole catalogue.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

WatchPlan WatchPlan::build(const bench::SymbolTable& symbols, const std::vector<std::string>& paths)
{
    // The limit applies to the list as given, before repeated paths are dropped.
    if (paths.size() > kMaxWatches)
        throw WatchError("at most " + std::to_string(kMaxWatches) + " extra variables are sampled, not " +
                         std::to_string(paths.size()));
    WatchPlan p;
    for (const auto& path : paths) {
        // Repeats are skipped by their text, so fields() and the decoded values can be shorter
        // than the list passed in; they follow the order of first appearance.
        if (std::any_of(p.fields_.begin(), p.fields_.end(), [&](const Field& f) { return f.path == path; })) continue;
        std::string err;
        const auto loc = resolve_path(symbols, path, err);
        if (!loc) throw WatchError(path.substr(0, kMaxWatchPath) + ": " + err);
        Field f;
        f.path = path;
        f.var = path.substr(0, path.find_first_of(".["));
        const size_t last = path.find_last_of('.');
        // "a.b[3]" is named "b[3]" and "arr[3]" keeps its full text. unit_of uses the same last
        // component, so an indexed element gets no unit, while "arr[1].busVoltage" gets "V".
        f.name = last == std::string::npos ? path : path.substr(last + 1);
        f.address = loc->address;
        f.size = loc->type->size;
        f.type = loc->type;
        f.writable = false; // the browser reads; writes stay with the host-owned variables
        f.unit = unit_of(path);
        p.fields_.push_back(std::move(f));
    }
    std::vector<size_t> order(p.fields_.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p.fields_[a].address < p.fields_[b].address; });
    for (size_t k : order) {
        const Field& f = p.fields_[k];
        const uint64_t lo = f.address & ~uint64_t{3};
        const uint64_t hi = (f.address + f.size + 3) & ~uint64_t{3};
        // The fields come in address order, so comparing with the last block is enough. A block
        // ending at 0x20000010 takes in a field whose aligned start is at most 0x20000030.
        if (!p.blocks_.empty() && lo <= p.blocks_.back().address + p.blocks_.back().size + kMergeGap) {
            Block& b = p.blocks_.back();
            b.size = std::max<uint64_t>(b.address + b.size, hi) - b.address;
        } else {
            p.blocks_.push_back({lo, static_cast<size_t>(hi - lo)});
        }
    }
    p.raw_offset_.resize(p.fields_.size());
    size_t base = 0;
    for (const Block& b : p.blocks_) {
        for (size_t k = 0; k < p.fields_.size(); ++k) {
            const Field& f = p.fields_[k];
            if (f.address >= b.address && f.address + f.size <= b.address + b.size)
                p.raw_offset_[k] = base + (f.address - b.address);
        }
        base += b.size;
    }
    p.bytes_ = base;
    return p;
}

std::vector<double> WatchPlan::decode(std::span<const uint8_t> raw) const
{
    std::vector<double> out(fields_.size());
    for (size_t k = 0; k < fields_.size(); ++k) {
        const Field& f = fields_[k];
        uint64_t v = 0;
        // Values are little-endian, and a field not fully covered by raw is decoded from zero
        // bits.
        if (raw_offset_[k] + f.size <= raw.size())
            for (size_t b = 0; b < f.size && b < 8; ++b) v |= uint64_t{raw[raw_offset_[k] + b]} << (8 * b);
        out[k] = bench::decode(*f.type, v);
    }
    return out;
}

std::vector<double> WatchPlan::sample(Target& target) const
{
    std::vector<uint8_t> raw(bytes_);
    size_t off = 0;
    for (const Block& b : blocks_) {
        // bytes_ is the sum of the block sizes, so off plus b.size stays inside the buffer. If a
        // read throws, the values already read are dropped and the caller gets no partial sample.
        target.read(b.address, std::span<uint8_t>(raw.data() + off, b.size));
        off += b.size;
    }
    return decode(raw);
}

} // namespace morvane::gui
