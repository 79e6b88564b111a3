// The values of the JSON Schema validator: equality as the draft defines it, the hash that
// agrees with it, and the quoting of an offending value in a message.
#include "core/json_schema_detail.hpp"
#include "core/secrets.hpp"

namespace vorn::json_schema {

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

}  // namespace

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

namespace {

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

}  // namespace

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



}  // namespace vorn::json_schema
