#pragma once
// The record-key policy: the key names a stored record may not hold, and the check of one
// record object's members against them and against the recogniser.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::secrets_record {

// The key names of stored records (friction inbox, intake payloads): a key named like
// a prompt, a conversation or a credential is refused. Returns the reason, "forbidden
// key: {key}" for the exact names or "forbidden key pattern: {key}" (the key masked), or
// nullopt.
std::optional<std::string> forbidden_key(std::string_view key);

// Checks one record object's own members, each in turn: the key names above, then (for
// automated friction records) no "projectLayerFacts", then no key and no string value
// that the recogniser flags as written or JSON-escaped (holds_secret; "blocked secret-ish
// substring in value", naming neither).
// Returns the refusal text, or nullopt when the object passes (or is no object).
std::optional<std::string> check_record_keys(const Json& obj, bool automated);

}  // namespace vorn::secrets_record
