// The check of the JSON Schema validator that only asks whether a value is valid: no
// message is built, an object's `required`, `properties` and `additionalProperties` are
// one walk over its members, and every other keyword answers as the ordered check does.
#include "core/json_schema_detail.hpp"

namespace vorn::json_schema {

// A reference moves to another schema node while `v` stays the same, so a schema that refers back
// to itself can recurse without the value getting any smaller; hence the evaluation goes through
// `within_budget`.
template <class V>
bool Compiled::valid_ref(const Keyword& k, const V& v) {
  return within_budget(k, [&] { return valid(k.sub, v); });
}

// Runs the merged member walk first if the node has one, then the keywords in order, and returns
// at the first failure; reaching the end means that nothing objected.
template <class V>
bool Compiled::valid_node(const Node& node_at, int node, const V& v) {
  // Must come before any other field of the node is read, `fixed` included.
  if (!node_at.ready) compile_late(node);
  const Node& n = node_at;
  if (n.fixed != Node::Bool::None) [[unlikely]]
    return n.fixed == Node::Bool::True;
  const bool object = v.is_object();
  if (object && n.members.on) {
    const Node::Members& plan = n.members;
    // Counts the required names met instead of looking each one up. With `a` and `b` required,
    // `{"a":1,"c":2}` reaches 1 of 2 and fails after the walk. The count is exact only while
    // member names are unique.
    uint32_t required = 0;
    for (size_t m = 0, count = member_count(v); m < count; ++m) {
      const uint32_t id = n.names.find(key_at(v, m));
      if (id != NameTable::kAbsent) {
        required += plan.required[id];
        if (const int32_t p = plan.property[id]; p >= 0) {
          if (!valid(p, value_at(v, m))) return false;
          continue;
        }
        // Having an id is not enough to escape the rule for extra members: an id with neither a
        // property node nor this flag falls through like an unknown name.
        if (plan.named[id]) continue;
      }
      if (plan.extra == Node::Members::Extra::forbid) return false;
      if (plan.extra == Node::Members::Extra::node && !valid(plan.extra_node, value_at(v, m))) return false;
    }
    if (required != plan.required_count) return false;
  }
  for (const Keyword& k : n.kws) {
    switch (k.kw) {
      case Kw::Type:
        if (!(type_bits(v) & k.types)) return false;
        break;
      case Kw::Required:
      case Kw::Properties:
      case Kw::AdditionalProperties:
        // With the plan on, the walk above has already answered these three; a value that is no
        // object passes them.
        if (!object || n.members.on) break;
        if (k.kw == Kw::Required) {
          if (!check_kw(n, k, v, nullptr, nullptr)) return false;
        } else if (k.kw == Kw::Properties) {
          // A property absent from the object passes here; only `required` rejects absence.
          size_t hint = 0;
          for (const auto& [name, sub] : k.props)
            if (const size_t m = member(v, *name, hint); m != kNoMember && !valid(sub, value_at(v, m))) return false;
        } else {
          for (size_t m = 0, count = member_count(v); m < count; ++m) {
            const std::string_view key = key_at(v, m);
            bool known = false;
            for (const std::string* name : k.known_names)
              if (same_name(*name, key)) {
                known = true;
                break;
              }
            // Patterns are tried only when no listed name matched, and only up to the first match.
            for (size_t i = 0; !known && i < k.known_patterns.size(); ++i) known = matches(k.known_patterns[i], key);
            if (known) continue;
            if (k.forbid || !valid(k.sub, value_at(v, m))) return false;
          }
        }
        break;
      case Kw::PatternProperties:
        if (!object) break;
        // A key that matches two patterns must satisfy both subschemas.
        for (const auto& [pattern, sub] : k.pattern_props)
          for (size_t m = 0, count = member_count(v); m < count; ++m)
            if (matches(pattern, key_at(v, m)) && !valid(sub, value_at(v, m))) return false;
        break;
      case Kw::PrefixItems:
        if (!v.is_array()) break;
        for (size_t i = 0; i < v.size() && i < k.subs.size(); ++i)
          if (!valid(k.subs[i], element(v, i))) return false;
        break;
      case Kw::Items:
        if (!v.is_array()) break;
        // Elements before `k.count` are skipped: with a count of 2, an array of three has only its
        // last element checked, and a shorter one passes.
        for (size_t i = k.count; i < v.size(); ++i)
          if (!valid(k.sub, element(v, i))) return false;
        break;
      case Kw::Contains: {
        if (!v.is_array()) break;
        bool found = false;
        // An empty array leaves `found` false and fails.
        for (size_t i = 0; !found && i < v.size(); ++i) found = valid(k.sub, element(v, i));
        if (!found) return false;
        break;
      }
      case Kw::OneOf: {
        int count = 0;
        // A second match settles the failure, so the remaining subschemas are not evaluated.
        for (int s : k.subs)
          if (valid(s, v) && ++count > 1) break;
        if (count != 1) return false;
        break;
      }
      case Kw::AnyOf: {
        bool any = false;
        for (size_t i = 0; !any && i < k.subs.size(); ++i) any = valid(k.subs[i], v);
        if (!any) return false;
        break;
      }
      case Kw::AllOf:
        for (int s : k.subs)
          if (!valid(s, v)) return false;
        break;
      case Kw::If:
        // The condition's own result never fails the node; it only picks the branch, and a
        // negative index means there is none to satisfy.
        if (valid(k.sub, v) ? (k.then_node >= 0 && !valid(k.then_node, v)) : (k.else_node >= 0 && !valid(k.else_node, v)))
          return false;
        break;
      case Kw::Not:
        if (valid(k.sub, v)) return false;
        break;
      case Kw::Ref:
        if (!valid_ref(k, v)) return false;
        break;
      default:
        // The keywords that look at the value alone.
        if (!check_kw(n, k, v, nullptr, nullptr)) return false;
        break;
    }
  }
  return true;
}

// The templates are defined in this source file, so each value type used elsewhere needs its
// instantiation here to link.
template bool Compiled::valid_node<Json>(const Node&, int, const Json&);
template bool Compiled::valid_node<Ref>(const Node&, int, const Ref&);
template bool Compiled::valid_ref<Json>(const Keyword&, const Json&);
template bool Compiled::valid_ref<Ref>(const Keyword&, const Ref&);

}  // namespace vorn::json_schema
