// The checks of the JSON Schema validator: a value against the compiled nodes, in the
// order the schema lists its keywords, with the message of the first violation.
#include "core/json_schema_detail.hpp"
#include "core/secrets.hpp"

namespace vorn::json_schema {

// A reference can lead back to a schema that is already being checked, so the target's check is
// handed to within_budget as a callback instead of being called directly. Both the loop in
// check_node and the Ref case of check_kw go through here, so neither gets round the budget.
template <class V>
bool Compiled::follow(const Keyword& k, const V& v, std::string* err) {
  return within_budget(k, [&] { return check(k.sub, v, err); });
}

// Runs the node's keywords in order and stops at the first that fails. A null err asks for the
// verdict alone.
template <class V>
bool Compiled::check_node(const Node& node_at, int node, const V& v, std::string* err) {
  // A node may still be uncompiled when it is first reached, so this has to come before fixed,
  // names or kws are read.
  if (!node_at.ready) compile_late(node);
  const Node& n = node_at;
  // A schema that is just true or false is decided without looking at any keyword.
  if (n.fixed != Node::Bool::None) [[unlikely]] {
    if (n.fixed == Node::Bool::True) return true;
    if (err) *err = "False schema does not allow " + quoted(v);
    return false;
  }
  auto each = [&](const Slots* ids) {
    // A type that matches is settled here; one that doesn't goes on to check_kw, which tests it
    // again and builds the message.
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
  // Only objects under a node with many names get the table. Otherwise the keywords receive null
  // and compare names themselves.
  if (n.names.size() > kFewNames && v.is_object()) {
    // Each member's number in the node's names, for the keywords that look members up.
    const size_t members = member_count(v);
    Slots ids(members);
    for (size_t m = 0; m < members; ++m) ids.set(static_cast<uint32_t>(m), n.names.find(key_at(v, m)));
    return each(&ids);
  }
  return each(nullptr);
}

// True means that the keyword holds or doesn't apply: a minimum length says nothing about a
// number, so a number passes. When ids is not null, it must have been built from this same n and
// v, since it is indexed by v's members and holds n's name numbers.
template <class V>
bool Compiled::check_kw(const Node& n, const Keyword& k, const V& v, std::string* err, const Slots* ids) {
  // The message is built only when err is set, so checks made just for the verdict never pay for
  // quoting the value.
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
      // With texts set, one table lookup decides, and a value that is not a string fails at once.
      // Otherwise the value is compared with each listed one in turn.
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
      // With a maximum of 4, "été" takes 5 bytes, so the byte test doesn't settle it; its
      // characters are counted, and 3 pass.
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
      // The sign of c places the value against the limit. A value of 5 against a limit of 5 gives
      // 0, which passes Maximum and fails ExclusiveMaximum.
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
    // The two share their lookup: ids[i] is the number of names[i] for Required and of props[i]
    // for Properties, so these lists must stay parallel.
    case Kw::Required:
    case Kw::Properties: {
      if (!v.is_object() || k.ids.empty()) return true;
      if (!ids) {
        // Few names: each is looked for among the members, in schema order.
        size_t hint = 0;
        for (size_t i = 0; i < k.ids.size(); ++i) {
          const std::string& name = k.kw == Kw::Required ? *k.names[i] : *k.props[i].first;
          const size_t m = member(v, name, hint);
          // A missing member fails Required only; Properties checks just the members that are
          // present.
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
      // This turns ids round, from member to name into name to member. With names a, b, c numbered
      // 0, 1, 2 and members c, x, a, ids holds 2, absent, 0, and at becomes 2, absent, 0 for a, b,
      // c. Slots never set must read as kAbsent.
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
      // Each pattern is tried on the members in turn, so one member may have to satisfy several
      // schemas. Here n is the member count and hides the node.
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
          // Having a number is not enough, because names from Required are numbered in the same
          // table; known tells which of them count here.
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
        // Without err the first extra member decides. With it, all are gathered so that one
        // message can name them together.
        if (k.forbid) {
          if (!err) return false;
          extra.emplace_back(key);
        } else if (!check(k.sub, value_at(v, m), err)) {
          return false;
        }
      }
      // Names are gathered only when err is set, so past this point err can be written without a
      // test.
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
      // The count is a starting index, not a limit: with 2, an array of two passes untouched and
      // an array of three has only its last element checked.
      if (!v.is_array()) return true;
      // Only the elements after those that a sibling prefixItems covers.
      for (size_t i = k.count; i < v.size(); ++i)
        if (!check(k.sub, element(v, i), err)) return false;
      return true;
    }
    case Kw::Contains:
      if (!v.is_array()) return true;
      // Failed tries are no violation in themselves, so they run without err. An empty array has
      // no match and fails.
      for (size_t i = 0; i < v.size(); ++i)
        if (check(k.sub, element(v, i), nullptr)) return true;
      return fail([&] { return "None of " + quoted(v) + " are valid under the given schema"; });
    case Kw::UniqueItems:
      if (!v.is_array()) return true;
      if (has_duplicate(v)) return fail([&] { return quoted(v) + " has non-unique elements"; });
      return true;
    case Kw::OneOf: {
      // Counting stops at the second match, so valid ends as 0, 1 or 2, enough to choose the
      // message.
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
      // Here err is passed on, so the message comes from the failing subschema itself.
      for (int s : k.subs)
        if (!check(s, v, err)) return false;
      return true;
    case Kw::If:
      // The condition only picks the branch, and its own failure is never reported. A negative
      // index means there is no such branch, and the value passes.
      if (check(k.sub, v, nullptr)) return k.then_node < 0 || check(k.then_node, v, err);
      return k.else_node < 0 || check(k.else_node, v, err);
    case Kw::Not:
      if (!check(k.sub, v, nullptr)) return true;
      return fail([&] { return dump_compact(*k.value) + " is not allowed for " + quoted(v); });
    case Kw::Ref: return follow(k, v, err);
  }
  // A keyword kind without a case above puts no limit on the value.
  return true;
}

namespace {

// Checks from node 0, the root; an empty result means the value is valid.
template <class V>
std::optional<std::string> first_error_of(Compiled& c, const V& instance) {
  std::string e;
  t_stack_floor = stack_floor();
  // Most values are valid: asked first without messages, a value found valid is done;
  // only one that is not is checked again in order, for the message of its first violation.
  t_budget = kCheckBudget;
  // A pass that ran out of budget is not believed even if it says valid. The second pass starts
  // from a full budget, as the first has already spent from it.
  if (c.valid(0, instance) && t_budget >= 0) return std::nullopt;
  t_budget = kCheckBudget;
  const bool ok = c.check(0, instance, &e);
  // This is tested before ok because a check cut short proves nothing either way: a Not above it
  // would turn its answer round.
  if (t_budget < 0) [[unlikely]]
    return std::string("Value nested too deeply to check");
  if (ok) return std::nullopt;
  return e;
}

}  // namespace

// The template's body is in this file, so other files can link only to the value types
// instantiated here.
template bool Compiled::check_kw<Json>(const Node&, const Keyword&, const Json&, std::string*, const Slots*);
template bool Compiled::check_kw<Ref>(const Node&, const Keyword&, const Ref&, std::string*, const Slots*);

// Although this is const, it passes on a mutable Compiled, since a check may still have to compile
// nodes.
std::optional<std::string> Validator::first_error(const Json& instance) const { return first_error_of(*c_, instance); }

std::optional<std::string> Validator::first_error(const json_scan::Tree::Ref& instance) const {
  return first_error_of(*c_, instance);
}


}  // namespace vorn::json_schema
