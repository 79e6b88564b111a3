#pragma once
// The program's JSON value and the accessors of its object members. Every JSON value in
// the program keeps the insertion order of its object members.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

using Json = nlohmann::ordered_json;

// The member `key` of `value` when it is a string; nullptr when `value` is not an object,
// lacks the member, or holds something else there.
inline const std::string* string_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The text of the string member `key` of `value` (as string_member), else `fallback`.
inline std::string string_member_or(const Json& value, std::string_view key, std::string_view fallback = {}) {
  const std::string* s = string_member(value, key);
  return s ? *s : std::string(fallback);
}

// Room for `n` members in the object `obj`: appending that many moves none of the members
// (their names and values keep their addresses).
inline void reserve_members(Json& obj, std::size_t n) { obj.get_ref<Json::object_t&>().reserve(n); }

// Appends the member `key` to the object `obj` without looking for an equal name: the
// caller knows the name is new. A keyed insert compares the name with every member so
// far (the object keeps its members in order, in one list), so building a wide object
// that way takes quadratic time. Answers the member appended.
inline Json::object_t::value_type& append_new_member(Json& obj, std::string key, Json value) {
  return obj.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

// Removes `key` from `obj` the way a swap-remove map does: the last member moves into
// the removed member's position. Returns true when the key was present.
bool swap_remove(Json& obj, const std::string& key);

// Whether `a` and `b` hold the same data, the order of object members aside; scalars
// compare as the JSON library compares them (1 equals 1.0).
bool same_data(const Json& a, const Json& b);

}  // namespace vorn
