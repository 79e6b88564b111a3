#pragma once
// The one secret recogniser of the program: finds values that look like credentials in
// a text (private-key blocks, cloud key ids, source-host, registry and chat tokens, API
// keys, JSON Web Tokens, Authorization values, assignments to names like a credential's,
// URLs with a password or a credential parameter), and the one masking of what it
// finds, over any text. Every place that quotes text of the user's calls mask_text (or
// mask_json), and the policies that refuse secrets in stored records ask contains_secret,
// so that all of them agree on what a secret is and how it is shown: as "***".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/secrets_record.hpp"
#include "core/secrets_url.hpp"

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

// How a URL is shown and the secret texts it holds (core/secrets_url.hpp).
using secrets_url::credential_name;
using secrets_url::scrub;
using secrets_url::url_secrets;

// ---- record keys -----------------------------------------------------------------------

// The key names of stored records and the check of a record's members
// (core/secrets_record.hpp).
using secrets_record::check_record_keys;
using secrets_record::forbidden_key;

}  // namespace vorn::secrets
