#pragma once
// Friction records and the key policy that keeps prompts, conversations, reasoning text and
// secrets out of the friction inbox and out of intake payloads.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::hooks_friction {

// Checks one object's own members against the key policy; nullopt when it passes, else the refusal text.
std::optional<std::string> validate_friction_object_keys(const Json& obj, bool automated);

// The secret-value test (private-key marker, live secret-key prefix) on one string.
bool value_has_secret(std::string_view s);

}  // namespace vorn::hooks_friction
