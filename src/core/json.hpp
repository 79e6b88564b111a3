#pragma once
// Every JSON value in the program keeps the insertion order of its object members.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

using Json = nlohmann::ordered_json;

// Parses a JSON text; nullopt on any syntax error (no exceptions escape).
std::optional<Json> parse_json(std::string_view text);

// Parses a JSON text. On failure `error` is the reader's message (describe_parse_error).
bool parse_json(std::string_view text, Json& out, std::string& error);

// The reader's message for a text that does not parse: "{kind} at line {l} column {c}",
// the kind of error as the reader names it, the line and column counted from 1 over the
// bytes before `position` (the reader's count of bytes read). It never quotes the text:
// documents may hold credentials, and the message reaches reports and error output.
// `last_token` and `ex` are what the reader hands an event handler's parse_error.
std::string describe_parse_error(std::string_view text, std::size_t position, const std::string& last_token,
                                 const Json::exception& ex);

// Two-space indented text, keys in insertion order, invalid UTF-8 replaced, no trailing newline.
std::string dump_pretty(const Json& value);

// Compact one-line text (no whitespace between tokens), invalid UTF-8 replaced.
std::string dump_compact(const Json& value);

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

}  // namespace vorn
