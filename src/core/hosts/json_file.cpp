/*
 * Checks JSON text for what would be lost if it were parsed and written back, and reads JSON that
 * has comments or trailing commas. One scan looks for repeated keys and for numbers that change
 * when converted, comparing numbers as normalised decimals and not as text. The other blanks
 * comments and trailing commas in a copy, parses that copy and reports where the first of them
 * stood. Both leave plain syntax errors to the parser.
 */
#include "core/hosts/json_file.hpp"

#include <climits>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "core/json_scan.hpp"
#include "core/quote.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::hosts_json_file {

namespace {

size_t line_of(std::string_view text, size_t pos) {
  size_t line = 1;
  for (size_t i = 0; i < pos && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

// A decimal number as sign, significant digits and the power of ten of the first of
// them, so that two spellings of one value compare equal ("1.50" and "15e-1").
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  long long exponent = 0;
  // Zero has no digits, so its sign and exponent are ignored: "-0" equals "0.0".
  bool operator==(const Decimal& o) const {
    if (digits.empty() || o.digits.empty()) return digits.empty() && o.digits.empty();
    return negative == o.negative && digits == o.digits && exponent == o.exponent;
  }
};

// Expects a well-formed number token. "1.50" gives digits "150" with one integer digit, trimmed to
// "15" with exponent 1; "15e-1" gives "15" with two integer digits and exponent 2 - 1 = 1, so the
// two match.
Decimal decimal_of(std::string_view t) {
  Decimal d;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) d.negative = t[i++] == '-';
  std::string digits;
  long long int_len = 0;
  bool in_fraction = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      in_fraction = true;
      continue;
    }
    digits += t[i];
    if (!in_fraction) ++int_len;
  }
  long long exp = 0;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    // Stops taking in digits once the exponent passes LLONG_MAX / 20, so that neither the
    // multiplication nor the later addition of int_len overflows.
    for (; i < t.size(); ++i) exp = exp > LLONG_MAX / 20 ? exp : exp * 10 + (t[i] - '0');
    if (neg) exp = -exp;
  }
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return d;  // zero
  size_t last = digits.find_last_not_of('0');
  d.digits = digits.substr(lead, last + 1 - lead);
  // Each leading zero moves the first significant digit one place down: "0.05" has digits "005",
  // so 0 + 1 - 2 = -1.
  d.exponent = exp + int_len - static_cast<long long>(lead);
  return d;
}

// Whether a number token reads into a value that is written back as the same number.
bool kept_exactly(std::string_view token) {
  auto n = json_scan::convert_number(token);
  if (n.kind == json_scan::NumberKind::Integer || n.kind == json_scan::NumberKind::Unsigned)
    return true;
  if (n.kind != json_scan::NumberKind::Float) return false;
  // Compares values, not spelling: "1.50" may come back as "1.5", but a token with more digits
  // than a double can hold comes back as another number and is refused.
  return decimal_of(token) == decimal_of(Json(n.d).dump());
}

}  // namespace

// Returns a message for the first duplicate key or inexact number. nullopt doesn't mean the text
// is valid, since the scan also gives up silently on strings and numbers it can't read.
std::optional<std::string> round_trip_fault(std::string_view t) {
  using json_scan::skip_ws;
  struct Frame {
    bool object;
    std::unordered_set<std::string> keys;
  };
  std::vector<Frame> open;
  bool expect_key = false;
  std::string s;
  size_t p = 0;
  if (t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xEF) p = 3;  // byte order mark
  while ((p = skip_ws(t, p)) < t.size()) {
    char c = t[p];
    if (c == '{') {
      // Every object gets its own key set, so the same key may appear in nested or sibling
      // objects.
      open.push_back({true, {}});
      expect_key = true;
      ++p;
    } else if (c == '[') {
      open.push_back({false, {}});
      expect_key = false;
      ++p;
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
      expect_key = false;
      ++p;
    } else if (c == ',') {
      // After a comma a string is a key only if the innermost open container is an object; in an
      // array it is a value.
      expect_key = !open.empty() && open.back().object;
      ++p;
    } else if (c == ':') {
      expect_key = false;
      ++p;
    } else if (c == '"') {
      s.clear();  // the reader appends
      size_t end = json_scan::read_string(t, p, s);
      if (end == std::string_view::npos) return std::nullopt;  // not strict JSON: the parser says why
      if (expect_key && !open.empty() && !open.back().keys.insert(s).second)
        return "duplicate key " + quote::debug(secrets::mask_text(s)) + " at line " + std::to_string(line_of(t, p));
      expect_key = false;
      p = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t len = json_scan::number_length(t, p);
      if (len == 0) return std::nullopt;
      std::string_view token = t.substr(p, len);
      if (!kept_exactly(token))
        return "number " + std::string(token) + " cannot be kept exactly at line " + std::to_string(line_of(t, p));
      p += len;
    } else {
      ++p;  // the letters of true, false and null
    }
  }
  return std::nullopt;
}

// Returns nullopt when there is no comment or trailing comma, when a block comment is never
// closed, or when the text still fails to parse after blanking.
std::optional<Commented> read_commented(std::string_view t) {
  std::string stripped(t);
  std::optional<size_t> first;
  auto note = [&](size_t pos) {
    if (!first) first = pos;
  };
  // Position of the next character that is neither blank nor inside a comment, from i.
  auto next_significant = [&](size_t i) {
    while (i < t.size()) {
      char c = t[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
        while (i < t.size() && t[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
        size_t close = t.find("*/", i + 2);
        if (close == std::string_view::npos) return t.size();
        i = close + 2;
      } else {
        return i;
      }
    }
    return i;
  };
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (c == '"') {
      // Strings are skipped whole, escaped quotes included, so the "//" in a URL value isn't taken
      // for a comment.
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
      ++i;
    } else if (c == '/' && i + 1 < t.size() && (t[i + 1] == '/' || t[i + 1] == '*')) {
      note(i);
      size_t end;
      if (t[i + 1] == '/') {
        end = t.find('\n', i);
        if (end == std::string_view::npos) end = t.size();
      } else {
        size_t close = t.find("*/", i + 2);
        if (close == std::string_view::npos) return std::nullopt;  // an open comment is no comment
        end = close + 2;
      }
      // Overwriting with spaces and keeping line breaks leaves every other character at its
      // original position.
      for (size_t k = i; k < end; ++k)
        if (stripped[k] != '\n' && stripped[k] != '\r') stripped[k] = ' ';
      i = end;
    } else if (c == ',') {
      size_t n = next_significant(i + 1);
      if (n < t.size() && (t[n] == '}' || t[n] == ']')) {
        note(i);
        stripped[i] = ' ';
      }
      ++i;
    } else {
      ++i;
    }
  }
  if (!first) return std::nullopt;
  auto doc = parse_json(stripped);
  if (!doc) return std::nullopt;
  Commented out;
  out.doc = std::move(*doc);
  out.at.line = 1;
  size_t line_start = 0;
  // The column is one-based and counts characters from the last line break: a trailing comma after
  // `  "a": 1` is at column 9.
  for (size_t i = 0; i < *first; ++i)
    if (t[i] == '\n') ++out.at.line, line_start = i + 1;
  out.at.column = text::char_count(t.substr(line_start, *first - line_start)) + 1;
  return out;
}

}  // namespace vorn::hosts_json_file
