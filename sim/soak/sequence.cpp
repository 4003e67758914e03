// Drawing a sequence: a timeline of stimuli at random instants, with bursts of writes a few
// microseconds apart, values taken from each variable's type (edges, out-of-enum codes, the
// value already there) and from the ranges that matter on this board.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "sim/soak/soak.h"

namespace morvane::soak {

namespace {

// splitmix64: a good spread of neighbouring indices into independent seeds.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Seconds with whole microseconds: any length of sequence stays one plain time.
std::string us_text(Cycles c)
{
    char b[32];
    const Cycles us = c / sim::kCyclesPerUs;
    std::snprintf(b, sizeof b, "%llu.%06llus", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    return b;
}

std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

class Gen {
public:
    Gen(uint64_t seed, const SequenceOptions& opt, const bench::SymbolTable& symbols) : rng_(mix(seed)), opt_(opt)
    {
        std::string err;
        if (const bench::Variable* v = symbols.find("guiVar"); v != nullptr && v->type) {
            for (const auto& m : v->type->members) fields_.push_back({"guiVar." + m.name, m.type});
        }
    }

    std::vector<std::string> run()
    {
        const Cycles end = static_cast<Cycles>(opt_.seconds * static_cast<double>(sim::kCpuHz));
        // Most sequences set the motor going early, so that there is something to protect.
        Cycles t = us(uniform(0, 900'000));
        if (chance(0.85)) {
            add(t, "set guiVar.accRate " + std::to_string(pick({0, 1, 2, 5, 20})));
            add(t + us(uniform(0, 50)), "set guiVar.pulseWidth " + std::to_string(uniform(10, 100)));
        }
        if (chance(0.3)) add(us(uniform(0, 1'500'000)), "load " + num(pick_d({0.002, 0.005, 0.01, 0.02})));
        t = us(uniform(0, 60'000));
        while (t < end) {
            event(t, end);
            t += us(static_cast<uint64_t>(std::exponential_distribution<double>(1.0 / 40'000.0)(rng_)) + 1);
        }
        if (chance(0.08)) add(us(uniform(200'000, static_cast<uint64_t>(opt_.seconds * 1e6))), "reset");
        std::stable_sort(lines_.begin(), lines_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> out;
        for (auto& [at, text] : lines_) {
            if (at < end) out.push_back(us_text(at) + " " + text);
        }
        out.push_back(us_text(end) + " end");
        return out;
    }

private:
    struct Field {
        std::string path;
        bench::TypeRef type;
    };

    static Cycles us(uint64_t n) { return n * sim::kCyclesPerUs; }
    uint64_t uniform(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    uint64_t pick(std::initializer_list<uint64_t> v) { return *(v.begin() + uniform(0, v.size() - 1)); }
    double pick_d(std::initializer_list<double> v) { return *(v.begin() + uniform(0, v.size() - 1)); }
    void add(Cycles at, std::string text) { lines_.emplace_back(at, std::move(text)); }

    // A value of the type, across its whole range.
    uint64_t value_of(const bench::Type& t, const std::string& path)
    {
        const uint64_t max = t.size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * t.size)) - 1;
        const unsigned r = static_cast<unsigned>(uniform(0, 99));
        if (r < 8) return 0;
        if (r < 13) return max;
        if (r < 16) return max - 1;
        if (t.kind == bench::Type::Kind::Enum) {
            if (r < 75 && !t.enumerators.empty())
                return static_cast<uint64_t>(t.enumerators[uniform(0, t.enumerators.size() - 1)].value);
            return uniform(0, max); // out-of-enum codes mostly
        }
        if (r < 70) {
            // The ranges in which the firmware does something of note.
            if (path.ends_with("pwmFreq"))
                return std::min(max, pick({0, 1, 610, 611, 1000, 5000, 10000, 20000, 20001, 40000, 65535}) +
                                         (chance(0.3) ? uniform(0, 30000) : 0));
            if (path.ends_with("deadTime_ns")) return pick({0, 12, 13, 100, 320, 1000, 51187, 51200, 65535});
            if (path.ends_with("accRate")) return uniform(0, 40);
            if (path.ends_with("pulseWidth")) return chance(0.85) ? uniform(0, 100) : pick({101, 200, 65535});
            if (path.ends_with("csaRef") || path.ends_with("adcExternalVRef"))
                return pick({0, 1000, 1400, 2500, 3300, 3301, 5000});
            if (path.ends_with("rShunt_mohm")) return pick({0, 1, 5, 7, 8, 20, 1000});
        }
        return uniform(0, max);
    }

    void write_field(Cycles at)
    {
        if (fields_.empty()) return;
        const Field& f = fields_[uniform(0, fields_.size() - 1)];
        uint64_t v = value_of(*f.type, f.path);
        // The same value twice: the write of the value already there changes nothing.
        if (auto it = last_.find(f.path); it != last_.end() && chance(0.1)) v = it->second;
        last_[f.path] = v;
        add(at, "set " + f.path + " " + std::to_string(v));
    }

    void event(Cycles t, Cycles end)
    {
        const unsigned k = static_cast<unsigned>(uniform(0, 99));
        if (k < 34) {
            // Writes in quick succession, microseconds apart, now and then.
            const int n = chance(0.15) ? static_cast<int>(uniform(2, 5)) : 1;
            for (int i = 0; i < n; ++i) write_field(t + us(uniform(0, 30) * static_cast<uint64_t>(i)));
        } else if (k < 40) {
            static const char* limits[] = {"guiOverVoltageLimit", "guiUnderVoltageLimit", "guiOverCurrentLimit"};
            add(t, std::string("set ") + limits[uniform(0, 2)] + " " +
                       std::to_string(chance(0.7) ? pick({0, 1, 5, 6, 11, 12, 13, 24, 30, 2047, 2048, 4294967295ull})
                                                  : uniform(0, 60)));
        } else if (k < 43) {
            add(t, "set guiMotorPoles " + std::to_string(pick({0, 1, 2, 4, 8, 8, 8, 16, 255, 4294967295ull})));
        } else if (k < 52) {
            add(t, "set fault.Reset " + std::to_string(chance(0.8) ? 1 : (chance(0.5) ? 0 : uniform(2, 255))));
        } else if (k < 61) {
            add(t, "supply " + num(pick_d({0, 3, 5, 5.9, 6.5, 12, 12, 12, 18, 23.5, 24.5, 26, 30, 40})));
            if (chance(0.5)) add(std::min(end, t + us(uniform(100, 200'000))), "supply 12");
        } else if (k < 68) {
            add(t, "load " + num(pick_d({0, 0, 0.002, 0.005, 0.01, 0.03, 0.1, 0.5})));
        } else if (k < 74) {
            // A gate-driver fault pulse, from a glitch to a long one.
            add(t, "fault on");
            add(t + us(pick({1, 2, 5, 20, 100, 1000, 10'000})), "fault off");
        } else if (k < 82) {
            // A Hall glitch: one wrong state (0 and 7 most), then the rotor's own lines again.
            add(t, "hall " + std::to_string(chance(0.6) ? pick({0, 7}) : uniform(1, 6)));
            add(t + us(uniform(1, 100)), "hall free");
        } else if (k < 88) {
            // Bounce: a few fast changes before the lines settle.
            const int n = static_cast<int>(uniform(2, 6));
            Cycles at = t;
            for (int i = 0; i < n; ++i) {
                add(at, "hall " + std::to_string(uniform(0, 7)));
                at += us(uniform(1, 20));
            }
            add(at, "hall free");
        } else if (k < 94) {
            add(t, "noise " + num(pick_d({0, 0, 0.005, 0.02, 0.1})));
        } else {
            // The controls a person uses most: direction, stop, duty.
            static const char* controls[] = {"guiVar.motorDirection", "guiVar.stopMotor", "guiVar.pulseWidth",
                                             "guiVar.motorBraketype"};
            const std::string c = controls[uniform(0, 3)];
            add(t, "set " + c + " " + std::to_string(c.ends_with("pulseWidth") ? uniform(0, 100) : uniform(0, 1)));
        }
    }

    std::mt19937_64 rng_;
    SequenceOptions opt_;
    std::vector<Field> fields_;
    std::map<std::string, uint64_t> last_;
    std::vector<std::pair<Cycles, std::string>> lines_;
};

} // namespace

uint64_t sequence_seed(uint64_t base, uint64_t index) { return mix(mix(base) ^ index); }

std::vector<std::string> generate_sequence(uint64_t seed, const SequenceOptions& opt, const bench::SymbolTable& symbols)
{
    return Gen(seed, opt, symbols).run();
}

std::string scenario_text(const std::vector<std::string>& lines, const std::string& header)
{
    std::ostringstream o;
    std::istringstream h(header);
    for (std::string l; std::getline(h, l);) o << "# " << l << "\n";
    for (const auto& l : lines) o << l << "\n";
    return o.str();
}

std::string format_time(Cycles c)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.6f s", static_cast<double>(c) / static_cast<double>(sim::kCpuHz));
    return b;
}

} // namespace morvane::soak
