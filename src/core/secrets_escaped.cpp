/*
 * Decodes backslash escapes in a text so that it can be scanned in decoded form, then maps what
 * that scan found back onto the original bytes. has_escape tells whether there is anything to
 * decode, unescape records the source range of each decoded byte, and placed reads those ranges,
 * so it needs the same Unescaped whose text was scanned.
 */
#include "core/secrets_escaped.hpp"

#include <functional>

#include "core/secrets_table.hpp"

namespace vorn::secrets_escaped {

using namespace secrets_table;
using secrets::Finding;
using secrets::kMask;

namespace {

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The code unit of "\\uXXXX" at `i`, or -1.
long unicode_escape(std::string_view t, size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = hex_digit(t[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

bool has_escape(std::string_view t) {
  for (size_t i = t.find('\\'); i != npos && i + 1 < t.size(); i = t.find('\\', i + 2))
    if (std::string_view("ntrbf\"\\/").find(t[i + 1]) != npos || unicode_escape(t, i) >= 0) return true;
  return false;
}

Unescaped unescape(std::string_view t) {
  Unescaped u;
  u.text.reserve(t.size());
  u.from.reserve(t.size());
  u.to.reserve(t.size());
  auto put = [&](std::string_view bytes, size_t s, size_t e) {
    for (char b : bytes) {
      u.text += b;
      u.from.push_back(s);
      u.to.push_back(e);
    }
  };
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '\\' && i + 1 < t.size()) {
      const char n = t[i + 1];
      const char* plain = n == 'n' ? "\n" : n == 't' ? "\t" : n == 'r' ? "\r" : n == 'b' ? "\b" : n == 'f' ? "\f"
                        : n == '"' ? "\"" : n == '\\' ? "\\" : n == '/' ? "/" : nullptr;
      if (plain) {
        put(plain, i, i + 2);
        i += 2;
        continue;
      }
      long cp = unicode_escape(t, i);
      size_t len = 6;
      if (cp >= 0xD800 && cp < 0xDC00) {
        long lo = unicode_escape(t, i + 6);
        if (lo >= 0xDC00 && lo < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          len = 12;
        }
      }
      if (cp >= 0) {
        std::string utf8;
        if (cp < 0x80) utf8 += char(cp);
        else if (cp < 0x800) utf8 += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000) utf8 += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        else utf8 += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        put(utf8, i, i + len);
        i += len;
        continue;
      }
    }
    put(t.substr(i, 1), i, i + 1);
    ++i;
  }
  return u;
}

std::vector<Finding> placed(std::string_view t, const Unescaped& u, std::vector<Finding> found) {
  for (Finding& f : found) {
    // The end is exclusive, so its source offset comes from the last byte inside the span; an end
    // of 0 has no such byte.
    const size_t s = u.from[f.start], e = f.end == 0 ? 0 : u.to[f.end - 1];
    // An escape is longer than the bytes it decodes to, so equal lengths mean the span holds none.
    const bool as_written = e - s == f.end - f.start;
    const std::less_equal<const char*> le;
    const char* const head = u.text.data() + f.start;
    const bool inside = !f.prefix.empty() && le(head, f.prefix.data()) &&
                        le(f.prefix.data() + f.prefix.size(), u.text.data() + f.end);
    // A prefix viewing u.text would dangle once u is gone, so it is moved onto t, or replaced by
    // the kind when escapes shift the offsets.
    f.prefix = inside && as_written ? t.substr(s + size_t(f.prefix.data() - head), f.prefix.size()) : f.kind;
    f.value = f.value < u.from.size() ? u.from[f.value] : t.size();
    f.start = s;
    f.end = e;
    if (f.kind == "url" && !as_written) f.shown = std::string(kMask);
  }
  return found;
}

}  // namespace vorn::secrets_escaped
