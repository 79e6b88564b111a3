#include "core/json_schema.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "core/json_patch.hpp"
#include "core/json_scan.hpp"
#include "core/regex.hpp"
#include "core/regex_ascii.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::json_schema {

namespace {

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
thread_local int64_t t_budget = kCheckBudget;
constexpr int64_t kTooDeep = INT64_MIN / 2;

// The budget counts levels, not bytes: where frames are larger than it reckons with (a
// build with sanitizers) or the stack is smaller than usual, the stack itself bounds the
// check. A reference is followed only while the stack holds more than kStackRoom below
// it (the keywords between two references and the answer's text); this thread's lowest
// such address is t_stack_floor, set as a check starts.
constexpr size_t kStackRoom = 256 * 1024;
thread_local const char* t_stack_floor = nullptr;

// The lowest address of this thread's stack plus kStackRoom, or, when the system does not
// tell the stack's bounds, 1 MB below the caller's frame.
const char* stack_floor() {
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

bool is_integer_double(double d) { return std::isfinite(d) && std::floor(d) == d; }

bool is_integer_value(const Json& v) {
  if (v.is_number_integer()) return true;
  return v.is_number_float() && is_integer_double(v.get<double>());
}

// -1, 0 or 1 as a compares to b; both are numbers.
int compare_numbers(const Json& a, const Json& b) {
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

std::string plural(uint64_t n, const char* word) {
  std::string s = std::to_string(n) + " " + word;
  if (n != 1) s += "s";
  return s;
}

constexpr std::string_view kAnnotations[] = {
    "$schema",     "$comment", "$defs",    "definitions",     "$anchor",          "$vocabulary",
    "title",       "description", "deprecated", "format", "default",        "examples",         "readOnly",
    "writeOnly",   "contentEncoding", "contentMediaType", "contentSchema", "then", "else",
};

// Pattern search on a text that may hold invalid UTF-8 (member names built in memory).
bool match_key(const regex::Regex& re, std::string_view s) {
  return text::is_valid_utf8(s) ? re.is_match(s, 0, regex::Utf8::Valid) : re.is_match(text::sanitize_utf8(s));
}

// Whether `s` has at least `n` characters, counted as text::char_count counts them.
bool has_chars(std::string_view s, uint64_t n) {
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

uint8_t type_bits(const Json& v) {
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

uint8_t type_bits(const Ref& v) {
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

std::string_view text_of(const Json& v) { return v.get_ref<const std::string&>(); }
std::string_view text_of(const Ref& v) { return v.string(); }

const Json& element(const Json& v, size_t i) { return v.get_ref<const Json::array_t&>()[i]; }
Ref element(const Ref& v, size_t i) { return v.element(i); }

size_t member_count(const Json& v) { return v.get_ref<const Json::object_t&>().size(); }
size_t member_count(const Ref& v) { return v.size(); }
std::string_view key_at(const Json& v, size_t i) {
  return v.get_ref<const Json::object_t&>().begin()[static_cast<std::ptrdiff_t>(i)].first;
}
std::string_view key_at(const Ref& v, size_t i) { return v.key(i); }
const Json& value_at(const Json& v, size_t i) {
  return v.get_ref<const Json::object_t&>().begin()[static_cast<std::ptrdiff_t>(i)].second;
}
Ref value_at(const Ref& v, size_t i) { return v.value(i); }

// A number of the tree as the library's number of the same kind.
Json number_of(const Ref& v) {
  switch (v.type()) {
    case json_scan::Tree::Type::integer: return Json(v.integer());
    case json_scan::Tree::Type::unsigned_integer: return Json(v.unsigned_integer());
    default: return Json(v.floating());
  }
}
const Json& number_of(const Json& v) { return v; }

constexpr size_t kNoMember = static_cast<size_t>(-1);

// The position of the member `name` of an object, searched from `hint` on and round to
// it, so that names asked for in the order the object holds them are found at the first
// look; `hint` moves past the member found. Names in an object are unique, so this finds
// what a search from the start finds.
template <class V>
size_t member(const V& obj, std::string_view name, size_t& hint) {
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
thread_local std::vector<uint32_t> t_slots;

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

// The keywords the compiler knows, each looked up once per schema member.
enum class Word : uint8_t {
    other, annotation, k_id, k_ref, k_additionalProperties, k_allOf, k_anyOf, k_const, k_contains,
    k_enum, k_exclusiveMaximum, k_exclusiveMinimum, k_if, k_items, k_maxItems, k_maxLength,
    k_maximum, k_minItems, k_minLength, k_minimum, k_not, k_oneOf, k_pattern, k_patternProperties,
    k_prefixItems, k_properties, k_required, k_type, k_uniqueItems,
};

Word word_of(std::string_view k) {
  struct Entry {
    std::string_view name;
    Word word;
  };
  static constexpr Entry kWords[] = {
      {"$id", Word::k_id},
      {"$ref", Word::k_ref},
      {"additionalProperties", Word::k_additionalProperties},
      {"allOf", Word::k_allOf},
      {"anyOf", Word::k_anyOf},
      {"const", Word::k_const},
      {"contains", Word::k_contains},
      {"enum", Word::k_enum},
      {"exclusiveMaximum", Word::k_exclusiveMaximum},
      {"exclusiveMinimum", Word::k_exclusiveMinimum},
      {"if", Word::k_if},
      {"items", Word::k_items},
      {"maxItems", Word::k_maxItems},
      {"maxLength", Word::k_maxLength},
      {"maximum", Word::k_maximum},
      {"minItems", Word::k_minItems},
      {"minLength", Word::k_minLength},
      {"minimum", Word::k_minimum},
      {"not", Word::k_not},
      {"oneOf", Word::k_oneOf},
      {"pattern", Word::k_pattern},
      {"patternProperties", Word::k_patternProperties},
      {"prefixItems", Word::k_prefixItems},
      {"properties", Word::k_properties},
      {"required", Word::k_required},
      {"type", Word::k_type},
      {"uniqueItems", Word::k_uniqueItems},
  };
  // Most names differ in length or first byte, so few are compared in full.
  for (const Entry& e : kWords)
    if (e.name.size() == k.size() && e.name[0] == k[0] && e.name == k) return e.word;
  for (std::string_view a : kAnnotations)
    if (a.size() == k.size() && a[0] == k[0] && a == k) return Word::annotation;
  return Word::other;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fragment of a reference as the JSON pointer it encodes: "%XX" escapes decoded (a
// "%" not followed by two hex digits stays as it is). This comes before the pointer is
// split and its tokens unescaped, so "%7E1" is the "~1" of a "/" and "%2F" separates.
std::string percent_decode(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    int hi = 0, lo = 0;
    if (t[i] == '%' && i + 2 < t.size() && (hi = hex_digit(t[i + 1])) >= 0 && (lo = hex_digit(t[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += t[i];
    }
  }
  return out;
}

// An array index token: "0" or digits without a leading zero, within the array's size.
bool array_index(const std::string& token, size_t size, size_t& index) {
  if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0')) return false;
  uint64_t i = 0;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return false;
    i = i * 10 + static_cast<uint64_t>(ch - '0');
  }
  if (i >= size) return false;
  index = static_cast<size_t>(i);
  return true;
}

// The value of a count keyword (minLength, maxItems, ...), a non-negative integer as the
// compiler has checked: one of 2^64 or more, written as a float, is the largest count.
uint64_t count_of(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return static_cast<uint64_t>(v.get<int64_t>());
  const double d = v.get<double>();
  constexpr double kTwoTo64 = 18446744073709551616.0;
  return d >= kTwoTo64 ? UINT64_MAX : static_cast<uint64_t>(d);
}

}  // namespace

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
};

namespace {

[[noreturn]] void fault(const std::string& message) {
  std::fprintf(stderr, "compile schema: %s\n", message.c_str());
  std::abort();
}

// Compiles nodes of one Compiled. Locations ("#/properties/name") are built for the error
// texts only when everything is compiled up front; a schema compiled on first use is one
// whose whole compilation has been checked, and a fault in it stops the process.
class Compiler {
 public:
  explicit Compiler(Compiled& c) : c_(c) {}

  // The node of the schema value `s` at `where`, `level` tokens below the root: the known
  // one, or a new one, compiled now (depth first) when everything is compiled up front.
  Result<int> node(const Json& s, const std::string& where, uint32_t level) {
    auto known = c_.by_schema.find(&s);
    if (known != c_.by_schema.end()) return known->second;
    int idx = static_cast<int>(c_.nodes.size());
    c_.nodes.push_back(std::make_unique<Node>());
    c_.nodes.back()->schema = &s;
    c_.nodes.back()->level = level;
    c_.by_schema.emplace(&s, idx);
    if (!c_.eager) return idx;
    c_.nodes.back()->where = where;
    auto done = compile(idx, where);
    if (!done) return done.failure();
    return idx;
  }

  // Compiles the keywords of node `idx`.
  Status compile(int idx, const std::string& where) {
    Node& n = *c_.nodes[static_cast<size_t>(idx)];
    n.ready = true;
    const Json& s = *n.schema;
    if (s.is_boolean()) {
      n.fixed = s.get<bool>() ? Node::Bool::True : Node::Bool::False;
      return {};
    }
    if (!s.is_object()) return err(where + ": a schema must be an object or a boolean");
    std::vector<Keyword> kws;
    std::vector<std::string_view> names;
    // The number of a member name in the node's table, given as it is first met.
    auto name_id = [&names](std::string_view name) {
      auto at = std::find(names.begin(), names.end(), name);
      if (at == names.end()) at = names.insert(names.end(), name);
      return static_cast<uint32_t>(at - names.begin());
    };
    for (auto it = s.begin(); it != s.end(); ++it) {
      const std::string& key = it.key();
      const Json& val = it.value();
      const Word w = word_of(key);
      if (w == Word::annotation) continue;
      const std::string at = loc(where, key);
      if (w == Word::k_id) {
        // References resolve against the document's own `$id` alone: a subschema that
        // would start a resource of its own is refused rather than read as a part of it.
        if (idx != 0) return err(at + ": embedded schema resources are not supported");
        if (!val.is_string()) return err(at + ": must be a string");
        continue;
      }
      Keyword k;
      if (w == Word::k_type) {
        k.kw = Kw::Type;
        auto add = [&](const Json& t) -> Status {
          if (!t.is_string()) return err(at + ": type names must be strings");
          const std::string& n = t.get_ref<const std::string&>();
          uint8_t bit = n == "null"      ? kNull
                        : n == "boolean" ? kBoolean
                        : n == "object"  ? kObject
                        : n == "array"   ? kArray
                        : n == "number"  ? kNumber
                        : n == "string"  ? kString
                        : n == "integer" ? kInteger
                                         : 0;
          if (!bit) return err(at + ": unknown type \"" + n + "\"");
          k.types |= bit;
          k.type_names.push_back(n);
          return {};
        };
        if (val.is_string()) {
          if (auto r = add(val); !r) return r;
        } else if (val.is_array()) {
          for (const auto& t : val)
            if (auto r = add(t); !r) return r;
        } else {
          return err(at + ": must be a string or an array");
        }
      } else if (w == Word::k_enum) {
        if (!val.is_array()) return err(at + ": must be an array");
        k.kw = Kw::Enum;
        k.value = &val;
        // A list of texts alone is a table: only a string can equal one of them.
        k.texts = std::all_of(val.begin(), val.end(), [](const Json& e) { return e.is_string(); });
        if (k.texts) {
          std::vector<std::string_view> texts;
          for (const Json& e : val) texts.emplace_back(e.get_ref<const std::string&>());
          k.table.build(std::move(texts));
        }
      } else if (w == Word::k_const) {
        k.kw = Kw::Const;
        k.value = &val;
      } else if (w == Word::k_pattern) {
        if (!val.is_string()) return err(at + ": must be a string");
        k.kw = Kw::Pattern;
        auto re = pattern(val.get_ref<const std::string&>(), at);
        if (!re) return re.failure();
        k.pattern = *re;
      } else if (w == Word::k_minLength || w == Word::k_maxLength || w == Word::k_minItems || w == Word::k_maxItems) {
        if (!is_integer_value(val) || compare_numbers(val, Json(0)) < 0)
          return err(at + ": must be a non-negative integer");
        k.kw = w == Word::k_minLength   ? Kw::MinLength
               : w == Word::k_maxLength ? Kw::MaxLength
               : w == Word::k_minItems  ? Kw::MinItems
                                    : Kw::MaxItems;
        k.count = count_of(val);
      } else if (w == Word::k_minimum || w == Word::k_maximum || w == Word::k_exclusiveMinimum || w == Word::k_exclusiveMaximum) {
        if (!val.is_number()) return err(at + ": must be a number");
        k.kw = w == Word::k_minimum            ? Kw::Minimum
               : w == Word::k_maximum          ? Kw::Maximum
               : w == Word::k_exclusiveMinimum ? Kw::ExclusiveMinimum
                                           : Kw::ExclusiveMaximum;
        k.value = &val;
      } else if (w == Word::k_required) {
        if (!val.is_array()) return err(at + ": must be an array");
        k.kw = Kw::Required;
        for (const auto& n : val) {
          if (!n.is_string()) return err(at + ": names must be strings");
          k.names.push_back(&n.get_ref<const std::string&>());
        }
        for (const std::string* name : k.names) k.ids.push_back(name_id(*name));
      } else if (w == Word::k_properties) {
        if (!val.is_object()) return err(at + ": must be an object");
        k.kw = Kw::Properties;
        k.props.reserve(val.size());
        for (auto p = val.begin(); p != val.end(); ++p) {
          auto sub = node(p.value(), loc(at, p.key()), n.level + 2);
          if (!sub) return sub.failure();
          k.props.emplace_back(&p.key(), *sub);
        }
        for (const auto& prop : k.props) k.ids.push_back(name_id(*prop.first));
      } else if (w == Word::k_patternProperties) {
        if (!val.is_object()) return err(at + ": must be an object");
        k.kw = Kw::PatternProperties;
        for (auto p = val.begin(); p != val.end(); ++p) {
          auto re = pattern(p.key(), at);
          if (!re) return re.failure();
          auto sub = node(p.value(), loc(at, p.key()), n.level + 2);
          if (!sub) return sub.failure();
          k.pattern_props.emplace_back(*re, *sub);
        }
      } else if (w == Word::k_additionalProperties) {
        k.kw = Kw::AdditionalProperties;
        if (val.is_boolean() && !val.get<bool>()) {
          k.forbid = true;
        } else {
          auto sub = node(val, at, n.level + 1);
          if (!sub) return sub.failure();
          k.sub = *sub;
        }
        if (auto pr = s.find("properties"); pr != s.end() && pr->is_object())
          for (auto p = pr->begin(); p != pr->end(); ++p) k.known_names.push_back(&p.key());
        for (const std::string* name : k.known_names) k.ids.push_back(name_id(*name));
        if (auto pp = s.find("patternProperties"); pp != s.end() && pp->is_object())
          for (auto p = pp->begin(); p != pp->end(); ++p) {
            auto re = pattern(p.key(), at);
            if (!re) return re.failure();
            k.known_patterns.push_back(*re);
          }
      } else if (w == Word::k_items || w == Word::k_contains || w == Word::k_not) {
        k.kw = w == Word::k_items ? Kw::Items : w == Word::k_contains ? Kw::Contains : Kw::Not;
        auto sub = node(val, at, n.level + 1);
        if (!sub) return sub.failure();
        k.sub = *sub;
        k.value = &val;
        if (auto pi = s.find("prefixItems"); w == Word::k_items && pi != s.end() && pi->is_array()) k.count = pi->size();
      } else if (w == Word::k_prefixItems || w == Word::k_oneOf || w == Word::k_anyOf || w == Word::k_allOf) {
        if (!val.is_array() || val.empty()) return err(at + ": must be a non-empty array");
        k.kw = w == Word::k_prefixItems ? Kw::PrefixItems : w == Word::k_oneOf ? Kw::OneOf : w == Word::k_anyOf ? Kw::AnyOf : Kw::AllOf;
        k.subs.reserve(val.size());
        for (size_t i = 0; i < val.size(); ++i) {
          auto sub = node(val[i], c_.eager ? at + "/" + std::to_string(i) : std::string(), n.level + 2);
          if (!sub) return sub.failure();
          k.subs.push_back(*sub);
        }
      } else if (w == Word::k_uniqueItems) {
        if (!val.is_boolean()) return err(at + ": must be a boolean");
        if (!val.get<bool>()) continue;
        k.kw = Kw::UniqueItems;
      } else if (w == Word::k_if) {
        k.kw = Kw::If;
        auto sub = node(val, at, n.level + 1);
        if (!sub) return sub.failure();
        k.sub = *sub;
        if (auto t = s.find("then"); t != s.end()) {
          auto then = node(*t, loc(where, "then"), n.level + 1);
          if (!then) return then.failure();
          k.then_node = *then;
        }
        if (auto e = s.find("else"); e != s.end()) {
          auto other = node(*e, loc(where, "else"), n.level + 1);
          if (!other) return other.failure();
          k.else_node = *other;
        }
      } else if (w == Word::k_ref) {
        if (!val.is_string()) return err(at + ": must be a string");
        auto target = resolve(val.get_ref<const std::string&>());
        if (!target) return err(at + ": " + target.error());
        k.kw = Kw::Ref;
        k.sub = *target;
        k.value = &val;
        k.count = n.level + 1;  // the weight of following it (see kCheckBudget)
      } else {
        return err(at + ": unsupported keyword");
      }
      kws.push_back(std::move(k));
    }
    for (Keyword& k : kws)
      if (k.kw == Kw::AdditionalProperties) {
        k.known.assign(names.size(), 0);
        for (uint32_t id : k.ids) k.known[id] = 1;
      }
    // `n` still refers to the node: nodes are held by pointer, so they stay put as others are added.
    n.names.build(std::move(names));
    n.kws = std::move(kws);
    return {};
  }

 private:
  std::string loc(const std::string& where, std::string_view key) const {
    if (!c_.eager) return {};
    std::string s;
    s.reserve(where.size() + 1 + key.size());
    s += where;
    s += '/';
    s += key;
    return s;
  }

  // The pattern table's entry for `source` (a string of the schema value), compiled now
  // when everything is compiled up front.
  Result<int> pattern(const std::string& source, const std::string& at) {
    auto known = c_.by_pattern.find(&source);
    if (known != c_.by_pattern.end()) return known->second;
    Pattern p{&source, std::nullopt, 0, false, false, std::nullopt};
    if (c_.eager) {
      auto re = regex::Regex::compile(source, regex::kEcma262 | regex::kNoJit);
      if (!re) return err(at + ": " + re.error());
      p.re = std::move(*re);
    }
    int idx = static_cast<int>(c_.patterns.size());
    c_.patterns.push_back(std::move(p));
    c_.by_pattern.emplace(&source, idx);
    return idx;
  }

  // The node a reference names: the document itself ("#", "", or its `$id` with or
  // without "#") or a JSON pointer into it, given as a URI fragment ("#/$defs/a%20b").
  Result<int> resolve(const std::string& ref) {
    std::string_view r = ref;
    const std::string& base_id = c_.base_id;
    if (!base_id.empty() && r.substr(0, base_id.size()) == base_id &&
        (r.size() == base_id.size() || r[base_id.size()] == '#'))
      r.remove_prefix(base_id.size());
    if (!r.empty() && r[0] != '#')
      return err("cannot resolve reference \"" + ref + "\": only local references are allowed");
    if (!r.empty()) r.remove_prefix(1);
    std::string decoded;
    if (r.find('%') != std::string_view::npos) decoded = percent_decode(r);
    const std::string_view pointer = decoded.empty() ? r : std::string_view(decoded);
    const Json* cur = &c_.root;
    std::string where = "#";
    uint32_t level = 0;
    if (!pointer.empty()) {
      if (pointer[0] != '/') return err("cannot resolve reference \"" + ref + "\"");
      auto next_token = [&](size_t& pos, size_t& next) {
        next = pointer.find('/', pos);
        return json_patch::unescape_token(pointer.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
      };
      size_t pos = 1;
      bool first = true;
      while (true) {
        size_t next = 0;
        std::string token = next_token(pos, next);
        if (first && token == "$defs" && next != std::string_view::npos && !c_.def_texts.empty()) {
          // A definition kept as text: read on the first reference that reaches it.
          pos = next + 1;
          token = next_token(pos, next);
          auto def = definition(token);
          if (!def) return err("cannot resolve reference \"" + ref + "\"");
          cur = def;
          ++level;
        } else if (cur->is_object()) {
          auto it = cur->find(token);
          if (it == cur->end()) return err("cannot resolve reference \"" + ref + "\"");
          cur = &*it;
        } else if (size_t i = 0; cur->is_array() && array_index(token, cur->size(), i)) {
          cur = &(*cur)[i];
        } else {
          return err("cannot resolve reference \"" + ref + "\"");
        }
        first = false;
        ++level;
        if (c_.eager) where += "/" + token;
        if (next == std::string_view::npos) break;
        pos = next + 1;
        // A pointer that passes through a subschema with an `$id` of its own is refused
        // as that subschema is (when it is compiled): its references resolve against that
        // `$id`, and so would those of the part the pointer names.
        if (cur->is_object())
          if (auto id = cur->find("$id"); id != cur->end() && id->is_string())
            return err("cannot resolve reference \"" + ref + "\": embedded schema resources are not supported");
      }
    }
    return node(*cur, where, level);
  }

  // The value of the root definition `name` kept as text, read now if it was not yet;
  // nullptr when there is no such definition.
  const Json* definition(const std::string& name) {
    if (auto read = c_.defs_read.find(name); read != c_.defs_read.end()) return read->second;
    auto text = c_.def_texts.find(name);
    if (text == c_.def_texts.end()) return nullptr;
    auto value = json_scan::parse(text->second);
    if (!value) fault("definition \"" + name + "\" does not parse");
    c_.def_values.push_back(std::move(*value));
    c_.defs_read.emplace(text->first, &c_.def_values.back());
    return &c_.def_values.back();
  }

  Compiled& c_;
};

}  // namespace

void Compiled::compile_late(int node) {
  Compiler c(*this);
  if (auto done = c.compile(node, std::string()); !done) fault(done.error());
}

const regex::Regex& Compiled::regex(int pattern) {
  Pattern& p = patterns[static_cast<size_t>(pattern)];
  if (!p.re || (!p.jit && ++p.uses == kJitAfter)) {
    p.jit = p.re.has_value();
    auto re = regex::Regex::compile(*p.source, regex::kEcma262 | (p.jit ? regex::kNone : regex::kNoJit));
    if (!re) fault(re.error());
    p.re = std::move(*re);
  }
  return *p.re;
}

bool Compiled::matches(int pattern, std::string_view s) {
  Pattern& p = patterns[static_cast<size_t>(pattern)];
  if (!p.ascii_tried) {
    p.ascii_tried = true;
    p.ascii = regex_ascii::Pattern::compile(*p.source);
  }
  if (p.ascii) return p.ascii->search(s);
  return match_key(regex(pattern), s);
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::string: return same_name(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    case Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    case Json::value_t::object:
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto o = b.find(it.key());
        if (o == b.end() || !json_equal(it.value(), *o)) return false;
      }
      return true;
    default:
      return a == b;
  }
}

namespace {

// A copy of `v` down to `levels` levels of nesting, the values below as null. Each level
// opens with a character of its own, so the first `levels` characters of its text are
// those of `v`'s.
Json cut_below(const Json& v, size_t levels) {
  if (!v.is_structured()) return v;
  if (levels == 0) return Json();
  Json out = v.is_array() ? Json::array() : Json::object();
  if (v.is_array())
    for (const Json& e : v) out.push_back(cut_below(e, levels - 1));
  else
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = cut_below(it.value(), levels - 1);
  return out;
}

// json_equal of a schema value and an instance, of either form.
bool instance_equal(const Json& a, const Json& b) { return json_equal(a, b); }

bool instance_equal(const Json& a, const Ref& b) {
  if (a.is_number() && b.is_number()) return compare_numbers(a, number_of(b)) == 0;
  switch (b.type()) {
    case json_scan::Tree::Type::null: return a.is_null();
    case json_scan::Tree::Type::boolean: return a.is_boolean() && a.get<bool>() == b.boolean();
    case json_scan::Tree::Type::string: return a.is_string() && same_name(a.get_ref<const std::string&>(), b.string());
    case json_scan::Tree::Type::array:
      if (!a.is_array() || a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!instance_equal(a[i], b.element(i))) return false;
      return true;
    case json_scan::Tree::Type::object:
      if (!a.is_object() || a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto o = b.find(it.key());
        if (!o || !instance_equal(it.value(), *o)) return false;
      }
      return true;
    default: return false;  // a number, and `a` is none
  }
}

// The offending value as a message quotes it: its secret-looking keys and strings as
// "***" (masked before the cut, so no head of one shows), at most 200 characters, then "…".
// The masking and the text walk a copy cut below what can show, so that their recursion
// stays as shallow however deep the value nests.
std::string quoted(const Json& v) {
  constexpr size_t kMaxQuoted = 200;
  std::string text = dump_compact(secrets::mask_json(cut_below(v, kMaxQuoted)));
  if (text.size() <= kMaxQuoted) return text;
  std::string head(text::take_chars(text, kMaxQuoted));
  if (head.size() == text.size()) return text;
  return head + "\u2026";
}

// A hash that agrees with json_equal: equal numbers of any representation hash alike
// (through their double value), and an object's hash does not depend on member order.
size_t equal_hash(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return std::hash<double>{}(v.get<double>()) ^ 0x9e3779b9u;
    case Json::value_t::string: return std::hash<std::string>{}(v.get_ref<const std::string&>());
    case Json::value_t::boolean: return v.get<bool>() ? 1u : 2u;
    case Json::value_t::null: return 3u;
    case Json::value_t::array: {
      size_t h = 0x345678u + v.size();
      for (const auto& e : v) h = h * 1000003u ^ equal_hash(e);
      return h;
    }
    case Json::value_t::object: {
      size_t h = 0x6789abu + v.size();
      for (auto it = v.begin(); it != v.end(); ++it)
        h += std::hash<std::string>{}(it.key()) * 31u ^ equal_hash(it.value());
      return h;
    }
    default: return 0;
  }
}

// Whether two elements of the array are equal: elements are bucketed by their hash and
// compared only within a bucket, so a long array of distinct items costs linear time.
bool has_duplicate(const Json& arr) {
  std::unordered_multimap<size_t, size_t> seen;
  seen.reserve(arr.size());
  for (size_t i = 0; i < arr.size(); ++i) {
    size_t h = equal_hash(arr[i]);
    auto range = seen.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
      if (json_equal(arr[it->second], arr[i])) return true;
    seen.emplace(h, i);
  }
  return false;
}

// A message or a rare keyword on an instance of the tree reads it as the library's value.
std::string quoted(const Ref& v) { return quoted(v.to_json()); }
bool has_duplicate(const Ref& arr) { return has_duplicate(arr.to_json()); }

}  // namespace

template <class V>
bool Compiled::follow(const Keyword& k, const V& v, std::string* err) {
  const auto weight = static_cast<int64_t>(k.count);
  if (t_budget < weight || static_cast<const char*>(__builtin_frame_address(0)) < t_stack_floor) [[unlikely]] {
    t_budget = kTooDeep;
    return false;
  }
  t_budget -= weight;
  const bool ok = check(k.sub, v, err);
  t_budget += weight;
  return ok;
}

template <class V>
bool Compiled::check_node(const Node& node_at, int node, const V& v, std::string* err) {
  if (!node_at.ready) compile_late(node);
  const Node& n = node_at;
  if (n.fixed != Node::Bool::None) [[unlikely]] {
    if (n.fixed == Node::Bool::True) return true;
    if (err) *err = "False schema does not allow " + quoted(v);
    return false;
  }
  auto each = [&](const Slots* ids) {
    for (const Keyword& k : n.kws) {
      // The commonest keywords met, without a call of their own.
      if (k.kw == Kw::Type && (type_bits(v) & k.types)) continue;
      if (k.kw == Kw::Ref) {
        if (!follow(k, v, err)) return false;
        continue;
      }
      if (!check_kw(n, k, v, err, ids)) return false;
    }
    return true;
  };
  if (n.names.size() > kFewNames && v.is_object()) {
    // Each member's number in the node's names, for the keywords that look members up.
    const size_t members = member_count(v);
    Slots ids(members);
    for (size_t m = 0; m < members; ++m) ids.set(static_cast<uint32_t>(m), n.names.find(key_at(v, m)));
    return each(&ids);
  }
  return each(nullptr);
}

template <class V>
bool Compiled::check_kw(const Node& n, const Keyword& k, const V& v, std::string* err, const Slots* ids) {
  auto fail = [&](auto&& build) {
    if (err) *err = build();
    return false;
  };
  switch (k.kw) {
    case Kw::Type: {
      if (type_bits(v) & k.types) return true;
      return fail([&] {
        if (k.type_names.size() == 1) return quoted(v) + " is not of type \"" + k.type_names[0] + "\"";
        std::string s = quoted(v) + " is not of types ";
        for (size_t i = 0; i < k.type_names.size(); ++i) s += (i ? ", \"" : "\"") + k.type_names[i] + "\"";
        return s;
      });
    }
    case Kw::Enum:
      if (k.texts) {
        if (v.is_string() && k.table.find(text_of(v)) != NameTable::kAbsent) return true;
      } else {
        for (const Json& e : k.value->get_ref<const Json::array_t&>())
          if (instance_equal(e, v)) return true;
      }
      return fail([&] { return quoted(v) + " is not one of " + dump_compact(*k.value); });
    case Kw::Const:
      if (instance_equal(*k.value, v)) return true;
      return fail([&] { return dump_compact(*k.value) + " was expected"; });
    case Kw::Pattern: {
      if (!v.is_string()) return true;
      if (matches(k.pattern, text_of(v))) return true;
      return fail([&] { return quoted(v) + " does not match \"" + *patterns[static_cast<size_t>(k.pattern)].source + "\""; });
    }
    case Kw::MinLength:
    case Kw::MaxLength: {
      if (!v.is_string()) return true;
      const std::string_view str = text_of(v);
      // A character is at least one byte: a text no longer in bytes is short enough.
      if (k.kw == Kw::MinLength ? has_chars(str, k.count) : str.size() <= k.count || text::char_count(str) <= k.count)
        return true;
      return fail([&] {
        return quoted(v) + (k.kw == Kw::MinLength ? " is shorter than " : " is longer than ") +
               plural(k.count, "character");
      });
    }
    case Kw::MinItems:
    case Kw::MaxItems: {
      if (!v.is_array()) return true;
      if (k.kw == Kw::MinItems ? v.size() >= k.count : v.size() <= k.count) return true;
      return fail([&] {
        return quoted(v) + (k.kw == Kw::MinItems ? " has less than " : " has more than ") + plural(k.count, "item");
      });
    }
    case Kw::Minimum:
    case Kw::Maximum:
    case Kw::ExclusiveMinimum:
    case Kw::ExclusiveMaximum: {
      if (!v.is_number()) return true;
      int c = compare_numbers(number_of(v), *k.value);
      bool ok = k.kw == Kw::Minimum            ? c >= 0
                : k.kw == Kw::Maximum          ? c <= 0
                : k.kw == Kw::ExclusiveMinimum ? c > 0
                                               : c < 0;
      if (ok) return true;
      return fail([&] {
        const char* what = k.kw == Kw::Minimum            ? " is less than the minimum of "
                           : k.kw == Kw::Maximum          ? " is greater than the maximum of "
                           : k.kw == Kw::ExclusiveMinimum ? " is less than or equal to the minimum of "
                                                          : " is greater than or equal to the maximum of ";
        return quoted(v) + what + dump_compact(*k.value);
      });
    }
    case Kw::Required:
    case Kw::Properties: {
      if (!v.is_object() || k.ids.empty()) return true;
      if (!ids) {
        // Few names: each is looked for among the members, in schema order.
        size_t hint = 0;
        for (size_t i = 0; i < k.ids.size(); ++i) {
          const std::string& name = k.kw == Kw::Required ? *k.names[i] : *k.props[i].first;
          const size_t m = member(v, name, hint);
          if (k.kw == Kw::Required) {
            if (m == kNoMember) return fail([&] { return Json(name).dump() + " is a required property"; });
          } else if (m != kNoMember && !check(k.props[i].second, value_at(v, m), err)) {
            return false;
          }
        }
        return true;
      }
      // The member of each of the node's names, from one walk over the members; then the
      // keyword's names in schema order.
      Slots at(n.names.size());
      for (size_t m = 0, members = member_count(v); m < members; ++m)
        if (const uint32_t id = ids->get(static_cast<uint32_t>(m)); id != NameTable::kAbsent) at.set(id, static_cast<uint32_t>(m));
      for (size_t i = 0; i < k.ids.size(); ++i) {
        const uint32_t m = at.get(k.ids[i]);
        if (k.kw == Kw::Required) {
          if (m == NameTable::kAbsent) return fail([&] { return Json(*k.names[i]).dump() + " is a required property"; });
        } else if (m != NameTable::kAbsent && !check(k.props[i].second, value_at(v, m), err)) {
          return false;
        }
      }
      return true;
    }
    case Kw::PatternProperties:
      if (!v.is_object()) return true;
      for (const auto& [pattern, node] : k.pattern_props)
        for (size_t i = 0, n = member_count(v); i < n; ++i)
          if (matches(pattern, key_at(v, i)) && !check(node, value_at(v, i), err)) return false;
      return true;
    case Kw::AdditionalProperties: {
      if (!v.is_object()) return true;
      std::vector<std::string> extra;
      for (size_t m = 0, members = member_count(v); m < members; ++m) {
        const std::string_view key = key_at(v, m);
        bool known = false;
        if (ids) {
          const uint32_t id = ids->get(static_cast<uint32_t>(m));
          known = id != NameTable::kAbsent && k.known[id];
        } else {
          for (const std::string* name : k.known_names)
            if (same_name(*name, key)) {
              known = true;
              break;
            }
        }
        if (!known) {
          for (int re : k.known_patterns)
            if (matches(re, key)) {
              known = true;
              break;
            }
        }
        if (known) continue;
        if (k.forbid) {
          if (!err) return false;
          extra.emplace_back(key);
        } else if (!check(k.sub, value_at(v, m), err)) {
          return false;
        }
      }
      if (extra.empty()) return true;
      std::string s = "Additional properties are not allowed (";
      for (size_t i = 0; i < extra.size(); ++i) s += (i ? ", '" : "'") + secrets::mask_text(text::sanitize_utf8(extra[i])) + "'";
      s += extra.size() == 1 ? " was unexpected)" : " were unexpected)";
      *err = std::move(s);
      return false;
    }
    case Kw::PrefixItems:
      if (!v.is_array()) return true;
      for (size_t i = 0; i < v.size() && i < k.subs.size(); ++i)
        if (!check(k.subs[i], element(v, i), err)) return false;
      return true;
    case Kw::Items: {
      if (!v.is_array()) return true;
      // Only the elements after those that a sibling prefixItems covers.
      for (size_t i = k.count; i < v.size(); ++i)
        if (!check(k.sub, element(v, i), err)) return false;
      return true;
    }
    case Kw::Contains:
      if (!v.is_array()) return true;
      for (size_t i = 0; i < v.size(); ++i)
        if (check(k.sub, element(v, i), nullptr)) return true;
      return fail([&] { return "None of " + quoted(v) + " are valid under the given schema"; });
    case Kw::UniqueItems:
      if (!v.is_array()) return true;
      if (has_duplicate(v)) return fail([&] { return quoted(v) + " has non-unique elements"; });
      return true;
    case Kw::OneOf: {
      int valid = 0;
      for (int s : k.subs)
        if (check(s, v, nullptr) && ++valid > 1) break;
      if (valid == 1) return true;
      return fail([&] {
        return quoted(v) + (valid == 0 ? " is not valid under any of the schemas listed in the 'oneOf' keyword"
                                             : " is valid under more than one of the schemas listed in the 'oneOf' keyword");
      });
    }
    case Kw::AnyOf:
      for (int s : k.subs)
        if (check(s, v, nullptr)) return true;
      return fail([&] { return quoted(v) + " is not valid under any of the schemas listed in the 'anyOf' keyword"; });
    case Kw::AllOf:
      for (int s : k.subs)
        if (!check(s, v, err)) return false;
      return true;
    case Kw::If:
      if (check(k.sub, v, nullptr)) return k.then_node < 0 || check(k.then_node, v, err);
      return k.else_node < 0 || check(k.else_node, v, err);
    case Kw::Not:
      if (!check(k.sub, v, nullptr)) return true;
      return fail([&] { return dump_compact(*k.value) + " is not allowed for " + quoted(v); });
    case Kw::Ref: return follow(k, v, err);
  }
  return true;
}

namespace {

std::shared_ptr<Compiled> start(Json schema, bool eager) {
  auto c = std::make_shared<Compiled>();
  c->root = std::move(schema);
  c->eager = eager;
  if (c->root.is_object()) {
    auto it = c->root.find("$id");
    if (it != c->root.end() && it->is_string()) c->base_id = it->get<std::string>();
    // An empty fragment names the document as well as no fragment does.
    if (!c->base_id.empty() && c->base_id.back() == '#') c->base_id.pop_back();
  }
  return c;
}

// A chain of subschemas applied to the same value (`$ref`, `allOf`, `anyOf`, `oneOf`,
// `not`, `if`, `then`, `else`) that leads back to where it started would never end: the
// message names the first schema of such a loop. Keywords that apply to members or
// elements (`properties`, `items`, ...) descend into the value and end with it.
Status refuse_cycles(const Compiled& c) {
  enum : uint8_t { kNew, kOpen, kDone };
  std::vector<uint8_t> state(c.nodes.size(), kNew);
  auto in_place = [&](int node, auto&& each) {
    for (const Keyword& k : c.nodes[static_cast<size_t>(node)]->kws)
      switch (k.kw) {
        case Kw::Ref:
        case Kw::Not: each(k.sub); break;
        case Kw::AllOf:
        case Kw::AnyOf:
        case Kw::OneOf:
          for (int s : k.subs) each(s);
          break;
        case Kw::If:
          each(k.sub);
          if (k.then_node >= 0) each(k.then_node);
          if (k.else_node >= 0) each(k.else_node);
          break;
        default: break;
      }
  };
  // Depth first without recursion: a node stays on the stack with the successors still to visit.
  struct Frame {
    int node;
    std::vector<int> next;
  };
  for (size_t start = 0; start < c.nodes.size(); ++start) {
    if (state[start] != kNew) continue;
    std::vector<Frame> stack;
    auto open = [&](int node) {
      state[static_cast<size_t>(node)] = kOpen;
      Frame f{node, {}};
      in_place(node, [&](int s) { f.next.push_back(s); });
      stack.push_back(std::move(f));
    };
    open(static_cast<int>(start));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next.empty()) {
        state[static_cast<size_t>(top.node)] = kDone;
        stack.pop_back();
        continue;
      }
      const int s = top.next.back();
      top.next.pop_back();
      if (state[static_cast<size_t>(s)] == kOpen)
        return err(c.nodes[static_cast<size_t>(s)]->where + ": a reference cycle that does not descend into the instance");
      if (state[static_cast<size_t>(s)] == kNew) open(s);
    }
  }
  return {};
}

}  // namespace

Result<Validator> Validator::compile(const Json& schema) { return compile(Json(schema)); }

Result<Validator> Validator::compile(Json&& schema) {
  auto c = start(std::move(schema), true);
  Compiler compiler(*c);
  auto root = compiler.node(c->root, "#", 0);
  if (!root) return root.failure();
  if (auto acyclic = refuse_cycles(*c); !acyclic) return acyclic.failure();
  Validator v;
  v.c_ = std::move(c);
  return v;
}

Validator Validator::compile_on_use(std::string_view text, std::size_t defs_begin, std::size_t defs_end,
                                    const std::vector<Definition>& defs) {
  std::optional<Json> schema;
  if (defs_end > defs_begin && defs_end <= text.size()) {
    std::string rest;
    rest.reserve(text.size() - (defs_end - defs_begin) + 2);
    rest.append(text.substr(0, defs_begin)).append("{}").append(text.substr(defs_end));
    schema = json_scan::parse(rest);
  } else {
    schema = json_scan::parse(text);
  }
  if (!schema) fault("the schema text does not parse");
  return compile_on_use(std::move(*schema), defs);
}

Validator Validator::compile_on_use(Json schema, const std::vector<Definition>& defs) {
  auto c = start(std::move(schema), false);
  for (const auto& d : defs) c->def_texts.emplace(d.name, d.text);
  Compiler compiler(*c);
  auto root = compiler.node(c->root, std::string(), 0);
  if (!root) fault(root.error());
  c->ready(*root);
  Validator v;
  v.c_ = std::move(c);
  return v;
}

namespace {

template <class V>
std::optional<std::string> first_error_of(Compiled& c, const V& instance) {
  std::string e;
  t_budget = kCheckBudget;
  t_stack_floor = stack_floor();
  const bool ok = c.check(0, instance, &e);
  if (t_budget < 0) [[unlikely]]
    return std::string("Value nested too deeply to check");
  if (ok) return std::nullopt;
  return e;
}

}  // namespace

std::optional<std::string> Validator::first_error(const Json& instance) const { return first_error_of(*c_, instance); }

std::optional<std::string> Validator::first_error(const json_scan::Tree::Ref& instance) const {
  return first_error_of(*c_, instance);
}

}  // namespace vorn::json_schema
