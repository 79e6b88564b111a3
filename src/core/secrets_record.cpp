#include "core/secrets_record.hpp"

#include <array>

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::secrets_record {

using secrets::holds_secret;
using secrets::mask_text;

std::optional<std::string> forbidden_key(std::string_view key) {
  // Exact names, compared case-sensitively.
  static constexpr std::array<std::string_view, 4> kForbiddenKeys = {"messages", "thinking", "assistantResponse",
                                                                     "userPrompt"};
  static constexpr std::array<std::string_view, 15> kPatternWords = {
      "prompt",       "thinking",          "credential",     "secret",       "password",
      "token",        "authorization",     "bearer",         "apikey",       "assistantresponse",
      "assistantreply", "conversation",    "messages",       "userquery",    "usercontent"};
  for (std::string_view name : kForbiddenKeys)
    if (key == name) return "forbidden key: " + std::string(key);
  const std::string lowered = text::ascii_lower(key);
  for (std::string_view w : kPatternWords)
    if (lowered.find(w) != std::string::npos) return "forbidden key pattern: " + mask_text(key);
  return std::nullopt;
}

std::optional<std::string> check_record_keys(const Json& obj, bool automated) {
  if (!obj.is_object()) return std::nullopt;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    if (auto reason = forbidden_key(key)) return reason;
    if (automated && key == "projectLayerFacts")
      return std::string("projectLayerFacts is not allowed in automated inbox/import-to-ledger");
    // A key that holds a secret is refused as a value that holds one is: the text names
    // neither.
    if (holds_secret(key) || (it.value().is_string() && holds_secret(it.value().get_ref<const std::string&>())))
      return std::string("blocked secret-ish substring in value");
  }
  return std::nullopt;
}

}  // namespace vorn::secrets_record
