#pragma once
// A fast event reader over JSON text for callers that need a few members of many large
// documents. It accepts exactly the texts that the program's JSON reader (`parse_json`)
// accepts (an optional UTF-8 byte order mark, strict RFC 8259 grammar, well-formed UTF-8
// and paired surrogates in strings, numbers that do not overflow) and reports the same
// events, in the same order and with the same values, as that reader's event interface,
// so a handler written for one works with the other. It copies a string only when the
// handler gets it, and scans everything else in place.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json_value.hpp"

namespace vorn::json_scan {

// Deepest nesting of arrays and objects that the program's readers accept (`parse_json`
// and this one). Everything that walks or prints a value recurses once per level, so a
// deeper text would exhaust the stack; it is refused like a syntax error instead.
inline constexpr size_t kMaxDepth = 1000;

// The bytes of a text as the library reader reads them: as they are, except that a NUL
// outside a string reaches it as U+0001. The reader takes a NUL there for the end of the
// text (and would accept a complete value before it, whatever follows); U+0001 it
// refuses, as it refuses every other byte that is not JSON. Inside a string a NUL stays
// what it is, a control character the reader refuses by name.
class ReaderBytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  explicit ReaderBytes(const char* at) : at_(at) {}
  char operator*() const { return *at_ == '\0' && !in_string_ ? '\x01' : *at_; }
  ReaderBytes& operator++() {
    const char c = *at_++;
    if (escaped_) escaped_ = false;
    else if (in_string_ && c == '\\') escaped_ = true;
    else if (c == '"') in_string_ = !in_string_;
    return *this;
  }
  bool operator==(const ReaderBytes& o) const { return at_ == o.at_; }
  bool operator!=(const ReaderBytes& o) const { return at_ != o.at_; }

 private:
  const char* at_;
  bool in_string_ = false;
  bool escaped_ = false;
};

// Runs the JSON library's own reader over `text`, handing `handler` its events (the
// library's event interface, parse_error included), for a caller that needs that reader's
// messages. Every reading of a text by that library goes through here. Exceptions the
// reader throws (a number that overflows) are the caller's.
template <class Handler>
bool library_sax_parse(std::string_view text, Handler* handler) {
  return Json::sax_parse(ReaderBytes(text.data()), ReaderBytes(text.data() + text.size()), handler);
}

// ---- the tokens of a JSON text, as the walk below reads them -----------------------
// For callers that look at a text token by token (with positions), as the host files'
// round-trip check does.

enum class NumberKind : uint8_t { Invalid, Integer, Unsigned, Float };
struct Number {
  NumberKind kind = NumberKind::Invalid;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

// The value of a number token that met the grammar: a negative integer that fits in 64
// bits, a non-negative one that fits unsigned, else a double; Invalid when the double
// overflows, as the reader refuses such numbers.
Number convert_number(std::string_view token);

// Length of the number token that starts at `pos`, or 0 when the grammar is not met.
size_t number_length(std::string_view text, size_t pos);

// Decodes the string whose opening quote is at `pos` into `out`; returns the position
// after the closing quote, or npos when the string is malformed.
size_t read_string(std::string_view text, size_t pos, std::string& out);

namespace scan_detail {

// Length of the well-formed UTF-8 sequence of two or more bytes at p, 0 when it is not.
size_t utf8_length(std::string_view t, size_t p);
// Decodes, from p on, the rest of a string whose opening quote is behind; the text is
// appended to `out`. Returns the position after the closing quote, or npos.
size_t decode_string(std::string_view t, size_t p, std::string& out);

// The bytes that a string holds as they are: ASCII from the space up, other than the
// quote and the backslash.
inline constexpr auto kPlain = [] {
  std::array<bool, 256> a{};
  for (int c = 0x20; c < 0x80; ++c) a[c] = c != '"' && c != '\\';
  return a;
}();

// The first byte at or after p that a string does not hold as it is (a quote, a
// backslash, a control character or a byte of a multi-byte sequence), or t.size().
inline size_t plain_run_end(std::string_view t, size_t p) {
#if defined(__SSE2__)
  // Sixteen bytes a step: a signed compare with the space finds the control characters
  // and every byte from 0x80 up at once.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' ');
  while (p + 16 <= t.size()) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)), _mm_cmplt_epi8(w, space));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) return p + static_cast<size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  while (p < t.size() && kPlain[static_cast<unsigned char>(t[p])]) ++p;
  return p;
}

}  // namespace scan_detail

// The same as read_string, without a copy for a string that holds no escape: `out` is
// then the bytes between the quotes in `text`; otherwise `buf` holds the decoded text and
// `out` views it. Up to an escape the string is checked in place.
[[gnu::always_inline]] inline size_t read_string_view(std::string_view t, size_t pos, std::string& buf,
                                                     std::string_view& out) {
  const size_t start = pos + 1;
  size_t p = start;
  for (;;) {
    p = scan_detail::plain_run_end(t, p);
    if (p >= t.size()) return std::string_view::npos;
    const unsigned c = static_cast<unsigned char>(t[p]);
    if (c == '"') {
      out = std::string_view(t.data() + start, p - start);
      return p + 1;
    }
    if (c < 0x20) return std::string_view::npos;
    if (c >= 0x80) {
      const size_t n = scan_detail::utf8_length(t, p);
      if (n == 0) return std::string_view::npos;
      p += n;
      continue;
    }
    // A backslash: the bytes so far as they are, then the rest decoded.
    buf.assign(t.data() + start, p - start);
    const size_t end = scan_detail::decode_string(t, p, buf);
    if (end == std::string_view::npos) return end;
    out = buf;
    return end;
  }
}

// A handler of sax_parse that declares `static constexpr bool kTakesViews = true` gets
// strings and names as `std::string_view`, valid only during the call (into the text
// when the string holds no escape), and numbers that are not integers with an empty
// token, so that the walk copies nothing for it.
template <class Sax>
concept TakesViews = requires { requires Sax::kTakesViews; };

// The position of the first byte at or after p that is not JSON whitespace, or t.size().
[[gnu::always_inline]] inline size_t skip_ws(std::string_view t, size_t p) {
#if defined(__SSE2__)
  // Most calls stand on a token already; an indentation is passed sixteen bytes a step,
  // the line break before it included.
  while (p + 16 <= t.size()) {
    if (static_cast<unsigned char>(t[p]) > ' ') return p;
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + p));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\n'))),
                                    _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\t'))));
    if (const int other = ~_mm_movemask_epi8(ws) & 0xFFFF; other != 0) return p + static_cast<size_t>(__builtin_ctz(other));
    p += 16;
  }
#endif
  while (p < t.size()) {
    const char c = t[p];
    if (static_cast<unsigned char>(c) > ' ') return p;
    if (c == ' ') {
      // An indentation: spaces eight at a time.
      while (p + 8 <= t.size()) {
        uint64_t w;
        std::memcpy(&w, t.data() + p, 8);
        const uint64_t other = w ^ 0x2020202020202020ULL;
        if (other != 0) {
          p += static_cast<size_t>(__builtin_ctzll(other)) / 8;
          break;
        }
        p += 8;
      }
      if (p < t.size() && t[p] == ' ') ++p;
      continue;
    }
    if (c != '\n' && c != '\r' && c != '\t') return p;
    ++p;
  }
  return p;
}

// Builds the whole value from either reader's events: this walk's (sax_parse below) and
// the JSON library's own, whose interface it also meets, in time linear in the text. Each
// object's members are collected first and moved into the object once it is complete:
// inserting them one by one would search the members so far, and the ordered object map
// copies its members whenever it grows. A repeated name keeps its first place and takes
// the last value, as the library's document builder does. It refuses (returns false from
// the event that shows it) a nesting deeper than kMaxDepth.
class TreeBuilder {
 public:
  static constexpr bool kTakesViews = true;
  Json result;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(int64_t v) { return put(Json(v)); }
  bool number_unsigned(uint64_t v) { return put(Json(v)); }
  bool number_float(double v, const std::string&) { return put(Json(v)); }
  // Each string costs one allocation of its own size.
  bool string(std::string_view v) { return put(Json(std::string(v))); }
  bool binary(Json::binary_t&) { return false; }  // no JSON text holds one
  bool start_object(size_t) { return open(true); }
  bool start_array(size_t) { return open(false); }
  bool key(std::string_view k) {
    frames_[depth_ - 1].key.assign(k);
    return true;
  }
  bool end_object() {
    Frame& f = frames_[--depth_];
    Json obj(Json::value_t::object);
    reserve_members(obj, f.members.size());
    if (f.members.size() <= 8) {
      for (auto& [k, v] : f.members) {
        auto at = obj.find(k);
        if (at != obj.end()) *at = std::move(v);
        else append_new_member(obj, std::move(k), std::move(v));
      }
    } else {
      // The names seen are indexed, so a wide object is not searched once per member; the
      // members' room is reserved, so the names and values it holds do not move.
      std::unordered_map<std::string_view, Json*> seen;
      seen.reserve(f.members.size());
      for (auto& [k, v] : f.members) {
        auto found = seen.find(k);
        if (found != seen.end()) {
          *found->second = std::move(v);
        } else {
          auto& member = append_new_member(obj, std::move(k), std::move(v));
          seen.emplace(member.first, &member.second);
        }
      }
    }
    f.members.clear();
    return put(std::move(obj));
  }
  bool end_array() {
    Frame& f = frames_[--depth_];
    // Built at its size in one allocation; the frame keeps its list for the next array.
    Json arr(Json::array_t(std::make_move_iterator(f.elements.begin()), std::make_move_iterator(f.elements.end())));
    f.elements.clear();
    return put(std::move(arr));
  }
  bool parse_error(size_t, const std::string&, const Json::exception&) { return false; }

 private:
  struct Frame {
    bool object = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> elements;
  };
  // Frames are kept for reuse, so a document allocates one member list per depth.
  std::vector<Frame> frames_;
  size_t depth_ = 0;

  bool open(bool object) {
    if (depth_ >= kMaxDepth) return false;
    if (depth_ == frames_.size()) frames_.emplace_back();
    frames_[depth_++].object = object;
    return true;
  }
  bool put(Json v) {
    if (depth_ == 0) {
      result = std::move(v);
      return true;
    }
    Frame& f = frames_[depth_ - 1];
    if (f.object) f.members.emplace_back(std::move(f.key), std::move(v));
    else f.elements.push_back(std::move(v));
    return true;
  }
};

// Walks `text`, calling the handler's null, boolean, number_integer, number_unsigned,
// number_float, string, start_object, key, end_object, start_array and end_array as the
// JSON reader's event interface does. A handler that returns false stops the walk.
// Returns true when the whole text is one well-formed JSON value and no handler refused.
template <class Sax>
bool sax_parse(std::string_view t, Sax& sax) {
  size_t p = 0;
  if (!t.empty() && static_cast<unsigned char>(t[0]) == 0xEF) {
    if (t.size() < 3 || static_cast<unsigned char>(t[1]) != 0xBB || static_cast<unsigned char>(t[2]) != 0xBF)
      return false;
    p = 3;
  }
  // One entry per open container: true for an object.
  struct Open {
    bool in[kMaxDepth];
    size_t n = 0;
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    bool back() const { return in[n - 1]; }
    void push_back(bool object) { in[n++] = object; }
    void pop_back() { --n; }
  } open;
  std::string buf;
  std::string_view str;
  constexpr size_t kUnknown = static_cast<size_t>(-1);
  constexpr size_t npos = std::string_view::npos;
  // The string at p, handed to the handler as a name or a value; npos when it is malformed
  // or the handler refuses it.
  auto string_event = [&](size_t at, bool is_key) __attribute__((always_inline)) -> size_t {
    const size_t end = read_string_view(t, at, buf, str);
    if (end == npos) return npos;
    if constexpr (TakesViews<Sax>) {
      if (!(is_key ? sax.key(str) : sax.string(str))) return npos;
    } else {
      if (str.data() != buf.data()) buf.assign(str);
      if (!(is_key ? sax.key(buf) : sax.string(buf))) return npos;
    }
    return end;
  };
  for (;;) {
    // A value is expected at p.
    p = skip_ws(t, p);
    if (p >= t.size()) return false;
    char c = t[p];
    switch (c) {
      case '{':
        if (open.size() >= kMaxDepth) return false;  // as deep a nesting as the reader refuses
        if (!sax.start_object(kUnknown)) return false;
        ++p;
        p = skip_ws(t, p);
        if (p < t.size() && t[p] == '}') {
          ++p;
          if (!sax.end_object()) return false;
          break;
        }
        open.push_back(true);
        if (p >= t.size() || t[p] != '"') return false;
        p = string_event(p, true);
        if (p == npos) return false;
        p = skip_ws(t, p);
        if (p >= t.size() || t[p] != ':') return false;
        ++p;
        continue;
      case '[':
        if (open.size() >= kMaxDepth) return false;
        if (!sax.start_array(kUnknown)) return false;
        ++p;
        p = skip_ws(t, p);
        if (p < t.size() && t[p] == ']') {
          ++p;
          if (!sax.end_array()) return false;
          break;
        }
        open.push_back(false);
        continue;
      case '"':
        p = string_event(p, false);
        if (p == npos) return false;
        break;
      case 't':
        if (t.substr(p, 4) != "true") return false;
        p += 4;
        if (!sax.boolean(true)) return false;
        break;
      case 'f':
        if (t.substr(p, 5) != "false") return false;
        p += 5;
        if (!sax.boolean(false)) return false;
        break;
      case 'n':
        if (t.substr(p, 4) != "null") return false;
        p += 4;
        if (!sax.null()) return false;
        break;
      default: {
        size_t n = number_length(t, p);
        if (n == 0) return false;
        std::string_view token = t.substr(p, n);
        Number num = convert_number(token);
        bool ok = false;
        switch (num.kind) {
          case NumberKind::Integer: ok = sax.number_integer(num.i); break;
          case NumberKind::Unsigned: ok = sax.number_unsigned(num.u); break;
          case NumberKind::Float: {
            if constexpr (TakesViews<Sax>) {
              buf.clear();
            } else {
              buf.assign(token);
            }
            ok = sax.number_float(num.d, buf);
            break;
          }
          case NumberKind::Invalid: return false;
        }
        if (!ok) return false;
        p += n;
        break;
      }
    }
    // After a value: close containers or move to the next member or element.
    for (;;) {
      p = skip_ws(t, p);
      if (open.empty()) return p == t.size();
      if (p >= t.size()) return false;
      const bool in_object = open.back();
      if (t[p] == ',') {
        ++p;
        if (in_object) {
          p = skip_ws(t, p);
          if (p >= t.size() || t[p] != '"') return false;
          p = string_event(p, true);
          if (p == npos) return false;
          p = skip_ws(t, p);
          if (p >= t.size() || t[p] != ':') return false;
          ++p;
        }
        break;  // the next value
      }
      if (in_object && t[p] == '}') {
        ++p;
        open.pop_back();
        if (!sax.end_object()) return false;
        continue;
      }
      if (!in_object && t[p] == ']') {
        ++p;
        open.pop_back();
        if (!sax.end_array()) return false;
        continue;
      }
      return false;
    }
  }
}

// True when `text` is one JSON value that `parse_json` accepts; nothing is built.
bool is_valid(std::string_view text);

// The whole value of `text`, equal member for member (and in member order) to what
// `parse_json` builds, and nothing for the texts that it refuses; faster, as strings are
// scanned in place and each object is built once. It gives no message: a caller that
// reports one reads a refused text again with `parse_json`.
std::optional<Json> parse(std::string_view text);

// The members of a document to build when only a few are needed. `key` names the member
// (unused for the rule passed to read_kept, which stands for the whole document); `whole`
// keeps its value as it is; otherwise only the listed `members` of an object value are
// kept, and a value of another kind is kept as null.
struct Keep {
  const char* key;
  bool whole;
  std::initializer_list<Keep> members;
};

// Reads `text` as `parse_json` does, accepting and refusing the same texts, but builds only
// what `rule` keeps, each at its place; everything else is checked and skipped. A lookup
// in the result answers what it answers in the whole document: a later member of the same
// name replaces an earlier one, and a kept path whose value is no object ends there.
// Nothing when the text is not one JSON value that `parse_json` accepts.
std::optional<Json> read_kept(std::string_view text, const Keep& rule);

// ---- a compact tree of a text -------------------------------------------------------
// The value of a JSON text held in a few flat arrays, for callers that only read a
// document and let it go (the schema checks of many documents): it answers what the
// document `parse_json` builds answers (types, numbers, strings, members in document
// order, a repeated name in its first place with its last value), and a tree that reads
// one text after another allocates nothing once its arrays have grown to the largest.
class Tree {
  struct Node {
    uint64_t at = 0;  // string: its place (see text()); array, object: first child; else the value's bits
    uint64_t n : 56;  // string: length in bytes; array, object: number of children
    uint64_t type : 8;
  };
  struct Member {
    uint64_t key_at;
    uint64_t key_len;
    uint64_t value;
  };

 public:
  enum class Type : uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

  // A value of the tree; valid while the tree holds the same text (and that text lives).
  class Ref {
   public:
    Type type() const { return static_cast<Type>(node().type); }
    bool is_object() const { return type() == Type::object; }
    bool is_array() const { return type() == Type::array; }
    bool is_string() const { return type() == Type::string; }
    bool is_number() const {
      const Type t = type();
      return t == Type::integer || t == Type::unsigned_integer || t == Type::floating;
    }
    bool boolean() const { return node().at != 0; }
    int64_t integer() const { return static_cast<int64_t>(node().at); }
    uint64_t unsigned_integer() const { return node().at; }
    double floating() const;
    std::string_view string() const { return t_->text(node().at, node().n); }
    // Members of an object or elements of an array.
    size_t size() const { return node().n; }
    Ref element(size_t k) const { return Ref(t_, t_->elements_[node().at + k]); }
    std::string_view key(size_t k) const {
      const Member& m = t_->members_[node().at + k];
      return t_->text(m.key_at, m.key_len);
    }
    Ref value(size_t k) const { return Ref(t_, t_->members_[node().at + k].value); }
    // The member `name` of an object; nothing when it has none (or is no object).
    std::optional<Ref> find(std::string_view name) const;
    // The value as the program's JSON type, for the rare reader that needs one (a message
    // quoting it).
    Json to_json() const;

   private:
    friend class Tree;
    Ref(const Tree* t, uint64_t i) : t_(t), i_(i) {}
    const Node& node() const { return t_->nodes_[i_]; }
    const Tree* t_;
    uint64_t i_;
  };

  // Reads `text` with this scanner; false, and the tree empty, when the text is not one
  // JSON value that `parse_json` accepts. The strings without an escape are read where they
  // stand in `text`, so the tree answers only while `text` lives unchanged.
  bool read(std::string_view text);
  // Holds a value already built (a text that only the JSON library's reader took); false,
  // and the tree empty, when it nests deeper than kMaxDepth.
  bool assign(const Json& value);
  // The value read; only after a read or assign that succeeded.
  Ref root() const { return Ref(this, root_); }
  // Calls `visit(text)` for every string value (never a member name) of the value held,
  // in document order.
  template <class Visit>
  void for_each_string(Visit&& visit) const;

  // The events of sax_parse, as the tree takes them.
  class Sax;

 private:
  // A string's place: an offset in the text read, or kDecoded plus its offset in chars_.
  static constexpr uint64_t kDecoded = uint64_t{1} << 62;
  std::string_view text(uint64_t at, uint64_t n) const {
    return at >= kDecoded ? std::string_view(chars_.data() + (at - kDecoded), n) : std::string_view(text_.data() + at, n);
  }
  void clear();

  // A growable array of plain values, for the arrays the reading appends to once per
  // value: an append is a compare and a store, the growth (doubling, as a vector's) out of
  // line.
  template <class T>
  class Pods {
   public:
    Pods() = default;
    Pods(const Pods& o) { append(o.begin(), o.end()); }
    Pods(Pods&& o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_) { o.data_ = nullptr, o.size_ = o.cap_ = 0; }
    Pods& operator=(Pods o) noexcept {
      std::swap(data_, o.data_);
      std::swap(size_, o.size_);
      std::swap(cap_, o.cap_);
      return *this;
    }
    ~Pods() { std::free(data_); }
    [[gnu::always_inline]] void push_back(const T& v) {
      if (size_ == cap_) [[unlikely]] grow(size_ + 1);
      data_[size_++] = v;
    }
    void append(const T* b, const T* e) {
      const size_t n = static_cast<size_t>(e - b);
      if (n == 0) return;
      if (size_ + n > cap_) grow(size_ + n);
      std::memcpy(data_ + size_, b, n * sizeof(T));
      size_ += n;
    }
    void shrink_to(size_t n) { size_ = n; }  // n at most size()
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

   private:
    [[gnu::noinline]] void grow(size_t need) {
      size_t c = cap_ ? cap_ * 2 : 64;
      while (c < need) c *= 2;
      T* d = static_cast<T*>(std::realloc(data_, c * sizeof(T)));
      if (!d) throw std::bad_alloc();
      data_ = d;
      cap_ = c;
    }
    T* data_ = nullptr;
    size_t size_ = 0, cap_ = 0;
  };

  Pods<Node> nodes_;               // children before their container; the root last
  Pods<Member> members_;           // each object's members together, in document order
  Pods<uint64_t> elements_;        // each array's elements together
  std::string_view text_;          // the text read: the strings without an escape stay there
  std::string chars_;              // the decoded bytes of every other string and member name
  uint64_t root_ = 0;
  bool replaced_ = false;          // a repeated name replaced a value: some nodes hang free
  // Open containers while reading, kept for the next text: the members and elements of
  // every open container wait on one stack each, a container's from its frame's `base` on.
  struct Frame {
    bool object = false;
    uint64_t key_at = 0, key_len = 0;
    size_t base = 0;
  };
  std::vector<Frame> frames_;
  Pods<Member> open_members_;
  Pods<uint64_t> open_elements_;
  size_t depth_ = 0;
  std::unordered_map<std::string_view, size_t> seen_;
};

template <class Visit>
void Tree::for_each_string(Visit&& visit) const {
  if (nodes_.empty()) return;
  if (!replaced_) {
    // Every node belongs to the value, and strings stand in document order.
    for (const Node& n : nodes_)
      if (static_cast<Type>(n.type) == Type::string) visit(text(n.at, n.n));
    return;
  }
  // Depth first from the root, so that a value a repeated name replaced is not visited.
  std::vector<std::pair<Ref, size_t>> stack;
  auto enter = [&](Ref r) {
    if (r.is_string()) visit(r.string());
    else if ((r.is_array() || r.is_object()) && r.size() > 0) stack.emplace_back(r, 0);
  };
  enter(root());
  while (!stack.empty()) {
    auto& [r, k] = stack.back();
    if (k == r.size()) {
      stack.pop_back();
      continue;
    }
    const Ref child = r.is_array() ? r.element(k) : r.value(k);
    ++k;
    enter(child);
  }
}

}  // namespace vorn::json_scan
