// Byte copies and compares of the firmware's data that the address sanitizer does not check
// and the compiler cannot turn into a (checked) memcpy or memcmp: the firmware's data segment
// holds the redzones between its globals.
#pragma once

#include <cstddef>

namespace morvane::sim {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kRedzones = true; // the firmware's globals have poisoned redzones between them
#else
inline constexpr bool kRedzones = false;
#endif

__attribute__((no_sanitize("address"))) inline void raw_copy(unsigned char* dst, const unsigned char* src, std::size_t n)
{
    auto* d = static_cast<volatile unsigned char*>(dst);
    const auto* s = static_cast<const volatile unsigned char*>(src);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = s[i];
    }
}

__attribute__((no_sanitize("address"))) inline bool raw_equal(const unsigned char* a, const unsigned char* b, std::size_t n)
{
    const auto* x = static_cast<const volatile unsigned char*>(a);
    const auto* y = static_cast<const volatile unsigned char*>(b);
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

} // namespace morvane::sim
