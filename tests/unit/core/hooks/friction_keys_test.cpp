#include <gtest/gtest.h>

#include "core/hooks/friction.hpp"

using namespace vorn;

namespace {

struct KeyCase {
  const char* object;  // JSON text of the object under test
  bool automated;
  const char* want;  // refusal text, or "" when the object passes
};

TEST(FrictionKeyPolicy, Table) {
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
      {R"({"note":"BEGIN RSA PRIVATE KEY"})", false, ""},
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
    auto got = hooks_friction::validate_friction_object_keys(*obj, c.automated);
    EXPECT_EQ(got.value_or(""), c.want) << c.object << " automated=" << c.automated;
  }
}

TEST(FrictionKeyPolicy, SecretValueTest) {
  EXPECT_TRUE(hooks_friction::value_has_secret("x BEGIN private KEY y"));
  EXPECT_TRUE(hooks_friction::value_has_secret("(sk_live_0123456789abcdef)"));
  EXPECT_FALSE(hooks_friction::value_has_secret(""));
  EXPECT_FALSE(hooks_friction::value_has_secret("sk_live_"));
  EXPECT_FALSE(hooks_friction::value_has_secret("private key, begin"));
}

}  // namespace
