#include "core/secrets_url.hpp"

#include <algorithm>
#include <array>

#include "core/secrets.hpp"
#include "core/secrets_table.hpp"
#include "core/secrets_words.hpp"
#include "core/text.hpp"

namespace vorn::secrets_url {

using secrets::contains_secret;
using secrets::kMask;
using secrets_words::literal;
using secrets_words::placeholder;
using secrets_words::references;
using secrets_table::is_alnum;

namespace {

// How many URLs the one being masked stands inside (a URL in another one's query value).
thread_local int g_url_depth = 0;
// Past this many URLs nested in one another a parameter is masked without a look: each
// level is judged by a pass over what it holds, so that the work stays a small multiple
// of the text however deep it nests.
constexpr int kMaxUrlDepth = 4;

}  // namespace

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
  if (g_url_depth > kMaxUrlDepth) return true;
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
  if (value.empty() || value.find_first_not_of('*') == std::string_view::npos) return std::string(piece);
  // A stand-in ("?key=value", "?token=<token>", "?api_key=YOUR_API_KEY") is no secret.
  if (const std::string dvalue = text::percent_decode(value); literal(dvalue) || placeholder(dvalue) || references(dvalue))
    return std::string(piece);
  // The value judged once, after its name (as "name=value", the way the recogniser reads
  // an assignment), and as written when it is percent-encoded.
  if (credential_name(dname) || g_url_depth > kMaxUrlDepth || contains_secret(dname + "=" + text::percent_decode(value)) ||
      (value.find('%') != std::string_view::npos && contains_secret(value))) {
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

// The length of a webhook URL's fixed path head ("/services/" of the chat service's
// hooks, "/api/webhooks/", "/webhookb2/"), after which the path is the secret; npos for
// any other URL.
size_t webhook_head(std::string_view host, std::string_view path) {
  const std::string h = text::ascii_lower(host);
  auto under = [&](std::string_view domain) { return h == domain || text::ends_with(h, "." + std::string(domain)); };
  std::string_view head;
  if (h == "hooks.slack.com") {
    for (std::string_view p : {"/services/", "/workflows/", "/triggers/"})
      if (text::starts_with(path, p)) head = p;
    if (head.empty()) return std::string_view::npos;
  }
  else if (under("discord.com") || under("discordapp.com")) head = "/api/webhooks/";
  else if (under("webhook.office.com")) head = "/webhookb2/";
  else return std::string_view::npos;
  if (!text::starts_with(path, head) || path.size() == head.size()) return std::string_view::npos;
  return head.size();
}

}  // namespace

std::string mask_url_into(std::string_view url, std::vector<std::string>* found) {
  struct Depth {
    Depth() { ++g_url_depth; }
    ~Depth() { --g_url_depth; }
  } depth;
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
  // Path segments, each with its ";" parameters. A webhook's path after its fixed head is
  // the secret itself.
  std::string_view path = url.substr(auth_end, path_end - auth_end);
  size_t pos = 0;
  if (size_t head = webhook_head(host, path); head != std::string_view::npos) {
    out.append(path.substr(0, head));
    std::string_view rest = path.substr(head);
    if (rest.find_first_not_of('*') != std::string_view::npos) {
      if (found) found->emplace_back(rest);
      out += kMask;
    } else {
      out.append(rest);
    }
    pos = path.size();
  }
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

}  // namespace vorn::secrets_url
