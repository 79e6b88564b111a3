// The compiler of the JSON Schema validator: a schema value into nodes of keyword
// checks, up front or as checks first reach them.
#include <cstdio>
#include <cstdlib>

#include "core/json_patch.hpp"
#include "core/json_schema_detail.hpp"

namespace vorn::json_schema {

namespace {

constexpr std::string_view kAnnotations[] = {
    "$schema",     "$comment", "$defs",    "definitions",     "$anchor",          "$vocabulary",
    "title",       "description", "deprecated", "format", "default",        "examples",         "readOnly",
    "writeOnly",   "contentEncoding", "contentMediaType", "contentSchema", "then", "else",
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
    plan_members(n, kws, names.size());
    n.names.build(std::move(names));
    n.kws = std::move(kws);
    return {};
  }

 private:
  // The one walk over an object's members of the check without messages (Node::Members).
  static void plan_members(Node& n, const std::vector<Keyword>& kws, size_t names) {
    Node::Members& m = n.members;
    m.property.assign(names, -1);
    m.required.assign(names, 0);
    m.named.assign(names, 0);
    bool any = false;
    for (const Keyword& k : kws) {
      if (k.kw == Kw::PatternProperties) return;
      if (k.kw == Kw::Required) {
        any = true;
        for (uint32_t id : k.ids) m.required[id] = 1;
      } else if (k.kw == Kw::Properties) {
        any = true;
        for (size_t i = 0; i < k.ids.size(); ++i) {
          m.property[k.ids[i]] = k.props[i].second;
          m.named[k.ids[i]] = 1;
        }
      } else if (k.kw == Kw::AdditionalProperties) {
        if (!k.known_patterns.empty()) return;
        any = true;
        m.extra = k.forbid ? Node::Members::Extra::forbid : Node::Members::Extra::node;
        m.extra_node = k.sub;
      }
    }
    for (uint8_t r : m.required) m.required_count += r;
    m.on = any;
  }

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

}  // namespace vorn::json_schema
