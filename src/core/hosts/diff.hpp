#pragma once
// The whole-file diff of a host file, the plain-text token guard and the masking of
// secret-looking values in a printed diff.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::hosts_diff {

// Every line of both texts with " ", "-" or "+" in front, under the header
// "--- a/{label}\n+++ b/{label}\n@@ changes @@\n"; empty when both texts are empty.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label);

// The refusal message when the diff shows a literal bearer token or the value of the
// token variable; nullopt when it is clean.
std::optional<std::string> assert_no_plaintext_token(std::string_view diff, const std::string& token_env);

// The diff as printed: string values that look secret are shown as "***".
std::string mask_secrets(std::string_view diff);

// Whether a string value under `key` is shown masked: a key named like a credential, a
// "Bearer"/"Basic" value, or a value the secret recogniser flags; never a value made
// only of ${env:NAME} references.
bool is_secret_value(std::string_view key, std::string_view value);

}  // namespace vorn::hosts_diff
