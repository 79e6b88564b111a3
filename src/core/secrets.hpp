#pragma once
// The one secret recogniser of the program: finds values that look like credentials in
// a text (private-key blocks, cloud access key ids, source-host tokens, API secret keys,
// chat-service tokens, password assignments), the one masking of what it finds, the one
// URL masker, and the policy of record keys that must never carry prompts, conversations
// or credentials. Intake, friction, hooks, the host diffs, the endpoint probe, the stores'
// errors, the boundary check and message quoting call it, so that all of them agree on
// what a secret is and how it is shown: as "***".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vorn::secrets {

// What every masked span shows.
inline constexpr std::string_view kMask = "***";

struct Finding {
  size_t start = 0;  // byte offsets of the secret-looking span in the text
  size_t end = 0;
  std::string_view kind;    // "private-key", "aws-access-key-id", "github-token", "secret-key", "slack-token", "password-assignment"
  std::string_view prefix;  // the part that may be named: the key's fixed prefix ("sk", "AKIA", "ghp", "xoxb", "BEGIN") or the assignment's name
  bool open = false;        // a private-key block whose END marker is not in the text: the span runs to its end
  size_t value = 0;         // where an assignment's value begins (its quote, if quoted); `start` for the other kinds
};

// Every secret-looking span, left to right, not overlapping. A private-key block runs from
// its BEGIN marker through its END marker (or to the end of the text); an assignment from
// its name through its value ("password=hunter2", `DB_PASSWD = "two words"`). A value made
// only of "*" is taken for one already masked and is not flagged again.
std::vector<Finding> find_all(std::string_view text);
// Whether `text` holds at least one secret-looking span.
bool contains_secret(std::string_view text);
// The one masking function: `text` with every secret-looking span replaced by "***".
std::string redact(std::string_view text);
// A copy of `v` in which every object key and every string is redacted: for quoting a
// value of the user's in a message.
Json redact_json(const Json& v);
// The end offset of the first private-key END marker in `text`, or npos.
size_t private_key_end(std::string_view text);

// ---- URLs ------------------------------------------------------------------------------

// A URL as it may be shown. "***" stands for the password of the user part (the user part
// runs to the last "@" before the host; "user%3Apw" counts as "user:pw"), for the value of
// every query, fragment or ";" parameter whose name (percent-decoded) reads like a
// credential, and for any part (user, host, path segment, parameter) that the recogniser
// flags once percent-decoded. A URL without a scheme ("alice:pw@host:9/x") is read from
// its user part on. A URL without any of these comes back unchanged.
std::string mask_url(std::string_view url);
// Whether a parameter name (already percent-decoded) reads like a credential: a word of
// it (split at punctuation and at lower-to-upper case changes) is token, key, secret,
// password, signature, auth, credential, session and the like.
bool credential_name(std::string_view name);
// The secret texts of a URL, as mask_url hides them: each as written and percent-decoded,
// longest first, without duplicates and without empty ones.
std::vector<std::string> url_secrets(std::string_view url);
// `text` with each of `secrets` replaced by "***" only where it can stand: as a whole
// token (no letter, digit or "_" right before or after it); a secret of four characters or
// more also inside a double-quoted part of the text. Longer secrets go first.
std::string scrub(std::string_view text, const std::vector<std::string>& secrets);
// A free text (an error message) as it may be shown: every "scheme://…" in it masked as by
// mask_url, then redacted.
std::string mask_text(std::string_view text);

// ---- record keys -----------------------------------------------------------------------

// The key policy of stored records (friction inbox, intake payloads): a key named like
// a prompt, a conversation or a credential is refused. Returns the reason, "forbidden
// key: {key}" for the exact names or "forbidden key pattern: {key}" (the key redacted),
// or nullopt.
std::optional<std::string> forbidden_key(std::string_view key);

// Checks one record object's own members: the key policy above, then (for automated
// friction records) no "projectLayerFacts", then no secret-looking string value.
// Returns the refusal text, or nullopt when the object passes (or is no object).
std::optional<std::string> check_record_keys(const Json& obj, bool automated);

}  // namespace vorn::secrets
