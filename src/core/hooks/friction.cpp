#include "core/hooks/friction.hpp"

#include <array>

#include "core/regex.hpp"

namespace vorn::hooks_friction {

namespace {

// Exact names, compared case-sensitively.
constexpr std::array<std::string_view, 4> kForbiddenKeys = {"messages", "thinking", "assistantResponse",
                                                             "userPrompt"};

const regex::Regex& forbidden_key_pattern() {
  static const regex::Regex re = regex::Regex::must(
      "(?i)prompt|thinking|credential|secrets?|password|token|authorization|bearer|apikey|"
      "assistantresponse|assistantreply|conversation|messages|userquery|usercontent");
  return re;
}

// The opening words of a PEM private-key block, without its dashes.
const regex::Regex& private_key_marker() {
  static const regex::Regex re = regex::Regex::must("(?i)BEGIN PRIVATE KEY");
  return re;
}

// A live secret API key of a payment service: its fixed prefix and at least eight letters or digits.
const regex::Regex& live_secret_key() {
  static const regex::Regex re = regex::Regex::must(R"((?i)\bsk_live_[a-z0-9]{8,}\b)");
  return re;
}

}  // namespace

bool value_has_secret(std::string_view s) {
  return private_key_marker().is_match(s) || live_secret_key().is_match(s);
}

std::optional<std::string> validate_friction_object_keys(const Json& obj, bool automated) {
  if (!obj.is_object()) return std::nullopt;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    for (std::string_view name : kForbiddenKeys)
      if (key == name) return "forbidden key: " + key;
    if (forbidden_key_pattern().is_match(key)) return "forbidden key pattern: " + key;
    if (automated && key == "projectLayerFacts")
      return std::string("projectLayerFacts is not allowed in automated inbox/import-to-ledger");
    if (it.value().is_string() && value_has_secret(it.value().get_ref<const std::string&>()))
      return std::string("blocked secret-ish substring in value");
  }
  return std::nullopt;
}

}  // namespace vorn::hooks_friction
