#pragma once
// The one secret recogniser of the program: finds values that look like credentials in
// a text (private-key blocks, cloud access key ids, source-host tokens, API secret keys,
// chat-service tokens, password assignments), and the policy of record keys that must
// never carry prompts, conversations or credentials. Intake, friction, the host diff
// masking, the boundary check and message quoting call it, so that all of them agree on
// what a secret is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vorn::secrets {

struct Finding {
  size_t start = 0;  // byte offsets of the secret-looking span in the text
  size_t end = 0;
  std::string_view kind;    // "private-key", "aws-access-key-id", "github-token", "secret-key", "slack-token", "password-assignment"
  std::string_view prefix;  // the part that may be shown: the key's fixed prefix ("sk", "AKIA", "ghp", "xoxb") or the assignment's name
};

// Every secret-looking span, left to right, not overlapping.
std::vector<Finding> find_all(std::string_view text);
// Whether `text` holds at least one secret-looking span.
bool contains_secret(std::string_view text);
// `text` with every secret-looking span replaced by `mask` (a password assignment keeps
// its name and "=": "password=***").
std::string redact(std::string_view text, std::string_view mask = "***");

// The key policy of stored records (friction inbox, intake payloads): a key named like
// a prompt, a conversation or a credential is refused. Returns the reason, "forbidden
// key: {key}" for the exact names or "forbidden key pattern: {key}", or nullopt.
std::optional<std::string> forbidden_key(std::string_view key);

// Checks one record object's own members: the key policy above, then (for automated
// friction records) no "projectLayerFacts", then no secret-looking string value.
// Returns the refusal text, or nullopt when the object passes (or is no object).
std::optional<std::string> check_record_keys(const Json& obj, bool automated);

}  // namespace vorn::secrets
