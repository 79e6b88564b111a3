#include "core/secrets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "core/text.hpp"

namespace vorn::secrets {

namespace {

constexpr size_t npos = std::string_view::npos;

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The characters of a name: "DB_PASSWORD", "access-token", "--db-password".
constexpr bool name_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
bool iends(std::string_view s, std::string_view w) { return s.size() >= w.size() && ieq(s.substr(s.size() - w.size()), w); }
bool istarts(std::string_view s, std::string_view w) { return s.size() >= w.size() && ieq(s.substr(0, w.size()), w); }
bool at(std::string_view t, size_t i, std::string_view w) { return i <= t.size() && t.substr(i, w.size()) == w; }
bool iat(std::string_view t, size_t i, std::string_view w) { return i <= t.size() && ieq(t.substr(i, w.size()), w); }

std::string_view name_word(std::string_view name);
std::string mask_url_into(std::string_view url, std::vector<std::string>* found);

// The bytes the passes of this thread have read.
thread_local size_t g_scanned = 0;
// How many URLs the one being masked stands inside (a URL in another one's query value).
thread_local int g_url_depth = 0;
// Past this many URLs nested in one another a parameter is masked without a look: each
// level is judged by a pass over what it holds, so that the work stays a small multiple
// of the text however deep it nests.
constexpr int kMaxUrlDepth = 4;

// ---- the trigger table --------------------------------------------------------------------

// The characters a token's body is made of.
enum class Cs : uint8_t {
  Alnum,         // [A-Za-z0-9]
  AlnumUnd,      // [A-Za-z0-9_]
  AlnumUndDash,  // [A-Za-z0-9_-]
  AlnumDash,     // [A-Za-z0-9-]
  UpperAlnum,    // [A-Z0-9]
  Hex,           // [0-9A-Fa-f]
  HexDash,       // [0-9A-Fa-f-]
  Base64,        // [A-Za-z0-9+/=]
  Azure,         // [A-Za-z0-9_~.-]
};
constexpr bool in_cs(Cs cs, char c) {
  switch (cs) {
    case Cs::Alnum: return is_alnum(c);
    case Cs::AlnumUnd: return is_alnum(c) || c == '_';
    case Cs::AlnumUndDash: return name_char(c);
    case Cs::AlnumDash: return is_alnum(c) || c == '-';
    case Cs::UpperAlnum: return (c >= 'A' && c <= 'Z') || is_digit(c);
    case Cs::Hex: return is_hex(c);
    case Cs::HexDash: return is_hex(c) || c == '-';
    case Cs::Base64: return is_alnum(c) || c == '+' || c == '/' || c == '=';
    case Cs::Azure: return name_char(c) || c == '~' || c == '.';
  }
  return false;
}

// What must stand before a token's prefix.
enum class Left : uint8_t {
  Any,        // glued after anything ("KEY_ASIA...", "tok_ghp_...")
  NotAlnum,   // no letter or digit
  BotId,      // a chat bot's id: five to sixteen digits, no letter or digit before them
  AzureHead,  // a client secret's head: three characters of its set and a digit
};
// What may stand after a token's body.
enum class Right : uint8_t {
  Any,       // the body is taken as far as its characters go
  NotCs,     // the body is all of its run: no more of its characters, at most `max` of them
  NotWord,   // no letter, digit or "_"
  NotAlnum,  // no letter or digit
};
enum class Shape : uint8_t { Plain, Jwt, SendGrid, ChatBot };

// One entry of the trigger table. An entry with a kind is a token: its prefix, the
// characters and length of what follows, and what may stand around it. An entry without
// one is a word that makes a name worth a look (a credential word, a keyword of a form
// that carries one): the name holding it is judged as a whole.
struct Trigger {
  std::string_view prefix;
  std::string_view kind = {};
  std::string_view shown = {};  // the fixed part a finding may name
  bool fold = false;            // the prefix in any letter case
  Cs cs = Cs::Alnum;
  uint16_t min = 0, max = 0;    // the body's length; max 0: no bound
  Left left = Left::Any;
  Right right = Right::Any;
  Shape shape = Shape::Plain;
};

constexpr Trigger word(std::string_view w) { return Trigger{w, {}, {}, true}; }

constexpr std::array kTriggers = {
    // Cloud access key ids: long-term and temporary, sixteen more characters.
    Trigger{"AKIA", "aws-access-key-id", "AKIA", false, Cs::UpperAlnum, 16, 16, Left::Any, Right::NotCs},
    Trigger{"ASIA", "aws-access-key-id", "ASIA", false, Cs::UpperAlnum, 16, 16, Left::Any, Right::NotCs},
    Trigger{"ABIA", "aws-access-key-id", "ABIA", false, Cs::UpperAlnum, 16, 16, Left::NotAlnum, Right::NotCs},
    Trigger{"ACCA", "aws-access-key-id", "ACCA", false, Cs::UpperAlnum, 16, 16, Left::NotAlnum, Right::NotCs},
    Trigger{"A3T", "aws-access-key-id", "A3T", false, Cs::UpperAlnum, 17, 17, Left::NotAlnum, Right::NotCs},
    // Source-host tokens: personal, OAuth, user-to-server, server-to-server, refresh and
    // fine-grained personal tokens; the other source host's personal and runner tokens.
    Trigger{"ghp_", "github-token", "ghp", false, Cs::Alnum, 20},
    Trigger{"gho_", "github-token", "gho", false, Cs::Alnum, 20},
    Trigger{"ghu_", "github-token", "ghu", false, Cs::Alnum, 20},
    Trigger{"ghs_", "github-token", "ghs", false, Cs::Alnum, 20},
    Trigger{"ghr_", "github-token", "ghr", false, Cs::Alnum, 20},
    Trigger{"github_pat_", "github-token", "github_pat", false, Cs::AlnumUnd, 20},
    Trigger{"glpat-", "gitlab-token", "glpat", false, Cs::AlnumUndDash, 20},
    Trigger{"glrt-", "gitlab-token", "glrt", false, Cs::AlnumUndDash, 20},
    // The other source host's deploy, feed, incoming-mail, agent, OAuth-application,
    // pipeline-trigger, service-account and CI build tokens, and runner registration ones.
    Trigger{"gldt-", "gitlab-token", "gldt", false, Cs::AlnumUndDash, 20},
    Trigger{"glft-", "gitlab-token", "glft", false, Cs::AlnumUndDash, 20},
    Trigger{"glffct-", "gitlab-token", "glffct", false, Cs::AlnumUndDash, 20},
    Trigger{"glimt-", "gitlab-token", "glimt", false, Cs::AlnumUndDash, 20},
    Trigger{"glagent-", "gitlab-token", "glagent", false, Cs::AlnumUndDash, 20},
    Trigger{"gloas-", "gitlab-token", "gloas", false, Cs::AlnumUndDash, 20},
    Trigger{"glptt-", "gitlab-token", "glptt", false, Cs::AlnumUndDash, 20},
    Trigger{"glsoat-", "gitlab-token", "glsoat", false, Cs::AlnumUndDash, 20},
    Trigger{"glcbt-", "gitlab-token", "glcbt", false, Cs::AlnumUndDash, 20},
    Trigger{"GR1348941", "gitlab-token", "GR1348941", false, Cs::AlnumUndDash, 20},
    // Package registries.
    Trigger{"npm_", "npm-token", "npm", false, Cs::Alnum, 30},
    Trigger{"pypi-", "pypi-token", "pypi", false, Cs::AlnumUndDash, 50, 0, Left::NotAlnum},
    Trigger{"dckr_pat_", "docker-token", "dckr_pat", false, Cs::AlnumUndDash, 20},
    Trigger{"hf_", "huggingface-token", "hf", false, Cs::Alnum, 34, 34, Left::NotAlnum, Right::NotWord},
    Trigger{"api_org_", "huggingface-token", "api_org", false, Cs::Alnum, 34, 34, Left::NotAlnum, Right::NotWord},
    // Cloud keys and tokens.
    Trigger{"AIza", "google-api-key", "AIza", false, Cs::AlnumUndDash, 30},
    Trigger{"GOCSPX-", "google-client-secret", "GOCSPX", false, Cs::AlnumUndDash, 20},
    Trigger{"ya29.", "google-oauth-token", "ya29", false, Cs::AlnumUndDash, 20, 0, Left::NotAlnum},
    Trigger{"dop_v1_", "digitalocean-token", "dop_v1", false, Cs::Hex, 64, 64, Left::Any, Right::NotCs},
    Trigger{"hvs.", "vault-token", "hvs", false, Cs::AlnumUndDash, 24, 0, Left::NotAlnum},
    Trigger{"dapi", "databricks-token", "dapi", false, Cs::Hex, 32, 32, Left::NotAlnum, Right::NotAlnum},
    Trigger{"Q~", "azure-client-secret", "Q~", false, Cs::Azure, 31, 34, Left::AzureHead, Right::NotCs},
    // API secret keys of AI and payment services, twenty characters or more after the
    // prefix; a live key from eight on; restricted keys and webhook secrets.
    Trigger{"sk-", "secret-key", "sk", true, Cs::AlnumUndDash, 20, 0, Left::NotAlnum},
    Trigger{"sk_test_", "secret-key", "sk", true, Cs::AlnumUndDash, 20, 0, Left::NotAlnum},
    Trigger{"sk_live_", "secret-key", "sk", true, Cs::AlnumUndDash, 20, 0, Left::NotAlnum},
    Trigger{"sk_live_", "secret-key", "sk", true, Cs::Alnum, 8, 0, Left::NotAlnum, Right::NotWord},
    Trigger{"rk_live_", "secret-key", "rk", false, Cs::Alnum, 10, 0, Left::NotAlnum, Right::NotWord},
    Trigger{"rk_prod_", "secret-key", "rk", false, Cs::Alnum, 10, 0, Left::NotAlnum, Right::NotWord},
    Trigger{"sk_prod_", "secret-key", "sk", false, Cs::Alnum, 10, 0, Left::NotAlnum, Right::NotWord},
    Trigger{"whsec_", "secret-key", "whsec", false, Cs::Base64, 24, 0, Left::NotAlnum},
    Trigger{"SG.", "sendgrid-key", "SG", false, Cs::AlnumUndDash, 22, 22, Left::NotAlnum, Right::NotCs, Shape::SendGrid},
    Trigger{"SK", "twilio-key", "SK", false, Cs::Hex, 32, 32, Left::NotAlnum, Right::NotWord},
    Trigger{"key-", "mailgun-key", "key", false, Cs::Hex, 32, 32, Left::NotAlnum, Right::NotWord},
    Trigger{"shpat_", "shopify-token", "shpat", false, Cs::Hex, 32, 32, Left::Any, Right::NotCs},
    Trigger{"PMAK-", "postman-key", "PMAK", false, Cs::HexDash, 59, 59, Left::NotAlnum, Right::NotCs},
    Trigger{"AGE-SECRET-KEY-1", "age-key", "AGE-SECRET-KEY", false, Cs::UpperAlnum, 58, 58, Left::Any, Right::NotCs},
    // Chat-service tokens: bot, app, user, refresh and configuration tokens; a chat bot's
    // "id:token".
    Trigger{"xoxa-", "slack-token", "xoxa", false, Cs::AlnumDash, 10},
    Trigger{"xoxb-", "slack-token", "xoxb", false, Cs::AlnumDash, 10},
    Trigger{"xoxp-", "slack-token", "xoxp", false, Cs::AlnumDash, 10},
    Trigger{"xoxr-", "slack-token", "xoxr", false, Cs::AlnumDash, 10},
    Trigger{"xoxe-", "slack-token", "xoxe", false, Cs::AlnumDash, 10},
    Trigger{"xoxe.", "slack-token", "xoxe", false, Cs::AlnumDash, 10},
    Trigger{"xapp-", "slack-token", "xapp", false, Cs::AlnumDash, 10},
    Trigger{"xoxs-", "slack-token", "xoxs", false, Cs::AlnumDash, 10},
    Trigger{"xoxo-", "slack-token", "xoxo", false, Cs::AlnumDash, 10},
    Trigger{":A", "chat-bot-token", "", false, Cs::AlnumUndDash, 34, 34, Left::BotId, Right::NotCs},
    // The other chat service's bot tokens: the bot's id in base64 (its first letter M, N
    // or O), a stamp of six and an HMAC of twenty-seven or more, "." between them.
    Trigger{"M", "chat-bot-token", "", false, Cs::Alnum, 23, 25, Left::NotAlnum, Right::NotCs, Shape::ChatBot},
    Trigger{"N", "chat-bot-token", "", false, Cs::Alnum, 23, 25, Left::NotAlnum, Right::NotCs, Shape::ChatBot},
    Trigger{"O", "chat-bot-token", "", false, Cs::Alnum, 23, 25, Left::NotAlnum, Right::NotCs, Shape::ChatBot},
    // JSON Web Tokens: three base64url parts, the header's starting "eyJ".
    Trigger{"eyJ", "jwt", "eyJ", false, Cs::AlnumUndDash, 4, 0, Left::Any, Right::Any, Shape::Jwt},
    // Words that make a name a credential's, and the keywords of the forms judged by
    // their name: key blocks, schemes, netrc entries, command lines, config calls.
    word("token"), word("secret"), word("key"), word("pwd"), word("pass"), word("passphrase"), word("auth"),
    word("begin"), word("bearer"), word("basic"), word("machine"), word("login"), word("mysql"), word("mariadb"),
    word("define"), word("-u"), word("--user"), word("cred"),
};

// For each first byte, the entries whose prefix starts with it: built when compiled.
using Mask = unsigned __int128;
constexpr Mask kOne = 1;
constexpr size_t lowest(Mask m) {
  const uint64_t lo = uint64_t(m);
  return lo ? size_t(__builtin_ctzll(lo)) : 64 + size_t(__builtin_ctzll(uint64_t(m >> 64)));
}
constexpr std::array<Mask, 256> kByFirst = [] {
  static_assert(kTriggers.size() <= 128);
  std::array<Mask, 256> a{};
  for (size_t i = 0; i < kTriggers.size(); ++i) {
    const char c = kTriggers[i].prefix[0];
    a[static_cast<unsigned char>(c)] |= kOne << i;
    if (kTriggers[i].fold && is_alpha(c)) {
      a[static_cast<unsigned char>(lower(c))] |= kOne << i;
      a[static_cast<unsigned char>(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c)] |= kOne << i;
      // The two letters outside ASCII that fold to ASCII ones: U+017F to "s", U+212A to "k".
      if (lower(c) == 's') a[0xC5] |= kOne << i;
      if (lower(c) == 'k') a[0xE2] |= kOne << i;
    }
  }
  return a;
}();

// The length in `t` at `i` of `w` compared with case folded, where U+017F stands for "s"
// and U+212A for "k" as in Unicode's folding; npos when it is not there.
size_t folded_at(std::string_view t, size_t i, std::string_view w) {
  size_t j = i;
  for (char wc : w) {
    const char lw = lower(wc);
    if (j < t.size() && lower(t[j]) == lw) {
      ++j;
    } else if (lw == 's' && t.substr(j, 2) == "\xC5\xBF") {
      j += 2;
    } else if (lw == 'k' && t.substr(j, 3) == "\xE2\x84\xAA") {
      j += 3;
    } else {
      return npos;
    }
  }
  return j - i;
}

// Spans sorted and joined once: of overlapping spans the earlier (then longer) one is
// kept; one that runs on past its end makes it longer, the whole masked.
std::vector<Finding> joined(std::vector<Finding> all) {
  std::stable_sort(all.begin(), all.end(), [](const Finding& a, const Finding& b) {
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

// ---- the pass -----------------------------------------------------------------------------

// The length of a letter outside ASCII that case folding reads as an ASCII one at `i`
// (U+017F as "s", U+212A as "k"), or 0: part of a name ("pa\u017Fsword").
size_t folding_letter(std::string_view t, size_t i) {
  if (t.substr(i, 2) == "\xC5\xBF") return 2;
  if (t.substr(i, 3) == "\xE2\x84\xAA") return 3;
  return 0;
}
// `n` with those letters written as the ASCII ones they fold to.
std::string folded_name(std::string_view n) {
  std::string out;
  for (size_t i = 0; i < n.size();) {
    const size_t f = folding_letter(n, i);
    out += f == 2 ? 's' : f == 3 ? 'k' : n[i];
    i += f ? f : 1;
  }
  return out;
}

// Where a run of characters of one class that starts at `p` ends. A later run that starts
// inside the last one ends where it ended, so that runs looked at again and again (a value
// after each of many names in one long word) cost their length once.
struct RunEnd {
  size_t from = npos, to = 0;
  template <class In>
  size_t operator()(std::string_view t, size_t p, In in) {
    if (from != npos && p >= from && p <= to) return to;
    size_t e = p;
    while (e < t.size() && in(t[e])) ++e;
    from = p;
    to = e;
    return e;
  }
};

// A value as the recogniser takes it whole.
struct Value {
  size_t start = npos, end = npos;
  bool quoted = false;  // between quotes of its own, which are part of the span
  explicit operator bool() const { return start != npos; }
  std::string_view in(std::string_view t) const { return t.substr(start, end - start); }
  // The text between its quotes.
  std::string_view inner(std::string_view t) const {
    std::string_view v = in(t);
    if (!quoted) return v;
    size_t q = v.front() == '\\' ? 2 : 1;
    return v.substr(q, v.size() - 2 * q);
  }
};

class Pass {
 public:
  explicit Pass(std::string_view t) : t_(t) {}
  std::vector<Finding> run();
  size_t key_end(size_t from);

 private:
  std::string_view t_;
  std::vector<Finding> found_;
  struct Url {
    size_t start, end;
  };
  std::vector<Url> urls_;
  RunEnd plain_, url_body_, url_user_, xml_body_, chain_;
  size_t dq_fail_from_ = npos, dq_fail_to_ = 0;  // a "..." opened in here closes on no line
  size_t end_from_ = npos, end_at_ = npos;       // the END marker found from end_from_ on
  size_t begin_fail_from_ = npos, begin_fail_to_ = 0;
  size_t putty_from_ = npos, putty_at_ = npos;
  size_t mysql_until_ = 0, netrc_until_ = 0, token_until_ = 0, url_until_ = 0;
  std::array<RunEnd, kTriggers.size()> token_runs_{};

  void add(size_t start, size_t end, std::string_view kind, std::string_view prefix, size_t value, bool open = false) {
    // A span inside the last one adds nothing ("password=password=...": every later name's
    // value ends where the first one's does).
    if (!found_.empty() && start >= found_.back().start && end <= found_.back().end) return;
    Finding f;
    f.start = start;
    f.end = end;
    f.kind = kind;
    f.prefix = prefix;
    f.value = value;
    f.open = open;
    found_.push_back(std::move(f));
  }
  char c(size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
  size_t skip_blanks(size_t i) const {
    while (i < t_.size() && is_blank(t_[i])) ++i;
    return i;
  }

  void tokens_at(size_t i, Mask& words);
  bool token(size_t i, size_t k, size_t prefix_len);
  void name(size_t s, size_t e);
  bool key_block(size_t s, size_t e);
  bool putty(size_t s, size_t e);
  bool assignment(size_t s, size_t e);
  bool option(size_t s, size_t e);
  bool netrc(size_t s, size_t e);
  bool mysql(size_t s, size_t e);
  bool user_option(size_t s, size_t e);
  bool xml_tag(size_t s, size_t e);
  bool add_element(size_t s, size_t e);
  bool scheme(size_t s, size_t e);
  bool authorization(size_t s, size_t e, size_t name_start, size_t sep_end);
  void pgpass(size_t line);
  void url_at(size_t i);
  Value value_at(size_t p);
  size_t assign_op(size_t b) const;
  bool compared(size_t s, size_t e, std::string_view n);
  bool judged_secret(size_t name_s, size_t name_e, const Value& v, bool quoted_name, bool colon);
  std::vector<Finding> merged();
};

// ---- names ------------------------------------------------------------------------------

constexpr std::array<std::string_view, 11> kWords = {"token", "secret",   "key",         "pwd",        "pass", "passwd",
                                                     "password", "passphrase", "credentials", "credential", "creds"};
constexpr std::array<std::string_view, 10> kGlued = {"password", "passwd", "passphrase", "secret", "token", "apikey",
                                                     "accesskey", "secretkey", "privatekey", "authkey"};
// Names that read as a credential's whole: the framework's signing secret, the registry
// client's credential, the container registry's token.
constexpr std::array<std::string_view, 3> kWholeNames = {"secret_key_base", "_auth", "identitytoken"};

// Whether `n` ends in a credential word after one of `seps`, or is one.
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
// "...password", "DBPASSWORD", "mysecret": glued to anything.
bool glued(std::string_view n) {
  for (std::string_view w : kGlued)
    if (iends(n, w)) return true;
  return false;
}
// A name written in camel case: "clientSecret", "authToken", "dbPassword"; a "Key" only
// after a word that makes it one ("AccountKey", "apiKey", "privateKey"): "typeKey",
// "sortKey" and "primaryKey" name no secret.
bool camel(std::string_view n) {
  for (std::string_view w : {"Token", "Secret", "Pwd", "Password"})
    if (n.size() > w.size() && text::ends_with(n, w)) {
      char b = n[n.size() - w.size() - 1];
      if (is_alnum(b)) return true;  // "authToken", "AWSToken", "XToken"
    }
  if (n.size() > 3 && text::ends_with(n, "Key")) {
    std::string_view head = n.substr(0, n.size() - 3);
    for (std::string_view w : {"api", "access", "secret", "private", "account", "auth", "client", "master", "signing",
                               "encryption", "shared", "storage", "subscription", "service", "session", "app"})
      if (iends(head, w)) return true;
  }
  return false;
}
bool whole_name(std::string_view n) {
  for (std::string_view w : kWholeNames)
    if (ieq(n, w)) return true;
  return false;
}

// A name that is a credential's wherever it stands before "=", and before ":" where a name
// starts a line or stands quoted.
bool name_any(std::string_view n) {
  return ends_in_word(n, "_-") || glued(n) || camel(n) || whole_name(n);
}

// A header name of words joined with "-": capitalised ("X-Auth-Token"), a custom one
// ("x-api-key"), or ending in a pair that names a credential ("api-key", "client-secret").
bool header_name(std::string_view n) {
  size_t dash = n.rfind('-');
  if (dash == npos || dash == 0) return false;
  std::string_view last = n.substr(dash + 1);
  bool capitalised = true;
  for (size_t p = 0; p < n.size() && capitalised;) {
    size_t q = n.find('-', p);
    if (q == npos) q = n.size();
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

// A name that is a credential's before ":" anywhere in a line: joined with "_"
// (client_secret), written in camel case, glued to "password" or "secret" (DBPASSWORD), or
// a header's ("X-Auth-Token", "x-api-key"); a word of prose joined with "-" ("stale-token:
// refused") is not one.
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

std::string_view name_word(std::string_view name) {
  for (std::string_view w : {"passphrase", "password", "passwd", "secret", "token", "pwd", "key", "authorization"})
    if (iends(name, w)) return name.substr(name.size() - w.size());
  return name;
}

// ---- values -----------------------------------------------------------------------------

// A value, taken whole: a quoted one through its closing quote (a "\"" inside does not
// close it); one quoted with "\"" inside a JSON string (a document's text quoting JSON)
// through the next "\"" of that string's own level, its blanks included; any other one to
// white space or a quote.
Value Pass::value_at(size_t p) {
  auto unquoted = [&](size_t from) -> Value {
    size_t q = from;
    for (;;) {
      q = plain_(t_, q, [](char ch) { return !is_space(ch) && ch != '"' && ch != '\'' && ch != '\\'; });
      // An escaped quote is part of the value; an escaped line break or tab ends it, as
      // the character it stands for would.
      if (q + 1 < t_.size() && t_[q] == '\\' && t_[q + 1] != '\n' && t_[q + 1] != 'n' && t_[q + 1] != 't' &&
          t_[q + 1] != 'r') {
        q += 2;
        continue;
      }
      break;
    }
    if (q == from) return {};
    return {from, q, false};
  };
  if (p >= t_.size()) return {};
  const char ch = t_[p];
  if (ch == '"') {
    if (dq_fail_from_ != npos && p > dq_fail_from_ && p < dq_fail_to_) return {};
    size_t q = p + 1;
    while (q < t_.size() && t_[q] != '"' && t_[q] != '\n') q += (t_[q] == '\\' && q + 1 < t_.size() && t_[q + 1] != '\n') ? 2 : 1;
    if (q < t_.size() && t_[q] == '"' && q > p + 1) return {p, q + 1, true};
    if (q >= t_.size() || t_[q] == '\n') {
      dq_fail_from_ = p;
      dq_fail_to_ = q;
    }
    return {};
  }
  if (ch == '\'' || ch == '`') {  // '...', and Go's raw `...`
    size_t q = t_.find_first_of(ch == '`' ? std::string_view("`\n") : std::string_view("'\n"), p + 1);
    if (q != npos && t_[q] == ch && q > p + 1) return {p, q + 1, true};
    return {};
  }
  if (ch == '\\' && c(p + 1) == '"') {
    size_t q = p + 2;
    bool body = false;
    for (;;) {
      if (q >= t_.size() || t_[q] == '"' || t_[q] == '\n') break;
      if (t_[q] != '\\') {
        ++q;
        body = true;
        continue;
      }
      if (c(q + 1) == '"') {
        if (body) return {p, q + 2, true};
        break;
      }
      if (c(q + 1) != '\\') break;
      if ((c(q + 2) == '\\' && (c(q + 3) == '"' || c(q + 3) == '\\'))) q += 4;
      else if (q + 2 < t_.size() && t_[q + 2] != '"' && t_[q + 2] != '\\' && t_[q + 2] != '\n') q += 3;
      else break;
      body = true;
    }
    return unquoted(p);
  }
  return unquoted(p);
}

// The length of an assignment operator other than "=" and "=>" at `b`, or 0.
size_t Pass::assign_op(size_t b) const {
  for (std::string_view op : {":::=", "::=", ":=", "?=", ".=", "||=", "?\?="})
    if (at(t_, b, op) && c(b + op.size()) != '=') return op.size();
  return 0;
}

// A value written the way keys are: eight characters or more, letters and digits mixed.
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

// Whether a value is only references to variables ("${env:NAME}", "${NAME}", "$NAME") or
// an expression of the workflow runner ("${{ secrets.X }}").
bool references(std::string_view v) {
  if (text::starts_with(v, "${{")) return true;
  // A command's output: "$(command)", "`command`".
  if (text::starts_with(v, "$(") || (v.size() >= 2 && v.front() == '`' && v.back() == '`')) return true;
  if (v.empty()) return false;
  while (!v.empty()) {
    if (v[0] != '$' || v.size() < 2) return false;
    if (v[1] == '{') {
      size_t close = v.find('}');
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

bool json_literal(std::string_view v) {
  while (!v.empty() && (v.back() == ',' || v.back() == '}' || v.back() == ']')) v.remove_suffix(1);
  if (v == "true" || v == "false" || v == "null") return true;
  return !v.empty() && v.find_first_not_of("0123456789.-+eE") == npos;
}

std::string_view trim_punct(std::string_view v) {
  while (!v.empty() && std::string_view(",;:)}]").find(v.back()) != npos) v.remove_suffix(1);
  return v;
}

// The head of a call cut at its first quote: "os.getenv(", "getpass(".
bool call(std::string_view v) {
  if (v.size() >= 3 && v.back() == ')') {
    size_t open = v.find('(');
    if (open != npos && open > 0) return call(v.substr(0, open + 1));
  }
  if (v.size() < 2 || v.back() != '(' || !(is_alpha(v[0]) || v[0] == '_')) return false;
  for (char ch : v.substr(0, v.size() - 1))
    if (!is_alnum(ch) && ch != '_' && ch != '.') return false;
  return true;
}

// Literals and placeholders that stand for no secret of their own.
bool literal(std::string_view v) {
  for (std::string_view w : {"true", "false", "none", "null", "nil", "undefined", "lambda", "value", "placeholder", "...", "\xe2\x80\xa6"})
    if (ieq(v, w)) return true;
  return false;
}

// Values that stand in for a secret: "<your-token-here>", "YOUR_API_KEY", "REDACTED",
// "xxxxxxxx", the documented example keys ending in "EXAMPLE", a variable's name in capitals
// ("API_TOKEN").
bool placeholder(std::string_view v) {
  if (v.size() > 128) return false;  // each check reads a value once, whatever its length
  if (!v.empty() && v.front() == '<') return true;  // "<token>", "<your API token>" cut at a blank
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}' && v.size() >= 4 && v[1] == '{') return true;  // "{{ token }}"
  const std::string l = text::ascii_lower(v);
  if (v.size() >= 4 && l.find_first_not_of("x*.-_") == npos) return true;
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

// Code that yields a value: a member or an item of an object ("os.environ['KEY']",
// "var.db_password", "process.env.TOKEN"), a call ("getpass()", "tokenizer.encode(text)",
// cut at its first quote: "get_secret(").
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
    if (dots == 0) return false;
    for (char ch : v)
      if (is_digit(ch)) return false;
    return true;
  }
  if (v[i] == '[' || v[i] == '(') {
    const char close = v[i] == '[' ? ']' : ')';
    return i + 1 == v.size() || v.back() == close;
  }
  return false;
}

// A path on this machine: "/home/alice/project", "~/.config", "./build".
bool path_value(std::string_view v) {
  if (v.size() > 256) return false;
  if (!(text::starts_with(v, "/") || text::starts_with(v, "~/") || text::starts_with(v, "./") || text::starts_with(v, "../")))
    return false;
  size_t slashes = 0;
  for (char ch : v) {
    if (!(is_alnum(ch) || ch == '/' || ch == '.' || ch == '_' || ch == '-' || ch == '~')) return false;
    slashes += ch == '/';
  }
  return slashes >= 2 || !text::starts_with(v, "/");
}

// A name whose only credential word is a plain "key" ("sort_key", "foreign_key",
// "cache-key"): the key of a map or a table, whose value is a name.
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
// A name in the program's own words: lower-case letters and "_", no digit.
bool identifier_word(std::string_view v) {
  if (v.empty() || v.size() > 40) return false;
  for (char ch : v)
    if (!(is_alpha(ch) || ch == '_' || ch == '.' || ch == '-')) return false;
  return true;
}

// A token's body that stands in for one: runs of "x", "...Here". (The documented example
// key ids are masked all the same: a key id shown is never worth the doubt.)
bool stand_in_token(std::string_view body) {
  const std::string head = text::ascii_lower(body.substr(0, 64));
  return iends(body, "here") || head.find("xxxxx") != npos;
}

// Type names, as a declaration gives them ("password: str", "token: Optional[str]").
bool type_name(std::string_view v) {
  if (v.size() > 64) return false;
  std::string_view head = v.substr(0, std::min(v.find('['), v.find('|')));
  for (std::string_view w : {"str", "string", "int", "integer", "bool", "boolean", "bytes", "float", "number", "object",
                             "dict", "list", "any", "optional", "union", "secretstr", "secretbytes", "char"})
    if (ieq(head, w)) return true;
  return false;
}

// Whether the value `v` of the name [ns, ne) is a secret: not one already masked (nothing
// but "*"), not a reference, a literal, a placeholder, a structure (its members are judged
// on their own), a call, the name itself or a member of that name ("self.token = token",
// "token = self.token"). After ":" a type is no value ("password: str"; a default after it
// is judged instead), nor a word of prose followed by more ("Key: the name of the route").
bool Pass::judged_secret(size_t ns, size_t ne, const Value& v, bool quoted_name, bool colon) {
  std::string_view in = v.inner(t_);
  if (in.empty()) return false;
  // A command between backticks ("`cat ~/.pw`") is none; a raw string is a value.
  if (v.quoted && t_[v.start] == '`' && in.find(' ') != npos) return false;
  for (std::string_view scheme : {"Bearer ", "Basic ", "bearer ", "basic "})
    if (text::starts_with(in, scheme)) in.remove_prefix(scheme.size());
  if (in.empty() || in.find_first_not_of('*') == npos || references(in)) return false;
  if (quoted_name && !v.quoted && json_literal(in)) return false;
  std::string_view bare = trim_punct(in);
  if (bare.empty() || literal(bare) || placeholder(bare)) return false;
  if (!v.quoted && bare.size() < 3) return false;  // "PuttyPassword=0"
  // A value of punctuation alone is none.
  if (std::none_of(bare.begin(), bare.begin() + std::min<size_t>(bare.size(), 256),
                   [](char ch) { return is_alnum(ch) || (ch & 0x80); }))
    return false;
  // A structure's members are judged on their own; a connection string's "{V}" is a value.
  if (!v.quoted && (in.front() == '{' || in.front() == '[')) {
    std::string_view inner = in.substr(1);
    while (!inner.empty() && (inner.back() == ';' || inner.back() == ',')) inner.remove_suffix(1);
    const bool braced = in.front() == '{' && inner.size() <= 256 && !inner.empty() && inner.back() == '}' &&
                        inner.find_first_of("{:\"', ") == npos;
    if (!braced) return false;
  }
  if (!v.quoted && (call(in) || code(bare) || path_value(bare))) return false;
  std::string_view name = t_.substr(ns, ne - ns);
  if (plain_key_name(name) && identifier_word(bare)) return false;
  if (ieq(bare, name) || (bare.size() > name.size() && iends(bare, name) && bare[bare.size() - name.size() - 1] == '.'))
    return false;
  if (colon && !v.quoted) {
    if (type_name(bare)) {
      size_t p = skip_blanks(v.end);
      if (c(p) != '=' || c(p + 1) == '=') return false;
      size_t q = skip_blanks(p + 1);
      Value d = value_at(q);
      if (!d || !judged_secret(ns, ne, d, quoted_name, false)) return false;
      add(d.start, d.end, "password-assignment", name_word(name), d.start);
      return false;
    }
    const bool letters = std::all_of(bare.begin(), bare.end(), is_alpha);
    size_t p = skip_blanks(v.end);
    if (letters && bare.size() == in.size() && p > v.end && is_alpha(c(p))) return false;
  }
  return true;
}

// An Authorization header (or member) and its value, with its scheme; a Digest one to the
// end of its line.
bool Pass::authorization(size_t s, size_t e, size_t name_start, size_t sep_end) {
  Value v = value_at(sep_end);
  if (!v) return true;
  if (!v.quoted) {
    std::string_view word = v.in(t_);
    // A scheme is a word before the credential: "Bearer", "Token", "Api-Token", "SSWS".
    bool scheme_word = word.size() <= 24 && is_alpha(word.front());
    for (size_t k = 0; scheme_word && k < word.size(); ++k)
      scheme_word = is_alnum(word[k]) || word[k] == '-' || word[k] == '_';
    const size_t after = skip_blanks(v.end);
    if (scheme_word && after > v.end && after < t_.size() && !is_space(t_[after])) {
      std::string_view scheme = ieq(word, "digest") ? "digest" : "any";
      size_t p = after;
      if (scheme == "digest") {
        size_t end = t_.find('\n', p);
        if (end == npos) end = t_.size();
        while (end > p && (t_[end - 1] == '\r' || is_blank(t_[end - 1]))) --end;
        add(name_start, end, "authorization", name_word(t_.substr(s, e - s)), sep_end);
        return true;
      }
      Value cred = value_at(p);
      bool known = false;
      for (std::string_view w : {"bearer", "basic", "token", "negotiate"}) known = known || ieq(word, w);
      // Another word before a value is a scheme only when what follows reads like a key
      // ("Authorization: see section 3" is prose).
      if (cred && (known || random_looking(cred.inner(t_)))) {
        if (!judged_secret(s, e, cred, false, false)) return true;
        add(name_start, cred.end, "authorization", name_word(t_.substr(s, e - s)), sep_end);
        return true;
      }
    }
  }
  // A word of small letters is a setting's value ("authorization: enabled").
  std::string_view word = trim_punct(v.inner(t_));
  if (!word.empty() && word.size() <= 64 && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_-") == npos) return true;
  if (judged_secret(s, e, v, false, true)) add(name_start, v.end, "authorization", name_word(t_.substr(s, e - s)), sep_end);
  return true;
}

// `name == "V"`, `name !== "V"` and `"V" == name`: the literal is masked.
bool Pass::compared(size_t s, size_t e, std::string_view n) {
  auto op_len = [&](size_t at_) -> size_t {
    if ((c(at_) == '=' || c(at_) == '!') && c(at_ + 1) == '=') return c(at_ + 2) == '=' ? 3 : 2;
    return 0;
  };
  const size_t b = skip_blanks(e);
  if (const size_t op = op_len(b)) {
    Value val = value_at(skip_blanks(b + op));
    if (val && val.quoted && judged_secret(s, e, val, false, false))
      add(val.start, val.end, "password-assignment", name_word(n), val.start);
    return true;
  }
  // Backwards over blanks and the operator to a literal closed just before, on one line.
  size_t k = s;
  while (k > 0 && is_blank(t_[k - 1])) --k;
  size_t op = 0;
  if (k >= 3 && op_len(k - 3) == 3) op = 3;
  else if (k >= 2 && op_len(k - 2) == 2) op = 2;
  if (op == 0) return false;
  k -= op;
  while (k > 0 && is_blank(t_[k - 1])) --k;
  if (k < 3 || (t_[k - 1] != '"' && t_[k - 1] != '\'')) return false;
  const char q = t_[k - 1];
  const size_t from = k >= 258 ? k - 258 : 0;
  size_t open = npos;
  for (size_t j = k - 1; j-- > from;) {
    if (t_[j] == '\n') break;
    if (t_[j] == q) {
      open = j;
      break;
    }
  }
  if (open == npos || open + 2 > k - 1) return false;
  Value val{open, k, true};
  if (judged_secret(s, e, val, false, false)) add(val.start, val.end, "password-assignment", name_word(n), val.start);
  return true;
}

// Assignments: password=..., DB_PASSWD="...", client_secret = '...', "api_key" => "...",
// "password": "...", ENV["DB_PASSWORD"] = "...", define('DB_PASSWORD', '...'), and names
// before ":" where they read as a credential's (see name_before_colon), or any credential
// name where a name starts: first on a line, in a flow mapping, a table cell, after a
// quote, a backtick or another ": ".
bool Pass::assignment(size_t s, size_t e) {
  std::string_view n = t_.substr(s, e - s);
  std::string folded;
  if (n.find('\xC5') != npos || n.find('\xE2') != npos) {
    folded = folded_name(n);
    n = folded;
  }
  // What a finding may name of the name: its credential word as written.
  auto word_of = [&](std::string_view name) { return folded.empty() ? name_word(name) : t_.substr(s, e - s); };
  const bool auth = ieq(n, "authorization") || ieq(n, "proxy-authorization");
  // A container registry's "auth" member: a quoted name only.
  const bool registry_auth = ieq(n, "auth") && s > 0 && (t_[s - 1] == '"' || t_[s - 1] == '\'');
  // A shell expansion's default ("${DB_SECRET:=fallback}") is a reference's.
  if (s >= 2 && t_[s - 1] == '{' && t_[s - 2] == '$') return false;
  // A name numbered after its word: "access_token1", "api_token_123".
  if (!auth && !registry_auth && !name_any(n) && !name_before_colon(n)) {
    size_t cut = n.size();
    while (cut > 0 && is_digit(n[cut - 1])) --cut;
    if (cut < n.size() && cut > 1 && (n[cut - 1] == '_' || n[cut - 1] == '-')) --cut;
    if (cut == n.size() || cut == 0 || !name_any(n.substr(0, cut))) return false;
    n = n.substr(0, cut);
  }
  // A public key or token is none ("public_key", "publicToken", "pubkey"); nor is a
  // form's anti-forgery token.
  for (std::string_view w : {"public_key", "publickey", "public-key", "public_token", "publictoken", "public-token",
                             "pubkey", "csrf_token", "csrftoken", "csrf-token"})
    if (iends(n, w)) return false;
  // A comparison with a literal: `if (api_key == "V")`, `if ("V" == password)`.
  if (compared(s, e, n)) return true;
  // The quote around the name: a quote and the backslashes before it.
  size_t qs = s;
  if (s > 0 && (t_[s - 1] == '"' || t_[s - 1] == '\'')) {
    qs = s - 1;
    while (qs > 0 && t_[qs - 1] == '\\') --qs;
  }
  std::string_view q = t_.substr(qs, s - qs);
  if (!q.empty() && !at(t_, e, q)) {
    q = {};
    qs = s;
  }
  size_t p = e + q.size();
  const size_t start = qs;
  const bool quoted = !q.empty();
  // ENV["NAME"] = and os.environ["NAME"] =.
  if (quoted && qs > 0 && t_[qs - 1] == '[' && c(p) == ']') ++p;
  // define('NAME', 'V').
  if (quoted && c(skip_blanks(p)) == ',') {
    size_t b = qs;
    while (b > 0 && is_blank(t_[b - 1])) --b;
    if (b == 0 || t_[b - 1] != '(') return false;
    --b;
    while (b > 0 && is_blank(t_[b - 1])) --b;
    // The call's name: define(), setProperty(), setenv(), putenv(), put(), set(), add().
    size_t h = b;
    while (h > 0 && (is_alnum(t_[h - 1]) || t_[h - 1] == '_')) --h;
    const std::string head = text::ascii_lower(t_.substr(h, b - h));
    // Another call's second argument (a default: `getenv("API_TOKEN", "V")`) only when it
    // reads like a key.
    const bool setter = head == "define" || text::starts_with(head, "set") || text::starts_with(head, "put") ||
                        head == "add" || head == "addparameter";
    if (head.empty()) return false;
    size_t v = skip_blanks(skip_blanks(p) + 1);
    Value val = value_at(v);
    if (val && val.quoted && (setter || random_looking(val.inner(t_))) && judged_secret(s, e, val, true, false))
      add(start, val.end, "password-assignment", word_of(n), v);
    return true;
  }
  // The separator.
  size_t b = skip_blanks(p);
  // A declaration's type between the name and its "=" ("var apiToken string = ...",
  // "let token: String = ..." is a colon's): its value must be quoted.
  bool typed = false;
  if (b > p && is_alpha(c(b)) && !quoted) {
    size_t w = b;
    while (w < t_.size() && (is_alnum(t_[w]) || t_[w] == '_' || t_[w] == '.' || t_[w] == '*' || t_[w] == '[' || t_[w] == ']'))
      ++w;
    size_t after = skip_blanks(w);
    if (w > b && after > w && (c(after) == '=' || at(t_, after, ":=")) && c(after + 1) != '=') {
      b = after;
      typed = true;
    }
  }
  bool colon = false;
  size_t v = npos;
  if (const size_t op = assign_op(b); op != 0) {
    // Make's and Go's ":=", "::=", ":::=", "?=", PHP's ".=", "||=" and the null-coalescing one.
    v = skip_blanks(b + op);
  } else if (at(t_, b, "=>")) {
    v = skip_blanks(b + 2);
  } else if (c(b) == '=' && c(b + 1) != '=') {
    if (b == p) {
      v = b + 1;  // "password=" before white space is a name with an empty value, unless a
      // key-like value follows on the line ("_authToken= V")
      if (is_space(c(v))) {
        if (c(v) == '\n' || c(v) == '\r') return false;
        size_t q = skip_blanks(v);
        Value next = value_at(q);
        if (!next || !random_looking(next.inner(t_))) return false;
        v = q;
      }
    } else {
      v = skip_blanks(b + 1);
    }
  } else if (c(b) == ':' && c(b + 1) != ':') {
    colon = true;
    v = skip_blanks(b + 1);
  } else {
    return false;
  }
  if (auth && (colon || c(b) == '=')) return authorization(s, e, start, v);
  // Objective-C's @"..." and C#'s @"...".
  if (c(v) == '@' && (c(v + 1) == '"' || c(v + 1) == '\'')) ++v;
  if (colon && !quoted) {
    bool starts = false;
    if (name_any(n)) {
      // Where a name starts: after blanks, a list's "- ", and then the line's start, a
      // quote, an escaped line break, another ": ", "{", ",", "|", "`" or "> ".
      size_t k = s;
      while (k > 0 && is_blank(t_[k - 1])) --k;
      if (k >= 1 && k < s && t_[k - 1] == '-') {
        --k;
        while (k > 0 && is_blank(t_[k - 1])) --k;
      }
      const char before = k == 0 ? '\n' : t_[k - 1];
      starts = k == 0 || before == '\n' || before == '"' || before == '{' || before == ',' || before == '|' ||
               before == '`' || (before == 'n' && k >= 2 && t_[k - 2] == '\\') ||
               (k < s && (before == ':' || before == '>'));
    }
    if (!starts) {
      if (!name_before_colon(n)) return false;
      if (s > 0 && (t_[s - 1] == '/' || t_[s - 1] == '\\' || t_[s - 1] == '.')) return false;
    }
  } else if (!(name_any(n) || (quoted && (registry_auth || name_before_colon(n))))) {
    return false;
  }
  Value val = value_at(v);
  if (!val) return false;
  if (typed && !val.quoted) return false;
  // The quote that closes the string the name stands in ("summary":"password=", "next")
  // is no value's opening one: the value is empty.
  if (!quoted && val.quoted && s > 0 && t_[s - 1] == t_[val.start]) return false;
  if (!judged_secret(s, e, val, quoted, colon)) return true;
  add(start, val.end, "password-assignment", word_of(n), val.start);
  return true;
}

// The trigger entries that start at `i`: tokens are checked on the spot, words are noted
// for the name they stand in.
void Pass::tokens_at(size_t i, Mask& words) {
  Mask m = kByFirst[static_cast<unsigned char>(t_[i])];
  while (m) {
    const size_t k = lowest(m);
    m &= m - 1;
    const Trigger& e = kTriggers[k];
    const size_t len = e.fold ? folded_at(t_, i, e.prefix) : (at(t_, i, e.prefix) ? e.prefix.size() : npos);
    if (len == npos) continue;
    if (e.kind.empty()) {
      words |= kOne << k;
      continue;
    }
    if (i >= token_until_ && token(i, k, len)) {
      // An entry later in the table with the same prefix is not tried once one matched.
      m = 0;
    }
  }
}

bool Pass::token(size_t i, size_t k, size_t prefix_len) {
  const Trigger& e = kTriggers[k];
  size_t start = i;
  switch (e.left) {
    case Left::Any: break;
    case Left::NotAlnum:
      if (i > 0 && is_alnum(t_[i - 1])) return false;
      break;
    case Left::BotId: {
      size_t d = i;
      while (d > 0 && is_digit(t_[d - 1]) && i - d <= 16) --d;
      if (i - d < 5 || i - d > 16 || (d > 0 && is_alnum(t_[d - 1]))) return false;
      start = d;
      break;
    }
    case Left::AzureHead:
      if (i < 4 || !is_digit(t_[i - 1]) || !in_cs(e.cs, t_[i - 2]) || !in_cs(e.cs, t_[i - 3]) ||
          !in_cs(e.cs, t_[i - 4]) || (i > 4 && in_cs(e.cs, t_[i - 5])))
        return false;
      start = i - 4;
      break;
  }
  const size_t body = i + prefix_len;
  bool unsigned_payload = false;
  size_t end = token_runs_[k](t_, body, [&](char ch) { return in_cs(e.cs, ch); });
  if (e.cs == Cs::Azure && end > body && t_[end - 1] == '.') --end;  // a sentence's full stop
  size_t len = end - body;
  if (len < e.min) return false;
  if (e.max && len > e.max) {
    if (e.right == Right::NotCs) return false;
    end = body + e.max;
    len = e.max;
  }
  switch (e.right) {
    case Right::Any:
    case Right::NotCs: break;
    case Right::NotWord:
      if (end < t_.size() && (is_alnum(t_[end]) || t_[end] == '_')) return false;
      break;
    case Right::NotAlnum:
      if (end < t_.size() && is_alnum(t_[end])) return false;
      break;
  }
  if (e.shape == Shape::Jwt) {
    // Two more parts of four or more, each after a "."; an unsigned token's payload, also
    // a JSON object ("eyJ"), may end it, with its "." or without.
    for (int part = 0; part < 2; ++part) {
      if (c(end) != '.') {
        if (part == 1 && unsigned_payload) break;
        return false;
      }
      size_t p = end + 1, q = p;
      while (q < t_.size() && name_char(t_[q])) ++q;
      if (q - p < 4) {
        if (part == 1 && unsigned_payload) {
          end = p;
          break;
        }
        return false;
      }
      if (part == 0) unsigned_payload = at(t_, p, "eyJ") && q - p >= 16;
      end = q;
    }
  } else if (e.shape == Shape::ChatBot) {
    for (size_t want : {size_t(6), size_t(27)}) {
      if (c(end) != '.') return false;
      size_t p = end + 1, q = p;
      while (q < t_.size() && name_char(t_[q])) ++q;
      if (want == 6 ? q - p != 6 : q - p < want) return false;
      end = q;
    }
  } else if (e.shape == Shape::SendGrid) {
    if (c(end) != '.') return false;
    size_t p = end + 1, q = p;
    while (q < t_.size() && name_char(t_[q])) ++q;
    if (q - p != 43) return false;
    end = q;
  }
  // The stand-ins of the docs ("ghp_xxxx...", "...TokenHere").
  if (stand_in_token(t_.substr(body, end - body))) return false;
  const size_t shown = e.fold ? folded_at(t_, i, e.shown) : e.shown.size();
  add(start, end, e.kind, t_.substr(i, shown == npos ? e.shown.size() : shown), start);
  token_until_ = end;
  return true;
}

// The name [s, e) (a run of name characters) holds a trigger word: the forms a name
// starts, each judged whole.
void Pass::name(size_t s, size_t e) {
  if (key_block(s, e) || putty(s, e) || scheme(s, e) || netrc(s, e) || mysql(s, e) || user_option(s, e) ||
      xml_tag(s, e) || add_element(s, e) || option(s, e))
    return;
  assignment(s, e);
}

// The words of a private-key marker after "BEGIN " or "END ": upper-case words (any case
// counts) one blank apart, "PRIVATE KEY" last; the end of "KEY", or npos.
size_t marker_words(std::string_view t, size_t p) {
  while (p < t.size() && is_alnum(t[p])) {
    size_t w = p;
    while (p < t.size() && is_alnum(t[p])) ++p;
    if (ieq(t.substr(w, p - w), "private") && iat(t, p, " key") && !is_alnum(p + 4 < t.size() ? t[p + 4] : ' '))
      return p + 4;
    if (p >= t.size() || t[p] != ' ') return npos;
    ++p;
  }
  return npos;
}

size_t Pass::key_end(size_t from) {
  if (end_from_ != npos && from >= end_from_ && (end_at_ == npos || from <= end_at_)) return end_at_;
  size_t found = npos, i = from;
  while (found == npos) {
    size_t hit = npos;
    for (size_t j = i; j + 4 <= t_.size(); ++j)
      if (lower(t_[j]) == 'e' && iat(t_, j, "end ")) {
        hit = j;
        break;
      }
    if (hit == npos) break;
    size_t w = marker_words(t_, hit + 4);
    if (w != npos) {
      found = at(t_, w, "-----") ? w + 5 : w;
      break;
    }
    i = hit + 1;
  }
  end_from_ = from;
  end_at_ = found;
  return found;
}

// PEM private-key blocks of every algorithm, with or without the dashes around the marker,
// through the END marker. A dashed marker without its END marker runs to the end of the
// text; a bare "BEGIN ... PRIVATE KEY" is a block only when a body or an END marker follows
// (prose that names the marker is none).
bool Pass::key_block(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  size_t dashes = 0;
  while (dashes < run.size() && run[dashes] == '-') ++dashes;
  if (!ieq(run.substr(dashes), "begin") || c(e) != ' ') return false;
  const size_t begin = dashes >= 5 ? e - 5 - 5 : e - 5;
  const bool dashed = dashes >= 5;
  size_t words;
  if (begin_fail_from_ != npos && e + 1 > begin_fail_from_ && e + 1 < begin_fail_to_) {
    words = npos;
  } else {
    words = marker_words(t_, e + 1);
    if (words == npos) {
      begin_fail_from_ = e + 1;
      begin_fail_to_ = chain_(t_, e + 1, [](char ch) { return is_alnum(ch) || ch == ' '; });
    }
  }
  if (words == npos) return false;
  size_t mark_end = words;
  const bool dashes_after = at(t_, mark_end, "-----");
  if (dashes_after) mark_end += 5;
  size_t end = key_end(mark_end);
  if (end == npos) {
    bool body = false;
    if (!dashed && !dashes_after) {
      size_t p = mark_end;
      if (at(t_, p, "\r\n")) p += 2;
      else if (at(t_, p, "\n")) p += 1;
      else if (at(t_, p, "\\n")) p += 2;
      else p = npos;
      if (p != npos) {
        size_t q = p;
        while (q < t_.size() && in_cs(Cs::Base64, t_[q])) ++q;
        body = q - p >= 16;
      }
    }
    if (!dashed && !dashes_after && !body) return false;
    add(begin, t_.size(), "private-key", t_.substr(begin + (dashed ? 5 : 0), 5), begin, true);
    return true;
  }
  add(begin, end, "private-key", t_.substr(begin + (dashed ? 5 : 0), 5), begin);
  return true;
}

// PuTTY private-key files, through their MAC line.
bool Pass::putty(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  constexpr std::string_view head = "PuTTY-User-Key-File-";
  if (!text::starts_with(run, head) || run.size() == head.size() || c(e) != ':') return false;
  for (char ch : run.substr(head.size()))
    if (!is_digit(ch)) return false;
  size_t from = e + 1, end = npos;
  if (putty_from_ != npos && from >= putty_from_ && (putty_at_ == npos || from <= putty_at_)) {
    end = putty_at_;
  } else {
    for (size_t j = t_.find("Private-MAC:", from); j != npos; j = t_.find("Private-MAC:", j + 1)) {
      size_t p = skip_blanks(j + 12), q = p;
      while (q < t_.size() && is_hex(t_[q])) ++q;
      if (q > p) {
        end = q;
        break;
      }
    }
    putty_from_ = from;
    putty_at_ = end;
  }
  add(s, end == npos ? t_.size() : end, "private-key", t_.substr(s, 5), s, end == npos);
  return true;
}

// "Bearer ..." and "Basic ..." credentials: eight characters or more, with a digit, a
// capital after a small letter, "+" or "/" in them, so that prose ("Bearer tokens", "Basic
// authentication") is not one.
bool Pass::scheme(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (!ieq(run, "bearer") && !ieq(run, "basic")) return false;
  size_t p = skip_blanks(e);
  if (p == e) return false;
  constexpr auto cred = [](char ch) { return is_alnum(ch) || ch == '.' || ch == '_' || ch == '~' || ch == '+' || ch == '/' || ch == '-'; };
  size_t q = p;
  bool mixed = false;
  while (q < t_.size() && cred(t_[q])) {
    const char ch = t_[q];
    mixed = mixed || is_digit(ch) || ch == '+' || ch == '/' || (q > p && t_[q - 1] >= 'a' && t_[q - 1] <= 'z' && ch >= 'A' && ch <= 'Z');
    ++q;
  }
  if (q - p < 8 || !mixed) return false;
  while (c(q) == '=') ++q;
  add(s, q, "authorization", run, p);
  return true;
}

// A netrc entry's password: "machine h login u password p", on one line or several.
bool Pass::netrc(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (!ieq(run, "machine") && !ieq(run, "login")) return false;
  if (s < netrc_until_) return true;
  auto field = [&](size_t p) {  // `[ \t]+\S+\s+` from p: where the next word starts, or npos
    size_t q = skip_blanks(p);
    if (q == p) return npos;
    size_t r = q;
    while (r < t_.size() && !is_space(t_[r])) ++r;
    if (r == q) return npos;
    size_t w = r;
    while (w < t_.size() && is_space(t_[w])) ++w;
    return w == r ? npos : w;
  };
  size_t p = field(e);
  while (p != npos) {
    size_t w = p;
    while (w < t_.size() && is_alnum(t_[w])) ++w;
    std::string_view kw = t_.substr(p, w - p);
    netrc_until_ = w;
    if (ieq(kw, "password") && (p == 0 || !name_char(t_[p - 1]))) {
      size_t v = skip_blanks(w);
      if (v == w) return true;
      Value val = value_at(v);
      if (val && judged_secret(p, w, val, false, false)) add(p, val.end, "password-assignment", t_.substr(p, 8), v);
      return true;
    }
    if (!ieq(kw, "login") && !ieq(kw, "account") && !ieq(kw, "port")) return true;
    p = field(w);
  }
  return true;
}

// "mysql ... -pV": the password glued to "-p" on the client's command line.
bool Pass::mysql(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (!ieq(run, "mysql") && !ieq(run, "mysqldump") && !ieq(run, "mysqladmin") && !ieq(run, "mariadb")) return false;
  size_t p = std::max(e, mysql_until_);
  for (; p + 2 < t_.size() && t_[p] != '\n'; ++p) {
    if (!(is_blank(t_[p]) && t_[p + 1] == '-' && t_[p + 2] == 'p')) continue;
    size_t v = p + 3;
    if (v >= t_.size() || is_space(t_[v])) continue;
    Value val = value_at(v);
    if (val && judged_secret(p + 1, p + 3, val, false, false)) add(v, val.end, "password-assignment", "p", v);
  }
  mysql_until_ = p;
  return true;
}

// "curl -u user:V" and "--user user:V": all after the ":" to the next blank ("@"
// included: no URL is read in it), or a quoted password ("--user kevin:'V'").
bool Pass::user_option(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (run != "-u" && run != "--user") return false;
  if (s > 0 && !is_space(t_[s - 1])) return true;
  size_t p = skip_blanks(e);
  if (p == e) return true;
  Value v = value_at(p);
  if (!v) return true;
  std::string_view in = v.inner(t_);
  size_t colon = in.find(':');
  if (colon == npos || colon == 0) return true;
  const size_t from = size_t(in.data() - t_.data()) + colon + 1;
  size_t to = size_t(in.data() - t_.data()) + in.size();
  if (!v.quoted && (c(from) == '"' || c(from) == '\'')) {
    Value pw = value_at(from);
    if (!pw) return true;
    to = pw.end;
  }
  if (from >= to) return true;
  std::string_view pw = t_.substr(from, to - from);
  if (pw.find_first_not_of("*\"'") == npos || references(pw)) return true;
  // The docs' stand-ins: "<user:password>", "user:[PASSWORD]", "{{ .password }}", "xxx:yyy",
  // "username:token", "test:test".
  std::string_view bare = pw;
  if (bare.size() >= 2 && (bare.front() == '"' || bare.front() == '\'')) bare = bare.substr(1, bare.size() - 2);
  const std::string_view user = in.substr(0, colon);
  if (bare.empty() || in.front() == '<' || bare.front() == '[' || bare.front() == '{' || placeholder(bare) ||
      literal(bare) || ieq(bare, user) || bare.find_first_not_of(bare.front()) == npos)
    return true;
  for (std::string_view w : {"password", "passwd", "pass", "pwd", "token", "secret", "apikey", "api_key"})
    if (ieq(bare, w)) return true;
  add(from, to, "password-assignment", "user", from);
  url_until_ = std::max(url_until_, to);
  return true;
}

bool xml_name(std::string_view n) {
  for (std::string_view w : {"password", "passwd", "passphrase", "secret", "token"})
    if (iends(n, w)) return true;
  for (std::string_view w : {"key", "pwd"})
    if (iends(n, w) && n.size() > w.size() && (n[n.size() - w.size() - 1] == '_' || n[n.size() - w.size() - 1] == '-'))
      return true;
  return false;
}

// <password>...</password> and the like.
bool Pass::xml_tag(size_t s, size_t e) {
  if (s == 0 || t_[s - 1] != '<' || c(e) != '>' || !xml_name(t_.substr(s, e - s))) return false;
  // The value may stand on a line of its own between the tags.
  size_t v = e + 1;
  while (v < t_.size() && is_space(t_[v])) ++v;
  if (v >= t_.size() || t_[v] == '<') return false;
  size_t ve = xml_body_(t_, v, [](char ch) { return ch != '<'; });
  if (!at(t_, ve, "</")) return false;
  size_t close = t_.find('>', ve + 2);
  if (close == npos) return false;
  size_t vend = ve;
  while (vend > v && is_space(t_[vend - 1])) --vend;
  Value val{v, vend, false};
  if (judged_secret(s, e, val, false, false)) add(s - 1, close + 1, "password-assignment", t_.substr(s, e - s), v);
  return true;
}

// <add key="ApiKey" value="V"/>: the value of a setting whose key names a credential.
bool Pass::add_element(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if ((!ieq(run, "key") && !ieq(run, "name")) || c(e) != '=') return false;
  if (c(e + 1) != '"' && c(e + 1) != '\'' && !(c(e + 1) == '\\' && c(e + 2) == '"')) return false;
  Value k = value_at(e + 1);
  if (!k || !k.quoted) return false;
  size_t p = skip_blanks(k.end);
  if (p == k.end || !iat(t_, p, "value=")) return false;
  Value v = value_at(p + 6);
  if (!v || !v.quoted) return true;
  if (credential_name(k.inner(t_)) && judged_secret(s, e, v, true, false))
    add(v.start, v.end, "password-assignment", k.inner(t_), v.start);
  return true;
}

// A command line's "--password V".
bool Pass::option(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (!text::starts_with(run, "--") || run.size() < 5) return false;
  std::string_view n = run.substr(2);
  bool named = false;
  for (std::string_view w : {"password", "passwd", "passphrase", "pwd", "secret", "token"})
    named = named || ieq(n, w) || (iends(n, w) && n[n.size() - w.size() - 1] == '-');
  if (!named) return false;
  size_t p = skip_blanks(e);
  if (p == e || p >= t_.size() || t_[p] == '-') return false;  // "--password=V" is an assignment
  Value v = value_at(p);
  if (v && judged_secret(s, e, v, false, false)) add(s, v.end, "password-assignment", name_word(run), p);
  return true;
}

// A .pgpass entry: "host:port:database:user:password", the port a number or "*", the
// password to white space or a quote.
void Pass::pgpass(size_t from) {
  size_t p = from;
  size_t colons[4];
  for (int f = 0; f < 4; ++f) {
    size_t q = p;
    while (q < t_.size() && t_[q] != ':' && !is_space(t_[q]) && t_[q] != '"' && t_[q] != '\'' && t_[q] != '`') ++q;
    if (q == p || c(q) != ':') return;
    colons[f] = q;
    p = q + 1;
  }
  std::string_view port = t_.substr(colons[0] + 1, colons[1] - colons[0] - 1);
  if (port != "*" && port.find_first_not_of("0123456789") != npos) return;
  size_t end = p;
  while (end < t_.size() && !is_space(t_[end]) && t_[end] != '"' && t_[end] != '\'' && t_[end] != '`') ++end;
  std::string_view pw = t_.substr(p, end - p);
  if (pw.empty() || pw.find_first_not_of('*') == npos || references(pw)) return;
  add(p, end, "password-assignment", "pgpass", p);
}

// The URLs of a text: "scheme://..." and the scheme-less "user:password@host...", each
// without the punctuation that closes a sentence or a bracket around it.
// The classes of a byte for the URL scan, looked up once per byte.
enum : uint8_t { kScheme = 1, kUrl = 2, kBoundary = 4, kUser = 8 };
constexpr std::array<uint8_t, 256> kUrlClass = [] {
  std::array<uint8_t, 256> a{};
  for (int b = 0; b < 256; ++b) {
    const char x = char(b);
    uint8_t k = 0;
    if (is_alnum(x) || x == '+' || x == '.' || x == '-') k |= kScheme;
    if (!is_space(x) && x != '"' && x != '\'' && x != '<' && x != '>' && x != '`') k |= kUrl;
    if (is_space(x) || std::string_view("\"'(<=[{`").find(x) != npos) k |= kBoundary;
    if (is_alnum(x) || std::string_view("._%+-").find(x) != npos) k |= kUser;
    a[size_t(b)] = k;
  }
  return a;
}();
constexpr bool url_class(char x, uint8_t k) { return (kUrlClass[static_cast<unsigned char>(x)] & k) != 0; }

void Pass::url_at(size_t i) {
  const char ch = t_[i];
  const char prev = i == 0 ? '\n' : t_[i - 1];
  constexpr auto url_char = [](char x) { return url_class(x, kUrl); };
  size_t end = npos;
  if (is_alpha(ch) && (i == 0 || !url_class(prev, kScheme))) {
    size_t j = i;
    while (j < t_.size() && url_class(t_[j], kScheme)) ++j;
    if (at(t_, j, "://")) end = url_body_(t_, j + 3, url_char);
    if (end == j + 3) end = npos;
  }
  // A webhook's address written without its scheme.
  if (end == npos && (i == 0 || url_class(prev, kBoundary)) &&
      (at(t_, i, "hooks.slack.com/") || at(t_, i, "discord.com/api/webhooks/") ||
       at(t_, i, "discordapp.com/api/webhooks/")))
    end = url_body_(t_, i, url_char);
  if (end == npos && (i == 0 || url_class(prev, kBoundary))) {
    size_t j = i;
    while (j < t_.size() && url_class(t_[j], kUser)) ++j;
    if (j > i && c(j) == ':') {
      size_t k = url_user_(t_, j + 1, [&](char x) { return url_char(x) && x != '@'; });
      if (k > j + 1 && c(k) == '@' && (is_alnum(c(k + 1)) || c(k + 1) == '[')) end = url_body_(t_, k + 1, url_char);
    }
  }
  if (end == npos) return;
  url_until_ = end;
  while (end > i && std::string_view(".,;:)]}!?").find(t_[end - 1]) != npos) --end;
  if (istarts(t_.substr(i, end - i), "mailto:")) return;
  urls_.push_back({i, end});
}

std::vector<Finding> Pass::run() {
  g_scanned += t_.size();
  size_t run_start = npos;
  Mask words = 0;
  for (size_t i = 0; i <= t_.size(); ++i) {
    const char ch = i < t_.size() ? t_[i] : '\0';
    const size_t folding = i < t_.size() ? folding_letter(t_, i) : 0;
    if (i < t_.size() && (name_char(ch) || folding)) {
      if (run_start == npos) run_start = i;
    } else if (run_start != npos) {
      if (words) name(run_start, i);
      run_start = npos;
      words = 0;
    }
    if (i == t_.size()) break;
    if (i >= url_until_) url_at(i);
    if (i == 0 || is_space(t_[i - 1]) || t_[i - 1] == '"' || t_[i - 1] == '\'' || t_[i - 1] == '`') pgpass(i);
    tokens_at(i, words);
    if (folding) i += folding - 1;
  }
  return merged();
}

// The spans merged once. A URL is judged by the URL masker: a span of the rules that lies
// within it is dropped, and a URL whose masked form differs shows as that form. A span of
// the rules that starts inside a URL and runs on past its end (a private-key block quoted
// as a parameter's value, its marker's words cut at the first blank) ends the URL where it
// starts, so that it is masked whole. Of overlapping spans the earlier (then longer) one
// is kept; one that runs on past its end makes it longer, the whole masked.
std::vector<Finding> Pass::merged() {
  std::vector<Finding> rules = std::move(found_);
  std::stable_sort(rules.begin(), rules.end(), [](const Finding& a, const Finding& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<Finding> all;
  all.reserve(rules.size() + urls_.size());
  size_t r = 0;
  for (const Url& u : urls_) {
    for (; r < rules.size() && rules[r].start < u.start; ++r) all.push_back(std::move(rules[r]));
    size_t to = u.end;
    for (size_t k = r; k < rules.size() && rules[k].start < to; ++k)
      if (rules[k].start > u.start && rules[k].end > to) to = rules[k].start;
    while (r < rules.size() && rules[r].start < to) ++r;
    std::string_view url = t_.substr(u.start, to - u.start);
    std::string shown = mask_url_into(url, nullptr);
    if (shown == url) continue;
    Finding f;
    f.start = f.value = u.start;
    f.end = to;
    f.kind = "url";
    f.prefix = url.substr(0, url.find(':'));
    f.shown = std::move(shown);
    all.push_back(std::move(f));
  }
  for (; r < rules.size(); ++r) all.push_back(std::move(rules[r]));
  return joined(std::move(all));
}

// ---- escaped text ---------------------------------------------------------------------------

// A text whose escapes ("\\n", "\\t", "\\\"", "\\u0041") are read as the characters they
// stand for, and where each byte of it came from in the text as written.
struct Unescaped {
  std::string text;
  std::vector<size_t> from, to;  // per byte: the start and end of the escape (or byte) it came from
};

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The code unit of "\\uXXXX" at `i`, or -1.
long unicode_escape(std::string_view t, size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = hex_digit(t[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Whether `t` holds an escape that stands for a character other than itself: a line break,
// a tab, a quote, a backslash, a code point.
bool has_escape(std::string_view t) {
  for (size_t i = t.find('\\'); i != npos && i + 1 < t.size(); i = t.find('\\', i + 2))
    if (std::string_view("ntrbf\"\\/").find(t[i + 1]) != npos || unicode_escape(t, i) >= 0) return true;
  return false;
}

Unescaped unescape(std::string_view t) {
  Unescaped u;
  u.text.reserve(t.size());
  u.from.reserve(t.size());
  u.to.reserve(t.size());
  auto put = [&](std::string_view bytes, size_t s, size_t e) {
    for (char b : bytes) {
      u.text += b;
      u.from.push_back(s);
      u.to.push_back(e);
    }
  };
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '\\' && i + 1 < t.size()) {
      const char n = t[i + 1];
      const char* plain = n == 'n' ? "\n" : n == 't' ? "\t" : n == 'r' ? "\r" : n == 'b' ? "\b" : n == 'f' ? "\f"
                        : n == '"' ? "\"" : n == '\\' ? "\\" : n == '/' ? "/" : nullptr;
      if (plain) {
        put(plain, i, i + 2);
        i += 2;
        continue;
      }
      long cp = unicode_escape(t, i);
      size_t len = 6;
      if (cp >= 0xD800 && cp < 0xDC00) {
        long lo = unicode_escape(t, i + 6);
        if (lo >= 0xDC00 && lo < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          len = 12;
        }
      }
      if (cp >= 0) {
        std::string utf8;
        if (cp < 0x80) utf8 += char(cp);
        else if (cp < 0x800) utf8 += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000) utf8 += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        else utf8 += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        put(utf8, i, i + len);
        i += len;
        continue;
      }
    }
    put(t.substr(i, 1), i, i + 1);
    ++i;
  }
  return u;
}

// The spans found in the unescaped reading of `t`, placed where they stand in `t`. A span
// whose bytes were escaped in `t` shows as "***" whole; what may be named of it is its
// kind.
std::vector<Finding> placed(std::string_view t, const Unescaped& u, std::vector<Finding> found) {
  for (Finding& f : found) {
    const size_t s = u.from[f.start], e = f.end == 0 ? 0 : u.to[f.end - 1];
    const bool as_written = e - s == f.end - f.start;
    const std::less_equal<const char*> le;
    const char* const head = u.text.data() + f.start;
    const bool inside = !f.prefix.empty() && le(head, f.prefix.data()) &&
                        le(f.prefix.data() + f.prefix.size(), u.text.data() + f.end);
    f.prefix = inside && as_written ? t.substr(s + size_t(f.prefix.data() - head), f.prefix.size()) : f.kind;
    f.value = f.value < u.from.size() ? u.from[f.value] : t.size();
    f.start = s;
    f.end = e;
    if (f.kind == "url" && !as_written) f.shown = std::string(kMask);
  }
  return found;
}

}  // namespace

// A text is read as written and, when it holds escapes, once more with each escape read
// as the character it stands for (a document's JSON text in a diff: "key:\\n-----BEGIN"
// opens a key block, "\\tpassword: V" names a password); what either reading finds is
// masked.
std::vector<Finding> find_all(std::string_view text) {
  if (text.size() < 8) return {};
  std::vector<Finding> found = Pass(text).run();
  if (!has_escape(text)) return found;
  const Unescaped u = unescape(text);
  std::vector<Finding> more = placed(text, u, Pass(u.text).run());
  if (more.empty()) return found;
  for (Finding& f : more) found.push_back(std::move(f));
  return joined(std::move(found));
}

bool contains_secret(std::string_view raw) { return !find_all(raw).empty(); }

bool holds_secret(std::string_view value) {
  if (contains_secret(value)) return true;
  std::string quoted;
  text::append_quoted(quoted, value, text::QuotedForm::json);
  return quoted.size() != value.size() + 2 && contains_secret(quoted);
}

namespace {

// One pass: every span of find_all shown masked.
std::string mask_once(std::string_view text, const std::vector<Finding>& found) {
  std::string out;
  size_t pos = 0;
  for (const auto& f : found) {
    out.append(text.substr(pos, f.start - pos));
    out.append(f.kind == "url" ? std::string_view(f.shown) : kMask);
    pos = f.end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

// A mask that stands where a quote or a bracket stood may join what it parted (a value
// runs on into the next one, a URL into the text after it): the text is masked again until
// nothing more is found, so that what is shown is masked for good. Each further pass only
// masks more; the last is shown if the passes run out.
std::string mask_text(std::string_view text) {
  std::vector<Finding> found = find_all(text);
  if (found.empty()) return std::string(text);
  std::string out = mask_once(text, found);
  for (int pass = 0; pass < 8; ++pass) {
    found = find_all(out);
    if (found.empty()) break;
    std::string next = mask_once(out, found);
    if (next == out) break;
    out = std::move(next);
  }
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

size_t private_key_end(std::string_view text) { return Pass(text).key_end(0); }

size_t scanned_bytes() { return g_scanned; }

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
  static constexpr std::array<std::string_view, 15> kPatternWords = {
      "prompt",       "thinking",          "credential",     "secret",       "password",
      "token",        "authorization",     "bearer",         "apikey",       "assistantresponse",
      "assistantreply", "conversation",    "messages",       "userquery",    "usercontent"};
  for (std::string_view name : kForbiddenKeys)
    if (key == name) return "forbidden key: " + std::string(key);
  const std::string lowered = text::ascii_lower(key);
  for (std::string_view w : kPatternWords)
    if (lowered.find(w) != std::string::npos) return "forbidden key pattern: " + mask_text(key);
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
    if (holds_secret(key) || (it.value().is_string() && holds_secret(it.value().get_ref<const std::string&>())))
      return std::string("blocked secret-ish substring in value");
  }
  return std::nullopt;
}

}  // namespace vorn::secrets
