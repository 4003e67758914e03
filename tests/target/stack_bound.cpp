/*
 * Sums stack frames along the deepest call chain below a function and collects the reasons why a
 * sum cannot be relied on. add_unit joins the .su and .ci texts by source location and merges each
 * unit into frames_. frame_of answers from there, or from the fallback for a name not defined
 * there, and worst_case walks the callees depth first through it. thumb_frame builds the same kind
 * of Frame from machine code. frame_of keeps its answers in merged_ and fallback_cache_, which
 * nothing clears, so add all units and set the callbacks before the first query.
 */
#include "stack_bound.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <regex>
#include <set>
#include <sstream>

#include "elf_image.h"

namespace morvane::image {

namespace {

// Value of `key: "..."` in a .ci line.
std::optional<std::string> field(const std::string& line, const std::string& key)
{
    const std::string pat = key + ": \"";
    auto at = line.find(pat);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    at += pat.size();
    auto end = line.find('"', at);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return line.substr(at, end - at);
}

struct SuEntry {
    uint32_t bytes;
    std::string qualifier;
};

} // namespace

void CallGraph::add_unit(const std::string& su_text, const std::string& ci_text)
{
    // .su: "file:line:col:signature<TAB>bytes<TAB>qualifier"
    static const std::regex su_line(R"(^(.*?:\d+:\d+):.*\t(\d+)\t(\S+)\s*$)");
    // Keyed by "file:line:col", the one text that both files share: the .su signature and the .ci
    // title spell a function differently.
    std::map<std::string, SuEntry> su;
    std::istringstream sus(su_text);
    for (std::string line; std::getline(sus, line);) {
        std::smatch m;
        if (std::regex_match(line, m, su_line)) {
            su[m[1]] = {static_cast<uint32_t>(std::stoul(m[2])), m[3]};
        }
    }

    // .ci: defined functions are nodes whose label's second line is their location.
    static const std::regex ci_label(R"(^[^\\]*\\n(.*?:\d+:\d+)\\n(\d+) bytes \(([^)]*)\))");
    // Code generated at link time titles every function "<link unit>.ltransN.o:<symbol>":
    // the symbol alone is the name the image and the other units know it by.
    static const std::regex ltrans_prefix(R"(^.*\.ltrans[0-9]+\.o:)");
    auto normal = [](const std::string& title) { return std::regex_replace(title, ltrans_prefix, ""); };
    std::map<std::string, Frame> unit;
    std::istringstream cis(ci_text);
    for (std::string line; std::getline(cis, line);) {
        if (line.rfind("node:", 0) == 0) {
            auto title = field(line, "title");
            auto label = field(line, "label");
            std::smatch m;
            if (!title || !label || !std::regex_search(*label, m, ci_label)) {
                continue; // declared only, or the indirect-call placeholder
            }
            Frame f;
            auto s = su.find(m[1]);
            // The .su figures win; the label's own are used only when no .su line has this
            // location.
            const uint32_t bytes = s != su.end() ? s->second.bytes : static_cast<uint32_t>(std::stoul(m[2]));
            const std::string qual = s != su.end() ? s->second.qualifier : std::string(m[3]);
            f.bytes = bytes;
            // "dynamic,bounded" gives its upper bound; plain "dynamic" has none.
            f.bounded = qual == "static" || qual.find("bounded") != std::string::npos;
            f.origin = std::string(m[1]) + " (" + qual + ")";
            // This replaces the whole entry, so a function's node has to come before its edges, or
            // the callees gathered so far are lost.
            unit[normal(*title)] = f;
        } else if (line.rfind("edge:", 0) == 0) {
            auto from = field(line, "sourcename");
            auto to = field(line, "targetname");
            if (!from || !to) {
                continue;
            }
            // May create an entry with no origin when the source has no node. The empty origin is
            // what frame_of and defined() test to tell such an entry from a definition.
            Frame& f = unit[normal(*from)];
            const std::string callee = normal(*to);
            if (callee == "__indirect_call") {
                f.indirect_call = true;
            } else if (std::find(f.callees.begin(), f.callees.end(), callee) == f.callees.end()) {
                f.callees.push_back(callee);
            }
        }
    }
    // An inline function compiled in several units: keep the largest frame and all calls.
    for (auto& [name, f] : unit) {
        // Units merge towards the worse case: one unbounded copy makes the function unbounded, and
        // one indirect call marks it for good. The origin moves together with the larger size, so
        // messages name the copy that set the figure.
        auto [it, fresh] = frames_.emplace(name, f);
        if (!fresh) {
            Frame& have = it->second;
            if (f.bytes > have.bytes) {
                have.bytes = f.bytes;
                have.origin = f.origin;
            }
            have.bounded = have.bounded && f.bounded;
            have.indirect_call = have.indirect_call || f.indirect_call;
            for (auto& c : f.callees) {
                if (std::find(have.callees.begin(), have.callees.end(), c) == have.callees.end()) {
                    have.callees.push_back(c);
                }
            }
        }
    }
}

std::optional<Frame> CallGraph::frame_of(const std::string& name)
{
    auto it = frames_.find(name);
    // An edge source with no node of its own is no definition.
    if (it != frames_.end() && !it->second.origin.empty()) {
        if (!code_callees_) {
            return it->second;
        }
        // Looked up only when code_callees_ is set, since only then does the callee list differ
        // from the one in frames_.
        if (auto m = merged_.find(name); m != merged_.end()) {
            return m->second;
        }
        Frame f = it->second;
        if (auto in_code = code_callees_(name)) {
            std::vector<std::string> callees = *in_code;
            for (const auto& c : f.callees) {
                // A callee named by the files alone is kept only if a unit defines it or the image
                // has it. Otherwise worst_case would report an unknown frame for a routine that
                // was replaced at link time.
                const bool known = (frames_.count(c) != 0 && !frames_.at(c).origin.empty()) || code_callees_(c).has_value();
                if (known && std::find(callees.begin(), callees.end(), c) == callees.end()) {
                    callees.push_back(c);
                }
            }
            f.callees = std::move(callees);
        }
        return merged_.emplace(name, std::move(f)).first->second;
    }
    if (!fallback_) {
        return std::nullopt;
    }
    auto c = fallback_cache_.find(name);
    // A failed lookup is cached too, as nullopt, so the fallback runs at most once for a name.
    if (c == fallback_cache_.end()) {
        c = fallback_cache_.emplace(name, fallback_(name)).first;
    }
    return c->second;
}

std::vector<std::string> CallGraph::defined() const
{
    std::vector<std::string> out;
    for (const auto& [name, f] : frames_) {
        if (!f.origin.empty()) {
            out.push_back(name);
        }
    }
    return out;
}

// Depth-first search with a memo: a function's depth is its own frame plus the largest depth among
// its callees. Problems don't stop the walk, so one run can list several; bytes is a bound only
// when errors is empty.
CallGraph::Bound CallGraph::worst_case(const std::string& root)
{
    Bound out;
    std::map<std::string, std::pair<uint32_t, std::vector<std::string>>> memo;
    // The chain of functions now being walked, used to recognise a cycle. A function enters memo
    // only once it is finished, so one still in progress is found here and not there.
    std::vector<std::string> stack;

    // A std::function rather than auto, because the lambda calls itself by name.
    std::function<uint32_t(const std::string&, std::vector<std::string>&)> depth =
        [&](const std::string& fn, std::vector<std::string>& path) -> uint32_t {
        if (auto m = memo.find(fn); m != memo.end()) {
            path = m->second.second;
            return m->second.first;
        }
        if (std::find(stack.begin(), stack.end(), fn) != stack.end()) {
            std::string cycle;
            // The cycle starts where fn was first entered, not at the root: with the chain main,
            // a, b and a call back to a, the message reads "a -> b -> a".
            for (auto it = std::find(stack.begin(), stack.end(), fn); it != stack.end(); ++it) {
                cycle += *it + " -> ";
            }
            out.errors.push_back("recursion: " + cycle + fn);
            path = {fn};
            return 0;
        }
        auto f = frame_of(fn);
        if (!f) {
            out.errors.push_back("unknown frame: " + fn + " (no stack usage and not found in the image)");
            path = {fn};
            return 0;
        }
        if (!f->bounded) {
            out.errors.push_back("unbounded frame: " + fn + " at " + f->origin);
        }
        if (f->indirect_call) {
            out.errors.push_back("indirect call in " + fn + ": callee unknown");
        }
        stack.push_back(fn);
        uint32_t deepest = 0;
        std::vector<std::string> deepest_path;
        for (const auto& callee : f->callees) {
            std::vector<std::string> p;
            uint32_t d = depth(callee, p);
            // The second test lets a callee of depth 0 onto the path, which would otherwise end at
            // its caller. On a tie the earlier callee stays.
            if (d > deepest || deepest_path.empty()) {
                deepest = std::max(deepest, d);
                deepest_path = p;
            }
        }
        stack.pop_back();
        path = {fn};
        path.insert(path.end(), deepest_path.begin(), deepest_path.end());
        const uint32_t total = f->bytes + deepest;
        memo[fn] = {total, path};
        return total;
    };

    out.bytes = depth(root, out.path);
    return out;
}

std::optional<Frame> thumb_frame(const ElfImage& elf, const std::string& name)
{
    auto sym = elf.symbol(name);
    if (!sym || sym->type != STT_FUNC) {
        return std::nullopt;
    }
    // Bit 0 of a Thumb function's symbol value is the Thumb state flag, not part of the address.
    const uint32_t start = sym->value & ~1u;
    uint32_t end = start + sym->size;
    if (sym->size == 0) {
        // Hand-written library routines carry no size: they end where the next function starts.
        const Section* text = elf.section(sym->section);
        if (text == nullptr) {
            return std::nullopt;
        }
        end = text->addr + text->size;
        for (const auto& s : elf.symbols()) {
            const uint32_t at = s.value & ~1u;
            if (s.type == STT_FUNC && s.section == sym->section && at > start && at < end) {
                end = at;
            }
        }
    }

    // Mapping symbols mark literal pools ($d) inside the code ($t).
    std::vector<std::pair<uint32_t, bool>> marks; // address, is code
    for (const auto& s : elf.symbols()) {
        if (s.value >= start && s.value < end && (s.name.rfind("$d", 0) == 0 || s.name.rfind("$t", 0) == 0)) {
            marks.emplace_back(s.value, s.name[1] == 't');
        }
    }
    // Sorted by address so that is_code can stop at the first mark beyond its argument; the last
    // mark at or before it decides, and code is assumed ahead of the first mark. Literal data must
    // be skipped, since a constant could look like a PUSH or a BL.
    std::sort(marks.begin(), marks.end());
    auto is_code = [&](uint32_t a) {
        bool code = true;
        for (auto [at, c] : marks) {
            if (at > a) {
                break;
            }
            code = c;
        }
        return code;
    };
    auto function_at = [&](uint32_t target) -> std::optional<std::string> {
        for (const auto& s : elf.symbols()) {
            if (s.type == STT_FUNC && (s.value & ~1u) == target) {
                return s.name;
            }
        }
        return std::nullopt;
    };

    Frame f;
    f.origin = "code of " + name;
    // A set, so several calls to one routine give one callee.
    std::set<std::string> callees;
    auto add_target = [&](uint32_t target) {
        if (target >= start && target < end) {
            return;
        }
        if (auto n = function_at(target)) {
            callees.insert(*n);
        } else {
            f.indirect_call = true; // a branch into something that is not a known function
        }
    };
    for (uint32_t pc = start; pc + 2 <= end;) {
        if (!is_code(pc)) {
            pc += 2;
            continue;
        }
        const uint16_t hw = elf.half_at(pc).value_or(0);
        // Top five bits of 11101, 11110 or 11111 mark the first half of a 32-bit Thumb
        // instruction. Both halves must be stepped over together, or the second would be decoded
        // as an instruction of its own.
        if ((hw >> 11) >= 0x1D) { // 32-bit instruction
            const uint16_t hw2 = elf.half_at(pc + 2).value_or(0);
            if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) { // BL
                const uint32_t s = (hw >> 10) & 1u;
                // The encoding stores these two offset bits combined with the sign, so they are
                // recovered as NOT(J XOR S). For the halves 0xF7FF 0xFFFE, s, i1 and i2 are all 1
                // and imm becomes 0xFFFFFFFC after sign extension, which is -4.
                const uint32_t i1 = ~(((hw2 >> 13) & 1u) ^ s) & 1u;
                const uint32_t i2 = ~(((hw2 >> 11) & 1u) ^ s) & 1u;
                uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
                if (s != 0) {
                    imm |= 0xFE000000u;
                }
                // The offset counts from the instruction's address plus 4, as the Thumb PC reads.
                // A negative offset works by unsigned wrap-around.
                add_target(pc + 4 + imm);
            }
            pc += 4;
            continue;
        }
        if ((hw & 0xFE00) == 0xB400) { // PUSH {reglist[, lr]}
            // Four bytes per register; bit 8 stands for LR. 0xB510, PUSH {r4, lr}, has two bits
            // set and adds 8 bytes.
            f.bytes += 4u * static_cast<uint32_t>(std::popcount(static_cast<unsigned>(hw & 0x1FF)));
        } else if ((hw & 0xFF80) == 0xB080) { // SUB SP, #imm
            // The immediate counts words: 0xB082 is SUB SP, #8.
            f.bytes += (hw & 0x7Fu) * 4u;
        } else if ((hw & 0xFF87) == 0x4780) { // BLX reg
            f.indirect_call = true;
        } else if ((hw & 0xFC00) == 0x4400 && (((hw >> 4) & 8u) | (hw & 7u)) == 13u && (hw & 0x0300) != 0x0100) {
            // ADD/MOV SP, reg: a frame sized at run time.
            f.bounded = false;
        } else if ((hw & 0xF800) == 0xE000) { // B: a tail call when it leaves the function
            uint32_t off = (hw & 0x7FFu) << 1;
            // Bit 11 is the sign of the 12-bit byte offset: 0xE7FE gives 0xFFC, extended to -4.
            if ((off & 0x800u) != 0) {
                off |= 0xFFFFF000u;
            }
            add_target(pc + 4 + off);
        }
        pc += 2;
    }
    f.callees.assign(callees.begin(), callees.end());
    return f;
}

} // namespace morvane::image
