#pragma once
// The recogniser's table: the character classes of its reading, the credential words and
// the token prefixes it triggers on, with the shape of what follows each prefix, indexed by
// first byte; and the reading of a name's letters as case folding reads them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::secrets_table {

inline constexpr size_t npos = std::string_view::npos;

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The characters of a name: "DB_PASSWORD", "access-token", "--db-password".
constexpr bool name_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }

inline bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
inline bool iends(std::string_view s, std::string_view w) { return s.size() >= w.size() && ieq(s.substr(s.size() - w.size()), w); }
inline bool istarts(std::string_view s, std::string_view w) { return s.size() >= w.size() && ieq(s.substr(0, w.size()), w); }
inline bool at(std::string_view t, size_t i, std::string_view w) { return i <= t.size() && t.substr(i, w.size()) == w; }
inline bool iat(std::string_view t, size_t i, std::string_view w) { return i <= t.size() && ieq(t.substr(i, w.size()), w); }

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
enum class Shape : uint8_t { Plain, Jwt, SendGrid, ChatBot, ChatTeam, ChatNumbered };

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
  std::string_view tail = {};   // the fixed text the body ends in, counted in its length
  // The prefix is the family's own: a text of another shape after it is no token, and the
  // shorter prefixes of other entries ("sk-") are not tried on it.
  bool owns = false;
  std::string_view holds = {};  // a fixed text the body holds somewhere: a family's own mark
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
    // The incoming-mail, trigger and OAuth-application ones have one length (25, 40, 64),
    // an agent's fifty characters or more: a run of another length is a name.
    Trigger{"gldt-", "gitlab-token", "gldt", false, Cs::AlnumUndDash, 20},
    Trigger{"glft-", "gitlab-token", "glft", false, Cs::AlnumUndDash, 20},
    Trigger{"glffct-", "gitlab-token", "glffct", false, Cs::AlnumUndDash, 20},
    Trigger{"glimt-", "gitlab-token", "glimt", false, Cs::AlnumUndDash, 25, 25, Left::Any, Right::NotCs},
    Trigger{"glagent-", "gitlab-token", "glagent", false, Cs::AlnumUndDash, 50},
    Trigger{"gloas-", "gitlab-token", "gloas", false, Cs::AlnumUndDash, 64, 64, Left::Any, Right::NotCs},
    Trigger{"glptt-", "gitlab-token", "glptt", false, Cs::AlnumUndDash, 40, 40, Left::Any, Right::NotCs},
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
    // A cloud API key is thirty-five characters after its prefix, none glued before it.
    Trigger{"AIza", "google-api-key", "AIza", false, Cs::AlnumUndDash, 35, 35, Left::NotAlnum, Right::NotCs},
    Trigger{"GOCSPX-", "google-client-secret", "GOCSPX", false, Cs::AlnumUndDash, 20},
    Trigger{"ya29.", "google-oauth-token", "ya29", false, Cs::AlnumUndDash, 20, 0, Left::NotAlnum},
    Trigger{"dop_v1_", "digitalocean-token", "dop_v1", false, Cs::Hex, 64, 64, Left::Any, Right::NotCs},
    Trigger{"hvs.", "vault-token", "hvs", false, Cs::AlnumUndDash, 24, 0, Left::NotAlnum},
    Trigger{"dapi", "databricks-token", "dapi", false, Cs::Hex, 32, 32, Left::NotAlnum, Right::NotAlnum},
    Trigger{"Q~", "azure-client-secret", "Q~", false, Cs::Azure, 31, 34, Left::AzureHead, Right::NotCs},
    // An AI service's API and admin keys: ninety-three characters and "AA", nothing more.
    Trigger{"sk-ant-api03-", "secret-key", "sk", false, Cs::AlnumUndDash, 95, 95, Left::NotAlnum, Right::NotCs,
            Shape::Plain, "AA", true},
    Trigger{"sk-ant-admin01-", "secret-key", "sk", false, Cs::AlnumUndDash, 95, 95, Left::NotAlnum, Right::NotCs,
            Shape::Plain, "AA", true},
    // One AI service's project, service-account and admin keys carry its name in base64
    // ("T3BlbkFJ") between their two random parts: a text without it is none of them.
    Trigger{"sk-proj-", "secret-key", "sk", false, Cs::AlnumUndDash, 40, 0, Left::NotAlnum, Right::NotCs,
            Shape::Plain, "", true, "T3BlbkFJ"},
    Trigger{"sk-svcacct-", "secret-key", "sk", false, Cs::AlnumUndDash, 40, 0, Left::NotAlnum, Right::NotCs,
            Shape::Plain, "", true, "T3BlbkFJ"},
    Trigger{"sk-admin-", "secret-key", "sk", false, Cs::AlnumUndDash, 40, 0, Left::NotAlnum, Right::NotCs,
            Shape::Plain, "", true, "T3BlbkFJ"},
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
    // "id:token". A bot's and a user's open with the workspace's number, a refresh, app or
    // legacy one with a number; a configuration token is long.
    Trigger{"xoxa-", "slack-token", "xoxa", false, Cs::AlnumDash, 10},
    Trigger{"xoxb-", "slack-token", "xoxb", false, Cs::AlnumDash, 10, 0, Left::Any, Right::Any, Shape::ChatTeam},
    Trigger{"xoxp-", "slack-token", "xoxp", false, Cs::AlnumDash, 10, 0, Left::Any, Right::Any, Shape::ChatTeam},
    Trigger{"xoxr-", "slack-token", "xoxr", false, Cs::AlnumDash, 10},
    Trigger{"xoxe-", "slack-token", "xoxe", false, Cs::AlnumDash, 10, 0, Left::Any, Right::Any, Shape::ChatNumbered},
    Trigger{"xoxe.", "slack-token", "xoxe", false, Cs::AlnumDash, 30},
    Trigger{"xapp-", "slack-token", "xapp", false, Cs::AlnumDash, 10, 0, Left::Any, Right::Any, Shape::ChatNumbered},
    Trigger{"xoxs-", "slack-token", "xoxs", false, Cs::AlnumDash, 10, 0, Left::Any, Right::Any, Shape::ChatNumbered},
    Trigger{"xoxo-", "slack-token", "xoxo", false, Cs::AlnumDash, 10, 0, Left::Any, Right::Any, Shape::ChatNumbered},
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
size_t folded_at(std::string_view t, size_t i, std::string_view w);
// The length of a letter outside ASCII that case folding reads as an ASCII one at `i`
// (U+017F as "s", U+212A as "k"), or 0: part of a name ("pa\u017Fsword").
size_t folding_letter(std::string_view t, size_t i);
// `n` with those letters written as the ASCII ones they fold to.
std::string folded_name(std::string_view n);

}  // namespace vorn::secrets_table
