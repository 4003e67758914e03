#include "sim/bench/shown.h"

#include <cstdint>
#include <cstdio>

namespace morvane::bench {

namespace {

// Length of the valid UTF-8 sequence at `s[i]` that is safe to show, or 0 to escape its bytes.
size_t printable_sequence(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    if (c >= 0x20 && c < 0x7F) return 1;
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    const uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0; // overlong, surrogate
    if (cp >= 0x80 && cp <= 0x9F) return 0;                                          // C1 controls (CSI...)
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return 0;  // bidi overrides
    return n;
}

// Appends the shown form of the character at s[i] and returns how many bytes it took.
size_t append_shown(std::string& out, std::string_view s, size_t i)
{
    const size_t n = printable_sequence(s, i);
    if (n > 0) {
        out.append(s.substr(i, n));
        return n;
    }
    char esc[5];
    std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(static_cast<uint8_t>(s[i])));
    out += esc;
    return 1;
}

} // namespace

std::string shown_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) i += append_shown(out, text, i);
    return out;
}

std::string shown_token(std::string_view token, size_t max_chars)
{
    // Counted as shown: an escaped byte takes the four characters of its \xNN.
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < token.size();) {
        std::string next;
        const size_t used = append_shown(next, token, i);
        const size_t width = next.size() == used && used > 1 ? 1 : next.size();
        if (chars + width > max_chars) return out + "\xE2\x80\xA6"; // …
        out += next;
        chars += width;
        i += used;
    }
    return out;
}

std::string shown_message(std::string_view message)
{
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t sp = message.find(' ', start);
        out += shown_token(message.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
        if (sp == std::string_view::npos) break;
        out += ' ';
        start = sp + 1;
    }
    return out;
}

} // namespace morvane::bench
