// Values of firmware variables as an engineer writes and reads them: numbers, true/false,
// enumerator names, and _iqN fixed-point numbers in their real units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/bench/symbols.h"

namespace morvane::bench {

// A number as written in a scenario: decimal (optionally signed, fractional) or 0x hex.
std::optional<double> parse_number(const std::string& text);

// Parses `text` as a value for type `t`: a number, true/false for bools, or an enumerator name.
// With `check_range` the value must also be representable in the type (whole numbers within
// the width; enums accept any value their byte width holds, as the firmware passes invalid
// ones on). On failure returns nullopt and sets `error`.
std::optional<double> parse_value(const Type& t, const std::string& text, bool check_range, std::string& error);

// Raw little-endian bits of `t.size` bytes for value `v` (fixed point scaled, rounded).
uint64_t encode(const Type& t, double v);
// The value the raw bits hold (fixed point scaled down to real units, sign-extended).
double decode(const Type& t, uint64_t raw);
// For printing: enumerator name when one matches, whole numbers without decimals.
std::string format_value(const Type& t, double v);
// For CSV: always a plain number.
std::string format_number(double v);

} // namespace morvane::bench
