// Strings and numbers of the fast JSON event reader, checked as the program's JSON reader
// checks them.
#include "core/json_scan.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "core/text.hpp"

namespace vorn::json_scan {

namespace {

constexpr size_t npos = std::string_view::npos;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p; -1 when they are not.
long hex4(std::string_view t, size_t p) {
  if (p + 4 > t.size()) return -1;
  long v = 0;
  for (size_t i = 0; i < 4; ++i) {
    int h = hex_value(t[p + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool cont(std::string_view t, size_t p, unsigned lo = 0x80, unsigned hi = 0xBF) {
  if (p >= t.size()) return false;
  unsigned c = static_cast<unsigned char>(t[p]);
  return c >= lo && c <= hi;
}

// Length of the well-formed UTF-8 sequence of two or more bytes at p, 0 when it is not.
size_t utf8_length(std::string_view t, size_t p) {
  unsigned c = static_cast<unsigned char>(t[p]);
  if (c >= 0xC2 && c <= 0xDF) return cont(t, p + 1) ? 2 : 0;
  if (c == 0xE0) return cont(t, p + 1, 0xA0, 0xBF) && cont(t, p + 2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(t, p + 1) && cont(t, p + 2) ? 3 : 0;
  if (c == 0xED) return cont(t, p + 1, 0x80, 0x9F) && cont(t, p + 2) ? 3 : 0;
  if (c == 0xF0) return cont(t, p + 1, 0x90, 0xBF) && cont(t, p + 2) && cont(t, p + 3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(t, p + 1) && cont(t, p + 2) && cont(t, p + 3) ? 4 : 0;
  if (c == 0xF4) return cont(t, p + 1, 0x80, 0x8F) && cont(t, p + 2) && cont(t, p + 3) ? 4 : 0;
  return 0;
}

// The bytes that a string holds as they are: ASCII from the space up, other than the quote and
// the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> a{};
  for (int c = 0x20; c < 0x80; ++c) a[c] = c != '"' && c != '\\';
  return a;
}();

// The string at pos (an opening quote); the decoded text is appended to `out`.
size_t scan_string(std::string_view t, size_t pos, std::string& out) {
  size_t p = pos + 1;
  for (;;) {
    // Runs of plain ASCII are copied at once.
    size_t run = p;
    while (run + 8 <= t.size() && text::quote_free8(t.data() + run, true)) run += 8;
    while (run < t.size() && kPlain[static_cast<unsigned char>(t[run])]) ++run;
    if (run > p) out.append(t.data() + p, run - p);
    p = run;
    if (p >= t.size()) return npos;
    unsigned c = static_cast<unsigned char>(t[p]);
    if (c == '"') return p + 1;
    if (c < 0x20) return npos;
    if (c >= 0x80) {
      size_t n = utf8_length(t, p);
      if (n == 0) return npos;
      out.append(t.data() + p, n);
      p += n;
      continue;
    }
    // An escape.
    if (p + 1 >= t.size()) return npos;
    char e = t[p + 1];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return npos;
    }
    if (e != 'u') {
      out.push_back(plain);
      p += 2;
      continue;
    }
    long cp = hex4(t, p + 2);
    if (cp < 0) return npos;
    p += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p + 1 >= t.size() || t[p] != '\\' || t[p + 1] != 'u') return npos;
      long lo = hex4(t, p + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return npos;
      p += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return npos;
    }
    text::append_utf8(out, static_cast<char32_t>(cp));
  }
}

bool digit(std::string_view t, size_t p) { return p < t.size() && t[p] >= '0' && t[p] <= '9'; }

}  // namespace

size_t read_string(std::string_view text, size_t pos, std::string& out) { return scan_string(text, pos, out); }

size_t number_length(std::string_view t, size_t pos) {
  size_t p = pos;
  if (p < t.size() && t[p] == '-') ++p;
  if (!digit(t, p)) return 0;
  if (t[p] == '0') {
    ++p;
  } else {
    while (digit(t, p)) ++p;
  }
  if (p < t.size() && t[p] == '.') {
    ++p;
    if (!digit(t, p)) return 0;
    while (digit(t, p)) ++p;
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    if (!digit(t, p)) return 0;
    while (digit(t, p)) ++p;
  }
  return p - pos;
}

Number convert_number(std::string_view token) {
  Number n;
  const std::string s(token);
  const bool integer = token.find_first_of(".eE") == std::string_view::npos;
  if (integer) {
    errno = 0;
    char* end = nullptr;
    if (token[0] == '-') {
      long long v = std::strtoll(s.c_str(), &end, 10);
      if (errno == 0 && end == s.c_str() + s.size()) {
        n.kind = NumberKind::Integer;
        n.i = v;
        return n;
      }
    } else {
      unsigned long long v = std::strtoull(s.c_str(), &end, 10);
      if (errno == 0 && end == s.c_str() + s.size()) {
        n.kind = NumberKind::Unsigned;
        n.u = v;
        return n;
      }
    }
  }
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (!std::isfinite(d)) return n;
  n.kind = NumberKind::Float;
  n.d = d;
  return n;
}

namespace {

// Counts nothing and refuses nothing: the walk alone checks the text.
struct NoSax {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(int64_t) { return true; }
  bool number_unsigned(uint64_t) { return true; }
  bool number_float(double, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool key(std::string&) { return true; }
  bool start_object(size_t) { return true; }
  bool end_object() { return true; }
  bool start_array(size_t) { return true; }
  bool end_array() { return true; }
};

}  // namespace

bool is_valid(std::string_view text) {
  NoSax sax;
  return sax_parse(text, sax);
}

namespace {

// Builds the kept members of a document from the walk's events; every other value is
// walked over without being built.
class KeptSax {
 public:
  explicit KeptSax(const Keep& rule) : rule_(rule) {}
  Json result;

  bool null() { return value([] { return Json(nullptr); }); }
  bool boolean(bool b) { return value([b] { return Json(b); }); }
  bool number_integer(int64_t v) { return value([v] { return Json(v); }); }
  bool number_unsigned(uint64_t v) { return value([v] { return Json(v); }); }
  bool number_float(double v, const std::string&) { return value([v] { return Json(v); }); }
  bool string(std::string& s) { return value([&s] { return Json(std::move(s)); }); }
  bool start_object(size_t) { return open(true); }
  bool start_array(size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    Frame& f = stack_.back();
    f.keep = false;
    if (f.node == nullptr) return true;
    if (f.rule == nullptr) {  // inside a value kept whole
      f.keep = true;
      f.key = std::move(k);
      f.child = nullptr;
      f.child_whole = true;
      return true;
    }
    for (const Keep& m : f.rule->members) {
      if (k == m.key) {
        f.keep = true;
        f.key = std::move(k);
        f.child = &m;
        f.child_whole = m.whole;
        break;
      }
    }
    return true;
  }

 private:
  struct Frame {
    Json* node = nullptr;        // nullptr while skipping
    const Keep* rule = nullptr;  // nullptr inside a value kept whole
    bool object = false;
    // The member whose value comes next, when it is kept.
    bool keep = false;
    std::string key;
    const Keep* child = nullptr;
    bool child_whole = false;
  };
  struct Slot {
    Json* at = nullptr;  // nullptr: skip the value
    const Keep* rule = nullptr;
    bool whole = false;
  };
  const Keep& rule_;
  std::vector<Frame> stack_;

  Slot slot() {
    if (stack_.empty()) return {&result, &rule_, rule_.whole};
    Frame& f = stack_.back();
    if (f.node == nullptr) return {};
    if (!f.object) {  // only arrays kept whole are ever entered
      f.node->push_back(nullptr);
      return {&f.node->back(), nullptr, true};
    }
    if (!f.keep) return {};
    return {&(*f.node)[f.key], f.child, f.child_whole};
  }

  // `make` builds the value only when it is kept: a skipped string is never copied.
  template <class Make>
  bool value(Make make) {
    Slot s = slot();
    // A value that is not an object where members are picked ends the path there.
    if (s.at != nullptr) *s.at = s.whole ? make() : Json(nullptr);
    return true;
  }

  void push(Json* node, const Keep* rule, bool object) {
    Frame f;
    f.node = node;
    f.rule = rule;
    f.object = object;
    stack_.push_back(std::move(f));
  }

  bool open(bool object) {
    Slot s = slot();
    if (s.at == nullptr) {
      push(nullptr, nullptr, object);
    } else if (s.whole) {
      *s.at = object ? Json::object() : Json::array();
      push(s.at, nullptr, object);
    } else if (object) {
      *s.at = Json::object();
      push(s.at, s.rule, true);
    } else {
      *s.at = nullptr;
      push(nullptr, nullptr, false);
    }
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace

std::optional<Json> parse(std::string_view text) {
  TreeBuilder sax;
  if (!sax_parse(text, sax)) return std::nullopt;
  return std::move(sax.result);
}

std::optional<Json> read_kept(std::string_view text, const Keep& rule) {
  KeptSax sax(rule);
  if (!sax_parse(text, sax)) return std::nullopt;
  return std::move(sax.result);
}

}  // namespace vorn::json_scan
