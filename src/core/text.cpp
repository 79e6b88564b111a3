/*
 * Checks, repairs, decodes and reshapes UTF-8 held in string views. Sequence checks rest on
 * valid_seq_len: sanitize_utf8 calls it directly, while trimming, utf16_len and take_chars reach
 * it through decode_at, which moves a byte offset forward. Views returned here, alone or in
 * vectors, point into the caller's text, which must outlive them. The one shared state is the ICU
 * case map, used for lowercasing text that is not pure ASCII.
 */
#include "core/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace vorn::text {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t valid_seq_len(std::string_view s, size_t i) {
  // Requires i < s.size(), as p[i] is read unchecked. Plain char may be signed, which would break
  // the range tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) return 1;
  // False past the end too, so a truncated sequence counts as invalid.
  auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  // Leads 0xC0 and 0xC1 could only start overlong forms; they reach the final return 0, as stray
  // continuation bytes do.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (i + 1 >= n) return 0;
    unsigned char c1 = p[i + 1];
    // A second byte below 0xA0 after 0xE0 would be overlong; one above 0x9F after 0xED would
    // encode a surrogate (ED A0 80 is U+D800).
    if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
    if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;
    if ((c1 & 0xC0) != 0x80) return 0;
    return cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (i + 1 >= n) return 0;
    unsigned char c1 = p[i + 1];
    // The same idea for four bytes: F0 below 0x90 is overlong, F4 above 0x8F exceeds U+10FFFF.
    if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
    if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
    if ((c1 & 0xC0) != 0x80) return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Length of the maximal prefix of an ill-formed sequence that could start a valid one.
size_t invalid_prefix_len(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  size_t need = 0;
  // These bounds apply to the second byte only; later bytes need just the continuation pattern.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else
    return 1;
  // Starting at 1 guarantees progress for the caller. E2 82 41 yields 2, so the 'A' survives; ED
  // A0 80 yields 1, as A0 is above hi.
  size_t k = 1;
  for (; k <= need && i + k < n; ++k) {
    unsigned char ck = p[i + k];
    if (k == 1 ? (ck < lo || ck > hi) : ((ck & 0xC0) != 0x80)) break;
  }
  return k;
}

UCaseMap* case_map() {
  // Opened on first use and kept for the life of the process; a local static is initialised once
  // even when threads race here.
  static UCaseMap* m = [] {
    UErrorCode st = U_ZERO_ERROR;
    return ucasemap_open("", 0, &st);
  }();
  return m;
}

template <typename F>
std::string icu_map(std::string_view s, F fn) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  // ICU is handed well-formed text only; pure ASCII needs no repair.
  std::string in = ascii ? std::string(s) : sanitize_utf8(s);
  // Mapping can lengthen text: U+0130 takes two bytes, its lowercase three. The spare bytes
  // usually spare a second call.
  std::string out(in.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset for each attempt, because ICU functions return at once when entered with a failure
    // status.
    UErrorCode st = U_ZERO_ERROR;
    int32_t len = fn(case_map(), out.data(), static_cast<int32_t>(out.size()), in.data(),
                     static_cast<int32_t>(in.size()), &st);
    // On overflow len is the full length needed, so the second attempt has room for it and a
    // terminator.
    if (st == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(len) + 1, '\0');
      continue;
    }
    // A failed mapping gives back the repaired text with its case unchanged.
    if (U_FAILURE(st)) return in;
    out.resize(static_cast<size_t>(len));
    return out;
  }
  return in;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      // The first byte is already known to be ASCII. The mask tests the top bit of eight bytes at
      // once, so byte order is irrelevant.
      ++i;
      // Runs of ASCII, eight bytes at a time.
      uint64_t w;
      while (i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), (w & 0x8080808080808080ULL) == 0)) i += 8;
      continue;
    }
    // Three-byte sequences whose lead puts no limit on the second byte (U+1000..U+CFFF and
    // U+E000..U+FFFF, CJK among them) are checked here; the rest by valid_seq_len.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char c = p[i];
    // E0 and ED are left out because they narrow the second byte. A sequence failing this test
    // still goes to valid_seq_len for the verdict.
    if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < s.size() && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    size_t l = valid_seq_len(s, i);
    if (l == 0) return false;
    i += l;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t l = valid_seq_len(s, i);
    if (l) {
      out.append(s.substr(i, l));
      i += l;
    } else {
      // These bytes are U+FFFD. One replaces a whole truncated prefix: "a" followed by E2 82
      // becomes "a" and a single U+FFFD.
      out.append("\xEF\xBF\xBD");
      i += invalid_prefix_len(s, i);
    }
  }
  return out;
}

char32_t decode_at(std::string_view s, size_t& i) {
  size_t l = valid_seq_len(s, i);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  char32_t cp;
  switch (l) {
    case 1: cp = p[0]; break;
    case 2: cp = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F); break;
    // The masks strip the length and continuation bits: E2 82 AC gives 0x2000 | 0x80 | 0x2C =
    // U+20AC.
    case 3: cp = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F); break;
    case 4:
      cp = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      break;
    default:
      // One byte, not the whole prefix sanitize_utf8 skips: a trailing E2 82 decodes as two U+FFFD
      // here, but is repaired to one there.
      i += 1;
      return 0xFFFD;
  }
  i += l;
  return cp;
}

// Picks the shortest form by value: U+00E9 becomes C3 A9. Surrogates and values above U+10FFFF are
// not filtered, so the caller must pass a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_space(char32_t c) {
  // The range stops at U+200A, so the zero-width space U+200B is not trimmed.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      ++i;
      continue;
    }
    // Decoding moves j, so i passes the character only once it proves to be a space. Invalid bytes
    // decode to U+FFFD and end the trim.
    size_t j = i;
    char32_t cp = decode_at(s, j);
    if (!is_unicode_space(cp)) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      --end;
      continue;
    }
    size_t start = end - 1;
    // Steps back over continuation bytes to a possible lead, looking at no more than four bytes.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    size_t j = start;
    char32_t cp = decode_at(s, j);
    // The sequence must end exactly at end. In E3 80 80 80 the decode stops at 3, not 4, so the
    // stray last byte is kept.
    if (j != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  // ASCII white space off both ends first; the ends need decoding only when a byte of
  // U+0080 or above is left there.
  size_t b = 0, e = s.size();
  while (b < e && is_ascii_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
  s = s.substr(b, e - b);
  // Both calls strip ASCII spaces as well, since removing a U+3000 may uncover a tab behind it.
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80))
    return trim_end(trim_start(s));
  return s;
}

std::string_view trim_ascii(std::string_view s) {
  // Bytes of 0x80 and above match nothing here, so no multi-byte character is cut.
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return ascii_lower(s);
  return icu_map(s, ucasemap_utf8ToLower);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Multi-byte sequences hold no byte in A..Z, so they pass through intact and the length stays
  // the same.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

size_t utf16_len(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = decode_at(s, i);
    // Code points from U+10000 up take a surrogate pair: "a" plus U+1F600 gives 3.
    n += cp >= 0x10000 ? 2 : 1;
  }
  return n;
}

std::string_view take_chars(std::string_view s, size_t n) {
  size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    // Called only to advance i, so the cut falls between sequences; an invalid byte uses up one of
    // the n.
    decode_at(s, i);
    ++k;
  }
  return s.substr(0, i);
}

std::vector<std::string_view> split_inclusive(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Ends the loop after a final newline without an empty piece: "a\n\nb" gives "a\n", "\n", "b",
  // and empty text gives nothing.
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  for (auto l : split_inclusive(s)) {
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    // Must follow the "\n" removal to see the "\r" of "\r\n". The emptiness test is repeated
    // because the line may have been only "\n".
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  // An empty separator would match at start forever, so the text comes back as one piece.
  if (sep.empty()) {
    out.push_back(s);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      // The rest is kept even when empty: "a,b," split on "," gives "a", "b" and "".
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    // Resumes after the match in the source, so inserted text is not searched again and replacing
    // "a" by "aa" ends.
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// Read out only on true: after a failure it may hold its old content or a partial decode.
bool base64_decode(std::string_view s, std::string& out) {
  auto digit = [](char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  // One leftover digit carries 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return false;
  out.clear();
  out.reserve(s.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int d = digit(c);
    if (d < 0) return false;
    acc = (acc << 6) | uint32_t(d);
    bits += 6;
    // "TWE": after W, acc is 1238 with 12 bits, and 1238 >> 4 = 77, 'M'; E then completes 'a'. Old
    // bits fall off the top of acc harmlessly, and the last 2 or 4 unused bits are ignored.
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return true;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be inside the text, so a trailing "%4" is copied as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // After a bad escape only the '%' is copied and the next character is examined afresh: "%%41"
    // gives "%A".
    out += s[i];
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size test must come first, or the subtraction would wrap around.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

void append_quoted(std::string& out, std::string_view s, QuotedForm form) {
  const bool toml = form == QuotedForm::toml_basic;
  const char* const hex = toml ? "0123456789ABCDEF" : "0123456789abcdef";
  out += '"';
  // Runs of bytes that need no escape are appended whole.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // quote_free8 lets DEL through, which TOML must escape, so that form goes byte by byte.
    if (!toml)
      while (s.size() - i >= 8 && quote_free8(s.data() + i, false)) i += 8;
    // The skip can land exactly on the end, where s[i] must not be read.
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && !(toml && c == 0x7f)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace vorn::text
