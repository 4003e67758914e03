/*
 * Converts firmware values between text, a double in real units and the raw bits in memory.
 * Writing goes through parse_value and then encode, reading through decode and then one of the
 * formatters. The range check sits in parse_value alone and only when asked for; encode simply
 * cuts an integer to the type's width, so a value meant for writing should be checked first.
 */
#include "sim/bench/value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvane::bench {

std::optional<double> parse_number(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    const char* s = text.c_str();
    char* end = nullptr;
    double v = 0;
    const bool neg = s[0] == '-';
    const char* digits = (s[0] == '-' || s[0] == '+') ? s + 1 : s;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        // strtoull sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        const unsigned long long u = std::strtoull(digits + 2, &end, 16);
        // Refuses a bare "0x", trailing characters and numbers over 64 bits.
        if (end == digits + 2 || end != s + text.size() || errno != 0) return std::nullopt;
        v = static_cast<double>(u);
        return neg ? -v : v;
    }
    // Only plain decimal notation: strtod alone would also take "inf", "nan" and hex floats. The
    // whole text is read, so that a NUL byte cannot end the number early.
    for (const char* p = digits; p != s + text.size(); ++p) {
        // strchr also matches the terminator of its string, so a NUL byte needs its own test.
        if (*p == '\0' || std::strchr("0123456789.eE+-", *p) == nullptr) return std::nullopt;
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // After the optional sign a digit must come, or a point and a digit; this refuses "-", "+-5"
    // and "e5".
    if (!digit(digits[0]) && !(digits[0] == '.' && digit(digits[1]))) return std::nullopt;
    v = std::strtod(s, &end);
    // "1.2.3" fails because strtod stops after 1.2, "1e999" because it becomes infinite.
    if (end != s + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

namespace {

struct Range {
    double lo;
    double hi;
};

// Both ends are inclusive: two signed bytes give -32768..32767.
Range int_range(uint64_t size, bool is_signed)
{
    const unsigned bits = static_cast<unsigned>(size * 8);
    if (is_signed) return {-std::ldexp(1.0, static_cast<int>(bits) - 1), std::ldexp(1.0, static_cast<int>(bits) - 1) - 1};
    return {0, std::ldexp(1.0, static_cast<int>(bits)) - 1};
}

std::string range_text(Range r) { return format_number(r.lo) + ".." + format_number(r.hi); }

} // namespace

std::optional<double> parse_value(const Type& t, const std::string& text, bool check_range, std::string& error)
{
    std::optional<double> v;
    if (t.kind == Type::Kind::Enum) {
        for (const auto& e : t.enumerators)
            if (e.name == text) return static_cast<double>(e.value);
    }
    // The words are taken as 1 and 0 for every type, not just bool.
    if (text == "true") v = 1;
    else if (text == "false") v = 0;
    else v = parse_number(text);
    if (!v) {
        if (t.kind == Type::Kind::Enum) {
            std::string names;
            for (const auto& e : t.enumerators) names += (names.empty() ? "" : ", ") + e.name;
            error = "'" + text + "' is neither a number nor an enumerator of " + t.display_name() + " (" + names + ")";
        } else {
            error = "'" + text + "' is not a number";
        }
        return std::nullopt;
    }
    // Unchecked, a value such as 2.5 is accepted even for an integer type.
    if (!check_range) return v;
    switch (t.kind) {
    case Type::Kind::Bool:
        // A debug probe writes a bool's byte with any value; the firmware reads non-zero as true.
        if (*v != std::floor(*v) || *v < 0 || *v > 255) {
            error = "value " + text + " does not fit bool (true, false, or its byte 0..255)";
            return std::nullopt;
        }
        return v;
    case Type::Kind::Float:
        if (t.size == 4 && std::fabs(*v) > 3.4028234e38) {
            error = "value " + text + " is outside float's range";
            return std::nullopt;
        }
        return v;
    case Type::Kind::Signed:
        if (t.iq_bits() >= 0) {
            // The check is made on the scaled and rounded number that encode will store, in a
            // signed 32-bit range. In _iq20, 1.5 becomes 1572864 and fits; 2048 becomes
            // 2147483648, one above the top. Fractions are normal here, so this case returns
            // before the whole-number test below.
            const double raw = std::round(std::ldexp(*v, t.iq_bits()));
            const Range r = int_range(4, true);
            if (raw < r.lo || raw > r.hi) {
                // The top is one raw step below a power of two: show enough digits that it does
                // not round up to the power itself (2048 is outside _iq20).
                char top[48];
                std::snprintf(top, sizeof top, "%.8f", std::ldexp(r.hi, -t.iq_bits()));
                error = "value " + text + " is outside " + t.describe() + "'s range " +
                        format_number(std::ldexp(r.lo, -t.iq_bits())) + ".." + top + " (" +
                        format_number(-std::ldexp(r.lo, -t.iq_bits())) + " - 2^-" + std::to_string(t.iq_bits()) + ")";
                return std::nullopt;
            }
            return v;
        }
        [[fallthrough]];
    case Type::Kind::Unsigned:
    case Type::Kind::Enum:
    case Type::Kind::Pointer: {
        const bool sgn = t.kind == Type::Kind::Signed || (t.kind == Type::Kind::Enum && t.enum_signed);
        const Range r = int_range(t.size, sgn);
        if (*v != std::floor(*v)) {
            error = "value " + text + " is not a whole number, as " + t.describe() + " needs";
            return std::nullopt;
        }
        if (*v < r.lo || *v > r.hi) {
            error = "value " + text + " is outside " + t.describe() + "'s range " + range_text(r);
            return std::nullopt;
        }
        return v;
    }
    default: error = "cannot write a " + t.describe(); return std::nullopt;
    }
}

uint64_t encode(const Type& t, double v)
{
    // Shifting a 64-bit value by 64 is undefined, so eight bytes take the full mask directly.
    const uint64_t mask = t.size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * t.size)) - 1;
    if (t.kind == Type::Kind::Float) {
        if (t.size == 4) {
            const float f = static_cast<float>(v);
            uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            return bits;
        }
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        return bits;
    }
    if (t.iq_bits() >= 0) v = std::round(std::ldexp(v, t.iq_bits()));
    // The cast drops any fraction left in a plain integer. Negative values keep their two's
    // complement bits and the mask trims them: -2 in two bytes gives 0xFFFE.
    const auto i = static_cast<int64_t>(v);
    return static_cast<uint64_t>(i) & mask;
}

double decode(const Type& t, uint64_t raw)
{
    const unsigned bits = static_cast<unsigned>(t.size * 8);
    if (bits < 64) raw &= (uint64_t{1} << bits) - 1;
    if (t.kind == Type::Kind::Float) {
        if (t.size == 4) {
            float f = 0;
            const auto b = static_cast<uint32_t>(raw);
            std::memcpy(&f, &b, 4);
            return f;
        }
        double d = 0;
        std::memcpy(&d, &raw, 8);
        return d;
    }
    const bool sgn = t.kind == Type::Kind::Signed || (t.kind == Type::Kind::Enum && t.enum_signed);
    // Copies the sign bit into all the bits above the type's width, so 0xFFFE in two signed bytes
    // reads as -2 and not 65534.
    if (sgn && bits < 64 && ((raw >> (bits - 1)) & 1u) != 0) raw |= ~((uint64_t{1} << bits) - 1);
    const double v = sgn ? static_cast<double>(static_cast<int64_t>(raw)) : static_cast<double>(raw);
    if (t.iq_bits() >= 0) return std::ldexp(v, -t.iq_bits());
    return v;
}

std::string format_number(double v)
{
    char buf[64];
    // Whole numbers below 1e15 in size print in full, others with six significant digits: 1500000
    // stays 1500000, 0.1234567 becomes 0.123457.
    if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", v);
    else std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string format_value(const Type& t, double v)
{
    if (t.kind == Type::Kind::Enum) {
        // When two enumerators share a value the first listed is shown; a value without one falls
        // through to a plain number.
        for (const auto& e : t.enumerators)
            if (static_cast<double>(e.value) == v) return e.name;
    }
    // Four fixed decimals even for whole values: 1.5 prints as 1.5000.
    if (t.iq_bits() >= 0 || t.kind == Type::Kind::Float) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.4f", v);
        return buf;
    }
    return format_number(v);
}

} // namespace morvane::bench
