// Shrinking a failing sequence: first cut it just after the violation, then take lines out, in
// ever smaller chunks, as long as the same oracle still breaks. The end line always stays.
#include <algorithm>
#include <cstdio>

#include "sim/soak/soak.h"

namespace morvane::soak {

namespace {

// "1.234567s ..." -> cycles; the sequences and shrunk files always carry whole microseconds.
Cycles line_time(const std::string& l) { return bench::parse_duration(l.substr(0, l.find(' '))).value_or(0); }

std::string end_line(Cycles at)
{
    char b[40];
    const Cycles us = at / sim::kCyclesPerUs;
    std::snprintf(b, sizeof b, "%llu.%06llus end", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    return b;
}

} // namespace

ShrinkResult shrink(bench::Backend& be, const bench::SymbolTable& symbols, std::vector<std::string> lines,
                    const Violation& first, const CheckOptions& opt, int max_runs)
{
    ShrinkResult r{lines, first, 0};
    auto still_fails = [&](const std::vector<std::string>& cand) {
        if (r.runs >= max_runs) return false;
        ++r.runs;
        auto v = run_lines(be, symbols, cand, opt);
        if (v && v->oracle == first.oracle) {
            r.violation = *v;
            return true;
        }
        return false;
    };

    // Cut after the violation: 2 ms of margin for the oracles' grace times.
    {
        const Cycles end = first.at / sim::kCyclesPerUs * sim::kCyclesPerUs + 160'000;
        std::vector<std::string> cut;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (line_time(lines[i]) <= end) cut.push_back(lines[i]);
        cut.push_back(end_line(std::max(end, cut.empty() ? 0 : line_time(cut.back()))));
        if (cut.size() < lines.size() || line_time(cut.back()) < line_time(lines.back())) {
            if (still_fails(cut)) lines = cut;
        }
    }
    // Chunks of the stimulus lines (all but the end line), halving the chunk size.
    for (size_t chunk = std::max<size_t>(1, (lines.size() - 1) / 2);; chunk = std::max<size_t>(1, chunk / 2)) {
        bool removed = false;
        for (size_t start = 0; start + 1 < lines.size() && r.runs < max_runs;) {
            const size_t n = std::min(chunk, lines.size() - 1 - start);
            std::vector<std::string> cand(lines.begin(), lines.begin() + static_cast<long>(start));
            cand.insert(cand.end(), lines.begin() + static_cast<long>(start + n), lines.end());
            if (still_fails(cand)) {
                lines = std::move(cand);
                removed = true;
            } else {
                start += n;
            }
        }
        if (r.runs >= max_runs || (chunk == 1 && !removed)) break;
    }
    // The end pulled in again, to just after the violation that remains.
    {
        std::vector<std::string> cand(lines.begin(), lines.end() - 1);
        const Cycles end = std::max(r.violation.at / sim::kCyclesPerUs * sim::kCyclesPerUs + 160'000,
                                    cand.empty() ? Cycles{0} : line_time(cand.back()));
        cand.push_back(end_line(end));
        if (line_time(cand.back()) < line_time(lines.back()) && still_fails(cand)) lines = cand;
    }
    // The violation as the final file shows it.
    if (auto v = run_lines(be, symbols, lines, opt)) r.violation = *v;
    ++r.runs;
    r.lines = std::move(lines);
    return r;
}

} // namespace morvane::soak
