#include "core/secrets.hpp"

#include <algorithm>
#include <array>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace vorn::secrets {

namespace {

struct Rule {
  std::string_view kind;
  regex::Regex re;
  size_t prefix_group;  // the group whose text is the named prefix
};

// A value that is nothing but "*" (optionally quoted) is one already masked.
constexpr std::string_view kNotMasked = R"((?!["']?\*+["']?(?![^\s"'&,;])))";

const std::vector<Rule>& rules() {
  // Each pattern is anchored on a word boundary or a fixed marker, so that a prefix in
  // prose ("sk-" alone, "AKIA" alone) is not a secret.
  static const std::vector<Rule> r = [] {
    std::vector<Rule> v;
    // PEM private-key blocks of every algorithm (RSA, EC, DSA, OPENSSH, ENCRYPTED, plain),
    // with or without the dashes around the marker; find_all extends the span to the END
    // marker.
    v.push_back({"private-key", regex::Regex::must(R"((?i)(?:-----)?(BEGIN) (?:[A-Z0-9]+ )*PRIVATE KEY(?:-----)?)"), 1});
    // Cloud access key ids: long-term (AKIA) and temporary (ASIA), sixteen more characters.
    v.push_back({"aws-access-key-id", regex::Regex::must(R"(\b(AKIA|ASIA)[A-Z0-9]{16}\b)", regex::kNoUcp), 1});
    // Source-host tokens: personal, OAuth, user-to-server, server-to-server and refresh
    // tokens, and fine-grained personal tokens.
    v.push_back({"github-token",
                 regex::Regex::must(R"(\b(gh[pousr])_[A-Za-z0-9]{20,}\b|\b(github_pat)_[A-Za-z0-9_]{20,})", regex::kNoUcp),
                 1});
    // API secret keys: "sk-" keys of AI services and the live and test keys of payment
    // services, at least twenty characters after the prefix; a live key was already
    // refused from eight characters on, which stays.
    v.push_back({"secret-key",
                 regex::Regex::must(R"((?i)\b(sk)(?:-|_test_|_live_)[A-Za-z0-9_\-]{20,}|\b(sk)_live_[a-z0-9]{8,}\b)",
                                    regex::kNoUcp),
                 1});
    // Chat-service tokens: bot, app, user and refresh tokens.
    v.push_back({"slack-token", regex::Regex::must(R"(\b(xox[abpr])-[A-Za-z0-9-]{10,})", regex::kNoUcp), 1});
    // Password and secret assignments with a value: password=..., DB_PASSWD="...",
    // client_secret = '...'; the span runs from the name through the value (a quoted value
    // through its closing quote on the same line).
    v.push_back({"password-assignment",
                 regex::Regex::must(std::string(R"((?i)\b[A-Za-z0-9_]*?(password|passwd|secret)\s*=\s*)") +
                                        std::string(kNotMasked) + R"(("[^"\n]+"|'[^'\n]+'|[^\s"'&,;]+))",
                                    regex::kNoUcp),
                 1});
    return v;
  }();
  return r;
}

const regex::Regex& end_marker() {
  static const regex::Regex re = regex::Regex::must(R"((?i)(?:-----)?END (?:[A-Z0-9]+ )*PRIVATE KEY(?:-----)?)");
  return re;
}

std::string_view group_text(const regex::Match& m, size_t g) {
  if (m.has(g)) return m.str(g);
  // Alternatives put the prefix in the next group.
  if (m.has(g + 1)) return m.str(g + 1);
  return {};
}

// Whether `t` may hold a span that the rules recognise, by the fixed text that each of
// them needs: a cloud key id ("AKIA", "ASIA"); a source-host or chat token
// prefix before its "_" or "-" ("ghp_", "github_pat_", "xoxb-"); an "sk-"/"sk_" key prefix
// at the start of a word; a password or secret name before "="; a private-key marker
// ("BEGIN RSA PRIVATE KEY" in any case, found from the "v" of "private"). Most texts hold none of them, and the
// rules, which run several searches over the whole text, are skipped.
// The rules fold case the Unicode way, so a text holding the two non-ASCII letters that
// fold to ASCII ones (U+017F to "s", U+212A to "k") always goes to the recogniser.
bool may_hold_secret(std::string_view t) {
  if (t.find("\xC5\xBF") != std::string_view::npos || t.find("\xE2\x84\xAA") != std::string_view::npos) return true;
  if (t.find("AKIA") != std::string_view::npos || t.find("ASIA") != std::string_view::npos) return true;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // Whether the `n` bytes before `end` are `word` (lower case) in any case.
  auto ends_ci = [&](size_t end, std::string_view w) {
    if (end < w.size() || end > t.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
      if (lower(t[end - w.size() + i]) != w[i]) return false;
    return true;
  };
  auto sk_before = [&](size_t at) {  // "sk" in any case ending at `at`, at a word start
    return ends_ci(at, "sk") && (at == 2 || !word(t[at - 3]));
  };
  for (char sep : {'-', '_'})
    for (size_t at = t.find(sep); at != std::string_view::npos; at = t.find(sep, at + 1)) {
      if (sk_before(at)) return true;
      std::string_view before = t.substr(0, at);
      if (sep == '_') {
        if (before.size() >= 3 && before.substr(before.size() - 3, 2) == "gh" &&
            std::string_view("pousr").find(before.back()) != std::string_view::npos)
          return true;
        if (before.size() >= 10 && before.substr(before.size() - 10) == "github_pat") return true;
      } else if (before.size() >= 4 && before.substr(before.size() - 4, 3) == "xox" &&
                 std::string_view("abpr").find(before.back()) != std::string_view::npos) {
        return true;
      }
    }
  for (size_t at = t.find('='); at != std::string_view::npos; at = t.find('=', at + 1)) {
    size_t end = at;
    while (end > 0 && std::string_view(" \t\n\v\f\r").find(t[end - 1]) != std::string_view::npos) --end;
    if (ends_ci(end, "password") || ends_ci(end, "passwd") || ends_ci(end, "secret")) return true;
  }
  // A private-key marker is "begin", one space, any words each followed by one space,
  // then "private key": from "private key" back over the words to a word ending in "begin".
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  auto begins_marker = [&](size_t pos) {
    while (pos > 0 && t[pos - 1] == ' ') {
      size_t end = pos - 1, start = end;
      while (start > 0 && alnum(t[start - 1])) --start;
      if (start == end) return false;
      if (ends_ci(end, "begin")) return true;
      pos = start;
    }
    return false;
  };
  for (char v : {'v', 'V'})
    for (size_t at = t.find(v); at != std::string_view::npos; at = t.find(v, at + 1))
      if (at >= 3 && ends_ci(at + 8, "private key") && begins_marker(at - 3)) return true;
  return false;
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

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<Finding> find_all(std::string_view raw) {
  std::vector<Finding> all;
  if (!may_hold_secret(raw)) return all;
  std::string copy;
  const std::string_view text = searchable(raw, copy);
  for (const auto& rule : rules()) {
    for (const auto& m : rule.re.find_all(text)) {
      Finding f;
      f.start = m.start();
      f.end = m.end();
      f.kind = rule.kind;
      std::string_view prefix = group_text(m, rule.prefix_group);
      f.prefix = prefix.empty() ? prefix : raw.substr(size_t(prefix.data() - text.data()), prefix.size());
      f.value = rule.kind == "password-assignment" ? m.start(2) : f.start;
      if (rule.kind == "private-key") {
        auto end = end_marker().find(text, f.end);
        f.end = end ? end->end() : text.size();
        f.open = !end;
      }
      all.push_back(f);
    }
  }
  // Left to right; of overlapping spans the earlier (then longer) one is kept.
  std::sort(all.begin(), all.end(), [](const Finding& a, const Finding& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<Finding> out;
  for (const auto& f : all)
    if (out.empty() || f.start >= out.back().end) out.push_back(f);
  return out;
}

bool contains_secret(std::string_view raw) {
  if (!may_hold_secret(raw)) return false;
  std::string copy;
  const std::string_view text = searchable(raw, copy);
  for (const auto& rule : rules())
    if (rule.re.is_match(text)) return true;
  return false;
}

std::string redact(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (const auto& f : find_all(text)) {
    out.append(text.substr(pos, f.start - pos));
    out.append(kMask);
    pos = f.end;
  }
  out.append(text.substr(pos));
  return out;
}

Json redact_json(const Json& v) {
  if (v.is_string()) return Json(redact(v.get_ref<const std::string&>()));
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(redact_json(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[redact(it.key())] = redact_json(it.value());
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
  static constexpr std::array<std::string_view, 10> kEndings = {"token",     "secret",     "password",  "passwd",
                                                                "apikey",    "accesskey",  "secretkey", "privatekey",
                                                                "signature", "credential"};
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

// Parameters split at any of `seps`, the separators kept.
std::string mask_params(std::string_view s, std::string_view seps, std::vector<std::string>* found) {
  std::string out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t cut = s.find_first_of(seps, pos);
    std::string_view piece = s.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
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

std::string mask_url(std::string_view url) { return mask_url_into(url, nullptr); }

std::vector<std::string> url_secrets(std::string_view url) {
  std::vector<std::string> raw;
  mask_url_into(url, &raw);
  std::vector<std::string> out;
  for (const auto& r : raw) {
    out.push_back(r);
    out.push_back(text::percent_decode(r));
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

std::string mask_text(std::string_view text) {
  std::string out;
  size_t pos = 0;
  if (text.find("://") != std::string_view::npos) {
    // Compiled only for a text that may hold a URL: most error texts hold none.
    static const regex::Regex url_re = regex::Regex::must(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>`]+)", regex::kNoUcp);
    std::string copy;
    for (const auto& m : url_re.find_all(searchable(text, copy))) {
      // Punctuation that closes the sentence or a bracket around the URL is not part of it.
      std::string_view u = text.substr(m.start(), m.end() - m.start());
      while (!u.empty() && std::string_view(".,;:)]}!?").find(u.back()) != std::string_view::npos) u.remove_suffix(1);
      out.append(text.substr(pos, m.start() - pos));
      out += mask_url(u);
      pos = m.start() + u.size();
    }
  }
  out.append(text.substr(pos));
  return redact(out);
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
  if (pattern.is_match(key)) return "forbidden key pattern: " + redact(key);
  return std::nullopt;
}

std::optional<std::string> check_record_keys(const Json& obj, bool automated) {
  if (!obj.is_object()) return std::nullopt;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    if (auto reason = forbidden_key(key)) return reason;
    if (automated && key == "projectLayerFacts")
      return std::string("projectLayerFacts is not allowed in automated inbox/import-to-ledger");
    if (it.value().is_string() && contains_secret(it.value().get_ref<const std::string&>()))
      return std::string("blocked secret-ish substring in value");
  }
  return std::nullopt;
}

}  // namespace vorn::secrets
