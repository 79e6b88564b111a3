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

}  // namespace

namespace scan_detail {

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

// Decodes, from p on, the rest of a string whose opening quote is behind; the text is
// appended to `out`.
size_t decode_string(std::string_view t, size_t p, std::string& out) {
  for (;;) {
    // Runs of plain ASCII are copied at once.
    const size_t run = plain_run_end(t, p);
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

}  // namespace scan_detail

namespace {

bool digit(std::string_view t, size_t p) { return p < t.size() && t[p] >= '0' && t[p] <= '9'; }

}  // namespace

size_t read_string(std::string_view text, size_t pos, std::string& out) { return scan_detail::decode_string(text, pos + 1, out); }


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
  // An integer of at most 18 digits fits either way: it is added up in place.
  if (const bool minus = token[0] == '-'; token.size() - minus <= 18) {
    uint64_t v = 0;
    bool digits = true;
    for (size_t i = minus; i < token.size() && digits; ++i) {
      const unsigned d = static_cast<unsigned char>(token[i]) - '0';
      digits = d <= 9;
      v = v * 10 + d;
    }
    if (digits) {
      if (minus) {
        n.kind = NumberKind::Integer;
        n.i = -static_cast<int64_t>(v);
      } else {
        n.kind = NumberKind::Unsigned;
        n.u = v;
      }
      return n;
    }
  }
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
  static constexpr bool kTakesViews = true;
  bool string(std::string_view) { return true; }
  bool key(std::string_view) { return true; }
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
  // A skipped string or name is never copied.
  static constexpr bool kTakesViews = true;
  Json result;

  bool null() { return value([] { return Json(nullptr); }); }
  bool boolean(bool b) { return value([b] { return Json(b); }); }
  bool number_integer(int64_t v) { return value([v] { return Json(v); }); }
  bool number_unsigned(uint64_t v) { return value([v] { return Json(v); }); }
  bool number_float(double v, const std::string&) { return value([v] { return Json(v); }); }
  bool string(std::string_view s) { return value([s] { return Json(std::string(s)); }); }
  [[gnu::always_inline]] bool start_object(size_t) { return open(true); }
  [[gnu::always_inline]] bool start_array(size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string_view k) {
    Frame& f = stack_.back();
    f.keep = false;
    if (f.node == nullptr) return true;
    if (f.rule == nullptr) {  // inside a value kept whole
      f.keep = true;
      f.key.assign(k);
      f.child = nullptr;
      f.child_whole = true;
      return true;
    }
    for (const Keep& m : f.rule->members) {
      if (k == m.key) {
        f.keep = true;
        f.key.assign(k);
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

// ---- the compact tree --------------------------------------------------------------

class Tree::Sax {
 public:
  // `text` is the text read; empty for a value built in memory.
  Sax(Tree& t, std::string_view text) : t_(t), text_(text) {}
  static constexpr bool kTakesViews = true;

  bool null() { return put(Type::null, 0, 0); }
  bool boolean(bool v) { return put(Type::boolean, v ? 1 : 0, 0); }
  bool number_integer(int64_t v) { return put(Type::integer, static_cast<uint64_t>(v), 0); }
  bool number_unsigned(uint64_t v) { return put(Type::unsigned_integer, v, 0); }
  bool number_float(double v, const std::string&) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return put(Type::floating, bits, 0);
  }
  // The events of every value and name are inlined in the scanner's loop.
  [[gnu::always_inline]] bool string(std::string_view v) { return put(Type::string, place(v), v.size()); }
  [[gnu::always_inline]] bool key(std::string_view k) {
    Frame& f = t_.frames_[t_.depth_ - 1];
    f.key_at = place(k);
    f.key_len = k.size();
    return true;
  }
  bool start_object(size_t) { return open(true); }
  bool start_array(size_t) { return open(false); }
  bool end_object() {
    Frame& f = t_.frames_[--t_.depth_];
    const uint64_t first = t_.members_.size();
    const Member* const begin = t_.open_members_.data() + f.base;
    const Member* const end = t_.open_members_.data() + t_.open_members_.size();
    const size_t count = static_cast<size_t>(end - begin);
    // A repeated name keeps its first place and takes the last value. Names of one object
    // mostly differ in length or first byte, so a narrow object is searched as it is.
    if (count <= 32) {
      // A bit for each pair of length and first byte seen: a name whose bit is clear
      // repeats none before it. Mostly no bit is met twice, and the members go over at once.
      uint64_t seen = 0;
      bool maybe_repeated = false;
      for (const Member* m = begin; m != end; ++m) {
        const uint64_t bit = name_bit(*m);
        maybe_repeated |= (seen & bit) != 0;
        seen |= bit;
      }
      if (!maybe_repeated) {
        t_.members_.append(begin, end);
      } else {
        seen = 0;
        for (const Member* mp = begin; mp != end; ++mp) {
          const Member& m = *mp;
          const uint64_t bit = name_bit(m);
          const bool maybe = (seen & bit) != 0;
          seen |= bit;
          const char* name = t_.text(m.key_at, m.key_len).data();
          bool repeated = false;
          for (uint64_t i = maybe ? first : t_.members_.size(); i < t_.members_.size(); ++i)
            if (const Member& o = t_.members_[i];
                o.key_len == m.key_len && (m.key_len == 0 || std::memcmp(t_.text(o.key_at, o.key_len).data(), name, m.key_len) == 0)) {
              t_.members_[i].value = m.value;
              repeated = true;
              break;
            }
          if (repeated) t_.replaced_ = true;
          else t_.members_.push_back(m);
        }
      }
    } else {
      // The names are indexed, so a wide object is not searched once per member (no
      // string is added meanwhile, so the views stay put).
      auto& seen = t_.seen_;
      seen.clear();
      seen.reserve(count);
      for (const Member* mp = begin; mp != end; ++mp) {
        const Member& m = *mp;
        auto [at, fresh] = seen.emplace(t_.text(m.key_at, m.key_len), t_.members_.size());
        if (fresh) {
          t_.members_.push_back(m);
        } else {
          t_.members_[at->second].value = m.value;
          t_.replaced_ = true;
        }
      }
    }
    t_.open_members_.shrink_to(f.base);
    return put(Type::object, first, t_.members_.size() - first);
  }
  bool end_array() {
    Frame& f = t_.frames_[--t_.depth_];
    const uint64_t first = t_.elements_.size();
    t_.elements_.append(t_.open_elements_.begin() + f.base, t_.open_elements_.end());
    t_.open_elements_.shrink_to(f.base);
    return put(Type::array, first, t_.elements_.size() - first);
  }

 private:
  [[gnu::always_inline]] bool open(bool object) {
    if (t_.depth_ >= kMaxDepth) return false;
    if (t_.depth_ == t_.frames_.size()) t_.frames_.emplace_back();
    Frame& f = t_.frames_[t_.depth_++];
    f.object = object;
    f.base = object ? t_.open_members_.size() : t_.open_elements_.size();
    return true;
  }
  uint64_t name_bit(const Member& m) const {
    const unsigned first = m.key_len ? static_cast<unsigned char>(t_.text(m.key_at, 1)[0]) : 0;
    return uint64_t{1} << ((m.key_len * 7 + first) & 63);
  }
  // The place of the bytes of `v`: where they stand in the text when `v` views it, else
  // where they are appended to chars_.
  [[gnu::always_inline]] uint64_t place(std::string_view v) {
    const auto base = reinterpret_cast<uintptr_t>(text_.data()), in = reinterpret_cast<uintptr_t>(v.data());
    if (!text_.empty() && in >= base && in - base <= text_.size() && v.size() <= text_.size() - (in - base))
      return in - base;
    const uint64_t at = t_.chars_.size();
    t_.chars_.append(v);
    return kDecoded + at;
  }
  [[gnu::always_inline]] bool put(Type type, uint64_t at, uint64_t n) {
    const uint64_t index = t_.nodes_.size();
    Node node;
    node.at = at;
    node.n = n;
    node.type = static_cast<uint8_t>(type);
    t_.nodes_.push_back(node);
    if (t_.depth_ == 0) {
      t_.root_ = index;
      return true;
    }
    Frame& f = t_.frames_[t_.depth_ - 1];
    if (f.object) t_.open_members_.push_back(Member{f.key_at, f.key_len, index});
    else t_.open_elements_.push_back(index);
    return true;
  }
  Tree& t_;
  std::string_view text_;
};

void Tree::clear() {
  open_members_.clear();
  open_elements_.clear();
  nodes_.clear();
  members_.clear();
  elements_.clear();
  chars_.clear();
  text_ = std::string_view();
  root_ = 0;
  replaced_ = false;
  depth_ = 0;
}

bool Tree::read(std::string_view text) {
  clear();
  // Strings without an escape stay where they are in the text; only decoded ones are kept.
  text_ = text;
  Sax sax(*this, text);
  if (sax_parse(text, sax)) return true;
  clear();
  return false;
}

bool Tree::assign(const Json& value) {
  clear();
  Sax sax(*this, std::string_view());
  // A value built in memory may nest deeper than any text the readers take; the walk
  // below recurses once per level, so it refuses what the readers refuse.
  struct Walk {
    Sax& sax;
    bool ok = true;
    void go(const Json& v, size_t depth) {
      if (!ok) return;
      switch (v.type()) {
        case Json::value_t::null: sax.null(); return;
        case Json::value_t::boolean: sax.boolean(v.get<bool>()); return;
        case Json::value_t::number_integer: sax.number_integer(v.get<int64_t>()); return;
        case Json::value_t::number_unsigned: sax.number_unsigned(v.get<uint64_t>()); return;
        case Json::value_t::number_float: sax.number_float(v.get<double>(), std::string()); return;
        case Json::value_t::string: sax.string(v.get_ref<const std::string&>()); return;
        case Json::value_t::array:
          if (depth >= kMaxDepth || !sax.start_array(v.size())) { ok = false; return; }
          for (const Json& e : v) go(e, depth + 1);
          sax.end_array();
          return;
        case Json::value_t::object:
          if (depth >= kMaxDepth || !sax.start_object(v.size())) { ok = false; return; }
          for (auto it = v.begin(); it != v.end(); ++it) {
            sax.key(it.key());
            go(it.value(), depth + 1);
          }
          sax.end_object();
          return;
        default: sax.null(); return;
      }
    }
  };
  Walk walk{sax};
  walk.go(value, 0);
  if (!walk.ok) clear();
  return walk.ok;
}

double Tree::Ref::floating() const {
  double d = 0;
  const uint64_t bits = node().at;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::optional<Tree::Ref> Tree::Ref::find(std::string_view name) const {
  if (!is_object()) return std::nullopt;
  for (size_t k = 0, n = size(); k < n; ++k)
    if (key(k) == name) return value(k);
  return std::nullopt;
}

Json Tree::Ref::to_json() const {
  switch (type()) {
    case Type::null: return Json(nullptr);
    case Type::boolean: return Json(boolean());
    case Type::integer: return Json(integer());
    case Type::unsigned_integer: return Json(unsigned_integer());
    case Type::floating: return Json(floating());
    case Type::string: return Json(std::string(string()));
    case Type::array: {
      Json::array_t a;
      a.reserve(size());
      for (size_t k = 0; k < size(); ++k) a.push_back(element(k).to_json());
      return Json(std::move(a));
    }
    case Type::object: {
      Json o(Json::value_t::object);
      reserve_members(o, size());
      for (size_t k = 0; k < size(); ++k) append_new_member(o, std::string(key(k)), value(k).to_json());
      return o;
    }
  }
  return Json(nullptr);
}

}  // namespace vorn::json_scan
