#include <gtest/gtest.h>

#include "core/secrets.hpp"

using namespace vorn;

namespace {

struct KeyCase {
  const char* object;  // JSON text of the object under test
  bool automated;
  const char* want;  // refusal text, or "" when the object passes
};

TEST(SecretsKeyPolicy, Table) {
  const KeyCase cases[] = {
      {R"({"typeKey":"a","summary":"plain"})", true, ""},
      {R"({})", true, ""},
      // Exact names, case-sensitive; other letter cases fall to the pattern.
      {R"({"messages":[]})", false, "forbidden key: messages"},
      {R"({"Messages":[]})", false, "forbidden key pattern: Messages"},
      {R"({"userPrompt":"x"})", false, "forbidden key: userPrompt"},
      {R"({"assistantResponse":"x"})", false, "forbidden key: assistantResponse"},
      {R"({"thinking":1})", false, "forbidden key: thinking"},
      {R"({"promptExcerpt":"x"})", false, "forbidden key pattern: promptExcerpt"},
      {R"({"refreshToken":"x"})", false, "forbidden key pattern: refreshToken"},
      {R"({"PASSWORDhint":"x"})", false, "forbidden key pattern: PASSWORDhint"},
      {R"({"mySecrets":1})", false, "forbidden key pattern: mySecrets"},
      {R"({"x-Authorization":1})", false, "forbidden key pattern: x-Authorization"},
      {R"({"bearerHeader":1})", false, "forbidden key pattern: bearerHeader"},
      {R"({"ApiKey":1})", false, "forbidden key pattern: ApiKey"},
      {R"({"credentialRef":1})", false, "forbidden key pattern: credentialRef"},
      {R"({"assistantReply":1})", false, "forbidden key pattern: assistantReply"},
      {R"({"conversationId":1})", false, "forbidden key pattern: conversationId"},
      {R"({"userQuery":1})", false, "forbidden key pattern: userQuery"},
      {R"({"userContent":1})", false, "forbidden key pattern: userContent"},
      // Keys near the words but not containing them.
      {R"({"tok":1,"api_key":1,"secre":1,"pass":1})", true, ""},
      // The automated-only key.
      {R"({"projectLayerFacts":{}})", false, ""},
      {R"({"projectLayerFacts":{}})", true, "projectLayerFacts is not allowed in automated inbox/import-to-ledger"},
      // Secret values in top-level strings.
      {R"({"note":"-----BEGIN PRIVATE KEY-----\nabc"})", false, "blocked secret-ish substring in value"},
      {R"({"note":"begin private key"})", false, "blocked secret-ish substring in value"},
      {R"({"note":"BEGIN RSA PRIVATE KEY"})", false, "blocked secret-ish substring in value"},
      {R"({"note":"key sk_live_abcd1234 here"})", false, "blocked secret-ish substring in value"},
      {R"({"note":"SK_LIVE_ABCD1234"})", false, "blocked secret-ish substring in value"},
      {R"({"note":"sk_live_abcd123"})", false, ""},        // seven characters only
      {R"({"note":"xsk_live_abcd12345"})", false, ""},     // not a whole word at the start
      {R"({"note":"sk_live_abcd1234_more"})", false, ""},  // not a whole word at the end
      {R"({"note":"sk_test_abcd1234"})", false, ""},
      // Nothing nested is looked at.
      {R"({"nested":{"messages":1,"token":"sk_live_abcd1234"}})", true, ""},
      {R"({"list":["BEGIN PRIVATE KEY"]})", true, ""},
      {R"({"n":12345678,"b":true,"z":null})", true, ""},
      // Members are tested one at a time in order: the first offender's text wins.
      {R"({"a":"sk_live_abcd1234","messages":1})", false, "blocked secret-ish substring in value"},
      {R"({"messages":1,"a":"sk_live_abcd1234"})", false, "forbidden key: messages"},
      {R"({"projectLayerFacts":"BEGIN PRIVATE KEY"})", true,
       "projectLayerFacts is not allowed in automated inbox/import-to-ledger"},
      {R"({"projectLayerFacts":"BEGIN PRIVATE KEY"})", false, "blocked secret-ish substring in value"},
  };
  for (const auto& c : cases) {
    auto obj = parse_json(c.object);
    ASSERT_TRUE(obj) << c.object;
    auto got = secrets::check_record_keys(*obj, c.automated);
    EXPECT_EQ(got.value_or(""), c.want) << c.object << " automated=" << c.automated;
  }
}

struct TextCase {
  const char* text;
  const char* kind;    // the kind found first, or "" for text that must pass
  const char* prefix;  // the part that may be shown
};

TEST(SecretsRecogniser, EachFormatAndItsNearMisses) {
  const TextCase cases[] = {
      // Private-key blocks of each algorithm, and the plain one.
      {"-----BEGIN PRIVATE KEY-----\nMIIE", "private-key", "BEGIN"},
      {"-----BEGIN RSA PRIVATE KEY-----", "private-key", "BEGIN"},
      {"-----BEGIN EC PRIVATE KEY-----", "private-key", "BEGIN"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", "private-key", "BEGIN"},
      {"-----BEGIN DSA PRIVATE KEY-----", "private-key", "BEGIN"},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "private-key", "BEGIN"},
      {"-----BEGIN PUBLIC KEY-----", "", ""},
      {"-----BEGIN CERTIFICATE-----", "", ""},
      // Cloud access key ids: the prefix and exactly sixteen more.
      {"id=AKIAIOSFODNN7EXAMPLE done", "aws-access-key-id", "AKIA"},
      {"ASIAY34FZKBOKMUTVV7A", "aws-access-key-id", "ASIA"},
      {"AKIA", "", ""},
      {"the AKIA prefix names long-term keys", "", ""},
      {"AKIAIOSFODNN7EXAMPL", "", ""},     // fifteen
      {"AKIAIOSFODNN7EXAMPLEX", "", ""},   // seventeen: not a key id
      {"akiaiosfodnn7example", "", ""},    // key ids are upper case
      // Source-host tokens.
      {"ghp_1234567890abcdefghijABCDEFGHIJ123456", "github-token", "ghp"},
      {"gho_1234567890abcdefghijABCDEFGHIJ123456", "github-token", "gho"},
      {"ghu_1234567890abcdefghijABCDEFGHIJ123456", "github-token", "ghu"},
      {"ghs_1234567890abcdefghijABCDEFGHIJ123456", "github-token", "ghs"},
      {"ghr_1234567890abcdefghijABCDEFGHIJ123456", "github-token", "ghr"},
      {"github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz", "github-token", "github_pat"},
      {"ghp_short", "", ""},
      {"see ghx_1234567890abcdefghijABCDEFGHIJ123456", "", ""},
      // API secret keys: twenty characters or more after the prefix.
      {"OPENAI=sk-proj-abcdefghijklmnopqrstuv", "secret-key", "sk"},
      {"sk-abcdefghijklmnopqrstuvwx", "secret-key", "sk"},
      {"sk_test_abcdefghijklmnopqrstuvwx", "secret-key", "sk"},
      {"sk_live_abcdefghijklmnopqrstuvwx", "secret-key", "sk"},
      {"sk_live_abcd1234", "secret-key", "sk"},  // a live key from eight characters on
      {"use an sk- key here", "", ""},
      {"sk-abc123", "", ""},
      {"risk-assessment-of-the-whole-system", "", ""},
      {"desk_test_abcdefghijklmnopqrstuvwx", "", ""},
      // Chat-service tokens.
      {"xoxb-1234567890-abcdefghij", "slack-token", "xoxb"},
      {"xoxp-1234567890-abcdefghij", "slack-token", "xoxp"},
      {"xoxa-1234567890-abcdefghij", "slack-token", "xoxa"},
      {"xoxr-1234567890-abcdefghij", "slack-token", "xoxr"},
      {"xoxc-1234567890-abcdefghij", "", ""},
      {"xoxb-", "", ""},
      // Assignments with a value.
      {"password=hunter2", "password-assignment", "password"},
      {"DB_PASSWD=\"x\"", "password-assignment", "PASSWD"},
      {"client_secret = abc", "password-assignment", "secret"},
      {"password=", "", ""},
      {"the password is long", "", ""},
      {"a secret: kept", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto found = secrets::find_all(c.text);
    EXPECT_EQ(secrets::contains_secret(c.text), *c.kind != '\0') << c.text;
    if (*c.kind == '\0') {
      EXPECT_TRUE(found.empty()) << c.text << " found " << found.front().kind;
      continue;
    }
    ASSERT_FALSE(found.empty()) << c.text;
    EXPECT_EQ(found.front().kind, c.kind) << c.text;
    EXPECT_EQ(found.front().prefix, c.prefix) << c.text;
  }
}

TEST(SecretsRecogniser, RedactMasksEverySpanAndKeepsTheRest) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"key AKIAIOSFODNN7EXAMPLE and ghp_1234567890abcdefghijABCDEFGHIJ123456.",  "key *** and ***."},
      {"postgres://u:p@h/db?password=s3cret&sslmode=require", "postgres://u:p@h/db?password=***&sslmode=require"},
      {"\"sk-abcdefghijklmnopqrstuvwx\" is not one of", "\"***\" is not one of"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::redact(c.text), c.want) << c.text;
}

}  // namespace
