#include "core/json_schema.hpp"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/regex.hpp"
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

struct PatternProp {
  regex::Regex re;
  int node;
};

struct Keyword {
  Kw kw;
  uint8_t types = 0;
  std::vector<std::string> type_names;  // for the message, in schema order
  Json value;                           // enum list, const value, limit, `not` schema text
  std::optional<regex::Regex> re;
  std::string pattern;
  uint64_t count = 0;
  std::vector<std::string> names;                  // required
  std::vector<std::pair<std::string, int>> props;  // properties
  std::vector<PatternProp> pattern_props;          // patternProperties
  // additionalProperties: the sibling `properties` names and `patternProperties`.
  std::vector<std::string> known_names;
  std::vector<regex::Regex> known_patterns;
  bool forbid = false;  // additionalProperties: false
  std::vector<int> subs;
  int sub = -1;
  int then_node = -1;
  int else_node = -1;
};

struct Node {
  enum class Bool { None, True, False } fixed = Bool::None;
  std::vector<Keyword> kws;
};

bool is_integer_value(const Json& v) {
  if (v.is_number_integer()) return true;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
  }
  return false;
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

const char* const kAnnotations[] = {
    "$schema",     "$id",       "$comment", "$defs",    "definitions",     "$anchor",          "$vocabulary",
    "title",       "description", "deprecated", "format", "default",        "examples",         "readOnly",
    "writeOnly",   "contentEncoding", "contentMediaType", "contentSchema", "then", "else",
};

// Pattern search on a text that may hold invalid UTF-8 (member names built in memory).
bool match_key(const regex::Regex& re, const std::string& s) {
  return text::is_valid_utf8(s) ? re.is_match(s) : re.is_match(text::sanitize_utf8(s));
}

bool is_annotation(const std::string& k) {
  for (const char* a : kAnnotations)
    if (k == a) return true;
  return false;
}

// JSON-pointer unescaping of one reference token.
std::string unescape_token(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '~' && i + 1 < t.size() && (t[i + 1] == '0' || t[i + 1] == '1')) {
      out += t[i + 1] == '0' ? '~' : '/';
      ++i;
    } else if (t[i] == '%' && i + 2 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(t[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(t.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += t[i];
    }
  }
  return out;
}

}  // namespace

struct Compiled {
  std::vector<Node> nodes;
  bool check(int node, const Json& v, std::string* err) const;
  bool check_kw(const Keyword& k, const Json& v, std::string* err) const;
};

namespace {

class Compiler {
 public:
  explicit Compiler(const Json& root) : root_(root) {
    if (root.is_object()) {
      auto it = root.find("$id");
      if (it != root.end() && it->is_string()) base_id_ = it->get<std::string>();
    }
  }

  Result<int> compile(const Json& s, const std::string& where) {
    auto known = by_location_.find(where);
    if (known != by_location_.end()) return known->second;
    int idx = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    by_location_[where] = idx;
    if (s.is_boolean()) {
      nodes_[idx].fixed = s.get<bool>() ? Node::Bool::True : Node::Bool::False;
      return idx;
    }
    if (!s.is_object()) return err(where + ": a schema must be an object or a boolean");
    std::vector<Keyword> kws;
    for (auto it = s.begin(); it != s.end(); ++it) {
      const std::string& key = it.key();
      const Json& val = it.value();
      std::string at = where + "/" + key;
      if (is_annotation(key)) continue;
      Keyword k;
      if (key == "type") {
        k.kw = Kw::Type;
        std::vector<Json> list;
        if (val.is_string()) list.push_back(val);
        else if (val.is_array()) list.assign(val.begin(), val.end());
        else return err(at + ": must be a string or an array");
        for (const auto& t : list) {
          if (!t.is_string()) return err(at + ": type names must be strings");
          std::string n = t.get<std::string>();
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
        }
      } else if (key == "enum") {
        if (!val.is_array()) return err(at + ": must be an array");
        k.kw = Kw::Enum;
        k.value = val;
      } else if (key == "const") {
        k.kw = Kw::Const;
        k.value = val;
      } else if (key == "pattern") {
        if (!val.is_string()) return err(at + ": must be a string");
        k.kw = Kw::Pattern;
        k.pattern = val.get<std::string>();
        auto re = regex::Regex::compile(k.pattern);
        if (!re) return err(at + ": " + re.error());
        k.re = std::move(*re);
      } else if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems") {
        if (!is_integer_value(val) || compare_numbers(val, Json(0)) < 0)
          return err(at + ": must be a non-negative integer");
        k.kw = key == "minLength"   ? Kw::MinLength
               : key == "maxLength" ? Kw::MaxLength
               : key == "minItems"  ? Kw::MinItems
                                    : Kw::MaxItems;
        k.count = val.is_number_float() ? static_cast<uint64_t>(val.get<double>()) : val.get<uint64_t>();
      } else if (key == "minimum" || key == "maximum" || key == "exclusiveMinimum" || key == "exclusiveMaximum") {
        if (!val.is_number()) return err(at + ": must be a number");
        k.kw = key == "minimum"            ? Kw::Minimum
               : key == "maximum"          ? Kw::Maximum
               : key == "exclusiveMinimum" ? Kw::ExclusiveMinimum
                                           : Kw::ExclusiveMaximum;
        k.value = val;
      } else if (key == "required") {
        if (!val.is_array()) return err(at + ": must be an array");
        k.kw = Kw::Required;
        for (const auto& n : val) {
          if (!n.is_string()) return err(at + ": names must be strings");
          k.names.push_back(n.get<std::string>());
        }
      } else if (key == "properties") {
        if (!val.is_object()) return err(at + ": must be an object");
        k.kw = Kw::Properties;
        for (auto p = val.begin(); p != val.end(); ++p) {
          auto sub = compile(p.value(), at + "/" + p.key());
          if (!sub) return err(sub.error());
          k.props.emplace_back(p.key(), *sub);
        }
      } else if (key == "patternProperties") {
        if (!val.is_object()) return err(at + ": must be an object");
        k.kw = Kw::PatternProperties;
        for (auto p = val.begin(); p != val.end(); ++p) {
          auto re = regex::Regex::compile(p.key());
          if (!re) return err(at + ": " + re.error());
          auto sub = compile(p.value(), at + "/" + p.key());
          if (!sub) return err(sub.error());
          k.pattern_props.push_back(PatternProp{std::move(*re), *sub});
        }
      } else if (key == "additionalProperties") {
        k.kw = Kw::AdditionalProperties;
        if (val.is_boolean() && !val.get<bool>()) {
          k.forbid = true;
        } else {
          auto sub = compile(val, at);
          if (!sub) return err(sub.error());
          k.sub = *sub;
        }
        if (auto pr = s.find("properties"); pr != s.end() && pr->is_object())
          for (auto p = pr->begin(); p != pr->end(); ++p) k.known_names.push_back(p.key());
        if (auto pp = s.find("patternProperties"); pp != s.end() && pp->is_object())
          for (auto p = pp->begin(); p != pp->end(); ++p) {
            auto re = regex::Regex::compile(p.key());
            if (!re) return err(at + ": " + re.error());
            k.known_patterns.push_back(std::move(*re));
          }
      } else if (key == "items" || key == "contains" || key == "not") {
        k.kw = key == "items" ? Kw::Items : key == "contains" ? Kw::Contains : Kw::Not;
        auto sub = compile(val, at);
        if (!sub) return err(sub.error());
        k.sub = *sub;
        k.value = val;
        if (auto pi = s.find("prefixItems"); key == "items" && pi != s.end() && pi->is_array()) k.count = pi->size();
      } else if (key == "prefixItems" || key == "oneOf" || key == "anyOf" || key == "allOf") {
        if (!val.is_array() || val.empty()) return err(at + ": must be a non-empty array");
        k.kw = key == "prefixItems" ? Kw::PrefixItems : key == "oneOf" ? Kw::OneOf : key == "anyOf" ? Kw::AnyOf : Kw::AllOf;
        for (size_t i = 0; i < val.size(); ++i) {
          auto sub = compile(val[i], at + "/" + std::to_string(i));
          if (!sub) return err(sub.error());
          k.subs.push_back(*sub);
        }
      } else if (key == "uniqueItems") {
        if (!val.is_boolean()) return err(at + ": must be a boolean");
        if (!val.get<bool>()) continue;
        k.kw = Kw::UniqueItems;
      } else if (key == "if") {
        k.kw = Kw::If;
        auto sub = compile(val, at);
        if (!sub) return err(sub.error());
        k.sub = *sub;
        if (auto t = s.find("then"); t != s.end()) {
          auto n = compile(*t, where + "/then");
          if (!n) return err(n.error());
          k.then_node = *n;
        }
        if (auto e = s.find("else"); e != s.end()) {
          auto n = compile(*e, where + "/else");
          if (!n) return err(n.error());
          k.else_node = *n;
        }
      } else if (key == "$ref") {
        if (!val.is_string()) return err(at + ": must be a string");
        auto target = resolve(val.get<std::string>());
        if (!target) return err(at + ": " + target.error());
        k.kw = Kw::Ref;
        k.sub = *target;
      } else {
        return err(at + ": unsupported keyword");
      }
      kws.push_back(std::move(k));
    }
    nodes_[idx].kws = std::move(kws);
    return idx;
  }

  std::vector<Node> take() { return std::move(nodes_); }

 private:
  Result<int> resolve(const std::string& ref) {
    std::string_view r = ref;
    if (!base_id_.empty() && r.substr(0, base_id_.size()) == base_id_) r.remove_prefix(base_id_.size());
    if (r.empty() || r[0] != '#') return err("cannot resolve reference \"" + ref + "\": only local references are allowed");
    r.remove_prefix(1);
    const Json* cur = &root_;
    std::string where = "#";
    if (!r.empty()) {
      if (r[0] != '/') return err("cannot resolve reference \"" + ref + "\"");
      size_t pos = 1;
      while (true) {
        size_t next = r.find('/', pos);
        std::string token = unescape_token(r.substr(pos, next == std::string_view::npos ? r.npos : next - pos));
        if (cur->is_object()) {
          auto it = cur->find(token);
          if (it == cur->end()) return err("cannot resolve reference \"" + ref + "\"");
          cur = &*it;
        } else if (cur->is_array()) {
          char* end = nullptr;
          unsigned long i = std::strtoul(token.c_str(), &end, 10);
          if (token.empty() || *end || i >= cur->size()) return err("cannot resolve reference \"" + ref + "\"");
          cur = &(*cur)[i];
        } else {
          return err("cannot resolve reference \"" + ref + "\"");
        }
        where += "/" + token;
        if (next == std::string_view::npos) break;
        pos = next + 1;
      }
    }
    return compile(*cur, where);
  }

  const Json& root_;
  std::string base_id_;
  std::vector<Node> nodes_;
  std::unordered_map<std::string, int> by_location_;
};

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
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

// The offending value as a message quotes it: at most 200 characters, then "…".
std::string quoted(const Json& v) {
  constexpr size_t kMaxQuoted = 200;
  std::string text = dump_compact(v);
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

}  // namespace

bool Compiled::check(int node, const Json& v, std::string* err) const {
  const Node& n = nodes[static_cast<size_t>(node)];
  if (n.fixed == Node::Bool::True) return true;
  if (n.fixed == Node::Bool::False) {
    if (err) *err = "False schema does not allow " + quoted(v);
    return false;
  }
  for (const Keyword& k : n.kws)
    if (!check_kw(k, v, err)) return false;
  return true;
}

bool Compiled::check_kw(const Keyword& k, const Json& v, std::string* err) const {
  auto fail = [&](auto&& build) {
    if (err) *err = build();
    return false;
  };
  switch (k.kw) {
    case Kw::Type: {
      uint8_t t = 0;
      switch (v.type()) {
        case Json::value_t::null: t = kNull; break;
        case Json::value_t::boolean: t = kBoolean; break;
        case Json::value_t::object: t = kObject; break;
        case Json::value_t::array: t = kArray; break;
        case Json::value_t::string: t = kString; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: t = kNumber | kInteger; break;
        case Json::value_t::number_float: t = is_integer_value(v) ? (kNumber | kInteger) : kNumber; break;
        default: break;
      }
      if (t & k.types) return true;
      return fail([&] {
        if (k.type_names.size() == 1) return quoted(v) + " is not of type \"" + k.type_names[0] + "\"";
        std::string s = quoted(v) + " is not of types ";
        for (size_t i = 0; i < k.type_names.size(); ++i) s += (i ? ", \"" : "\"") + k.type_names[i] + "\"";
        return s;
      });
    }
    case Kw::Enum:
      for (const auto& e : k.value)
        if (json_equal(e, v)) return true;
      return fail([&] { return quoted(v) + " is not one of " + dump_compact(k.value); });
    case Kw::Const:
      if (json_equal(k.value, v)) return true;
      return fail([&] { return dump_compact(k.value) + " was expected"; });
    case Kw::Pattern: {
      if (!v.is_string()) return true;
      const std::string& s = v.get_ref<const std::string&>();
      if (match_key(*k.re, s)) return true;
      return fail([&] { return quoted(v) + " does not match \"" + k.pattern + "\""; });
    }
    case Kw::MinLength:
    case Kw::MaxLength: {
      if (!v.is_string()) return true;
      size_t len = text::char_count(v.get_ref<const std::string&>());
      if (k.kw == Kw::MinLength ? len >= k.count : len <= k.count) return true;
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
      int c = compare_numbers(v, k.value);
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
        return quoted(v) + what + dump_compact(k.value);
      });
    }
    case Kw::Required:
      if (!v.is_object()) return true;
      for (const auto& name : k.names)
        if (v.find(name) == v.end()) return fail([&] { return Json(name).dump() + " is a required property"; });
      return true;
    case Kw::Properties:
      if (!v.is_object()) return true;
      for (const auto& [name, node] : k.props) {
        auto it = v.find(name);
        if (it != v.end() && !check(node, *it, err)) return false;
      }
      return true;
    case Kw::PatternProperties:
      if (!v.is_object()) return true;
      for (const auto& pp : k.pattern_props)
        for (auto it = v.begin(); it != v.end(); ++it)
          if (match_key(pp.re, it.key()) && !check(pp.node, it.value(), err)) return false;
      return true;
    case Kw::AdditionalProperties: {
      if (!v.is_object()) return true;
      std::vector<std::string> extra;
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        bool known = false;
        for (const auto& n : k.known_names)
          if (n == key) {
            known = true;
            break;
          }
        if (!known) {
          for (const auto& re : k.known_patterns)
            if (match_key(re, key)) {
              known = true;
              break;
            }
        }
        if (known) continue;
        if (k.forbid) {
          if (!err) return false;
          extra.push_back(key);
        } else if (!check(k.sub, it.value(), err)) {
          return false;
        }
      }
      if (extra.empty()) return true;
      std::string s = "Additional properties are not allowed (";
      for (size_t i = 0; i < extra.size(); ++i) s += (i ? ", '" : "'") + text::sanitize_utf8(extra[i]) + "'";
      s += extra.size() == 1 ? " was unexpected)" : " were unexpected)";
      *err = std::move(s);
      return false;
    }
    case Kw::PrefixItems:
      if (!v.is_array()) return true;
      for (size_t i = 0; i < v.size() && i < k.subs.size(); ++i)
        if (!check(k.subs[i], v[i], err)) return false;
      return true;
    case Kw::Items: {
      if (!v.is_array()) return true;
      // Only the elements after those that a sibling prefixItems covers.
      for (size_t i = k.count; i < v.size(); ++i)
        if (!check(k.sub, v[i], err)) return false;
      return true;
    }
    case Kw::Contains:
      if (!v.is_array()) return true;
      for (const auto& e : v)
        if (check(k.sub, e, nullptr)) return true;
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
      return fail([&] { return dump_compact(k.value) + " is not allowed for " + quoted(v); });
    case Kw::Ref:
      return check(k.sub, v, err);
  }
  return true;
}

Result<Validator> Validator::compile(const Json& schema) {
  Compiler c(schema);
  auto root = c.compile(schema, "#");
  if (!root) return err(root.error());
  auto compiled = std::make_shared<Compiled>();
  compiled->nodes = c.take();
  Validator v;
  v.c_ = std::move(compiled);
  return v;
}

std::optional<std::string> Validator::first_error(const Json& instance) const {
  std::string e;
  if (c_->check(0, instance, &e)) return std::nullopt;
  return e;
}

bool Validator::is_valid(const Json& instance) const { return c_->check(0, instance, nullptr); }

}  // namespace vorn::json_schema
