#pragma once
// The one secret recogniser of the program: finds values that look like credentials in
// a text (private-key blocks, cloud key ids, source-host, registry and chat tokens, API
// keys, JSON Web Tokens, Authorization values, assignments to names like a credential's,
// URLs with a password or a credential parameter), and the one masking of what it
// finds, over any text. Every place that quotes text of the user's calls mask_text (or
// mask_json), and the policies that refuse secrets in stored records ask contains_secret,
// so that all of them agree on what a secret is and how it is shown: as "***".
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
  // "private-key", "aws-access-key-id", "github-token", "gitlab-token", "npm-token",
  // "google-api-key", "secret-key", "slack-token", "jwt", "authorization",
  // "password-assignment", "url"
  std::string_view kind;
  std::string_view prefix;  // the part that may be named: the key's fixed prefix ("sk", "AKIA", "ghp", "xoxb", "BEGIN"), the credential word of an assignment's name, a URL's scheme
  bool open = false;        // a private-key block whose end marker is not in the text: the span runs to its end
  size_t value = 0;         // where an assignment's value begins (its quote, if quoted); `start` for the other kinds
  std::string shown;        // a URL: the span as shown, its secret parts masked; the other kinds show "***"
};

// Every secret-looking span, left to right, not overlapping. A private-key block runs from
// its BEGIN marker through its END marker (or to the end of the text); an assignment from
// its name through its whole value: a quoted one through its closing quote (honouring
// "\""), any other one to white space ("password=hunter2", `DB_PASSWD = "two words"`,
// `"api_key": "..."`, "password: x" first on a line, "--password x"); a URL from its
// scheme (or its user part) to its end. A value made only of "*" is taken for one already
// masked, and one made only of references to variables ("${env:NAME}", "$NAME") for no
// secret; neither is flagged.
std::vector<Finding> find_all(std::string_view text);
// Whether `text` holds at least one secret-looking span.
bool contains_secret(std::string_view text);
// Whether a string value holds a secret as written or as a document shows it, quoted as a
// JSON string: what a preview masks in either form, a record policy refuses.
bool holds_secret(std::string_view value);
// The one masking function: `text` with every span of find_all shown masked, a URL in its
// parts, every other span as "***".
std::string mask_text(std::string_view text);
// A copy of `v` in which every object key and every string is masked: for quoting a
// value of the user's in a message.
Json mask_json(const Json& v);
// The end offset of the first private-key END marker in `text`, or npos.
size_t private_key_end(std::string_view text);
// The bytes the recogniser's passes have read on this thread so far: what masking a text
// cost, however its URLs nest.
size_t scanned_bytes();

// ---- URLs ------------------------------------------------------------------------------

// How mask_text shows a URL: "***" stands for the password of the user part (the user
// part runs to the last "@" before the host, also past a raw "/", "?" or "#" in the
// password; "user%3Apw" counts as "user:pw"), for the value of every query, fragment or ";"
// parameter whose name (percent-decoded) reads like a credential, and for any part (user,
// host, path segment, parameter) that the recogniser flags once percent-decoded. A URL
// without a scheme ("alice:pw@host:9/x") is read from its user part on.
// Whether a parameter name (already percent-decoded) reads like a credential: a word of
// it (split at punctuation and at lower-to-upper case changes) is token, key, secret,
// password, signature, auth, credential, session and the like, or it ends in one of
// them ("jsessionid", "phpsessid").
bool credential_name(std::string_view name);
// The secret texts of a URL, as mask_text hides them: each as written and percent-decoded,
// and the pieces of each between the URL's delimiters ("/", "?", "#", "@", ":", ";", "&"),
// longest first, without duplicates and without empty ones.
std::vector<std::string> url_secrets(std::string_view url);
// `text` with each of `secrets` replaced by "***" only where it can stand: as a whole
// token (no letter, digit or "_" right before or after it); a secret of four characters or
// more also inside a double-quoted part of the text. Longer secrets go first.
std::string scrub(std::string_view text, const std::vector<std::string>& secrets);

// ---- record keys -----------------------------------------------------------------------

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

}  // namespace vorn::secrets
