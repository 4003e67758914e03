/*
 * Turns the image's debug information into a list of scalar fields with a plan for reading them
 * from a target in few requests, and turns the bytes read back into numbers. VariableMap::build
 * resolves the host-visible variables into Field entries, gathers what does not fit into one
 * exception, then merges the fields into word-aligned blocks and gives each field an offset into
 * those blocks laid end to end. decode depends on that layout, so a caller must join the block
 * reads in blocks() order. The free functions supply write permission, unit and range for a field,
 * while image_signature reads the ELF file on its own.
 */
#include "tools/gui/variables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "sim/bench/value.h"
#include "sim/elf/elf_file.h"

namespace morvane::gui {

// The test looks at text alone: whatever starts with "guiVar." passes, whether or not such a field
// exists, so existence has to be checked separately with VariableMap::find. The bare name "guiVar"
// does not pass, because the prefix includes the dot.
bool host_writable(const std::string& path)
{
    return path.rfind("guiVar.", 0) == 0 || path == "fault.Reset" || path == "guiOverVoltageLimit" ||
           path == "guiUnderVoltageLimit" || path == "guiOverCurrentLimit" || path == "guiMotorPoles";
}

const char* kind_name(bench::Type::Kind k)
{
    switch (k) {
    case bench::Type::Kind::Bool: return "bool";
    case bench::Type::Kind::Signed: return "signed";
    case bench::Type::Kind::Unsigned: return "unsigned";
    case bench::Type::Kind::Float: return "float";
    case bench::Type::Kind::Enum: return "enum";
    default: return "other";
    }
}

std::optional<ValueRange> type_range(const Field& f)
{
    const unsigned bits = static_cast<unsigned>(f.size * 8);
    // An enum may be signed or not depending on its underlying type, so it takes its sign from
    // enum_signed rather than from its kind.
    const bool sgn =
        f.type->kind == bench::Type::Kind::Signed || (f.type->kind == bench::Type::Kind::Enum && f.type->enum_signed);
    // Bool is settled before the width is used, so its range stays 0 to 1 however many bytes it
    // takes.
    if (f.type->kind == bench::Type::Kind::Bool) return ValueRange{0, 1};
    if (f.type->kind == bench::Type::Kind::Float || bits > 32) return std::nullopt;
    ValueRange r;
    // Powers of two are exact in a double, so the limits carry no rounding. A signed 16-bit field
    // gives -32768 to 32767, an unsigned one 0 to 65535.
    r.min = sgn ? -std::ldexp(1.0, static_cast<int>(bits) - 1) : 0;
    r.max = sgn ? std::ldexp(1.0, static_cast<int>(bits) - 1) - 1 : std::ldexp(1.0, static_cast<int>(bits)) - 1;
    // A negative iq_bits marks a type that is not fixed-point. With 8 fraction bits the signed
    // 16-bit range becomes -128 to 127.99609375, which is 32767 / 256.
    if (f.type->iq_bits() >= 0) {
        r.min = std::ldexp(r.min, -f.type->iq_bits());
        r.max = std::ldexp(r.max, -f.type->iq_bits());
    }
    return r;
}

std::string unit_of(const std::string& path)
{
    static const std::map<std::string, std::string> by_name = {{"csaRef", "mV"},
                                                               {"pwmFreq", "Hz"},
                                                               {"deadTime_ns", "ns"},
                                                               {"accRate", "ms/%"},
                                                               {"pulseWidth", "%"},
                                                               {"adcExternalVRef", "mV"},
                                                               {"rShunt_mohm", "m\u03a9"},
                                                               {"busVoltage", "V"},
                                                               {"voltagePhaseA", "V"},
                                                               {"voltagePhaseB", "V"},
                                                               {"voltagePhaseC", "V"},
                                                               {"busCurrent", "A"},
                                                               {"guiOverVoltageLimit", "V"},
                                                               {"guiUnderVoltageLimit", "V"},
                                                               {"guiOverCurrentLimit", "A"},
                                                               {"guiMotorSpeed", "rpm"},
                                                               {"moduleVoltage", "V"},
                                                               {"moduleCurrent", "A"},
                                                               {"accValue", "PWM periods"},
                                                               {"accCount", "PWM periods"},
                                                               {"guiMotorPoles", "poles"}};
    // The unit hangs on the last component only, so "guiVar.deadTime_ns" is looked up as
    // "deadTime_ns" and a field of the same name in another structure gets the same unit. A name
    // outside the table yields an empty string.
    const size_t dot = path.rfind('.');
    const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
    auto it = by_name.find(name);
    return it == by_name.end() ? "" : it->second;
}

VariableMap VariableMap::build(const bench::SymbolTable& symbols)
{
    VariableMap m;
    // Problems are collected in two lists instead of thrown at the first one, so that the message
    // names them together.
    std::vector<std::string> missing, odd;
    for (const auto& name : bench::host_visible_variables()) {
        const bench::Variable* v = symbols.find(name);
        if (v == nullptr) {
            missing.push_back(name);
            continue;
        }
        std::vector<std::string> paths;
        if (v->type->kind == bench::Type::Kind::Struct) {
            // Structures are opened one level deep. Each path then goes through symbols.resolve,
            // which has the last word on whether it is usable.
            for (const auto& mem : v->type->members) paths.push_back(name + "." + mem.name);
            if (paths.empty()) odd.push_back(name + " (a structure without fields)");
        } else {
            paths.push_back(name);
        }
        for (const auto& p : paths) {
            std::string err;
            auto loc = symbols.resolve(p, err);
            if (!loc) {
                odd.push_back(p + " (" + err + ")");
                continue;
            }
            Field f;
            f.path = p;
            f.var = name;
            f.name = p.substr(p.rfind('.') == std::string::npos ? 0 : p.rfind('.') + 1);
            f.address = loc->address;
            f.size = loc->type->size;
            f.type = loc->type;
            f.writable = host_writable(p);
            f.unit = unit_of(p);
            // The size test must come before the modulo: it catches a size of 0, which would
            // otherwise divide by zero. Read-only fields skip both tests, since they matter only
            // for a field the host writes in one access of its own width.
            if (f.writable && f.size != 1 && f.size != 2 && f.size != 4)
                odd.push_back(p + " (" + std::to_string(f.size) + " bytes)");
            else if (f.writable && f.address % f.size != 0) odd.push_back(p + " (not aligned)");
            else m.fields_.push_back(std::move(f));
        }
    }
    for (const char* must :
         {"guiVar.pulseWidth", "guiVar.stopMotor", "firmVar.pulseWidth", "fault.Reset", "fault.ledIndiaction"}) {
        // A required field is reported only when its variable is in the symbol table, so that an
        // absent variable is not also listed field by field.
        if (symbols.find(std::string(must).substr(0, std::string(must).find('.'))) != nullptr &&
            std::none_of(m.fields_.begin(), m.fields_.end(), [&](const Field& f) { return f.path == must; }))
            odd.push_back(std::string(must) + " (missing field)");
    }
    if (!missing.empty() || !odd.empty()) {
        std::string msg = symbols.path() + " is not the morvane firmware the GUI knows:";
        if (!missing.empty()) {
            msg += " no variable";
            for (size_t i = 0; i < missing.size(); ++i) msg += (i ? ", " : " ") + missing[i];
            msg += " in its debug information.";
        }
        if (!odd.empty()) {
            msg += " Unexpected:";
            for (size_t i = 0; i < odd.size(); ++i) msg += (i ? ", " : " ") + odd[i];
            msg += ".";
        }
        throw VariableError(msg);
    }

    // Sampling plan: sorted by address, ranges closer than 64 bytes merged, each widened to
    // whole aligned words.
    std::vector<size_t> order(m.fields_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted rather than the fields, because fields_ keeps its declaration order and
    // decode returns values in that order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m.fields_[a].address < m.fields_[b].address; });
    for (size_t i : order) {
        const Field& f = m.fields_[i];
        // Rounds the start down and the end up to a multiple of 4. A 4-byte field at 0x20000006
        // gives lo 0x20000004 and hi 0x2000000C, a block of 8 bytes.
        const uint64_t lo = f.address & ~uint64_t{3};
        const uint64_t hi = (f.address + f.size + 3) & ~uint64_t{3};
        if (!m.blocks_.empty() && lo <= m.blocks_.back().address + m.blocks_.back().size + 64) {
            Block& b = m.blocks_.back();
            // The maximum keeps a block from shrinking when the next field ends before the block
            // does, as a small field inside an already widened range would.
            b.size = std::max<uint64_t>(b.address + b.size, hi) - b.address;
        } else {
            m.blocks_.push_back({lo, static_cast<size_t>(hi - lo)});
        }
    }
    m.raw_offset_.resize(m.fields_.size());
    size_t base = 0;
    for (const Block& b : m.blocks_) {
        // Blocks cover the fields they were built from and do not overlap, so a field matches one
        // block. With blocks of 16 and 8 bytes, a field 4 bytes into the second gets offset 20.
        for (size_t i = 0; i < m.fields_.size(); ++i) {
            const Field& f = m.fields_[i];
            if (f.address >= b.address && f.address + f.size <= b.address + b.size)
                m.raw_offset_[i] = base + (f.address - b.address);
        }
        base += b.size;
    }
    m.bytes_ = base;
    return m;
}

const Field* VariableMap::find(const std::string& path) const
{
    // The pointer refers into fields_, so it must not outlive the map. An unknown path gives null.
    for (const auto& f : fields_)
        if (f.path == path) return &f;
    return nullptr;
}

std::vector<double> VariableMap::decode(std::span<const uint8_t> raw) const
{
    std::vector<double> out(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        uint64_t v = 0;
        // Bytes are assembled little-endian, so 34 12 becomes 0x1234. A field that reaches past
        // the end of a short buffer is decoded from zero bits instead of being read out of bounds,
        // and bytes beyond the eighth are left out.
        if (raw_offset_[i] + f.size <= raw.size())
            for (size_t b = 0; b < f.size && b < 8; ++b) v |= uint64_t{raw[raw_offset_[i] + b]} << (8 * b);
        out[i] = bench::decode(*f.type, v);
    }
    return out;
}

std::optional<ImageSignature> image_signature(const std::string& elf_path)
{
    try {
        const elf::ElfFile file(elf_path);
        if (file.machine() != EM_ARM) return std::nullopt;
        // The lowest-addressed loaded section in flash: the vector table of a Cortex-M image.
        const elf::Section* best = nullptr;
        for (const elf::Section& h : file.sections()) {
            // Only sections with file contents that are loaded count, and the address limit keeps
            // out initialised data linked to RAM, which starts at 0x20000000 on a Cortex-M.
            if (h.type != SHT_PROGBITS || (h.flags & SHF_ALLOC) == 0 || h.size < 16 || h.addr >= 0x20000000) continue;
            if (best == nullptr || h.addr < best->addr) best = &h;
        }
        // The header's size was tested above, but the copy below takes 16 bytes from the contents
        // actually held, so their length is tested as well.
        if (best == nullptr || best->bytes.size() < 16) return std::nullopt;
        return ImageSignature{best->addr, {best->bytes.begin(), best->bytes.begin() + 16}};
    } catch (const elf::ElfError&) {
        return std::nullopt;
    }
}

} // namespace morvane::gui
