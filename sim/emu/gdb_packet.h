// The remote protocol's framing, shared by the bench's GDB server and the host tools' client:
// hex digits, the modulo-256 checksum, and the escape of the four framing characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::emu::gdbproto {

inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline void append_hex_byte(std::string& s, uint8_t b)
{
    static constexpr char kHex[] = "0123456789abcdef";
    s += kHex[b >> 4];
    s += kHex[b & 15];
}

inline uint8_t checksum(std::string_view body)
{
    unsigned sum = 0;
    for (char c : body) sum += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(sum);
}

// '#', '$', '}' and '*' travel as '}' and the byte ^ 0x20.
inline void append_escaped(std::string& s, std::string_view data)
{
    for (char c : data) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            s += '}';
            s += static_cast<char>(c ^ 0x20);
        } else {
            s += c;
        }
    }
}

inline std::string unescape(std::string_view raw)
{
    std::string s;
    s.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '}' && i + 1 < raw.size()) s += static_cast<char>(raw[++i] ^ 0x20);
        else s += raw[i];
    }
    return s;
}

// `lead` body '#' checksum; the body is sent as it is (escape it first where it may need it).
inline std::string frame(char lead, std::string_view body)
{
    std::string s;
    s.reserve(body.size() + 4);
    s += lead;
    s += body;
    s += '#';
    append_hex_byte(s, checksum(body));
    return s;
}

} // namespace morvane::emu::gdbproto
