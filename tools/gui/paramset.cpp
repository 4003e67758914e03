/*
 * Builds a parameter set from the values of a sample, and compares a loaded set with the running
 * image. Both directions describe a field through field_type_json, so a type recorded at saving
 * can be compared key by key at loading. The check yields one row per entry of the set and one per
 * setting the set leaves out, then set_check_json turns the rows into the page's answer. Nothing
 * here writes to the target; a row's verdict just says what a write would do.
 */
#include "tools/gui/paramset.h"

#include <cmath>
#include <set>

#include "sim/bench/value.h"
#include "tools/gui/checks.h"

namespace morvane::gui {

using json = nlohmann::json;

namespace {
std::string range_text(const json& t)
{
    // An absent and a null minimum both mean no range, as field_type_json records null where
    // type_range gives nothing.
    if (!t.contains("min") || t["min"].is_null()) return "none";
    return t["min"].dump() + ".." + t["max"].dump();
}

std::string enum_text(const json& en)
{
    std::string s = "{";
    // The size is above 1 once an entry follows the brace, which places the commas: {OFF=0, ON=1}.
    // A name or value missing from a loaded set shows as ? or null.
    for (const auto& e : en)
        s += (s.size() > 1 ? ", " : "") + e.value("name", std::string("?")) + "=" + e.value("value", json()).dump();
    return s + "}";
}
} // namespace

bool in_parameter_set(const Field& f)
{
    return f.writable && f.path != "guiVar.stopMotor" && f.path != "guiVar.pulseWidth" && f.path != "fault.Reset";
}

json field_type_json(const Field& f)
{
    // check_parameter_set compares these keys by name, except "type", which serves its messages
    // alone. A key renamed here makes sets saved earlier fail the comparison.
    json j{{"kind", kind_name(f.type->kind)}, {"size", f.size}, {"type", f.type->describe()}, {"iq", f.type->iq_bits()}};
    if (const auto r = type_range(f)) {
        j["min"] = r->min;
        j["max"] = r->max;
    } else {
        j["min"] = nullptr;
        j["max"] = nullptr;
    }
    json en = json::array();
    for (const auto& e : f.type->enumerators) en.push_back({{"name", e.name}, {"value", e.value}});
    j["enumerators"] = en;
    return j;
}

json make_parameter_set(const VariableMap& vars, const std::vector<double>& values, const std::string& image)
{
    json fields = json::array();
    const auto& f = vars.fields();
    for (size_t i = 0; i < f.size(); ++i) {
        if (!in_parameter_set(f[i])) continue;
        json e{{"path", f[i].path}, {"unit", f[i].unit}, {"type", field_type_json(f[i])}};
        const double v = i < values.size() ? values[i] : 0;
        // Fields without a fraction are stored as JSON integers. A flag needs this: value_text
        // accepts 1 for it but refuses 1.0.
        e["value"] = f[i].type->kind == bench::Type::Kind::Float || f[i].type->iq_bits() >= 0
                         ? json(v)
                         : json(static_cast<int64_t>(v));
        // The name is for the reader of the file; the check uses "value" and ignores it.
        for (const auto& en : f[i].type->enumerators)
            if (static_cast<double>(en.value) == v) e["name"] = en.name;
        fields.push_back(std::move(e));
    }
    return {{"format", "morvane parameter set"}, {"version", kParamSetFormat}, {"image", image}, {"fields", fields}};
}

// A document of the wrong format or version sets `error` and yields no rows. Past that point a bad
// entry costs its own row alone. The tests run from identity to type to value, and the first that
// fails supplies `why`.
SetCheck check_parameter_set(const VariableMap& vars, const json& set, const std::vector<double>& now)
{
    SetCheck out;
    if (!set.is_object() || set.value("format", std::string()) != "morvane parameter set" || !set.contains("fields") ||
        !set["fields"].is_array()) {
        out.error = "not a parameter set (a JSON object with \"format\": \"morvane parameter set\" and \"fields\": [...])";
        return out;
    }
    if (set.value("version", 0) != kParamSetFormat) {
        out.error = "parameter set version " + set.value("version", json()).dump() + " (this GUI reads version " +
                    std::to_string(kParamSetFormat) + ")";
        return out;
    }
    // Compares addresses, not paths, so it works for pointers into vars.fields(). A field beyond
    // the end of `now` has no known value.
    auto now_of = [&](const Field* f) -> std::optional<double> {
        const auto& fs = vars.fields();
        for (size_t i = 0; i < fs.size() && i < now.size(); ++i)
            if (&fs[i] == f) return now[i];
        return std::nullopt;
    };
    std::set<std::string> seen;
    for (const json& e : set["fields"]) {
        SetRow r;
        if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) {
            r.path = "?";
            r.verdict = "refused";
            r.why = "an entry without a path";
            out.rows.push_back(std::move(r));
            continue;
        }
        // The cut bounds what is echoed back in messages. Lookup and the duplicate test use the
        // cut path too.
        r.path = e["path"].get<std::string>().substr(0, 80);
        r.value = e.contains("value") ? e["value"] : json();
        // Refused is the starting verdict, so a branch below has to earn "same" or "write"; one
        // that just sets `why` refuses.
        r.verdict = "refused";
        const Field* f = vars.find(r.path);
        if (f != nullptr) r.now = now_of(f);
        // The path is recorded even when its entry is then refused: the first entry stands on its
        // own merits, a second is refused, and the field gets no "absent" row.
        if (!seen.insert(r.path).second) {
            r.why = "given twice in the set";
        } else if (f == nullptr) {
            r.why = "no field " + r.path + " in this image";
        } else if (!in_parameter_set(*f)) {
            r.why = f->writable ? r.path + " is a command, not a setting: never loaded from a set"
                                : r.path + " is the firmware's, not the host's, in this image";
        } else if (!e.contains("type") || !e["type"].is_object()) {
            r.why = "the set records no type for it";
        } else {
            const json have = field_type_json(*f);
            const json& want = e["type"];
            // A key missing from the set counts as a difference. A null range matches a null
            // range.
            auto differs = [&](const char* k) { return !want.contains(k) || want[k] != have[k]; };
            if (differs("kind") || differs("size") || differs("iq")) {
                r.why = "type differs: the set's is " + want.value("type", std::string("?")) + " (" +
                        want.value("kind", json()).dump() + ", " + want.value("size", json()).dump() +
                        " bytes), this image's " + have["type"].get<std::string>() + " (" + have["kind"].dump() + ", " +
                        have["size"].dump() + " bytes)";
            } else if (differs("enumerators")) {
                r.why = "enumerators differ: the set's " + enum_text(want.value("enumerators", json::array())) +
                        ", this image's " + enum_text(have["enumerators"]);
            } else if (differs("min") || differs("max")) {
                r.why = "range differs: the set's " + range_text(want) + ", this image's " + range_text(have);
            } else if (!e.contains("value")) {
                r.why = "no value";
            } else {
                std::string text;
                // The same two steps as a single write from the page: value_text checks the form,
                // check_write the field's rules.
                if (std::string why = value_text(f, r.value, text); !why.empty()) {
                    r.why = why;
                } else {
                    const WriteCheck c = check_write(vars, r.path, text);
                    if (!c.ok) {
                        r.why = c.error;
                    } else {
                        r.warning = c.warning;
                        // The comparison is exact. Without a reading the verdict is "write", since
                        // nothing shows that the target already holds the value.
                        r.verdict = r.now && *r.now == c.value ? "same" : "write";
                    }
                }
            }
        }
        out.rows.push_back(std::move(r));
    }
    // Settings the set did not mention are listed last, so the page can show what will stay
    // untouched.
    for (const Field& f : vars.fields()) {
        if (!in_parameter_set(f) || seen.count(f.path)) continue;
        SetRow r;
        r.path = f.path;
        r.now = now_of(&f);
        r.verdict = "absent";
        r.why = "not in the set: left as it is";
        out.rows.push_back(std::move(r));
    }
    return out;
}

json set_check_json(const SetCheck& c)
{
    json rows = json::array();
    size_t writes = 0, refused = 0;
    for (const auto& r : c.rows) {
        rows.push_back({{"path", r.path},
                        {"now", r.now ? json(*r.now) : json()},
                        {"value", r.value},
                        {"verdict", r.verdict},
                        {"why", r.why},
                        {"warning", r.warning}});
        // The comparison adds 1 or 0, so these count the rows with each verdict.
        writes += r.verdict == "write";
        refused += r.verdict == "refused";
    }
    return {{"ok", c.error.empty()}, {"message", c.error}, {"rows", rows}, {"to_write", writes}, {"refused", refused}};
}

} // namespace morvane::gui
