#include "core/secrets.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace vorn::secrets {

namespace {

// One rule of the recogniser. The span of a match is the whole match; an assignment names
// its value in the group "v" and its name in the group "n" (or "n1", "n2", ...).
struct Rule {
  std::string_view kind;
  regex::Regex re;
  size_t prefix_group = 0;                 // the group whose text is the fixed prefix, or 0 for an assignment
  const regex::Regex* end_marker = nullptr;  // a block: the span runs through this marker (or to the text's end)
};

const regex::Regex& end_marker() {
  static const regex::Regex re = regex::Regex::must(R"((?i)(?:-----)?END (?:[A-Z0-9]+ )*PRIVATE KEY(?:-----)?)");
  return re;
}

const regex::Regex& putty_end() {
  static const regex::Regex re = regex::Regex::must(R"(Private-MAC:[ \t]*[0-9A-Fa-f]+)", regex::kNoUcp);
  return re;
}

// The words that make a name a credential's: the name is one of them, ends in one after
// "_" or "-" ("api_key", "access-token", "MYSQL_PWD"), ends in one after a lower-case
// letter or digit written with a capital ("clientSecret", "authToken"), or ends in
// "password", "passwd", "passphrase" or "secret" glued to anything ("DBPASSWORD"). A
// "Key" so written ends a credential's name only after a word that makes it one
// ("AccountKey", "apiKey", "privateKey"): "typeKey", "sortKey" and "primaryKey" name no
// secret.
constexpr std::string_view kWordsAlt = "token|secret|key|pwd|passwd|password|passphrase";
// Such camel-case names, their head made of the characters `head`.
std::string camel_names(std::string_view head) {
  const std::string h = "[" + std::string(head) + "]*";
  return h + "(?-i:[a-z0-9](?:Token|Secret|Pwd|Password))|" + h +
         "(?:api|access|secret|private|account|auth|client|master|signing|encryption|shared|storage|subscription|service|"
         "session|app)(?-i:Key)";
}
std::string name_compound() {
  return std::string("[A-Za-z0-9_-]*[_-](?:") + std::string(kWordsAlt) + ")|[A-Za-z0-9_-]*?(?:password|passwd|passphrase|secret)|" +
         camel_names("A-Za-z0-9_-");
}
std::string name_any() { return "(?:" + std::string(kWordsAlt) + ")|" + name_compound(); }
// The names that read as a credential's before ":" anywhere in a line: joined with "_"
// (client_secret), written in camel case (clientSecret), glued to "password" or "secret"
// (DBPASSWORD), or a header's capitalised words (X-Auth-Token); a word of prose joined with
// "-" ("stale-token: refused") is not one.
std::string name_before_colon() {
  return std::string("[A-Za-z0-9_]*_(?:") + std::string(kWordsAlt) +
         ")|[A-Za-z0-9_]*[A-Za-z0-9][A-Za-z0-9_]*?(?:password|passwd|passphrase|secret)"
         "|" + camel_names("A-Za-z0-9_") +
         "|(?-i:(?:[A-Z][A-Za-z0-9]*-)+(?:Token|Key|Secret|Password|Passwd|Pwd|TOKEN|KEY|SECRET|PASSWORD))";
}
// A name starts where no name character stands before it.
constexpr std::string_view kNameStart = "(?<![A-Za-z0-9_-])";
// A value, taken whole: a quoted one through its closing quote (a "\"" inside does not
// close it); one quoted with "\"" inside a JSON string (a document's text quoting JSON)
// through the next "\"" of that string's own level, its blanks included; any other one to
// white space or a quote.
constexpr std::string_view kEscapedQuoted = R"(\\"(?:[^"\\\n]|\\\\(?:\\"|\\\\|[^"\\\n]))+\\")";
std::string value_re() {
  return R"((?<v>"(?:[^"\\\n]|\\.)+"|'[^'\n]+'|)" + std::string(kEscapedQuoted) + R"(|(?:[^\s"'\\]|\\.)+))";
}

const std::vector<Rule>& rules() {
  // Compiled once. Each token pattern is anchored on a fixed prefix; a token glued after a
  // word character ("KEY_ASIA...", "tok_ghp_...") is found too, but an "sk" key only at the
  // start of a word ("desk_test_..." is a word).
  static const std::vector<Rule> r = [] {
    std::vector<Rule> v;
    auto add = [&](std::string_view kind, const std::string& re, size_t prefix, const regex::Regex* end = nullptr) {
      v.push_back({kind, regex::Regex::must(re, regex::kNoUcp), prefix, end});
    };
    // PEM private-key blocks of every algorithm (RSA, EC, DSA, OPENSSH, ENCRYPTED, plain),
    // with or without the dashes around the marker, through the END marker.
    add("private-key", R"((?i)(?:-----)?(BEGIN) (?:[A-Z0-9]+ )*PRIVATE KEY(?:-----)?)", 1, &end_marker());
    // PuTTY private-key files, through their MAC line.
    add("private-key", R"((PuTTY)-User-Key-File-[0-9]+:)", 1, &putty_end());
    // Cloud access key ids: long-term (AKIA) and temporary (ASIA), sixteen more characters.
    add("aws-access-key-id", R"((AKIA|ASIA)[A-Z0-9]{16}(?![A-Z0-9]))", 1);
    // Source-host tokens: personal, OAuth, user-to-server, server-to-server, refresh and
    // fine-grained personal tokens; the other source host's personal tokens.
    add("github-token", R"((gh[pousr])_[A-Za-z0-9]{20,}|(github_pat)_[A-Za-z0-9_]{20,})", 1);
    add("gitlab-token", R"((glpat)-[A-Za-z0-9_\-]{20,})", 1);
    // Package registry tokens and cloud API keys.
    add("npm-token", R"((npm)_[A-Za-z0-9]{30,})", 1);
    add("google-api-key", R"((AIza)[0-9A-Za-z_\-]{30,})", 1);
    // API secret keys: "sk-" keys of AI services and the live and test keys of payment
    // services, at least twenty characters after the prefix; a live key from eight on.
    add("secret-key", R"((?i)(?<![A-Za-z0-9])(sk)(?:-|_test_|_live_)[A-Za-z0-9_\-]{20,}|(?<![A-Za-z0-9])(sk)_live_[a-z0-9]{8,}\b)", 1);
    // Chat-service tokens: bot, app, user and refresh tokens, app-level tokens.
    add("slack-token", R"((xox[abpr]|xapp)-[A-Za-z0-9-]{10,})", 1);
    // JSON Web Tokens: three base64url parts, the header's starting "eyJ".
    add("jwt", R"((eyJ)[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,})", 1);
    // An Authorization header (or member) and its value, with its scheme.
    add("authorization",
        std::string(R"((?i))") + std::string(kNameStart) +
            R"((?<q>\\*["']|)(?<n>(?:proxy-)?authorization)\k<q>[ \t]*[:=][ \t]*)"
            R"((?<v>"(?:[^"\\\n]|\\.)+"|'[^'\n]+'|)" + std::string(kEscapedQuoted) +
            R"(|(?:(?:bearer|basic|token|digest|negotiate)[ \t]+)?(?:[^\s"'\\]|\\.)+))",
        0);
    // "Bearer ..." and "Basic ..." credentials: eight characters or more, with a digit, a
    // capital after a small letter, "+" or "/" in them, so that prose ("Bearer tokens",
    // "Basic authentication") is not one.
    add("authorization",
        std::string(kNameStart) +
            R"((?<n>(?i:bearer|basic))[ \t]+(?<v>(?=[A-Za-z0-9._~+/-]*(?:[0-9]|[a-z][A-Z]|[+/]))[A-Za-z0-9._~+/-]{8,}=*))",
        0);
    // Assignments with "=" or "=>": password=..., DB_PASSWD="...", client_secret = '...',
    // "api_key" => "...". A "=" right after the name takes a value right after it
    // ("password=" before white space is a name with an empty value).
    add("password-assignment",
        "(?i)" + std::string(kNameStart) + R"((?<q>\\*["']|)(?<n>)" + name_any() + R"()\k<q>(?:[ \t]*=>[ \t]*|[ \t]+=[ \t]*|=))" +
            value_re(),
        0);
    // Assignments with ":": a quoted name ("password": "...", also quoted again inside a
    // JSON string), a name of name_before_colon anywhere but at the end of a path
    // (client_secret: ...), any name first on its line, first in a quoted text or right
    // after another ": " (YAML "password: ...", "access-token: ...", also as a JSON string
    // with its "\n" escapes, "Title: password: ..."); a bare word in prose ("a secret:
    // kept") is not one.
    add("password-assignment",
        "(?i)(?:" + std::string(kNameStart) + R"((?<q>\\*["'])(?<n1>)" + name_any() + R"()\k<q>|)" + std::string(kNameStart) +
            "(?<![/\\\\.])(?<n2>" + name_before_colon() + R"()|(?:(?m:^)|(?<="|\\n|:[ \t]))[ \t]*(?:-[ \t]+)?\K(?<n3>)" + name_any() + R"())[ \t]*:[ \t]*)" +
            value_re(),
        0);
    // A command line's "--password V".
    add("password-assignment",
        "(?i)" + std::string(kNameStart) +
            R"(--(?<n>(?:[A-Za-z0-9]+-)*(?:password|passwd|passphrase|pwd|secret|token))[ \t]+(?!-))" + value_re(),
        0);
    // <password>...</password> and the like.
    add("password-assignment",
        R"((?i)<(?<n>[A-Za-z0-9_-]*(?:password|passwd|passphrase|secret|token)|[A-Za-z0-9_-]*[_-](?:key|pwd))>(?<v>[^<\s][^<]*)</[^>]*>)",
        0);
    // A netrc entry's password: "machine h login u password p", on one line or several.
    add("password-assignment",
        "(?i)" + std::string(kNameStart) +
            R"((?:machine|login)[ \t]+\S+\s+(?:(?:login|account|port)[ \t]+\S+\s+)*\K(?<n>password)[ \t]+)" +
            value_re(),
        0);
    return v;
  }();
  return r;
}

std::string_view group_text(const regex::Match& m, size_t g) {
  if (m.has(g)) return m.str(g);
  // Alternatives put the prefix in the next group.
  if (m.has(g + 1)) return m.str(g + 1);
  return {};
}

// The group numbers of an assignment rule: its value and its name (of whichever
// alternative matched).
struct Groups {
  int value = -1;
  int quote = -1;  // the quote around the name, where the rule has one
  std::vector<int> names;
};
const Groups& groups_of(const Rule& rule) {
  static std::vector<std::pair<const Rule*, Groups>> cache = [] {
    std::vector<std::pair<const Rule*, Groups>> c;
    for (const auto& r : rules()) {
      Groups g;
      g.value = r.re.group_index("v");
      g.quote = r.re.group_index("q");
      for (const char* n : {"n", "n1", "n2", "n3"})
        if (int i = r.re.group_index(n); i >= 0) g.names.push_back(i);
      c.push_back({&r, g});
    }
    return c;
  }();
  for (const auto& [r, g] : cache)
    if (r == &rule) return g;
  static const Groups none;
  return none;
}

// The credential word a name ends in ("PASSWD" of "DB_PASSWD", "Key" of "AccountKey"), or
// the whole name.
std::string_view name_word(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  for (std::string_view w : {"passphrase", "password", "passwd", "secret", "token", "pwd", "key", "authorization"})
    if (text::ends_with(lower, w)) return name.substr(name.size() - w.size());
  return name;
}

// Whether a value is no secret after all: one already masked (nothing but "*"), or only
// references to variables ("${env:NAME}", "${NAME}", "$NAME"), after a "Bearer " or
// "Basic " scheme.
bool not_a_secret(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  for (std::string_view scheme : {"Bearer ", "Basic ", "bearer ", "basic "})
    if (text::starts_with(v, scheme)) v.remove_prefix(scheme.size());
  if (v.empty()) return false;
  if (v.find_first_not_of('*') == std::string_view::npos) return true;
  while (!v.empty()) {
    if (v[0] != '$' || v.size() < 2) return false;
    if (v[1] == '{') {
      size_t close = v.find('}');
      if (close == std::string_view::npos || close == 2) return false;
      v.remove_prefix(close + 1);
    } else {
      size_t i = 1;
      while (i < v.size() && (std::isalnum(static_cast<unsigned char>(v[i])) || v[i] == '_')) ++i;
      if (i == 1) return false;
      v.remove_prefix(i);
    }
  }
  return true;
}

// Whether an unquoted value is a JSON number, true, false or null, a "," or a closing
// bracket after it.
bool json_literal(std::string_view v) {
  while (!v.empty() && (v.back() == ',' || v.back() == '}' || v.back() == ']')) v.remove_suffix(1);
  if (v == "true" || v == "false" || v == "null") return true;
  return !v.empty() && v.find_first_not_of("0123456789.-+eE") == std::string_view::npos;
}

// Whether `t` may hold a span that the rules recognise: every rule needs one of a few
// punctuation marks, a space, or one of the fixed prefixes that stand alone. Most short
// texts (a tool name, a word) hold none of them, and the rules are skipped.
// The rules fold case the Unicode way, so a text holding the two non-ASCII letters that
// fold to ASCII ones (U+017F to "s", U+212A to "k") always goes to the recogniser.
bool may_hold_secret(std::string_view t) {
  if (t.size() < 8) return false;
  for (char c : t)
    if (c == '=' || c == ':' || c == '<' || c == '@' || c == '-' || c == '_' || c == ' ' || c == '.' ||
        static_cast<unsigned char>(c) >= 0x80)
      return true;
  return t.find("AKIA") != std::string_view::npos || t.find("ASIA") != std::string_view::npos ||
         t.find("AIza") != std::string_view::npos;
}

// The text the rules search: `t` itself, or, when it is not valid UTF-8 (which the
// searches would refuse), a copy with each byte of an invalid sequence as "?", so that
// offsets stay those of `t`.
std::string_view searchable(std::string_view t, std::string& copy) {
  if (text::is_valid_utf8(t)) return t;
  copy.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    size_t from = i;
    char32_t cp = text::decode_at(t, i);
    if (cp == 0xFFFD && !(i - from == 3 && t.substr(from, 3) == "\xEF\xBF\xBD")) copy.append(i - from, '?');
    else copy.append(t.substr(from, i - from));
  }
  return copy;
}

std::string mask_url_into(std::string_view url, std::vector<std::string>* found);

// The URLs of a text: "scheme://..." and the scheme-less "user:password@host...", each
// without the punctuation that closes a sentence or a bracket around it.
const regex::Regex& url_in_text() {
  static const regex::Regex re = regex::Regex::must(
      R"((?<![A-Za-z0-9+.\-])[A-Za-z][A-Za-z0-9+.\-]*+://[^\s"'<>`]++|(?:^|(?<=[\s"'(<=\[{]))[A-Za-z0-9._%+\-]++:[^\s"'<>`@]{1,512}+@[A-Za-z0-9\[][^\s"'<>`]*+)",
      regex::kNoUcp);
  return re;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<Finding> find_all(std::string_view raw) {
  std::vector<Finding> all;
  if (!may_hold_secret(raw)) return all;
  std::string copy;
  const std::string_view text = searchable(raw, copy);
  for (const auto& rule : rules()) {
    const Groups& g = groups_of(rule);
    size_t no_end_from = std::string_view::npos;  // a block's end marker was looked for from here and not found
    for (const auto& m : rule.re.find_all(text, regex::Utf8::Valid)) {
      Finding f;
      f.start = m.start();
      f.end = m.end();
      f.kind = rule.kind;
      f.value = f.start;
      std::string_view prefix;
      if (g.value >= 0) {
        std::string_view value = m.str(size_t(g.value));
        if (not_a_secret(value)) continue;
        // A JSON member's number, true, false or null is no secret: "token": 5.
        if (g.quote >= 0 && !m.str(size_t(g.quote)).empty() && json_literal(value)) continue;
        // The quote that closes the string the name stands in ("summary":"password=",
        // "next") is no value's opening one: the value is empty.
        if (g.quote >= 0 && (!m.has(size_t(g.quote)) || m.str(size_t(g.quote)).empty()) && m.start() > 0 &&
            (value.front() == '"' || value.front() == '\'') && text[m.start() - 1] == value.front())
          continue;
        f.value = m.start(size_t(g.value));
        for (int n : g.names)
          if (m.has(size_t(n))) prefix = name_word(m.str(size_t(n)));
      } else {
        prefix = group_text(m, rule.prefix_group);
      }
      f.prefix = prefix.empty() ? prefix : raw.substr(size_t(prefix.data() - text.data()), prefix.size());
      if (rule.end_marker) {
        // Once no end marker follows a point, none follows a later one: not looked for again.
        auto end = f.end >= no_end_from ? std::nullopt : rule.end_marker->find(text, f.end, regex::Utf8::Valid);
        if (!end) no_end_from = std::min(no_end_from, f.end);
        f.end = end ? end->end() : text.size();
        f.open = !end;
      }
      all.push_back(f);
    }
  }
  // URLs: the URL masker judges what stands inside one (a span of the rules that lies
  // within it is dropped), and a URL whose masked form differs shows as that form. A span
  // of the rules that starts inside a URL and runs on past its end (a private-key block
  // quoted as a parameter's value, its marker's words cut at the first blank) ends the
  // URL where it starts, so that it is masked whole.
  if (text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos) {
    for (const auto& m : url_in_text().find_all(text, regex::Utf8::Valid)) {
      std::string_view u = raw.substr(m.start(), m.end() - m.start());
      while (!u.empty() && std::string_view(".,;:)]}!?").find(u.back()) != std::string_view::npos) u.remove_suffix(1);
      if (text::starts_with(text::ascii_lower(u.substr(0, 7)), "mailto:")) continue;
      const size_t from = m.start();
      for (const auto& f : all)
        if (f.start > from && f.start < from + u.size() && f.end > from + u.size()) u = u.substr(0, f.start - from);
      const size_t to = from + u.size();
      all.erase(std::remove_if(all.begin(), all.end(), [&](const Finding& f) { return f.start >= from && f.start < to; }),
                all.end());
      std::string shown = mask_url_into(u, nullptr);
      if (shown == u) continue;
      Finding f;
      f.start = f.value = from;
      f.end = to;
      f.kind = "url";
      f.prefix = u.substr(0, u.find(':'));
      f.shown = std::move(shown);
      all.push_back(std::move(f));
    }
  }
  // Left to right. Of overlapping spans the earlier (then longer) one is kept; one that
  // runs on past its end makes it longer, the whole masked.
  std::sort(all.begin(), all.end(), [](const Finding& a, const Finding& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<Finding> out;
  for (auto& f : all) {
    if (out.empty() || f.start >= out.back().end) {
      out.push_back(std::move(f));
      continue;
    }
    Finding& last = out.back();
    if (f.end <= last.end) continue;
    last.end = f.end;
    last.open = f.open;
    if (last.kind == "url") {
      last.kind = f.kind;
      last.shown = f.shown;
    }
    if (last.kind == "url") last.shown = std::string(kMask);
  }
  return out;
}

bool contains_secret(std::string_view raw) { return !find_all(raw).empty(); }

std::string mask_text(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (const auto& f : find_all(text)) {
    out.append(text.substr(pos, f.start - pos));
    out.append(f.kind == "url" ? std::string_view(f.shown) : kMask);
    pos = f.end;
  }
  out.append(text.substr(pos));
  return out;
}

Json mask_json(const Json& v) {
  if (v.is_string()) return Json(mask_text(v.get_ref<const std::string&>()));
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(mask_json(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[mask_text(it.key())] = mask_json(it.value());
    return out;
  }
  return v;
}

size_t private_key_end(std::string_view text) {
  auto m = end_marker().find(text);
  return m ? m->end() : std::string_view::npos;
}

// ---- URLs ------------------------------------------------------------------------------

bool credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 23> kWords = {
      "token",  "tokens",     "key",           "apikey",     "secret",      "secrets",   "password", "passwd",
      "pass",   "pwd",        "passphrase",    "sig",        "signature",   "auth",      "authorization",
      "credential", "credentials", "session", "sessionid",  "sid",         "jwt",       "bearer",   "cookie"};
  static constexpr std::array<std::string_view, 12> kEndings = {"token",     "secret",     "password",  "passwd",
                                                                "apikey",    "accesskey",  "secretkey", "privatekey",
                                                                "signature", "credential", "sessid",    "sessionid"};
  auto judge = [&](const std::string& w) {
    if (w.empty()) return false;
    for (auto k : kWords)
      if (w == k) return true;
    for (auto e : kEndings)
      if (text::ends_with(w, e) || text::ends_with(w, std::string(e) + "s")) return true;
    return false;
  };
  std::string word;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!is_alnum(c)) {
      if (judge(word)) return true;
      word.clear();
      continue;
    }
    bool upper = c >= 'A' && c <= 'Z';
    if (upper && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z') {
      if (judge(word)) return true;
      word.clear();
    }
    word += upper ? char(c - 'A' + 'a') : c;
  }
  return judge(word);
}

namespace {

bool flagged(std::string_view raw) {
  if (contains_secret(raw)) return true;
  return raw.find('%') != std::string_view::npos && contains_secret(text::percent_decode(raw));
}

// One parameter ("name=value" or a bare word) as shown; the secret texts go to `found`.
std::string mask_param(std::string_view piece, std::vector<std::string>* found) {
  auto note = [&](std::string_view s) {
    if (found && !s.empty()) found->emplace_back(s);
  };
  size_t eq = piece.find('=');
  if (eq == std::string_view::npos) {
    if (!flagged(piece)) return std::string(piece);
    note(piece);
    return std::string(kMask);
  }
  std::string_view name = piece.substr(0, eq), value = piece.substr(eq + 1);
  std::string dname = text::percent_decode(name);
  if (flagged(name)) {
    note(piece);
    return std::string(kMask);
  }
  if (value.empty()) return std::string(piece);
  if (credential_name(dname) || flagged(value) || contains_secret(dname + "=" + text::percent_decode(value))) {
    note(value);
    return std::string(name) + "=" + std::string(kMask);
  }
  return std::string(piece);
}

// Parameters split at any of `seps`, the separators kept. A value that is itself an
// assignment the recogniser flags ("x=password=a&b": a raw "=" in it, so the text is no
// URL's query as written) is taken whole, to the end of `s`.
std::string mask_params(std::string_view s, std::string_view seps, std::vector<std::string>* found) {
  std::string out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t cut = s.find_first_of(seps, pos);
    std::string_view piece = s.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
    if (size_t eq = piece.find('='); cut != std::string_view::npos && eq != std::string_view::npos &&
                                     piece.find('=', eq + 1) != std::string_view::npos && flagged(piece.substr(eq + 1))) {
      out += mask_param(s.substr(pos), found);
      return out;
    }
    out += mask_param(piece, found);
    if (cut == std::string_view::npos) break;
    out += s[cut];
    pos = cut + 1;
  }
  return out;
}

// The user part before the last "@": "user:password", "user%3Apassword" or "user".
std::string mask_userinfo(std::string_view u, std::vector<std::string>* found) {
  size_t sep = u.find(':'), sep_len = 1;
  if (sep == std::string_view::npos) {
    for (size_t i = 0; i + 3 <= u.size(); ++i)
      if (u[i] == '%' && u[i + 1] == '3' && (u[i + 2] == 'A' || u[i + 2] == 'a')) {
        sep = i;
        sep_len = 3;
        break;
      }
  }
  std::string_view user = sep == std::string_view::npos ? u : u.substr(0, sep);
  std::string out;
  if (flagged(user)) {
    if (found) found->emplace_back(user);
    out = kMask;
  } else {
    out = user;
  }
  if (sep == std::string_view::npos) return out;
  if (found) found->emplace_back(u.substr(sep + sep_len));
  return out + std::string(u.substr(sep, sep_len)) + std::string(kMask);
}

std::string mask_url_into(std::string_view url, std::vector<std::string>* found) {
  std::string out;
  size_t start = 0;
  if (size_t s = url.find("://"); s != std::string_view::npos && s > 0) {
    bool scheme = (url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z');
    for (size_t i = 1; i < s && scheme; ++i) scheme = is_alnum(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.';
    if (scheme) start = s + 3;
  }
  out.append(url.substr(0, start));
  size_t auth_end = url.find_first_of("/?#", start);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  // A raw "/", "?" or "#" in the password: the authority runs to the host after the last
  // "@" when what stands before the first of them reads "user:..." and not "host:port".
  if (size_t at = url.rfind('@'); at != std::string_view::npos && at > auth_end) {
    std::string_view head = url.substr(start, auth_end - start);
    size_t colon = head.find(':');
    bool port = colon != std::string_view::npos && colon + 1 < head.size() &&
                head.find_first_not_of("0123456789", colon + 1) == std::string_view::npos &&
                head.find('@') == std::string_view::npos;
    bool user = colon != std::string_view::npos || text::contains(text::ascii_lower(head), "%3a");
    size_t host_end = url.find_first_of("/?#", at + 1);
    std::string_view host = url.substr(at + 1, host_end == std::string_view::npos ? std::string_view::npos : host_end - at - 1);
    bool host_ok = !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_[]:%") ==
                                        std::string_view::npos;
    if (user && !port && host_ok) auth_end = host_end == std::string_view::npos ? url.size() : host_end;
  }
  std::string_view authority = url.substr(start, auth_end - start);
  std::string_view host = authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out += mask_userinfo(authority.substr(0, at), found);
    out += '@';
    host = authority.substr(at + 1);
  }
  if (flagged(host)) {
    if (found) found->emplace_back(host);
    out += kMask;
  } else {
    out.append(host);
  }
  size_t path_end = url.find_first_of("?#", auth_end);
  if (path_end == std::string_view::npos) path_end = url.size();
  // Path segments, each with its ";" parameters.
  std::string_view path = url.substr(auth_end, path_end - auth_end);
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos + 1);
    std::string_view seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // `seg` starts with its "/".
    out += seg.substr(0, 1);
    std::string_view body = seg.substr(1);
    size_t semi = body.find(';');
    std::string_view head = body.substr(0, semi);
    if (flagged(head)) {
      if (found) found->emplace_back(head);
      out += kMask;
    } else {
      out.append(head);
    }
    if (semi != std::string_view::npos) out += ";" + mask_params(body.substr(semi + 1), ";", found);
    if (slash == std::string_view::npos) break;
    pos = slash;
  }
  if (path_end == url.size()) return out;
  size_t hash = url.find('#', path_end);
  if (url[path_end] == '?') {
    size_t q_end = hash == std::string_view::npos ? url.size() : hash;
    out += '?';
    out += mask_params(url.substr(path_end + 1, q_end - path_end - 1), "&;", found);
  }
  if (hash != std::string_view::npos) {
    out += '#';
    out += mask_params(url.substr(hash + 1), "&;?/", found);
  }
  return out;
}

}  // namespace

std::vector<std::string> url_secrets(std::string_view url) {
  std::vector<std::string> raw;
  mask_url_into(url, &raw);
  std::vector<std::string> out;
  for (const auto& r : raw) {
    out.push_back(r);
    out.push_back(text::percent_decode(r));
    // A client that reads the URL its own way may quote a piece of a secret cut at one of
    // the URL's delimiters (a password with a raw "/" read as a port and a path).
    for (const std::string& s : {r, text::percent_decode(r)})
      if (s.find_first_of("/?#@:;&") != std::string::npos) {
        size_t pos = 0;
        while (pos <= s.size()) {
          size_t cut = s.find_first_of("/?#@:;&", pos);
          out.push_back(s.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos));
          if (cut == std::string::npos) break;
          pos = cut + 1;
        }
      }
  }
  out.erase(std::remove_if(out.begin(), out.end(), [](const std::string& s) { return s.empty(); }), out.end());
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string scrub(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  std::vector<std::string> sorted = secrets;
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& s : sorted) {
    if (s.empty() || s == kMask) continue;
    std::string next;
    size_t pos = 0;
    bool quoted = false;  // inside "…" at `scanned`
    size_t scanned = 0;
    for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) {
      for (; scanned < at; ++scanned)
        if (out[scanned] == '"') quoted = !quoted;
      auto word = [](char c) { return is_alnum(c) || c == '_'; };
      bool before = at > 0 && word(out[at - 1]);
      bool after = at + s.size() < out.size() && word(out[at + s.size()]);
      bool in_quotes = quoted && out.find('"', at + s.size()) != std::string::npos;
      if ((before || after) && !(s.size() >= 4 && in_quotes)) continue;
      next.append(out, pos, at - pos);
      next += kMask;
      pos = at + s.size();
      at = pos - 1;
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

// ---- record keys -----------------------------------------------------------------------

std::optional<std::string> forbidden_key(std::string_view key) {
  // Exact names, compared case-sensitively.
  static constexpr std::array<std::string_view, 4> kForbiddenKeys = {"messages", "thinking", "assistantResponse",
                                                                     "userPrompt"};
  static const regex::Regex pattern = regex::Regex::must(
      "(?i)prompt|thinking|credential|secrets?|password|token|authorization|bearer|apikey|"
      "assistantresponse|assistantreply|conversation|messages|userquery|usercontent");
  for (std::string_view name : kForbiddenKeys)
    if (key == name) return "forbidden key: " + std::string(key);
  if (pattern.is_match(key)) return "forbidden key pattern: " + mask_text(key);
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
    if (contains_secret(key) || (it.value().is_string() && contains_secret(it.value().get_ref<const std::string&>())))
      return std::string("blocked secret-ish substring in value");
  }
  return std::nullopt;
}

}  // namespace vorn::secrets
