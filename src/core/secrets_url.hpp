#pragma once
// The masker's URLs: how a URL that carries a credential is shown, the secret texts it
// holds, and the scrub of those texts from another text.
#include <string>
#include <string_view>
#include <vector>

namespace vorn::secrets_url {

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
// The URL `url` as mask_text shows it; each secret text it hides goes to `found` (when
// given), as written.
std::string mask_url_into(std::string_view url, std::vector<std::string>* found);

}  // namespace vorn::secrets_url
