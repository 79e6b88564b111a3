#pragma once
// The two member looks every intake module takes at a record, an index line or an
// answer: any member by name, and whether a string member holds a given text.
#include <string_view>

#include "core/json.hpp"

namespace vorn::intake_members {

// The member `key` of `obj`; nullptr when `obj` is not an object or lacks it.
inline const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Whether the member `key` of `obj` is a string equal to `want`.
inline bool string_member_is(const Json& obj, std::string_view key, std::string_view want) {
  const std::string* s = string_member(obj, key);
  return s && *s == want;
}

}  // namespace vorn::intake_members
