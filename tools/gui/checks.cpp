/*
 * Judges requests, single writes and whole settings without touching the target, working only from
 * its arguments and the variable map. A request is refused with a reason in words, and an empty
 * string means it passes. A write is looked up, tested for permission, parsed and encoded in that
 * order, and may succeed with a warning attached. The settings check takes one full sample and
 * compares fields with each other, which a check of a single write cannot do.
 */
#include "tools/gui/checks.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

#include "sim/bench/value.h"

namespace morvane::gui {

namespace {

// Differences are gathered over the full length instead of stopping at the first one, so the time
// taken does not tell how many leading characters matched. Only a difference in length returns
// early.
bool equal_const_time(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

std::string fmt(double v, int prec = 1)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", prec, v);
    return buf;
}

std::string enum_names(const bench::Type& t)
{
    std::string s;
    for (const auto& e : t.enumerators) s += (s.empty() ? "" : ", ") + e.name + " = " + std::to_string(e.value);
    return s;
}

bool in_enum(const bench::Type& t, double v)
{
    // The comparison is exact, so a fractional value such as 1.5 matches no enumerator.
    for (const auto& e : t.enumerators)
        if (static_cast<double>(e.value) == v) return true;
    return false;
}

} // namespace

std::string RequestGuard::random_token()
{
    std::random_device rd; // /dev/urandom on Linux
    std::string s;
    // Four 32-bit draws, each printed as eight zero-padded hex digits, give a token of constant
    // length 32. The buffer holds the eight digits and the terminator.
    for (int i = 0; i < 4; ++i) {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
        s += buf;
    }
    return s;
}

std::string RequestGuard::check_page(const Request& r) const
{
    const std::string p = ":" + std::to_string(port_);
    // The match is exact and includes the port: with port 8080, "localhost:8080" passes and
    // "localhost" alone does not.
    if (r.host != "127.0.0.1" + p && r.host != "localhost" + p)
        return "Host '" + r.host + "' is not this server (127.0.0.1" + p + ")";
    return {};
}

std::string RequestGuard::check_api(const Request& r) const
{
    if (auto why = check_page(r); !why.empty()) return why;
    const std::string p = ":" + std::to_string(port_);
    // A missing Origin is let through to the token test below, because browsers leave the header
    // out of some requests from the page itself.
    if (!r.origin.empty() && r.origin != "http://127.0.0.1" + p && r.origin != "http://localhost" + p)
        return "Origin '" + r.origin + "' is not this server's page";
    if (r.token.empty()) return "no token: only the GUI's own page may use its API";
    if (!equal_const_time(r.token, token_))
        return "wrong token: only the GUI's own page may use its API (restarted? reload the page)";
    return {};
}

WriteCheck check_write(const VariableMap& vars, const std::string& path, const std::string& text)
{
    WriteCheck c;
    // The result keeps this pointer, also when the write is refused further down, so the map has
    // to outlive it.
    c.field = vars.find(path);
    if (c.field == nullptr) {
        c.error = "no host variable '" + path + "'";
        return c;
    }
    if (!c.field->writable) {
        c.error =
            path + " belongs to the firmware; the host writes only guiVar, fault.Reset, the three limits and guiMotorPoles";
        return c;
    }
    std::string err;
    const auto v = bench::parse_value(*c.field->type, text, true, err);
    if (!v) {
        c.error = path + ": " + err;
        return c;
    }
    c.value = *v;
    // Both forms are kept: value for comparing and showing, raw for the bytes that go to the
    // target.
    c.raw = bench::encode(*c.field->type, *v);
    c.ok = true;
    // From here the write is already allowed and only a remark can be added. The tests form one
    // chain, so at most one warning is given, and an unnamed enum value comes first.
    const bench::Type& t = *c.field->type;
    if (t.kind == bench::Type::Kind::Enum && !in_enum(t, *v))
        c.warning = bench::format_number(*v) + " is none of " + t.display_name() + "'s names (" + enum_names(t) +
                    "); the firmware decides what it does";
    else if (c.field->name == "pulseWidth" && *v > 100)
        c.warning = "a target above 100 % is not followed: the duty in force stays where it is";
    else if (c.field->var.rfind("gui", 0) == 0 && c.field->name.find("Limit") != std::string::npos && *v >= 2048)
        c.warning = "a limit of 2048 or more leaves the firmware's fixed-point range and does not act as a larger limit";
    return c;
}

double measurable_current(double gain_code, double shunt_mohm, double csa_ref_mv, double adc_full_scale_v)
{
    // The firmware takes any code other than 1..3 as gain 5.
    const double gain = gain_code == 1 ? 10 : gain_code == 2 ? 20 : gain_code == 3 ? 40 : 5;
    // With gain code 2 (gain 20), a 10 mΩ shunt, a 3300 mV reference and a full scale of 3.3 V,
    // zero current sits at 1.65 V and the result is 1.65 / (20 × 0.01) = 8.25 A. A full scale of
    // 1.4 V caps the zero point and lowers that to 7 A.
    const double ohm = shunt_mohm / 1000.0;
    if (ohm <= 0) return std::numeric_limits<double>::infinity();
    // The amplifier's output falls from Vref/2 as the current rises; it cannot go below 0 V,
    // and the ADC reads nothing above its full scale.
    const double zero = std::min(csa_ref_mv / 2000.0, adc_full_scale_v);
    return zero / (gain * ohm);
}

std::vector<Warning> setting_warnings(const VariableMap& vars, const std::vector<double>& values)
{
    std::vector<Warning> w;
    // A path that is unknown, or lies beyond the end of a short sample, gives nullopt. The rules
    // that need it are then skipped instead of working on a made-up number.
    auto get = [&](const std::string& path) -> std::optional<double> {
        const auto& f = vars.fields();
        for (size_t i = 0; i < f.size() && i < values.size(); ++i)
            if (f[i].path == path) return values[i];
        return std::nullopt;
    };
    // Values outside an enum's names, in the host's settings and in force.
    for (size_t i = 0; i < vars.fields().size() && i < values.size(); ++i) {
        // This pass covers each sampled field, including those the host may not write, so a
        // firmware variable holding an unnamed code is reported too.
        const Field& f = vars.fields()[i];
        if (f.type->kind == bench::Type::Kind::Enum && !in_enum(*f.type, values[i]))
            w.push_back({f.path, f.path + " = " + bench::format_number(values[i]) + " is none of " + f.type->display_name() +
                                     "'s names"});
    }
    const auto gain = get("guiVar.CSAGain"), shunt = get("guiVar.rShunt_mohm"), cref = get("guiVar.csaRef");
    const auto aref = get("guiVar.adcVRef"), aint = get("guiVar.adcInternalVRef"), aext = get("guiVar.adcExternalVRef");
    const auto ocl = get("guiOverCurrentLimit");
    if (gain && shunt && cref && ocl) {
        double full = 3.3; // VDDA
        // Code 1 selects the internal reference, where a setting of 128 means 1.4 V and anything
        // else counts as 2.5 V. Code 2 takes the external reference in mV, capped at the 3.3 V
        // supply; other codes keep 3.3 V.
        if (aref && *aref == 1) full = (aint && *aint == 128) ? 1.4 : 2.5;
        else if (aref && *aref == 2 && aext) full = std::min(3.3, *aext / 1000.0);
        const double imax = measurable_current(*gain, *shunt, *cref, full);
        // With a zero shunt imax is infinite, so this stays quiet and the shunt rule further down
        // speaks instead.
        if (*ocl >= imax)
            w.push_back({"guiOverCurrentLimit", "over-current limit " + bench::format_number(*ocl) +
                                                    " A is beyond the measurable current: gain code " +
                                                    bench::format_number(*gain) + ", " + bench::format_number(*shunt) +
                                                    " m\u03a9 and " + bench::format_number(*cref) + " mV read at most " +
                                                    fmt(imax) +
                                                    " A, so the firmware trips at the end of that range instead"});
        // For example, a 3300 mV reference puts zero current at 1.65 V, above a full scale of 1.4
        // V.
        if (*cref / 1000.0 / 2 > full)
            w.push_back({"guiVar.csaRef", "half the amplifier reference (" + fmt(*cref / 2000.0, 2) +
                                              " V) is above the ADC's full scale (" + fmt(full, 2) +
                                              " V): zero current reads as a large negative one"});
    }
    for (const char* lim : {"guiOverVoltageLimit", "guiUnderVoltageLimit", "guiOverCurrentLimit"}) {
        if (auto v = get(lim); v && *v >= 2048)
            w.push_back(
                {lim, std::string(lim) + " = " + bench::format_number(*v) +
                          " is 2048 or more: the firmware saturates it to its largest fixed-point value, just under 2048"});
    }
    // An over-voltage limit of 2048 or more is left out here, since the loop above has already
    // warned about it.
    if (auto ov = get("guiOverVoltageLimit"), uv = get("guiUnderVoltageLimit"); ov && uv && *uv >= *ov && *ov < 2048)
        w.push_back({"guiUnderVoltageLimit",
                     "the under-voltage limit is not below the over-voltage limit: every measurement is out of limits"});
    if (auto f = get("guiVar.pwmFreq")) {
        // Centre-aligned: one period is 2 x load cycles of 80 MHz, and the load has 16 bits.
        if (*f <= 0)
            w.push_back({"guiVar.pwmFreq", "0 Hz stops the PWM timer's period at its largest load, not a frequency"});
        else if (40e6 / *f > 65535)
            w.push_back({"guiVar.pwmFreq",
                         bench::format_number(*f) +
                             " Hz is below what the PWM timer reaches (611 Hz: 16-bit period at 80 MHz, centre-aligned)"});
        // At 20 kHz the period is 50 µs, so a dead time above 12,500 ns draws this warning.
        if (auto dt = get("guiVar.deadTime_ns"); dt && *f > 0 && *dt * 1e-9 * 4 > 1.0 / *f)
            w.push_back({"guiVar.deadTime_ns",
                         "dead time " + bench::format_number(*dt) + " ns is more than a quarter of the PWM period"});
    }
    // The timer counts 80 cycles per microsecond and the fraction is dropped: 51,199 ns gives 4095
    // and passes, 51,200 ns gives 4096 and warns.
    if (auto dt = get("guiVar.deadTime_ns"); dt && std::floor(*dt * 80 / 1000) > 4095)
        w.push_back({"guiVar.deadTime_ns", "dead time " + bench::format_number(*dt) +
                                               " ns is beyond the timer's dead band (4095 cycles, 51187 ns)"});
    if (shunt && *shunt >= 2048)
        w.push_back({"guiVar.rShunt_mohm", "a shunt of 2048 m\u03a9 or more overflows the firmware's current scaling"});
    if (shunt && *shunt == 0)
        w.push_back({"guiVar.rShunt_mohm", "a shunt of 0 m\u03a9 makes the current scale factor meaningless"});
    if (auto pw = get("guiVar.pulseWidth"); pw && *pw > 100)
        w.push_back({"guiVar.pulseWidth", "a target duty above 100 % is not followed: the duty in force stays where it is"});
    // Zero needs its own test, as its remainder by 2 is 0 and it would pass for an even count.
    if (auto p = get("guiMotorPoles"); p && (*p == 0 || std::fmod(*p, 2) != 0))
        w.push_back({"guiMotorPoles", *p == 0 ? "0 poles: the speed reads 0" : "an odd pole count: a motor has pole pairs"});
    return w;
}

} // namespace morvane::gui
