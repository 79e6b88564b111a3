#pragma once
// The masker's second reading of a text that holds escapes: the text with each escape
// read as the character it stands for, and the spans found there placed back where they
// stand in the text as written.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/secrets.hpp"

namespace vorn::secrets_escaped {

// A text whose escapes ("\\n", "\\t", "\\\"", "\\u0041") are read as the characters they
// stand for, and where each byte of it came from in the text as written.
struct Unescaped {
  std::string text;
  std::vector<size_t> from, to;  // per byte: the start and end of the escape (or byte) it came from
};

// Whether `t` holds an escape that stands for a character other than itself: a line break,
// a tab, a quote, a backslash, a code point.
bool has_escape(std::string_view t);
// The unescaped reading of `t`.
Unescaped unescape(std::string_view t);
// The spans found in the unescaped reading of `t`, placed where they stand in `t`. A span
// whose bytes were escaped in `t` shows as "***" whole; what may be named of it is its
// kind.
std::vector<secrets::Finding> placed(std::string_view t, const Unescaped& u, std::vector<secrets::Finding> found);

}  // namespace vorn::secrets_escaped
