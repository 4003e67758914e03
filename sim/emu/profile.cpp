/*
 * Turns a finished Profile into two reports: profile_text builds a table for people, profile_json
 * a document for tools. Neither changes the profile, and no state is kept between calls. Both take
 * percentages from share and stack depths from depth, so their figures rest on the same arithmetic
 * and differ only in scale and rounding. The small formatters above them settle what a statistic
 * without samples, a zero total or a handler that never ran looks like.
 */
#include "sim/emu/profile.h"

#include <cstdio>

namespace morvane::emu {

namespace {

// The format must consume exactly one double. Text beyond 63 characters is cut off by snprintf, so
// keep the units in the format short.
std::string fmt(const char* f, double a)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, a);
    return buf;
}

// Returns a percentage, and 0 for an empty whole so that a run without cycles prints no NaN: 25 of
// 200 gives 12.5.
double share(uint64_t part, uint64_t whole)
{
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// With no samples min still holds the largest uint64_t, so a dash stands in for the three figures.
std::string stat_text(const CycleStat& s)
{
    if (s.count == 0) return "-";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%llu / %.1f / %llu", static_cast<unsigned long long>(s.min), s.mean(),
                  static_cast<unsigned long long>(s.max));
    return buf;
}

std::string json_string(const std::string& s)
{
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // and be taken for a control character. Bytes from 0x80 up pass through unchanged.
            o += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += c;
        }
    }
    return o + "\"";
}

// Keeps all four keys even without samples, writing min as 0 instead of its start value, the
// largest uint64_t.
std::string stat_json(const CycleStat& s)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "{\"count\": %llu, \"min\": %llu, \"mean\": %.3f, \"max\": %llu}",
                  static_cast<unsigned long long>(s.count), static_cast<unsigned long long>(s.count == 0 ? 0 : s.min),
                  s.mean(), static_cast<unsigned long long>(s.max));
    return buf;
}

// The stack grows down, so depth is top minus the lowest SP: 0x20208000 and 0x20207F00 give 256
// bytes. An SP of 0 (never ran) or above the top gives 0, as the unsigned subtraction would wrap.
uint32_t depth(uint32_t top, uint32_t min_sp) { return min_sp == 0 || min_sp > top ? 0 : top - min_sp; }

} // namespace

std::string profile_text(const Profile& p)
{
    // Simulated seconds, not host time: 160,000,000 sim_cycles at 80 MHz make 2.000 s.
    const double s = p.seconds();
    std::string o;
    o += "---- profile of the image (emu engine, " + std::to_string(p.flash_wait_states) +
         " flash wait states charged on non-sequential fetches and data loads from flash; zero-wait figures in "
         "brackets; simulated time runs on the " +
         (p.time_with_wait_states ? "wait-state" : "zero-wait") + " count)\n";
    o += "  simulated      " + fmt("%.3f s", s) + ", " + std::to_string(p.instructions) + " instructions, " +
         std::to_string(p.cycles) + " cycles [" + std::to_string(p.zero_wait_cycles) + "]\n";
    // Without simulated time the rates would divide by zero, so the line is left out.
    if (s > 0) {
        o += "  per second     " + fmt("%.3f M instructions", static_cast<double>(p.instructions) / s / 1e6) + ", " +
             fmt("%.3f M cycles", static_cast<double>(p.cycles) / s / 1e6) + " [" +
             fmt("%.3f M", static_cast<double>(p.zero_wait_cycles) / s / 1e6) + "]\n";
    }
    // Each share is taken of its own total: the bracketed one divides zero-wait cycles by
    // zero-wait cycles, never by the wait-state count.
    o += "  foreground     " + fmt("%.2f %% of CPU time", share(p.foreground_cycles, p.cycles)) + " [" +
         fmt("%.2f %%", share(p.foreground_zero_wait_cycles, p.zero_wait_cycles)) + "], deepest stack " +
         std::to_string(depth(p.stack_top, p.foreground_min_sp)) + " bytes\n";
    if (p.sleep_cycles != 0) {
        o += "  asleep (wfi)   " + fmt("%.2f %% of the time", share(p.sleep_cycles, p.cycles)) + "\n";
    }
    if (p.hard_faults != 0) {
        o += "  hard faults    " + std::to_string(p.hard_faults) + ", last: " + p.last_fault + "\n";
    }
    // The headings are spaced by hand to match the field widths in the row format below; change
    // both together.
    o += "  handler                          count   request-to-return cycles min/mean/max [zero-wait]        "
         "body cycles min/mean/max [zero-wait]            CPU %  [zw]    stack\n";
    for (const HandlerProfile& h : p.handlers) {
        char line[512];
        const std::string label = h.function.empty() ? h.name : h.function + " (" + h.name + ")";
        // The widths are minimums: a label over 30 characters shifts the rest of its row instead
        // of being cut.
        std::snprintf(line, sizeof line, "  %-30s %8llu   %-22s [%-22s]   %-20s [%-20s] %6.2f [%6.2f] %5u B\n",
                      label.c_str(), static_cast<unsigned long long>(h.count), stat_text(h.request_to_return).c_str(),
                      stat_text(h.request_to_return_zero_wait).c_str(), stat_text(h.body).c_str(),
                      stat_text(h.body_zero_wait).c_str(), share(h.cycles, p.cycles),
                      share(h.zero_wait_cycles, p.zero_wait_cycles), depth(p.stack_top, h.min_sp));
        o += line;
    }
    return o;
}

std::string profile_json(const Profile& p)
{
    const double s = p.seconds();
    auto u = [](uint64_t v) { return std::to_string(v); };
    std::string o = "{\n";
    o += "  \"engine\": \"emu\",\n";
    o += "  \"cpu_hz\": " + u(p.cpu_hz) + ",\n";
    o += "  \"flash_wait_states\": " + u(p.flash_wait_states) + ",\n";
    o += "  \"simulated_s\": " + fmt("%.6f", s) + ",\n";
    o += "  \"time_with_wait_states\": " + std::string(p.time_with_wait_states ? "true" : "false") + ",\n";
    o += "  \"instructions\": " + u(p.instructions) + ",\n";
    o += "  \"cycles\": " + u(p.cycles) + ",\n";
    o += "  \"zero_wait_cycles\": " + u(p.zero_wait_cycles) + ",\n";
    // Unlike the table, a run without simulated time keeps the rate keys and writes 0.0.
    o += "  \"instructions_per_s\": " + fmt("%.1f", s > 0 ? static_cast<double>(p.instructions) / s : 0.0) + ",\n";
    o += "  \"cycles_per_s\": " + fmt("%.1f", s > 0 ? static_cast<double>(p.cycles) / s : 0.0) + ",\n";
    o += "  \"zero_wait_cycles_per_s\": " + fmt("%.1f", s > 0 ? static_cast<double>(p.zero_wait_cycles) / s : 0.0) + ",\n";
    o += "  \"stack_top\": " + u(p.stack_top) + ",\n";
    o += "  \"sleep_cycles\": " + u(p.sleep_cycles) + ",\n";
    o += "  \"hard_faults\": " + u(p.hard_faults) + ",\n";
    o += "  \"last_fault\": " + json_string(p.last_fault) + ",\n";
    // Shares are divided by 100 here, so tools read a fraction: 12.5 in the table's scale becomes
    // 0.125000.
    o += "  \"foreground\": {\"cycles\": " + u(p.foreground_cycles) +
         ", \"zero_wait_cycles\": " + u(p.foreground_zero_wait_cycles) +
         ", \"cpu_share\": " + fmt("%.6f", share(p.foreground_cycles, p.cycles) / 100) +
         ", \"cpu_share_zero_wait\": " + fmt("%.6f", share(p.foreground_zero_wait_cycles, p.zero_wait_cycles) / 100) +
         ", \"min_sp\": " + u(p.foreground_min_sp) + ", \"stack_bytes\": " + u(depth(p.stack_top, p.foreground_min_sp)) +
         "},\n";
    o += "  \"handlers\": [";
    for (size_t i = 0; i < p.handlers.size(); ++i) {
        const HandlerProfile& h = p.handlers[i];
        // The separator goes before each entry, since JSON allows no comma after the last one.
        o += i == 0 ? "\n" : ",\n";
        o += "    {\"exception\": " + std::to_string(h.exception) + ", \"name\": " + json_string(h.name) +
             ", \"function\": " + json_string(h.function) + ", \"count\": " + u(h.count) +
             ", \"tail_chained\": " + u(h.tail_chained) +
             ",\n     \"request_to_return\": " + stat_json(h.request_to_return) +
             ",\n     \"request_to_return_zero_wait\": " + stat_json(h.request_to_return_zero_wait) +
             ",\n     \"body\": " + stat_json(h.body) + ",\n     \"body_zero_wait\": " + stat_json(h.body_zero_wait) +
             ",\n     \"cycles\": " + u(h.cycles) + ", \"zero_wait_cycles\": " + u(h.zero_wait_cycles) +
             ", \"cpu_share\": " + fmt("%.6f", share(h.cycles, p.cycles) / 100) +
             ", \"cpu_share_zero_wait\": " + fmt("%.6f", share(h.zero_wait_cycles, p.zero_wait_cycles) / 100) +
             ", \"min_sp\": " + u(h.min_sp) + ", \"stack_bytes\": " + u(depth(p.stack_top, h.min_sp)) + "}";
    }
    // With no handlers the array closes on the same line as an empty [].
    o += p.handlers.empty() ? "]\n" : "\n  ]\n";
    o += "}\n";
    return o;
}

} // namespace morvane::emu
