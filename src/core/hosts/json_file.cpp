#include "core/hosts/json_file.hpp"

#include <climits>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "core/json_scan.hpp"
#include "core/quote.hpp"
#include "core/secrets.hpp"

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
  bool operator==(const Decimal& o) const {
    if (digits.empty() || o.digits.empty()) return digits.empty() && o.digits.empty();
    return negative == o.negative && digits == o.digits && exponent == o.exponent;
  }
};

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
    for (; i < t.size(); ++i) exp = exp > LLONG_MAX / 20 ? exp : exp * 10 + (t[i] - '0');
    if (neg) exp = -exp;
  }
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return d;  // zero
  size_t last = digits.find_last_not_of('0');
  d.digits = digits.substr(lead, last + 1 - lead);
  d.exponent = exp + int_len - static_cast<long long>(lead);
  return d;
}

// Whether a number token reads into a value that is written back as the same number.
bool kept_exactly(std::string_view token) {
  auto n = json_scan::detail::convert_number(token);
  if (n.kind == json_scan::detail::NumberKind::Integer || n.kind == json_scan::detail::NumberKind::Unsigned)
    return true;
  if (n.kind != json_scan::detail::NumberKind::Float) return false;
  return decimal_of(token) == decimal_of(Json(n.d).dump());
}

// Builds the document of a strict JSON text; refuses (returns false from the event that
// shows it) a name given twice in one object or a nesting deeper than parse_json takes,
// so that those texts go to parse_json for its own result.
class AppendingBuilder {
 public:
  explicit AppendingBuilder(Json& root) : root_(root) {}

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
  bool string(Json::string_t& v) { return value(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) return false;
    auto& members = f.node->get_ref<Json::object_t&>();
    members.emplace_back(std::move(k), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    Json* node;
    std::unordered_set<std::string> keys;
  };

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back().node;
    if (top->is_array()) {
      top->get_ref<Json::array_t&>().push_back(std::move(v));
      return &top->get_ref<Json::array_t&>().back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool value(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    if (stack_.size() >= json_scan::kMaxDepth) return false;
    Json* node = place(std::move(container));
    stack_.push_back({node, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Frame> stack_;
  Json* member_ = nullptr;
};

}  // namespace

bool parse_host_json(std::string_view text, Json& out, std::string& error) {
  Json value;
  AppendingBuilder builder(value);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (!ok) return parse_json(text, out, error);
  out = std::move(value);
  return true;
}

std::optional<std::string> round_trip_fault(std::string_view t) {
  using json_scan::detail::skip_ws;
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
      expect_key = !open.empty() && open.back().object;
      ++p;
    } else if (c == ':') {
      expect_key = false;
      ++p;
    } else if (c == '"') {
      s.clear();  // the reader appends
      size_t end = json_scan::detail::read_string(t, p, s);
      if (end == std::string_view::npos) return std::nullopt;  // not strict JSON: the parser says why
      if (expect_key && !open.empty() && !open.back().keys.insert(s).second)
        return "duplicate key " + quote::debug(secrets::redact(s)) + " at line " + std::to_string(line_of(t, p));
      expect_key = false;
      p = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t len = json_scan::detail::number_length(t, p);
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

std::optional<Position> commented_at(std::string_view t) {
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
  if (!first || !parse_json(stripped)) return std::nullopt;
  Position pos;
  pos.line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < *first; ++i)
    if (t[i] == '\n') ++pos.line, line_start = i + 1;
  pos.column = *first - line_start + 1;
  return pos;
}

}  // namespace vorn::hosts_json_file
