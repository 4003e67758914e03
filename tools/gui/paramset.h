// Parameter sets: the host-owned settings of a running image saved to a JSON document with each
// field's type (kind, size, fixed-point bits, enumerators, as the image's debug information gives
// them) and range, and checked field by field against the image that runs now before any is
// written. A field whose name, type or range does not fit this image, or whose value its write
// rules refuse, is refused alone; the others may still be written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/gui/variables.h"

namespace morvane::gui {

// The text of a value to write, held to the field's type (a flag takes true, false, 0 or 1, a
// number a JSON number or its decimal text, an enum also a name); returns why not, or "".
// The same rules serve /api/write and a parameter set.
std::string value_text(const Field* f, const nlohmann::json& v, std::string& text);

constexpr int kParamSetFormat = 1;

// A setting, not a command: the writable fields less the stop request, the target duty and the
// fault acknowledge, which a loaded set must never start, spin or acknowledge.
bool in_parameter_set(const Field& f);

// The type of a field as a set records it: {"kind","size","type","iq","min","max","enumerators"}.
nlohmann::json field_type_json(const Field& f);

// A set of the values now on the target (fields() order) from `vars`.
nlohmann::json make_parameter_set(const VariableMap& vars, const std::vector<double>& values, const std::string& image);

struct SetRow {
    std::string path;
    std::optional<double> now; // the value on the target, when one was read
    nlohmann::json value;      // the set's value (null when the set lacks the field)
    std::string verdict;       // "write" (differs), "same", "refused", "absent" (not in the set)
    std::string why;           // for refused: which check failed
    std::string warning;       // a write the rules allow but mark (a value outside an enum's names)
};
struct SetCheck {
    std::string error; // the document is not a parameter set at all
    std::vector<SetRow> rows;
};
// `now`: the latest sample (fields() order), empty when none.
SetCheck check_parameter_set(const VariableMap& vars, const nlohmann::json& set, const std::vector<double>& now);
nlohmann::json set_check_json(const SetCheck& c);

} // namespace morvane::gui
