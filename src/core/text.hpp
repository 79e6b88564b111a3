#pragma once
// Small Unicode-aware text helpers shared by every module. All texts are UTF-8.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::text {

bool is_valid_utf8(std::string_view s);
// Replaces every invalid UTF-8 sequence by U+FFFD (maximal-subpart rule).
std::string sanitize_utf8(std::string_view s);

// Decodes the code point at byte offset `i` (which must start a valid sequence) and
// advances `i`; returns U+FFFD and advances one byte on an invalid sequence.
char32_t decode_at(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// White space below U+0080: what the Unicode white-space test says of an ASCII character.
inline bool is_ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

std::string_view trim(std::string_view s);        // both ends, Unicode white space
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim_ascii(std::string_view s);  // ASCII white space only

// Full Unicode case mapping (context-sensitive, e.g. final sigma), locale independent.
std::string to_lower(std::string_view s);
std::string ascii_lower(std::string_view s);

// Lengths in code points and in UTF-16 code units.
size_t char_count(std::string_view s);
size_t utf16_len(std::string_view s);
// The first `n` code points of `s`.
std::string_view take_chars(std::string_view s, size_t n);

// Lines split after each "\n"; each line keeps its terminator, the last may have none.
std::vector<std::string_view> split_inclusive(std::string_view s);
// Lines without terminators: split on "\n", a trailing "\r" removed from each line, no
// final empty line for a text ending in "\n".
std::vector<std::string_view> lines(std::string_view s);
std::vector<std::string_view> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// Every "%XX" (two hexadecimal digits) as its byte; anything else as written.
std::string percent_decode(std::string_view s);
// The bytes a base64 text stands for, in either alphabet ("+/" or "-_"), its "=" padding
// optional; false when `s` is not base64.
bool base64_decode(std::string_view s, std::string& out);

bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
bool contains(std::string_view s, std::string_view p);

// The two double-quoted string forms the program writes. Both escape the quote and the
// backslash, write \b \t \n \f \r for those controls and \u00XX for the other controls
// below U+0020, and copy every other byte (UTF-8 included) as it is.
//   json: the minimal JSON form: lowercase hexadecimal; DEL (0x7F) is copied.
//   toml_basic: a TOML basic string: uppercase hexadecimal; DEL is escaped too, as TOML
//   allows no DEL in a basic string.
enum class QuotedForm { json, toml_basic };
// Appends `s` in `form`, quotes included.
void append_quoted(std::string& out, std::string_view s, QuotedForm form);

// True when none of the eight bytes at `p` is a quote, a backslash or a control character
// below the space: a word a quoted string holds unchanged (with `ascii_only`, also no byte
// of 0x80 or above). String readers and writers skip such words whole.
inline bool quote_free8(const char* p, bool ascii_only) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, 8);
  auto has_zero = [](uint64_t v) { return (v - ones) & ~v & highs; };
  // A byte below the space has its top bit clear, and its low seven bits plus 0x60 do not
  // reach 0x80 (no sum carries into the next byte).
  const uint64_t below_space = ~((w & ~highs) + ones * 0x60) & ~w & highs;
  const uint64_t high = ascii_only ? (w & highs) : 0;
  return (high | below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) == 0;
}

}  // namespace vorn::text
