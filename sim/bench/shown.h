// User text as error messages show it: a token from a file or the command line can be any
// bytes, and a message must stay one readable line that cannot drive the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::bench {

// The longest token a message shows whole, in characters; longer ones end in "…".
inline constexpr size_t kShownTokenChars = 60;

// `text` with every control or non-printable byte written as \xNN (C0 and C1 controls, DEL,
// bytes that are not valid UTF-8, and the bidirectional overrides that reorder what is shown).
std::string shown_text(std::string_view text);
// A token as a message shows it: escaped as above and cut after `max_chars` shown characters.
std::string shown_token(std::string_view token, size_t max_chars = kShownTokenChars);
// A whole message with every space-separated word shown as a token.
std::string shown_message(std::string_view message);

} // namespace morvane::bench
