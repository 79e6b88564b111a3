#include "core/secrets.hpp"

#include <algorithm>
#include <array>

#include "core/regex.hpp"

namespace vorn::secrets {

namespace {

struct Rule {
  std::string_view kind;
  regex::Regex re;
  // The group whose text is the shown prefix; for an assignment the value's group is
  // the only part masked.
  size_t prefix_group;
  size_t value_group;  // 0: the whole match is the secret
};

const std::vector<Rule>& rules() {
  // Each pattern is anchored on a word boundary or a fixed marker, so that a prefix in
  // prose ("sk-" alone, "AKIA" alone) is not a secret.
  static const std::vector<Rule> r = [] {
    std::vector<Rule> v;
    // PEM private-key blocks of every algorithm (RSA, EC, DSA, OPENSSH, ENCRYPTED, plain),
    // with or without the dashes around the marker.
    v.push_back({"private-key", regex::Regex::must(R"((?i)(?:-----)?(BEGIN) (?:[A-Z0-9]+ )*PRIVATE KEY(?:-----)?)"), 1, 0});
    // Cloud access key ids: long-term (AKIA) and temporary (ASIA), sixteen more characters.
    v.push_back({"aws-access-key-id", regex::Regex::must(R"(\b(AKIA|ASIA)[A-Z0-9]{16}\b)", regex::kNoUcp), 1, 0});
    // Source-host tokens: personal, OAuth, user-to-server, server-to-server and refresh
    // tokens, and fine-grained personal tokens.
    v.push_back({"github-token",
                 regex::Regex::must(R"(\b(gh[pousr])_[A-Za-z0-9]{20,}\b|\b(github_pat)_[A-Za-z0-9_]{20,})", regex::kNoUcp), 1,
                 0});
    // API secret keys: "sk-" keys of AI services and the live and test keys of payment
    // services, at least twenty characters after the prefix; a live key was already
    // refused from eight characters on, which stays.
    v.push_back({"secret-key",
                 regex::Regex::must(R"((?i)\b(sk)(?:-|_test_|_live_)[A-Za-z0-9_\-]{20,}|\b(sk)_live_[a-z0-9]{8,}\b)",
                                    regex::kNoUcp),
                 1, 0});
    // Chat-service tokens: bot, app, user and refresh tokens.
    v.push_back({"slack-token", regex::Regex::must(R"(\b(xox[abpr])-[A-Za-z0-9-]{10,})", regex::kNoUcp), 1, 0});
    // Password and secret assignments with a value: password=..., DB_PASSWD="...",
    // client_secret=...; the name stays readable, the value is the secret.
    v.push_back({"password-assignment",
                 regex::Regex::must(R"((?i)\b[A-Za-z0-9_]*?(password|passwd|secret)\s*=\s*("[^"\s]+"|'[^'\s]+'|[^\s"'&,;]+))",
                                    regex::kNoUcp),
                 1, 2});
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

}  // namespace

std::vector<Finding> find_all(std::string_view text) {
  std::vector<Finding> all;
  for (const auto& rule : rules()) {
    for (const auto& m : rule.re.find_all(text)) {
      Finding f;
      size_t g = rule.value_group;
      f.start = g ? m.start(g) : m.start();
      f.end = g ? m.end(g) : m.end();
      f.kind = rule.kind;
      f.prefix = group_text(m, rule.prefix_group);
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

bool contains_secret(std::string_view text) {
  for (const auto& rule : rules())
    if (rule.re.is_match(text)) return true;
  return false;
}

std::string redact(std::string_view text, std::string_view mask) {
  std::string out;
  size_t pos = 0;
  for (const auto& f : find_all(text)) {
    out.append(text.substr(pos, f.start - pos));
    out.append(mask);
    pos = f.end;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> forbidden_key(std::string_view key) {
  // Exact names, compared case-sensitively.
  static constexpr std::array<std::string_view, 4> kForbiddenKeys = {"messages", "thinking", "assistantResponse",
                                                                     "userPrompt"};
  static const regex::Regex pattern = regex::Regex::must(
      "(?i)prompt|thinking|credential|secrets?|password|token|authorization|bearer|apikey|"
      "assistantresponse|assistantreply|conversation|messages|userquery|usercontent");
  for (std::string_view name : kForbiddenKeys)
    if (key == name) return "forbidden key: " + std::string(key);
  if (pattern.is_match(key)) return "forbidden key pattern: " + std::string(key);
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
