#pragma once
// The inside of the JSON Schema validator, shared by its parts: the compiled form of a
// schema (nodes of keywords, name tables, patterns), what the checks read of an instance
// of either form, and the budget of a check. The compiler (json_schema_compile.cpp), the
// checks (json_schema.cpp, json_schema_valid.cpp) and the values' equality and quoting
// (json_schema_values.cpp) include it; nothing outside the validator does.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_schema.hpp"
#include "core/json_scan.hpp"
#include "core/regex.hpp"
#include "core/regex_ascii.hpp"
#include "core/text.hpp"

namespace vorn::json_schema {

enum class Kw {
  Type,
  Enum,
  Const,
  Pattern,
  MinLength,
  MaxLength,
  MinItems,
  MaxItems,
  Minimum,
  Maximum,
  ExclusiveMinimum,
  ExclusiveMaximum,
  Required,
  Properties,
  PatternProperties,
  AdditionalProperties,
  Items,
  PrefixItems,
  Contains,
  UniqueItems,
  OneOf,
  AnyOf,
  AllOf,
  If,
  Not,
  Ref,
};

enum TypeBit : uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

// A pattern of the schema (`pattern`, a `patternProperties` name), compiled when it is
// first needed: at compile time when the validator compiles everything, else on the
// first search. It is interpreted for its first searches and JIT-compiled once it has
// been used often enough to repay the JIT's set-up; both find the same matches.
// A pattern whose atoms are all ASCII bytes is searched by its own byte automaton
// (regex_ascii), made on the first search, and PCRE2 is never asked.
struct Pattern {
  const std::string* source;
  std::optional<regex::Regex> re;
  uint32_t uses = 0;
  bool jit = false;
  bool ascii_tried = false;
  std::optional<regex_ascii::Pattern> ascii;
};

constexpr uint32_t kJitAfter = 16;

// A set of names (those a schema declares for an object's members, or the texts of an
// `enum`), found by a hash of their length and three of their bytes, so that each member
// of an object is looked up once whatever the order of its members. A name's number is
// its place in the list the table was built from.
class NameTable {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  // A name listed twice is found at one of its places.
  void build(std::vector<std::string_view> names) {
    names_.clear();
    slots_.clear();
    if (names.empty()) return;
    for (std::string_view n : names) names_.push_back(Name{n, head(n), tail(n)});
    size_t size = 8;
    bits_ = 3;
    while (size < 2 * names_.size()) size *= 2, ++bits_;
    slots_.assign(size, kAbsent);
    for (uint32_t i = 0; i < names_.size(); ++i) {
      size_t at = hash(names_[i].text);
      while (slots_[at] != kAbsent) at = (at + 1) & (size - 1);
      slots_[at] = i;
    }
  }
  size_t size() const { return names_.size(); }
  // The number of `name`, or kAbsent.
  uint32_t find(std::string_view name) const {
    if (names_.empty()) return kAbsent;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash(name);; at = (at + 1) & mask) {
      const uint32_t i = slots_[at];
      if (i == kAbsent || same(names_[i], name)) return i;
    }
  }

 private:
  struct Name {
    std::string_view text;
    uint64_t head, tail;  // the first and the last eight bytes, for a name of eight or more
  };
  static uint64_t load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static uint64_t head(std::string_view s) { return s.size() >= 8 ? load(s.data()) : 0; }
  static uint64_t tail(std::string_view s) { return s.size() >= 8 ? load(s.data() + s.size() - 8) : 0; }
  size_t hash(std::string_view s) const {
    uint64_t key = s.size();
    if (!s.empty()) {
      const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(s[i])); };
      key |= byte(0) << 32 | byte(s.size() / 2) << 40 | byte(s.size() - 1) << 48;
    }
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
  }
  static bool same(const Name& n, std::string_view s) {
    if (n.text.size() != s.size()) return false;
    if (s.size() < 8) {
      for (size_t i = 0; i < s.size(); ++i)
        if (n.text[i] != s[i]) return false;
      return true;
    }
    // Eight bytes from each end cover a name of up to sixteen.
    if (load(s.data()) != n.head || load(s.data() + s.size() - 8) != n.tail) return false;
    return s.size() <= 16 || std::memcmp(s.data() + 8, n.text.data() + 8, s.size() - 16) == 0;
  }
  std::vector<Name> names_;
  std::vector<uint32_t> slots_;
  unsigned bits_ = 3;
};

struct Keyword {
  Kw kw;
  uint8_t types = 0;
  std::vector<std::string> type_names;  // for the message, in schema order
  const Json* value = nullptr;          // enum list, const value, limit, `not` schema
  int pattern = -1;                     // pattern
  uint64_t count = 0;
  std::vector<const std::string*> names;                   // required
  std::vector<std::pair<const std::string*, int>> props;  // properties
  NameTable table;  // enum: its values, when all are strings
  // The numbers, in the node's table of names, of `names` (required) or of the names of
  // `props` (properties); additionalProperties: for each number, whether it is the name
  // of a sibling property.
  std::vector<uint32_t> ids;
  std::vector<uint8_t> known;
  std::vector<std::pair<int, int>> pattern_props;          // patternProperties: pattern, node
  // additionalProperties: the sibling `properties` names and `patternProperties`.
  std::vector<const std::string*> known_names;
  std::vector<int> known_patterns;
  bool forbid = false;  // additionalProperties: false
  bool texts = false;   // enum: every value a string
  std::vector<int> subs;
  int sub = -1;
  int then_node = -1;
  int else_node = -1;
};

struct Node {
  enum class Bool { None, True, False } fixed = Bool::None;
  const Json* schema = nullptr;
  bool ready = false;  // keywords compiled
  std::vector<Keyword> kws;
  // The member names that its `required`, `properties` and `additionalProperties` name;
  // an object's members are looked up in it once for all three.
  NameTable names;
  std::string where;  // the schema location, kept when everything is compiled up front
  uint32_t level = 0;  // how many JSON-pointer tokens the schema lies below the root
  // Its `required`, `properties` and `additionalProperties` as one walk over an object's
  // members, for the check that only asks whether a value is valid; `on` when the node has
  // one of them and no pattern takes part (patternProperties, or the patterns an
  // additionalProperties leaves out).
  struct Members {
    bool on = false;
    std::vector<int32_t> property;  // per name number: the node of its property, or -1
    std::vector<uint8_t> required;  // per name number: whether it is required
    std::vector<uint8_t> named;     // per name number: whether `properties` names it
    uint32_t required_count = 0;    // the names required, each once
    enum class Extra : uint8_t { any, forbid, node } extra = Extra::any;  // a member not named
    int extra_node = -1;
  } members;
};

// How deep a check may go. Only a reference can lead a check back into a schema it is
// already inside, so only references are counted: each by the level of the schema that
// holds it, plus one, which is at least the number of subschemas the check entered since
// it followed the reference before. The budget so bounds the nesting of the check (each
// level about 500 bytes of stack: 3 MB at most), and lets any text the readers accept
// (json_scan::kMaxDepth levels) be checked under a schema that recurses through one of
// its definitions. A value built in memory can be nested deeper; its check fails with a
// message. Counting references alone keeps the cost off every other keyword.
constexpr int64_t kCheckBudget = 6 * json_scan::kMaxDepth;

// What is left of the budget of the check under way on this thread; far below zero once
// the check went too deep, so that it then has no answer, whatever the keywords around
// made of the sub-check that stopped, and every reference left to follow fails at once.
inline thread_local int64_t t_budget = kCheckBudget;
constexpr int64_t kTooDeep = INT64_MIN / 2;

// The budget counts levels, not bytes: where frames are larger than it reckons with (a
// build with sanitizers) or the stack is smaller than usual, the stack itself bounds the
// check. A reference is followed only while the stack holds more than kStackRoom below
// it (the keywords between two references and the answer's text); this thread's lowest
// such address is t_stack_floor, set as a check starts.
constexpr size_t kStackRoom = 256 * 1024;
inline thread_local const char* t_stack_floor = nullptr;

// The lowest address of this thread's stack plus kStackRoom, or, when the system does not
// tell the stack's bounds, 1 MB below the caller's frame.
inline const char* stack_floor() {
  thread_local const char* floor = [] {
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    const char* low = here - (1024 * 1024);
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (::pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 2 * kStackRoom) low = static_cast<const char*>(addr);
      ::pthread_attr_destroy(&attr);
    }
    return low + kStackRoom;
  }();
  return floor;
}

inline bool is_integer_double(double d) { return std::isfinite(d) && std::floor(d) == d; }

inline bool is_integer_value(const Json& v) {
  if (v.is_number_integer()) return true;
  return v.is_number_float() && is_integer_double(v.get<double>());
}

// -1, 0 or 1 as a compares to b; both are numbers.
inline int compare_numbers(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    bool an = a.is_number_unsigned() ? false : a.get<int64_t>() < 0;
    bool bn = b.is_number_unsigned() ? false : b.get<int64_t>() < 0;
    if (an != bn) return an ? -1 : 1;
    if (an) {
      int64_t x = a.get<int64_t>(), y = b.get<int64_t>();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    uint64_t x = a.is_number_unsigned() ? a.get<uint64_t>() : static_cast<uint64_t>(a.get<int64_t>());
    uint64_t y = b.is_number_unsigned() ? b.get<uint64_t>() : static_cast<uint64_t>(b.get<int64_t>());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  long double x = a.is_number_float()      ? a.get<double>()
                  : a.is_number_unsigned() ? static_cast<long double>(a.get<uint64_t>())
                                           : static_cast<long double>(a.get<int64_t>());
  long double y = b.is_number_float()      ? b.get<double>()
                  : b.is_number_unsigned() ? static_cast<long double>(b.get<uint64_t>())
                                           : static_cast<long double>(b.get<int64_t>());
  return x < y ? -1 : (x > y ? 1 : 0);
}

inline std::string plural(uint64_t n, const char* word) {
  std::string s = std::to_string(n) + " " + word;
  if (n != 1) s += "s";
  return s;
}


// Pattern search on a text that may hold invalid UTF-8 (member names built in memory).
inline bool match_key(const regex::Regex& re, std::string_view s) {
  return text::is_valid_utf8(s) ? re.is_match(s, 0, regex::Utf8::Valid) : re.is_match(text::sanitize_utf8(s));
}

// Whether `s` has at least `n` characters, counted as text::char_count counts them.
inline bool has_chars(std::string_view s, uint64_t n) {
  if (n == 0) return true;
  if (s.size() < n) return false;
  uint64_t seen = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80 && ++seen >= n) return true;
  return false;
}

// Name equality, with the first byte compared before the call to compare the rest.
inline bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

// ---- what the checks read of an instance ---------------------------------------------
// An instance is a value of the JSON library or of a compact tree (json_scan::Tree); the
// checks are written once over these accessors.
using Ref = json_scan::Tree::Ref;

inline uint8_t type_bits(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return kNull;
    case Json::value_t::boolean: return kBoolean;
    case Json::value_t::object: return kObject;
    case Json::value_t::array: return kArray;
    case Json::value_t::string: return kString;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return kNumber | kInteger;
    case Json::value_t::number_float: return is_integer_double(v.get<double>()) ? (kNumber | kInteger) : kNumber;
    default: return 0;
  }
}

inline uint8_t type_bits(const Ref& v) {
  switch (v.type()) {
    case json_scan::Tree::Type::null: return kNull;
    case json_scan::Tree::Type::boolean: return kBoolean;
    case json_scan::Tree::Type::object: return kObject;
    case json_scan::Tree::Type::array: return kArray;
    case json_scan::Tree::Type::string: return kString;
    case json_scan::Tree::Type::integer:
    case json_scan::Tree::Type::unsigned_integer: return kNumber | kInteger;
    case json_scan::Tree::Type::floating: return is_integer_double(v.floating()) ? (kNumber | kInteger) : kNumber;
  }
  return 0;
}

inline std::string_view text_of(const Json& v) { return v.get_ref<const std::string&>(); }
inline std::string_view text_of(const Ref& v) { return v.string(); }

inline const Json& element(const Json& v, size_t i) { return v.get_ref<const Json::array_t&>()[i]; }
inline Ref element(const Ref& v, size_t i) { return v.element(i); }

inline size_t member_count(const Json& v) { return v.get_ref<const Json::object_t&>().size(); }
inline size_t member_count(const Ref& v) { return v.size(); }
inline std::string_view key_at(const Json& v, size_t i) {
  return v.get_ref<const Json::object_t&>().begin()[static_cast<std::ptrdiff_t>(i)].first;
}
inline std::string_view key_at(const Ref& v, size_t i) { return v.key(i); }
inline const Json& value_at(const Json& v, size_t i) {
  return v.get_ref<const Json::object_t&>().begin()[static_cast<std::ptrdiff_t>(i)].second;
}
inline Ref value_at(const Ref& v, size_t i) { return v.value(i); }

// A number of the tree as the library's number of the same kind.
inline Json number_of(const Ref& v) {
  switch (v.type()) {
    case json_scan::Tree::Type::integer: return Json(v.integer());
    case json_scan::Tree::Type::unsigned_integer: return Json(v.unsigned_integer());
    default: return Json(v.floating());
  }
}
inline const Json& number_of(const Json& v) { return v; }

constexpr size_t kNoMember = static_cast<size_t>(-1);

// The position of the member `name` of an object, searched from `hint` on and round to
// it, so that names asked for in the order the object holds them are found at the first
// look; `hint` moves past the member found. Names in an object are unique, so this finds
// what a search from the start finds.
template <class V>
inline size_t member(const V& obj, std::string_view name, size_t& hint) {
  const size_t n = member_count(obj);
  if (hint >= n) hint = 0;
  for (size_t k = 0, i = hint; k < n; ++k, i = i + 1 == n ? 0 : i + 1)
    if (same_name(key_at(obj, i), name)) {
      hint = i + 1;
      return i;
    }
  return kNoMember;
}

// A node that names this many members or fewer looks each name up among the members;
// one that names more looks each member up in its table of names.
constexpr size_t kFewNames = 3;

// Numbers kept for the members of one object while its keywords are checked, taken from
// one stack of this thread and given back in reverse order, so that the nested checks of
// members take theirs above (the stack may move as it grows: places are indices).
inline thread_local std::vector<uint32_t> t_slots;

class Slots {
 public:
  explicit Slots(size_t n) : stack_(t_slots), base_(stack_.size()) { stack_.resize(base_ + n, NameTable::kAbsent); }
  ~Slots() { stack_.resize(base_); }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  void set(uint32_t i, uint32_t value) { stack_[base_ + i] = value; }
  uint32_t get(uint32_t i) const { return stack_[base_ + i]; }

 private:
  std::vector<uint32_t>& stack_;  // t_slots, looked up once
  size_t base_;
};

// A reference followed within the budget of the check: `go` checks its target; false,
// and the budget spent for good, when the check went too deep (see kCheckBudget).
template <class Go>
[[gnu::always_inline]] inline bool within_budget(const Keyword& k, Go&& go) {
  const auto weight = static_cast<int64_t>(k.count);
  if (t_budget < weight || static_cast<const char*>(__builtin_frame_address(0)) < t_stack_floor) [[unlikely]] {
    t_budget = kTooDeep;
    return false;
  }
  t_budget -= weight;
  const bool ok = go();
  t_budget += weight;
  return ok;
}

// The compiled schema owns the schema value; its keywords point into it. Nodes are added
// as references are met and, unless everything was compiled up front, compiled on first
// use (each on its own, so that a node stays where it is while others are added).
struct Compiled {
  Json root;
  std::string base_id;
  bool eager = true;
  std::vector<std::unique_ptr<Node>> nodes;
  std::unordered_map<const Json*, int> by_schema;
  std::deque<Pattern> patterns;
  std::unordered_map<const std::string*, int> by_pattern;
  // Members of the root `$defs` kept as texts until a reference reaches them.
  std::unordered_map<std::string_view, std::string_view> def_texts;
  std::unordered_map<std::string_view, const Json*> defs_read;
  std::deque<Json> def_values;

  // A node of one keyword, a type that holds or a reference, is checked where it is met;
  // every other node by check_node.
  template <class V>
  [[gnu::always_inline]] bool check(int node, const V& v, std::string* err) {
    const Node& n = *nodes[static_cast<size_t>(node)];
    if (n.kws.size() == 1) {
      const Keyword& k = n.kws.front();
      if (k.kw == Kw::Type && (type_bits(v) & k.types)) return true;
      if (k.kw == Kw::Ref) return follow(k, v, err);
    }
    return check_node(n, node, v, err);
  }
  template <class V>
  [[gnu::noinline]] bool check_node(const Node& n, int node, const V& v, std::string* err);
  template <class V>
  bool check_kw(const Node& n, const Keyword& k, const V& v, std::string* err, const Slots* ids);
  // A reference followed, within the budget of the check.
  template <class V>
  [[gnu::noinline]] bool follow(const Keyword& k, const V& v, std::string* err);
  const Node& ready(int node) {
    const Node& n = *nodes[static_cast<size_t>(node)];
    if (!n.ready) compile_late(node);
    return n;
  }
  void compile_late(int node);
  const regex::Regex& regex(int pattern);
  bool matches(int pattern, std::string_view s);

  // Whether `v` is valid under node `node`: the answer of check, without a message and
  // with the keywords taken in any order (json_schema_valid.cpp). It spends the budget
  // as check does; one that ran out leaves t_budget below zero whatever it answers.
  template <class V>
  [[gnu::always_inline]] bool valid(int node, const V& v) {
    const Node& n = *nodes[static_cast<size_t>(node)];
    if (n.kws.size() == 1) {
      const Keyword& k = n.kws.front();
      if (k.kw == Kw::Type) return (type_bits(v) & k.types) != 0;
      if (k.kw == Kw::Ref) return valid_ref(k, v);
    }
    return valid_node(n, node, v);
  }
  template <class V>
  [[gnu::noinline]] bool valid_node(const Node& n, int node, const V& v);
  template <class V>
  [[gnu::noinline]] bool valid_ref(const Keyword& k, const V& v);
};

// The values' equality and quoting (json_schema_values.cpp).
bool instance_equal(const Json& a, const Json& b);
bool instance_equal(const Json& a, const Ref& b);
std::string quoted(const Json& v);
std::string quoted(const Ref& v);
bool has_duplicate(const Json& arr);
bool has_duplicate(const Ref& arr);

}  // namespace vorn::json_schema
