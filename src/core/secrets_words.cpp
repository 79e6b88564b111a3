/*
 * Judges by spelling alone whether a name reads like a credential's and whether a value is plainly
 * something other than a secret, such as a placeholder, a variable reference, code, a path or a
 * type. The name tests build on one another: name_any joins four basic ones, while
 * name_before_colon is stricter and sends dashed names to header_name. The value tests stand
 * mostly alone, and mask_param shows a parameter unmasked as soon as literal, placeholder or
 * references accepts its value, so widening one of those shows more text. The only shared state is
 * constant tables. Functions returning a string_view return a part of their argument, so the
 * caller's text must outlive the result.
 */
#include "core/secrets_words.hpp"

#include <algorithm>
#include <array>

#include "core/secrets_table.hpp"
#include "core/text.hpp"

namespace vorn::secrets_words {

using namespace secrets_table;

namespace {

// These count as a whole name or after a separator. "key" and "pass" stay out of kGlued, where
// "monkey" and "bypass" would match.
constexpr std::array<std::string_view, 11> kWords = {"token", "secret",   "key",         "pwd",        "pass", "passwd",
                                                     "password", "passphrase", "credentials", "credential", "creds"};
// These are distinctive enough to count with any text right in front, as in "mypassword".
constexpr std::array<std::string_view, 10> kGlued = {"password", "passwd", "passphrase", "secret", "token", "apikey",
                                                     "accesskey", "secretkey", "privatekey", "authkey"};
// Names that read as a credential's whole: the framework's signing secret, the registry
// client's credential, the container registry's token.
constexpr std::array<std::string_view, 3> kWholeNames = {"secret_key_base", "_auth", "identitytoken"};

}  // namespace

// The character before the word must be one of `seps`, unless the word is the whole name: with
// "_-", "db_pass" passes and "bypass" does not. Callers choose `seps`; name_before_colon gives
// only "_".
bool ends_in_word(std::string_view n, std::string_view seps) {
  for (std::string_view w : kWords)
    if (iends(n, w) && (n.size() == w.size() || seps.find(n[n.size() - w.size() - 1]) != npos)) return true;
  // "auth" only after another word: "user_auth", "basic-auth".
  return n.size() > 4 && iends(n, "auth") && seps.find(n[n.size() - 5]) != npos;
}
bool is_word(std::string_view n) {
  for (std::string_view w : kWords)
    if (ieq(n, w)) return true;
  return false;
}
bool glued(std::string_view n) {
  for (std::string_view w : kGlued)
    if (iends(n, w)) return true;
  return false;
}
// Finds a word set off by its capital alone, so the comparison keeps case. The size checks refuse
// a bare "Token" and keep the index of the character before the word in range.
bool camel(std::string_view n) {
  for (std::string_view w : {"Token", "Secret", "Pwd", "Password"})
    if (n.size() > w.size() && text::ends_with(n, w)) {
      char b = n[n.size() - w.size() - 1];
      if (is_alnum(b)) return true;  // "authToken", "AWSToken", "XToken"
    }
  // "Key" ends many harmless names, so the text before it must end in a listed qualifier: "apiKey"
  // passes, "sortKey" does not.
  if (n.size() > 3 && text::ends_with(n, "Key")) {
    std::string_view head = n.substr(0, n.size() - 3);
    for (std::string_view w : {"api", "access", "secret", "private", "account", "auth", "client", "master", "signing",
                               "encryption", "shared", "storage", "subscription", "service", "session", "app"})
      if (iends(head, w)) return true;
  }
  return false;
}
// Finds a credential's name followed by up to three qualifying words and returns the part up to
// the credential; empty means no match. "DB_PASSWORD_PROD_EU" loses "EU", then "PROD", and gives
// "DB_PASSWORD". "password_hash" gives nothing, because "hash" is in kAbout. Since "key", "token"
// and "secret" are there too, a name that simply ends in one of them is left to the other name
// tests.
std::string_view qualified_head(std::string_view n) {
  // Words after a credential's name that name a thing about it, not the credential.
  static constexpr std::string_view kAbout[] = {
      "length", "len", "size", "min", "max", "minimum", "maximum", "name", "names", "id", "ids", "arn", "url",
      "uri", "urls", "endpoint", "path", "paths", "file", "files", "dir", "folder", "type", "kind", "hash",
      "hashed", "digest", "salt", "policy", "policies", "rule", "rules", "regex", "regexp", "pattern", "format",
      "prompt", "label", "field", "fields", "header", "headers", "param", "params", "ref", "refs", "reference",
      "version", "versions", "expiry", "expires", "expiration", "expire", "ttl", "timeout", "age", "count",
      "enabled", "enable", "disabled", "disable", "required", "require", "reset", "change", "changed", "hint",
      "strength", "history", "mode", "source", "provider", "store", "manager", "env", "var", "vars", "variable",
      "help", "text", "message", "msg", "error", "errors", "prefix", "suffix", "lookup", "location", "region",
      "backend", "method", "scheme", "key", "keys", "mount", "engine", "arg", "args", "option", "options", "flag",
      "flags", "list", "input", "form", "page", "link", "view", "template", "helper", "validator", "validation",
      "check", "checker", "generator", "chars", "characters", "rotation", "lifetime", "retries", "attempts",
      "created", "updated", "last", "status", "state", "schema", "encoding", "algorithm", "algo", "cipher",
      "iterations", "rounds", "cost", "bits", "class", "map", "table", "column", "col", "row", "index", "query",
      "token", "tokens", "secret", "secrets", "filter", "mask", "masked", "visible", "shown", "show", "hide",
      "hidden", "toggle", "button", "btn", "icon", "box", "dialog", "modal", "widget", "screen", "entry", "prop",
      "props", "attr", "attribute", "property", "config", "settings", "setting", "spec", "ui", "api", "service",
      "client", "server", "handler", "callback", "fn", "func", "function", "impl", "test", "tests", "mock", "stub",
      "sample", "example", "demo", "placeholder", "default", "pepper", "iv", "nonce", "rotated", "less",
      "complexity"};
  // The words a credential's name may end in here: only the ones that name a secret whole.
  static constexpr std::string_view kStrong[] = {"password", "passwd", "passphrase", "secret", "apikey", "api_key",
                                                 "api-key", "db_pass", "dbpass", "private_key", "privatekey"};
  std::string_view head = n;
  for (int words = 0; words < 3; ++words) {
    const size_t sep = head.find_last_of("_-");
    if (sep == npos || sep == 0) return {};
    const std::string_view word = head.substr(sep + 1);
    // A one-letter word or one with a digit ends the search, so "secret_2" gives nothing.
    if (word.size() < 2 || word.size() > 16 || !std::all_of(word.begin(), word.end(), is_alpha)) return {};
    for (std::string_view a : kAbout)
      if (ieq(word, a)) return {};
    head = head.substr(0, sep);
    // A word of two joined by "_" or "-" stands after no letter ("db_pass", not "xdb_pass");
    // one of a single word may be glued ("mypassword"), as a name's last word may.
    for (std::string_view w : kStrong)
      if (iends(head, w) && (head.size() == w.size() || w.find_first_of("_-") == npos ||
                             !is_alpha(head[head.size() - w.size() - 1])))
        return head;
  }
  return {};
}

bool whole_name(std::string_view n) {
  for (std::string_view w : kWholeNames)
    if (ieq(n, w)) return true;
  return false;
}

// The widest of the name tests: one hit is enough, and both "_" and "-" count as separators.
bool name_any(std::string_view n) {
  return ends_in_word(n, "_-") || glued(n) || camel(n) || whole_name(n);
}

// Accepts a dashed name in one of three ways: every part opens with a capital and the last is a
// listed word ("Primary-Key"); it starts with "x-" and ends in a credential word; or the part just
// before that word is a listed qualifier ("my-api-key"). "primary-key" meets none of them.
bool header_name(std::string_view n) {
  size_t dash = n.rfind('-');
  if (dash == npos || dash == 0) return false;
  std::string_view last = n.substr(dash + 1);
  bool capitalised = true;
  for (size_t p = 0; p < n.size() && capitalised;) {
    size_t q = n.find('-', p);
    if (q == npos) q = n.size();
    // An empty part, as in "A--Key", makes q equal p and so counts as not capitalised.
    capitalised = q > p && n[p] >= 'A' && n[p] <= 'Z';
    p = q + 1;
  }
  for (std::string_view w : {"Token", "Key", "Secret", "Password", "Passwd", "Pwd", "TOKEN", "KEY", "SECRET", "PASSWORD"})
    if (capitalised && last == w) return true;
  if (!is_word(last)) return false;
  if (istarts(n, "x-")) return true;
  std::string_view before = n.substr(0, dash);
  size_t d2 = before.rfind('-');
  std::string_view pair = d2 == npos ? before : before.substr(d2 + 1);
  for (std::string_view w : {"api", "access", "auth", "secret", "private", "client", "refresh", "session", "id", "bearer",
                             "security", "signing"})
    if (ieq(pair, w)) return true;
  return false;
}

// A bare "password" or "apikey" is refused here, since something must stand before the word:
// "db_password", "mypassword" and "dbPassword" pass.
bool name_before_colon(std::string_view n) {
  const bool dashed = n.find('-') != npos;
  if (!dashed && (ends_in_word(n, "_") && !is_word(n))) return true;
  if (!dashed && glued(n) && !is_word(n) && n.find_first_not_of('_') != npos) {
    for (std::string_view w : kGlued)
      if (iends(n, w) && n.size() > w.size()) return true;
  }
  if (!dashed && camel(n)) return true;
  if (whole_name(n)) return true;
  return dashed && header_name(n);
}

// Gives the credential word at the end of the name as it is spelled there: "client_secret" gives
// "secret", "apikey" gives "key". A name ending in no listed word, such as "db_pass", comes back
// whole.
std::string_view name_word(std::string_view name) {
  for (std::string_view w : {"passphrase", "password", "passwd", "secret", "token", "pwd", "key", "authorization"})
    if (iends(name, w)) return name.substr(name.size() - w.size());
  return name;
}

// Asks for a digit and a letter in at least eight characters without a space: "abcd1234" passes,
// "password" does not. Only the first 256 characters are read, which bounds the work on long
// values.
bool random_looking(std::string_view v) {
  if (v.size() < 8) return false;
  v = v.substr(0, 256);
  bool digit = false, letter = false;
  for (char ch : v) {
    if (is_space(ch)) return false;
    digit = digit || is_digit(ch);
    letter = letter || is_alpha(ch);
  }
  return digit && letter;
}

// Apart from the forms accepted at once by their opening, the whole value must be variable
// references set end to end. "$USER${HOST}" passes; "$USER-x" fails at the "-", because literal
// text next to a reference may be the secret.
bool references(std::string_view v) {
  if (text::starts_with(v, "${{")) return true;
  // A command's output: "$(command)", "`command`".
  if (text::starts_with(v, "$(") || (v.size() >= 2 && v.front() == '`' && v.back() == '`')) return true;
  // Without this an empty value would skip the loop and count as a reference.
  if (v.empty()) return false;
  while (!v.empty()) {
    if (v[0] != '$' || v.size() < 2) return false;
    if (v[1] == '{') {
      size_t close = v.find('}');
      // `close` is 2 for "${}", which names nothing.
      if (close == npos || close == 2) return false;
      v.remove_prefix(close + 1);
    } else {
      size_t i = 1;
      while (i < v.size() && (is_alnum(v[i]) || v[i] == '_')) ++i;
      if (i == 1) return false;
      v.remove_prefix(i);
    }
  }
  return true;
}

// Closing punctuation is dropped first, so a value cut out of JSON as "null}," still matches.
// Numbers are judged by their characters, not their grammar: "1.2.3" passes too.
bool json_literal(std::string_view v) {
  while (!v.empty() && (v.back() == ',' || v.back() == '}' || v.back() == ']')) v.remove_suffix(1);
  if (v == "true" || v == "false" || v == "null") return true;
  return !v.empty() && v.find_first_not_of("0123456789.-+eE") == npos;
}

std::string_view trim_punct(std::string_view v) {
  while (!v.empty() && std::string_view(",;:)}]").find(v.back()) != npos) v.remove_suffix(1);
  return v;
}

// Accepts a dotted name with its opening bracket, "os.getenv(", or with arguments and a final ")".
bool call(std::string_view v) {
  if (v.size() >= 3 && v.back() == ')') {
    size_t open = v.find('(');
    // The cut text ends in "(", so this recursion goes one level deep. The arguments are not
    // looked at.
    if (open != npos && open > 0) return call(v.substr(0, open + 1));
  }
  if (v.size() < 2 || v.back() != '(' || !(is_alpha(v[0]) || v[0] == '_')) return false;
  for (char ch : v.substr(0, v.size() - 1))
    if (!is_alnum(ch) && ch != '_' && ch != '.') return false;
  return true;
}

// Compares the whole value, so "nullable" is no match for "null".
bool literal(std::string_view v) {
  for (std::string_view w : {"true", "false", "none", "null", "nil", "undefined", "lambda", "value", "placeholder", "...", "\xe2\x80\xa6"})
    if (ieq(v, w)) return true;
  return false;
}

// One matching test is enough. Most words are sought in the lowered copy, but "EXAMPLE" in the
// value as written: in capitals it counts anywhere, in lower case only at the end.
bool placeholder(std::string_view v) {
  if (v.size() > 128) return false;  // each check reads a value once, whatever its length
  if (!v.empty() && v.front() == '<') return true;  // "<token>", "<your API token>" cut at a blank
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}' && v.size() >= 4 && v[1] == '{') return true;  // "{{ token }}"
  const std::string l = text::ascii_lower(v);
  // Four characters or more of filler in either case, such as "XXXX-XXXX" or "****".
  if (v.size() >= 4 && l.find_first_not_of("x*.-_") == npos) return true;
  // A value with its secret part written over ("xoxp-5723...-####################"), and
  // the documented example keys, which carry the word in capitals ("...EXAMPLEKEY").
  if (v.find("########") != npos || v.find("EXAMPLE") != npos) return true;
  for (std::string_view w : {"redacted", "changeme", "change_me", "placeholder", "replace_me", "replaceme", "xxxx",
                             "your_", "your-", "yourapi", "yourtoken", "yoursecret", "yourpassword", "dummy", "fake"})
    if (l.find(w) != npos) return true;
  if (text::ends_with(l, "example") || text::ends_with(l, "examplekey") || text::ends_with(l, "_here") ||
      text::ends_with(l, "-here"))
    return true;
  // A variable's name in capitals that names a credential: a reference, not its value.
  if (v.find('_') != npos && v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == npos && is_alpha(v[0]))
    for (std::string_view w : {"KEY", "TOKEN", "SECRET", "PASSWORD", "PASS", "PWD", "AUTH"})
      if (v.find(w) != npos) return true;
  return false;
}

// Accepts a member access ("config.password") or a name followed by a bracket ("cfg[", "load(x)"),
// after dropping a final ";" or ",". The lambda moves the shared index `i` past one identifier, so
// each check goes on where the last one stopped.
bool code(std::string_view v) {
  if (v.size() > 256) return false;
  while (!v.empty() && (v.back() == ';' || v.back() == ',')) v.remove_suffix(1);
  size_t i = 0, dots = 0;
  auto ident = [&] {
    if (i >= v.size() || !(is_alpha(v[i]) || v[i] == '_' || v[i] == '$')) return false;
    while (i < v.size() && (is_alnum(v[i]) || v[i] == '_' || v[i] == '$')) ++i;
    return true;
  };
  if (!ident()) return false;
  while (i < v.size() && v[i] == '.') {
    ++i;
    ++dots;
    if (!ident()) return false;
  }
  if (i == v.size()) {
    // A lone word without a dot could just as well be a password.
    if (dots == 0) return false;
    for (char ch : v)
      if (is_digit(ch)) return false;
    return true;
  }
  if (v[i] == '[' || v[i] == '(') {
    const char close = v[i] == '[' ? ']' : ')';
    // The bracket may be the last character, for a value cut there; otherwise the value must end
    // in its partner. "abc(def" fails.
    return i + 1 == v.size() || v.back() == close;
  }
  return false;
}

bool path_value(std::string_view v) {
  if (v.size() > 256) return false;
  if (!(text::starts_with(v, "/") || text::starts_with(v, "~/") || text::starts_with(v, "./") || text::starts_with(v, "../")))
    return false;
  size_t slashes = 0;
  for (char ch : v) {
    if (!(is_alnum(ch) || ch == '/' || ch == '.' || ch == '_' || ch == '-' || ch == '~')) return false;
    slashes += ch == '/';
  }
  // One leading "/" proves little, so "/abc" fails while "/etc/ssl" and "./key" pass.
  return slashes >= 2 || !text::starts_with(v, "/");
}

// Tells keys such as "sort_key" from credentials such as "api_key" by what stands before "key".
// The qualifier is matched as an ending, so "thread_key" is not plain either: "thread" ends in
// "read". A bare "key" is plain.
bool plain_key_name(std::string_view n) {
  if (!iends(n, "key")) return false;
  std::string_view head = n.substr(0, n.size() - 3);
  while (!head.empty() && (head.back() == '_' || head.back() == '-' || head.back() == '.')) head.remove_suffix(1);
  for (std::string_view w : {"api", "access", "secret", "private", "account", "auth", "client", "master", "signing",
                             "encryption", "shared", "storage", "subscription", "service", "session", "app", "license",
                             "host", "ssh", "gpg", "pgp", "crypt", "hmac", "consumer", "admin", "deploy", "write", "read",
                             "sas", "root", "user", "dev", "prod", "live", "test", "server", "webhook", "integration"})
    if (iends(head, w)) return false;
  return true;
}
// Digits are not allowed, which keeps most random values out.
bool identifier_word(std::string_view v) {
  if (v.empty() || v.size() > 40) return false;
  for (char ch : v)
    if (!(is_alpha(ch) || ch == '_' || ch == '.' || ch == '-')) return false;
  return true;
}

// Splits at "-", "_" and "."; each part must be empty, all digits or cased like words, and at
// least one must have letters. "sales-2024" passes, "2024-01" has no letters, and "ab12" mixes
// both in one part.
bool worded(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  bool letters = false;
  for (size_t p = 0; p <= v.size();) {
    size_t q = p;
    while (q < v.size() && v[q] != '-' && v[q] != '_' && v[q] != '.') ++q;
    std::string_view part = v.substr(p, q - p);
    if (!part.empty() && !std::all_of(part.begin(), part.end(), is_digit)) {
      // Lower case, upper case, or words each opening with a capital: "sales", "SALES",
      // "SalesResults", "salesResults".
      if (!std::all_of(part.begin(), part.end(), is_alpha)) return false;
      const bool upper = std::all_of(part.begin(), part.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
      // In a part not wholly upper case, each capital after the first letter must be followed by a
      // lower-case one: "salesResults" passes, "aBCd" fails at "B".
      for (size_t k = 1; k < part.size() && !upper; ++k)
        if (part[k] >= 'A' && part[k] <= 'Z' && (k + 1 == part.size() || part[k + 1] < 'a' || part[k + 1] > 'z'))
          return false;
      letters = true;
    }
    p = q + 1;
  }
  return letters;
}

// An empty value passes. ASCII is judged byte by byte; anything above it is decoded first.
bool punctuation_only(std::string_view v) {
  v = v.substr(0, 256);
  for (size_t i = 0; i < v.size();) {
    const unsigned char ch = static_cast<unsigned char>(v[i]);
    if (ch < 0x80) {
      if (is_alnum(char(ch))) return false;
      ++i;
      continue;
    }
    // decode_at has to move `i` past the character, as nothing else on this path does.
    const char32_t cp = text::decode_at(v, i);
    // The Latin-1 signs, without the ordinals, superscript digits, micro sign and fractions in
    // that range, which read as letters or numbers; the multiplication and division signs are
    // added.
    const bool sign = (cp >= 0xA1 && cp <= 0xBF && cp != 0xAA && cp != 0xB2 && cp != 0xB3 && cp != 0xB5 &&
                       cp != 0xB9 && cp != 0xBA && (cp < 0xBC || cp > 0xBE)) ||
                      cp == 0xD7 || cp == 0xF7;
    if (!sign) return false;
  }
  return true;
}

// Recognises the start of an assignment whose value is absent. "api_key := " loses the blank, "=",
// ":" and the next blank, and "api_key" is then judged as a name.
bool assignment_head(std::string_view v) {
  if (v.size() > 128) return false;
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  if (v.empty() || (v.back() != '=' && v.back() != ':')) return false;
  v.remove_suffix(1);
  if (!v.empty() && v.back() == ':') v.remove_suffix(1);  // ":="
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  if (v.empty() || !is_alpha(v[0]) || !std::all_of(v.begin(), v.end(), name_char)) return false;
  return is_word(v) || name_any(v);
}

// The chat-service entries whose tokens open with a number.
constexpr Mask kChatNumbered = [] {
  Mask m = 0;
  // Bit i stands for kTriggers[i], so the mask follows the table when entries move and can be
  // combined with those in kByFirst.
  for (size_t i = 0; i < kTriggers.size(); ++i)
    if (kTriggers[i].shape == Shape::ChatTeam || kTriggers[i].shape == Shape::ChatNumbered) m |= kOne << i;
  return m;
}();

// True when a known prefix is followed by something without a letter, such as "123-456": the
// numbers are there but no lettered part after them.
bool chat_ids(std::string_view v) {
  if (v.empty()) return false;
  // The cast keeps a byte above 127 from becoming a negative index; `m &= m - 1` clears the lowest
  // set bit, moving on to the next candidate.
  for (Mask m = kByFirst[static_cast<unsigned char>(v[0])] & kChatNumbered; m; m &= m - 1) {
    const Trigger& e = kTriggers[lowest(m)];
    if (!text::starts_with(v, e.prefix)) continue;
    const std::string_view ids = v.substr(e.prefix.size(), 256);
    return !ids.empty() && std::none_of(ids.begin(), ids.end(), is_alpha);
  }
  return false;
}

bool stand_in_token(std::string_view body) {
  const std::string head = text::ascii_lower(body.substr(0, 64));
  if (iends(body, "here") || head.find("xxxxx") != npos || body.find("EXAMPLE") != npos) return true;
  // A unit of two to four characters repeated end to end ("12312312..."), typed by hand.
  if (body.size() < 12 || body.find_first_not_of(body[0]) == npos) return false;
  for (size_t p = 2; p <= 4; ++p) {
    size_t i = p;
    while (i < body.size() && body[i] == body[i - p]) ++i;
    if (i == body.size()) return true;
  }
  return false;
}

bool type_name(std::string_view v) {
  if (v.size() > 64) return false;
  // Keeps what stands before "[" or "|": "Optional[str]" is judged as "Optional", "str|None" as
  // "str". With neither, both finds give npos and the whole value is taken.
  std::string_view head = v.substr(0, std::min(v.find('['), v.find('|')));
  for (std::string_view w : {"str", "string", "int", "integer", "bool", "boolean", "bytes", "float", "number", "object",
                             "dict", "list", "any", "optional", "union", "secretstr", "secretbytes", "char"})
    if (ieq(head, w)) return true;
  return false;
}

bool xml_name(std::string_view n) {
  for (std::string_view w : {"password", "passwd", "passphrase", "secret", "token"})
    if (iends(n, w)) return true;
  // These two short words need a "_" or "-" in front: "api_key" passes, "monkey" and a bare "key"
  // do not.
  for (std::string_view w : {"key", "pwd"})
    if (iends(n, w) && n.size() > w.size() && (n[n.size() - w.size() - 1] == '_' || n[n.size() - w.size() - 1] == '-'))
      return true;
  return false;
}

}  // namespace vorn::secrets_words
