#include <gtest/gtest.h>

#include "core/secrets.hpp"
#include "core/text.hpp"
#include "support/no_secret.hpp"
#include "support/secret_forms.hpp"
#include "support/secret_free.hpp"
#include "support/timing.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
      {R"({"note":"BEGIN RSA PRIVATE KEY-----\nMIIE"})", false, "blocked secret-ish substring in value"},
      {R"({"note":"begin rsa private key\nMIIEowIBAAKCAQEAq9Zx"})", false, "blocked secret-ish substring in value"},
      // The marker's words in prose, without a body or an END marker, are none.
      {R"({"note":"begin private key"})", false, ""},
      {R"({"note":"BEGIN RSA PRIVATE KEY handling"})", false, ""},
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
      {R"({"projectLayerFacts":"-----BEGIN PRIVATE KEY-----"})", false, "blocked secret-ish substring in value"},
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
      {"id=AKIAZQ7XWV3KPL9M2N4B done", "aws-access-key-id", "AKIA"},
      {"ASIAY34FZKBOKMUTVV7A", "aws-access-key-id", "ASIA"},
      {"AKIA", "", ""},
      {"the AKIA prefix names long-term keys", "", ""},
      {"AKIAIOSFODNN7EXAMPL", "", ""},     // fifteen
      {"AKIAZQ7XWV3KPL9M2N4BX", "", ""},   // seventeen: not a key id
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
      {"OPENAI=sk-abcdefghijklmnopqrstuv", "secret-key", "sk"},
      {"OPENAI=sk-proj-abcdefghijklmnopqrstuv", "", ""},  // a project key carries its mark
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
      {"password=***", "", ""},
      {"the password is long", "", ""},
      {"a secret: kept", "", ""},
      // A name with an empty value inside a JSON string: its closing quote opens no value.
      {R"({"summary":"password=","next":"x"})", "", ""},
      {R"({"summary":"client_secret:","next":"x"})", "", ""},
      {R"({"summary":"password=\"two words\""})", "password-assignment", "password"},
      // "Key" in camel case names a secret only after a word that makes it one.
      {"typeKey=mcp-friction", "", ""},
      {R"({"typeKey":"mcp-friction"})", "", ""},
      {R"({"partitionKey": "p1"})", "", ""},
      {"AccountKey=abc+def==", "password-assignment", "Key"},
      {R"({"apiKey": "x1y2z3"})", "password-assignment", "Key"},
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
      {"key AKIAZQ7XWV3KPL9M2N4B and ghp_1234567890abcdefghijABCDEFGHIJ123456.",  "key *** and ***."},
      {"postgres://u:p@h/db?password=s3cret&sslmode=require", "postgres://u:***@h/db?password=***&sslmode=require"},
      {"\"sk-abcdefghijklmnopqrstuvwx\" is not one of", "\"***\" is not one of"},
      // A private-key block whole: marker, body and END marker.
      {"k: -----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY----- done", "k: *** done"},
      {"'-----BEGIN OPENSSH PRIVATE KEY-----\\nb3BlbnNzaC1rZXk\\n-----END OPENSSH PRIVATE KEY-----' was", "'***' was"},
      // Without its END marker the block runs to the end of the text.
      {"a -----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBody", "a ***"},
      // An assignment through its value, a quoted one through its closing quote.
      {"set password=hunter2secret now", "set *** now"},
      {"DB_PASSWD = \"two words\" x", "*** x"},
      {"client_secret='a b c';", "***;"},
      // Already masked values stay.
      {"password=*** and secret=\"***\"", "password=*** and secret=\"***\""},
      // Text that is not UTF-8 is searched all the same.
      {"\xff\xfe ghp_1234567890abcdefghijABCDEFGHIJ123456 \xc3", "\xff\xfe *** \xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::mask_text(c.text), c.want) << c.text;
}

TEST(SecretsRecogniser, SpansOfBlocksAndAssignments) {
  struct Case {
    std::string text;
    const char* kind;
    size_t start, end;
    bool open;
  };
  const std::string body = "\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n";
  std::vector<Case> cases;
  for (const char* algo : {"RSA ", "EC ", "DSA ", "OPENSSH ", "ENCRYPTED ", ""}) {
    std::string begin = std::string("-----BEGIN ") + algo + "PRIVATE KEY-----";
    std::string end = std::string("-----END ") + algo + "PRIVATE KEY-----";
    cases.push_back({"x " + begin + body + end + " y", "private-key", 2, 2 + begin.size() + body.size() + end.size(), false});
    cases.push_back({"x " + begin + body, "private-key", 2, 2 + begin.size() + body.size(), true});
  }
  cases.push_back({"a password=abc b", "password-assignment", 2, 14, false});
  cases.push_back({"MY_SECRET = 'q r'", "password-assignment", 0, 17, false});
  for (const auto& c : cases) {
    auto found = secrets::find_all(c.text);
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].kind, c.kind) << c.text;
    EXPECT_EQ(found[0].start, c.start) << c.text;
    EXPECT_EQ(found[0].end, c.end) << c.text;
    EXPECT_EQ(found[0].open, c.open) << c.text;
  }
}

TEST(SecretsRecogniser, QuotedJsonValuesShowNoSecretKeyOrString) {
  auto v = parse_json(R"({"-----BEGIN RSA PRIVATE KEY-----\nMIIEbody\n-----END RSA PRIVATE KEY-----":1,)"
                      R"("list":["password=hunter2secret",2],"ok":"plain"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump_compact(secrets::mask_json(*v)), R"({"***":1,"list":["***",2],"ok":"plain"})");
}

struct UrlCase {
  const char* url;
  const char* shown;
};

// The shapes a URL may carry a secret in, and the near-misses that come back unchanged.
const UrlCase kUrlCases[] = {
    {"https://bob:hunter2@mcp.example.test:8443/mcp", "https://bob:***@mcp.example.test:8443/mcp"},
    {"https://bob:@h/mcp", "https://bob:***@h/mcp"},
    {"https://u:p@ssW0rd@h/x", "https://u:***@h/x"},  // the user part runs to the last "@"
    {"https://alice%3APW1234@h/x", "https://alice%3A***@h/x"},
    {"https://ghp_0123456789abcdefghijABCDEFGHIJ012345@h/", "https://***@h/"},
    {"https://u:pw@[::1]:8080/mcp", "https://u:***@[::1]:8080/mcp"},
    {"alice:PW5678@host:9/mcp", "alice:***@host:9/mcp"},  // no scheme
    {"http://h/mcp?token=abc&api_key=k&Signature=s&page=2&q", "http://h/mcp?token=***&api_key=***&Signature=***&page=2&q"},
    {"http://h/mcp?%74oken=TOK1234", "http://h/mcp?%74oken=***"},  // the name percent-encoded
    {"http://h/mcp#access_token=TOK1234&state=x", "http://h/mcp#access_token=***&state=x"},
    {"http://h/mcp?x=1#frag?token=t", "http://h/mcp?x=1#frag?token=***"},
    {"http://h/mcp;password=PW9876", "http://h/mcp;password=***"},
    {"http://h/mcp?a=1;sessionToken=T", "http://h/mcp?a=1;sessionToken=***"},
    {"http://h/AKIAZQ7XWV3KPL9M2N4B/mcp", "http://h/***/mcp"},
    {"http://h/mcp?x=AKIAABCDEFGHIJKLMNOP", "http://h/mcp?x=***"},
    {"http://h/mcp?x=%67hp_0123456789abcdefghijABCDEFGHIJ012345", "http://h/mcp?x=***"},
    {"http://h/mcp?ghp_0123456789abcdefghijABCDEFGHIJ012345", "http://h/mcp?***"},
    {"postgresql://h/db?sslpassword=q&sslmode=require", "postgresql://h/db?sslpassword=***&sslmode=require"},
    {"http://h/a@b?password=p", "http://h/a@b?password=***"},
    // Near-misses.
    {"https://mcp.example.test/mcp", "https://mcp.example.test/mcp"},
    {"http://127.0.0.1:8787/mcp", "http://127.0.0.1:8787/mcp"},
    {"https://bob@h/mcp", "https://bob@h/mcp"},
    {"http://h/mcp?token=", "http://h/mcp?token="},
    {"http://h/mcp?tokenizer=bpe&passage=2&monkey=1&keyboard=us&author=me", "http://h/mcp?tokenizer=bpe&passage=2&monkey=1&keyboard=us&author=me"},
    {"http://h/a;b=c/d#section-2", "http://h/a;b=c/d#section-2"},
    {"http://[::1]:9/x?y=z", "http://[::1]:9/x?y=z"},
    {"host:9/path", "host:9/path"},
    {"", ""},
};

TEST(SecretsUrl, EveryShapeIsMaskedAndNearMissesStay) {
  for (const auto& c : kUrlCases) {
    EXPECT_EQ(secrets::mask_text(c.url), c.shown) << c.url;
    // Masking what is already masked changes nothing.
    EXPECT_EQ(secrets::mask_text(c.shown), c.shown) << c.shown;
  }
}

TEST(SecretsUrl, CredentialNamesByTheirWords) {
  for (const char* yes : {"token", "access_token", "accessToken", "X-Api-Key", "apikey", "api_key", "Signature",
                          "X-Amz-Credential", "X-Amz-Security-Token", "sig", "auth", "password", "sslpassword",
                          "client_secret", "clientSecret", "pwd", "session", "sid", "jwt", "key"})
    EXPECT_TRUE(secrets::credential_name(yes)) << yes;
  for (const char* no : {"tokenizer", "passage", "monkey", "keyboard", "author", "page", "q", "state", "sigma",
                         "hotkey", "keyword", "sessions_count", ""})
    EXPECT_FALSE(secrets::credential_name(no)) << no;
}

TEST(SecretsUrl, SecretTextsAreScrubbedOnlyWhereTheyCanStand) {
  struct Case {
    const char* text;
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      // A one-letter password only as a whole token: the words around stay whole.
      {"error returned from database: password authentication failed for user \"vorn\"", "postgresql://vorn:o@h/db",
       "error returned from database: password authentication failed for user \"vorn\""},
      {"bad password o here", "postgresql://vorn:o@h/db", "bad password *** here"},
      {"echo \"vorn:o@h\"", "postgresql://vorn:o@h/db", "echo \"vorn:***@h\""},
      // A longer one also inside a quoted part, and raw and decoded.
      {"host \"xp@ssW0rdX@127.0.0.1\" and p@ssW0rdX", "postgresql://vorn:p%40ssW0rdX@127.0.0.1/db",
       "host \"x***@127.0.0.1\" and ***"},
      {"database", "postgresql://u:data@h/db", "database"},
      {"token TOK1234 seen", "http://h/?token=TOK1234", "token *** seen"},
      {"nothing here", "postgresql://u@h/db", "nothing here"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(secrets::scrub(c.text, secrets::url_secrets(c.url)), c.want) << c.text;
}

TEST(SecretsUrl, FreeTextHasItsUrlsAndSecretsMasked) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"cannot reach https://u:pw@h/x?token=TOK1234 (refused).", "cannot reach https://u:***@h/x?token=*** (refused)."},
      {"invalid URI \"postgresql://u:hunter2@[::1/db\"", "invalid URI \"postgresql://u:***@[::1/db\""},
      {"key sk-abcdefghijklmnopqrstuvwx and http://h/ok", "key *** and http://h/ok"},
      {"no url here", "no url here"},
      // A block quoted as a parameter's value runs on past the URL's first blank: masked whole.
      {"bad \"postgresql://u:pw@h/db?x=-----BEGIN RSA PRIVATE KEY-----\nMIIEq9Zx\n-----END RSA PRIVATE KEY-----\" here",
       "bad \"postgresql://u:***@h/db?x=***\" here"},
      {"bad postgresql://u@h/db?x=-----BEGIN OPENSSH PRIVATE KEY-----\nMIIEq9Zx", "bad postgresql://u@h/db?x=***"},
      // A value that is itself an assignment holds the rest of the query.
      {"bad \"postgresql://u:pw@h/db?x=password=Zq7H&x9Lm2KpW\" here", "bad \"postgresql://u:***@h/db?x=***\" here"},
      {"http://h/db?a=1&b=2#x=token=T0k3n&rest", "http://h/db?a=1&b=2#x=***"},
      // ... while an assignment's own "&" in a query still ends its value.
      {"http://h/db?password=Zq7H&page=2", "http://h/db?password=***&page=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::mask_text(c.text), c.want) << c.text;
}

}  // namespace

namespace {

using vorn::test::common_forms;
using vorn::test::kNearMisses;

TEST(SecretsForms, EveryCommonFormIsMasked) {
  for (const auto& f : common_forms()) {
    EXPECT_TRUE(secrets::contains_secret(f.text)) << f.text;
    std::string shown = secrets::mask_text(f.text);
    EXPECT_NE(shown.find(secrets::kMask), std::string::npos) << f.text << " -> " << shown;
    vorn::test::expect_no_secret(shown, {f.secret}, f.text);
    // What is shown is masked for good: masking it again changes nothing.
    EXPECT_EQ(secrets::mask_text(shown), shown) << f.text;
  }
}

TEST(SecretsForms, NearMissesStayAsTheyAre) {
  for (const char* t : kNearMisses) {
    EXPECT_FALSE(secrets::contains_secret(t)) << t;
    EXPECT_EQ(secrets::mask_text(t), t);
  }
}

// The same recogniser decides what a stored record refuses: every form as a value and
// as a key is refused, every near miss as a value passes.
TEST(SecretsForms, TheRecordPolicyRefusesEveryForm) {
  for (const auto& f : common_forms()) {
    Json value = Json::object();
    value["note"] = f.text;
    EXPECT_EQ(secrets::check_record_keys(value, false).value_or(""), "blocked secret-ish substring in value") << f.text;
    Json keyed = Json::object();
    keyed[f.text] = 1;
    auto key = secrets::check_record_keys(keyed, false);
    ASSERT_TRUE(key.has_value()) << f.text;
    // A key named like a credential is refused for its name, the key masked; any other one
    // as a secret-ish text.
    if (!text::starts_with(*key, "forbidden key pattern: ")) {
      EXPECT_EQ(*key, "blocked secret-ish substring in value") << f.text;
    }
    vorn::test::expect_no_secret(*key, {f.secret}, "the refusal of key " + f.text);
  }
  for (const char* t : kNearMisses) {
    Json value = Json::object();
    value["note"] = t;
    EXPECT_FALSE(secrets::check_record_keys(value, false).has_value()) << t;
  }
  // A key that holds a secret but no credential word: the value's refusal, not the name's.
  auto ghp = parse_json(R"({"ghp_ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ":1})");
  ASSERT_TRUE(ghp);
  EXPECT_EQ(secrets::check_record_keys(*ghp, true).value_or(""), "blocked secret-ish substring in value");
}

// A client that reads a URL its own way quotes a piece of the password: the URL's
// secret texts hold each piece, so that scrubbing a message with them masks it.
TEST(SecretsUrl, PiecesOfAPasswordCutAtADelimiterAreScrubbed) {
  const std::string url = "postgresql://vorn:Zq7Hx9Lm2K/pWv@127.0.0.1:5432/db";
  const std::string msg =
      "invalid integer value \"Zq7Hx9Lm2K\" for connection option \"port\"; database \"pWv@127.0.0.1:5432/db\"";
  std::string shown = secrets::scrub(secrets::mask_text(msg), secrets::url_secrets(url));
  vorn::test::expect_no_secret(shown, {"Zq7Hx9Lm2K/pWv"}, shown);
  EXPECT_NE(shown.find("for connection option \"port\""), std::string::npos) << shown;
}

}  // namespace

namespace {

TEST(SecretsForms, SecretFreeTextsStayAndPass) {
  for (const char* t : vorn::test::kSecretFree) {
    EXPECT_EQ(secrets::mask_text(t), t);
    EXPECT_FALSE(secrets::contains_secret(t)) << t;
    Json value = Json::object();
    value["note"] = t;
    EXPECT_FALSE(secrets::check_record_keys(value, false).has_value()) << t;
  }
}

// The program's own files quote names, markers and examples of every form: none of them
// is a secret.
TEST(SecretsForms, EveryAssetComesThroughUnchanged) {
  namespace fs = std::filesystem;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(VORN_ASSETS_DIR)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string body = ss.str();
    ++files;
    EXPECT_FALSE(secrets::contains_secret(body)) << e.path();
    EXPECT_EQ(secrets::mask_text(body), body) << e.path();
  }
  EXPECT_GT(files, 100u);
}

// Tokens are known by their prefix, their characters and their real length: a short
// prefix alone, a body too short or too long, or one glued into a word is none.
TEST(SecretsRecogniser, TokenPrefixesNeedTheirRealShape) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    const char* kind;  // "" for none
  };
  const std::vector<Case> cases = {
      {"SK" + hex32, "twilio-key"},
      {"SK" + hex32.substr(1), ""},
      {"SK" + hex32 + "a", ""},
      {"SKU" + hex32, ""},
      {"key-" + hex32, "mailgun-key"},
      {"monkey-" + hex32, ""},
      {"key-value-store-of-the-whole-system-here", ""},
      {"dapi" + hex32, "databricks-token"},
      {"dapi" + hex32 + "-2", "databricks-token"},
      {"dapi-docs", ""},
      {"SG.abc.def", ""},
      {"SG.Zq7Hx9Lm2KpWvTb3Nq8RwL.short", ""},
      {"hf_short", ""},
      {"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", "huggingface-token"},
      {"shpat_" + hex32, "shopify-token"},
      {"shpat_" + hex32.substr(2), ""},
      {"dop_v1_" + hex32 + hex32.substr(1), ""},
      {"1234:AAHZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4", ""},  // four digits: no bot id
      {"id 123456:AAHZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4", "chat-bot-token"},
      {"pypi-short-name", ""},
      {"ya29.x", ""},
      {"hvs.short", ""},
      {"abc8Q~short", ""},
      {"PMAK-abc", ""},
      {"xoxe-", ""},
      {"AGE-SECRET-KEY-1 is the prefix", ""},
  };
  for (const auto& c : cases) {
    auto found = secrets::find_all(c.text);
    if (*c.kind == '\0') {
      EXPECT_TRUE(found.empty()) << c.text << " found " << found.front().kind;
      continue;
    }
    ASSERT_FALSE(found.empty()) << c.text;
    EXPECT_EQ(found.front().kind, c.kind) << c.text;
  }
}

// A value longer than any limit is masked whole, wherever it stands.
TEST(SecretsRecogniser, LongValuesAreMaskedWhole) {
  const std::string longv = "Zq7Hx9" + std::string(1 << 20, 'a');
  for (const std::string& t : {"password=" + longv, "{\"password\": \"" + longv + "\"}", "| password: " + longv + " |",
                               "http://h/?token=" + longv, "u:" + longv + "@h/x", "Bearer Zq7" + longv}) {
    std::string shown = secrets::mask_text(t);
    EXPECT_EQ(shown.find("Zq7Hx9"), std::string::npos) << t.substr(0, 40);
    EXPECT_LT(shown.size(), 64u) << shown.substr(0, 80);
  }
}

// A generated corpus of every form, near miss and secret-free text, glued together with
// the punctuation that joins them in diffs, documents and messages.
std::string corpus(size_t bytes, unsigned seed) {
  std::vector<std::string> pieces;
  for (const auto& f : vorn::test::common_forms()) pieces.push_back(f.text);
  for (const char* t : vorn::test::kNearMisses) pieces.push_back(t);
  for (const char* t : vorn::test::kSecretFree) pieces.push_back(t);
  for (const auto& f : vorn::test::url_forms()) pieces.push_back(f.text);
  const char* joins[] = {" ", "\n", "=", ":", "\"", "'", "`", "@", "&", "; ", ", ", "{", "}", "\\n", "/", "$", ";"};
  std::string out;
  unsigned x = seed;
  auto next = [&] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  while (out.size() < bytes) {
    const std::string& p = pieces[next() % pieces.size()];
    if (next() % 4 == 0) {
      size_t from = next() % (p.size() + 1);
      out += p.substr(from, next() % (p.size() - from + 1));
    } else {
      out += p;
    }
    out += joins[next() % (sizeof joins / sizeof *joins)];
  }
  return out;
}

TEST(SecretsProperties, MaskedTextIsAFixedPointAndNoLongerThanNeeded) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    const std::string t = corpus(600, seed);
    const std::string once = secrets::mask_text(t);
    EXPECT_EQ(secrets::mask_text(once), once) << "seed " << seed << ":\n" << t << "\n->\n" << once;
    // Each span shows as one "***" (a URL as its masked form): masking never adds more
    // than the mask's own length for a span shorter than it.
    size_t spans = 0;
    for (const auto& f : secrets::find_all(t)) spans += f.kind == "url" ? 0 : 1;
    EXPECT_LE(once.size(), t.size() + spans * secrets::kMask.size()) << "seed " << seed;
  }
}

// An escaped line break or tab ends a URL as the character would: a password masked in
// one reading is not read again as part of a longer one, however many "@" follow it.
TEST(SecretsProperties, AUrlEndsAtAnEscapedLineBreakInEveryReading) {
  const std::string pw = "Zq7Hx9Lm2KpWv";
  std::string many = "p:/@s";
  for (int k = 0; k < 12; ++k) many += "\\r@e/@w";
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {many, "p:***@s" + many.substr(5)},
      {"see https://u:" + pw + "@h/x\\nnext line", "see https://u:***@h/x\\nnext line"},
      {"u:" + pw + "@h.example\\tmore@x", "u:***@h.example\\tmore@x"},
      {"https://h/x?token=" + pw + "\\r\\nHost: y", "https://h/x?token=***\\r\\nHost: y"},
  };
  for (const auto& c : cases) {
    const std::string out = secrets::mask_text(c.text);
    EXPECT_EQ(out, c.shown) << c.text;
    EXPECT_EQ(secrets::mask_text(out), out) << c.text;
  }
}

// One pass over the text: sixteen times the text costs about sixteen times the CPU time.
TEST(SecretsProperties, TimeGrowsLinearly) {
  const std::string small = corpus(1 << 20, 7);
  std::string big;
  while (big.size() < (16u << 20)) big += small;
  auto time = [](const std::string& t) {
    double best = 1e9;
    for (int i = 0; i < 2; ++i) {
      const double t0 = vorn::test::thread_cpu_seconds();
      volatile size_t n = secrets::mask_text(t).size();
      (void)n;
      best = std::min(best, vorn::test::thread_cpu_seconds() - t0);
    }
    return best;
  };
  const double t_small = time(small), t_big = time(big);
  const double ratio = t_big / std::max(t_small, 1e-6);
  EXPECT_LT(ratio, 16.0 * 3.0 * vorn::test::time_scale()) << t_small << " s for 1 MB, " << t_big << " s for 16 MB";
}

// The shapes that made a pass quadratic: many assignments, URLs and markers in one text.
TEST(SecretsProperties, RepeatedTriggersStayLinear) {
  auto time = [](const std::string& unit, size_t n) {
    std::string t;
    while (t.size() < n) t += unit;
    const double t0 = vorn::test::thread_cpu_seconds();
    volatile size_t k = secrets::mask_text(t).size();
    (void)k;
    return vorn::test::thread_cpu_seconds() - t0;
  };
  for (const char* unit : {"http://h/?token=a password=b ", "password=password=", "a:b=a:b=", "\"password=\"",
                           "BEGIN BEGIN ", "-----BEGIN PRIVATE KEY----- ", "mysql mysql ", "login x ", "eyJeyJ",
                           "<password><password>", "\"x\"x", "h:1:d:u:", "PuTTY-User-Key-File-2: ",
                           "password:=password:=", "xoxb-xxxxx-", "\"a\" == password ", "-u a:b@ ",
                           "authorization=authorization=", "password={password={", "<apiToken>\n ", "password=`a ",
                           "\\n\\tpassword: ", "MTk4NjIyNDgzNDcxOTI1MjQ4.", "hooks.slack.com/"}) {
    const double a = std::min(time(unit, 1 << 18), time(unit, 1 << 18));
    const double b = std::min(time(unit, 1 << 21), time(unit, 1 << 21));
    EXPECT_LT(b / std::max(a, 1e-6), 8.0 * 4.0 * vorn::test::time_scale()) << unit << ": " << a << " s, " << b << " s";
  }
}

}  // namespace

namespace {

// URLs nested in one another's query values: the work is a small multiple of the text
// whatever the depth (counted as the bytes the recogniser's passes read), and a secret at
// any depth stays hidden.
TEST(SecretsProperties, NestedUrlsCostAMultipleOfTheirLength) {
  size_t last_work = 0, last_size = 0;
  for (size_t depth : {1, 2, 4, 8, 16, 24, 32, 64, 128}) {
    std::string t = "https://h/?t=";
    for (size_t k = 0; k < depth; ++k) t += "https://h/?q=";
    t += "plain";
    const size_t before = secrets::scanned_bytes();
    const std::string out = secrets::mask_text(t);
    const size_t work = secrets::scanned_bytes() - before;
    EXPECT_LE(work, 200 * t.size()) << "depth " << depth;
    if (last_size) {
      // Twice the nesting: about twice the work, never the square of it.
      EXPECT_LE(double(work) / double(last_work), 3.0 * double(t.size()) / double(last_size)) << "depth " << depth;
    }
    last_work = work;
    last_size = t.size();
    EXPECT_EQ(secrets::mask_text(out), out) << "depth " << depth;
  }
  struct Case {
    std::string text;
    std::string secret;
  };
  const std::string pw = "Zq7Hx9Lm2KpWv";
  std::string deep = "https://h/?t=";
  for (int k = 0; k < 12; ++k) deep += "https://h/?q=";
  const std::vector<Case> cases = {
      {"https://h/?next=https://u:" + pw + "@db.internal/x", pw},
      {"https://h/?next=https%3A%2F%2Fu%3A" + pw + "%40db.internal%2Fx", pw},
      {"https://h/?a=https://h/?b=https://h/?token=" + pw, pw},
      {deep + "password=" + pw, pw},
      {deep + "x&token=" + pw, pw},
  };
  for (const auto& c : cases) test::expect_no_secret(secrets::mask_text(c.text), {c.secret}, c.text);
}

// A text holding escapes (a document's JSON text in a diff, a log line quoting one) is
// judged by the characters they stand for as well as by the text as written.
TEST(SecretsRecogniser, EscapesAreReadAsTheCharactersTheyStandFor) {
  const std::string body = "MIIEq9ZxKv8Rw3TbNq7LpYd2HsUu";
  const std::string pw = "Zq7Hx9Lm2KpWv";
  struct Case {
    std::string text;
    std::string secret;
  };
  const std::vector<Case> hidden = {
      {"key:\\n-----BEGIN RSA PRIVATE KEY-----\\n" + body + "\\n-----END RSA PRIVATE KEY-----", body},
      {"+  \"note\": \"key:\\n-----BEGIN OPENSSH PRIVATE KEY-----\\n" + body + "\"", body},
      {"data:\\n\\tpassword: " + pw, pw},
      {"data:\\r\\npassword: " + pw + "\\r\\n", pw},
      {"\\tapi_key = \\\"" + pw + "\\\"", pw},
      {"\\u0070assword=" + pw, pw},
      {"x\\u000Apassword: " + pw, pw},
      {"{\\\"config\\\": \\\"DB_PASSWORD=" + pw + "\\nNEXT=1\\\"}", pw},
  };
  for (const auto& c : hidden) {
    const std::string out = secrets::mask_text(c.text);
    test::expect_no_secret(out, {c.secret}, c.text);
    EXPECT_TRUE(secrets::contains_secret(c.text)) << c.text;
    EXPECT_EQ(secrets::mask_text(out), out) << c.text;
  }
  // What the escapes spell is no secret: the text stays as written.
  for (const char* t : {"C:\\new\\table\\report.txt", "line one\\nline two\\tand a tab", "\\u00e9t\\u00e9 \\\"quoted\\\"",
                        "key:\\nvalue\\n", "printf(\"%s\\n\", name)"})
    EXPECT_EQ(secrets::mask_text(t), t) << t;
}

}  // namespace

namespace {

struct Shown {
  std::string text;
  std::string secret;
};

void expect_hidden(const std::vector<Shown>& cases) {
  for (const auto& c : cases) {
    const std::string out = secrets::mask_text(c.text);
    test::expect_no_secret(out, {c.secret}, c.text);
    EXPECT_TRUE(secrets::contains_secret(c.text)) << c.text;
    EXPECT_EQ(secrets::mask_text(out), out) << c.text;
  }
}

// The span masked is the value, whatever stands around it: the operator, a string's
// prefix, the scheme word, a password with "@" in it or quoted after its user.
TEST(SecretsRecogniser, TheMaskedSpanIsTheWholeValue) {
  const std::string v = "Zq7Hx9Lm2KpWv";
  expect_hidden({
      {"password := \"" + v + "\"", v},
      {"DB_PASSWORD := " + v, v},
      {"password = @\"" + v + "\";", v},
      {"Authorization: Api-Token " + v, v},
      {"Authorization: SSWS " + v, v},
      {"curl -u user:P@ss" + v + " https://h/", "P@ss" + v},
      {"curl --user kevin:'" + v + "' https://h/", v},
      {"curl --user kevin:\"" + v + " x\" https://h/", v},
      {"curl -u \":" + v + "\" https://h/", v},
      {"curl -u \"" + v + ":\" https://h/", v},
      {"curl -u sk_test_" + v + ": https://h/", v},
  });
}

// The forms assignments take in code, build files and configuration.
TEST(SecretsRecogniser, EverydayAssignmentFormsAreMasked) {
  const std::string v = "Zq7Hx9Lm2KpWv";
  expect_hidden({
      {"API_TOKEN ::= \"" + v + "\"", v},
      {"API_TOKEN :::= \"" + v + "\"", v},
      {"API_TOKEN ?= \"" + v + "\"", v},
      {"$apiToken .= \"" + v + "\";", v},
      {"  \"apiToken\" => \"" + v + "\"", v},
      {"var apiToken string = \"" + v + "\"", v},
      {"String password = \"" + v + "\";", v},
      {"apiToken := `" + v + "`", v},
      {"System.setProperty(\"DB_PASSWORD\", \"" + v + "\")", v},
      {"os.getenv(\"API_TOKEN\", \"" + v + "\")", v},
      {"<apiToken>\n    " + v + "\n</apiToken>", v},
      {"//registry.example.test/:_authToken= " + v, v},
      {"apikey = " + v, v},
      {"AWSToken = \"" + v + "\"", v},
      {"GITHUBTOKEN=" + v, v},
      {"XToken: " + v, v},
      {"access_token1 = \"" + v + "\"", v},
      {"password_super_secure = \"" + v + " and more\"", v},
      {"DB_PASSWORD_SECURE=" + v, v},
      {"my_password_sec: " + v, v},
      {"apikey_myservice: \"" + v + "\"", v},
      {"db_pass_secure := " + v, v},
      {"password \"" + v + "\";", v},
      {"password => " + v + ",", v},
      {"  secret \"" + v + "\";", v},
      {"if (\"" + v + "\" !== my_password_sec) {", v},
      {"user_auth: " + v, v},
      {"creds = " + v, v},
      {"Server=db;User Id=app;Password={" + v + "};", v},
      {"if (api_key == \"" + v + "\") {", v},
      {"if (\"" + v + "\" !== password) {", v},
      {"pa\xC5\xBFsword=" + v, v},
      {"api_\xE2\x84\xAA" "ey=" + v, v},
      {"hooks.slack.com/services/T0123ABCD/B0456EFGH/" + v, v},
      {"https://hooks.slack.com/workflows/T0123ABCD/A0456EFGH/123/" + v, v},
      // Tokens of the families the suites hold.
      {"xoxs-416843729158-132049654-" + v, v},
      {"glptt-" + v + "Zq7Hx9Lm2KpWv" + v + "Z", v},
      {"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", "ZqHxLmKpWvTbNqRwLpYdHsUuAbZqHxLmKp"},
      {"MTk4NjIyNDgzNDcxOTI1MjQ4.Cl2FMQ.ZnCjm1XVW7vRze4b7Cq4se7kKWs", "ZnCjm1XVW7vRze4b7Cq4se7kKWs"},
      {"eyJhbGciOiJub25lIn0.eyJzdWIiOiJ0ZXN0LXVzZXIifQ.", "eyJzdWIiOiJ0ZXN0LXVzZXIifQ"},
      {"ABIAZQ7XWV3KPL9M2N4B", "ZQ7XWV3KPL9M2N4B"},
  });
}

// What stands in for a secret, points to one or computes one is none: placeholders,
// references, code, empty values, paths, names.
TEST(SecretsRecogniser, PlaceholdersReferencesAndCodeAreNoSecrets) {
  for (const char* t : {
           "token = \"<your-token-here>\"",
           "api_key = YOUR_API_KEY",
           "Authorization: Bearer <token>",
           "password: REDACTED",
           "token = \"xxxxxxxxxxxx\"",
           "ghp_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
           "xoxe.xoxp-1-SlackAppConfigurationAccessTokenHere",
           "secret: \"${DB_SECRET:=fallback}\"",
           "password=$(cat ~/.pw)",
           "password=`pass show db/app`",
           "key = os.environ['KEY']",
           "password = var.db_password",
           "password = getpass()",
           "token = get_secret(\"db\")",
           "token = tokenizer.encode(text)",
           "password = \"\"",
           "PWD=/home/alice/project",
           "sort_key = \"name\"",
           "foreign_key: user_id",
           "authorization: enabled",
           "see https://h/search?key=value",
           "curl -u username:password https://h/",
           "curl -u admin: https://h/",
           "password_length = 12",
           "password_prompt = \"Enter your password\"",
           "api_key_header = \"X-API-Key\"",
           "secret_name = \"db-credentials\"",
           "password_reset_url = \"https://h/reset\"",
           "secret_sauce = \"ketchup\"",
           "the password \"is wrong\" check",
           "password \"\";",
           "  password => $db_password,",
           "  'password' => get_password(),",
           "  password => m{cut}x,",
           "secretary_phone = \"555-0134\"",
           "curl -u \"$API_KEY:\" https://h/",
           "curl --user \"{{ .user }}:{{ .password }}\" https://h/",
           "public_key = \"9Cnzj4p4WGeKLs1Pt8QuKUpRKfFLfRYC9AIKjbJTWit\"",
           "PuttyPassword=0",
           "password = ,.:-@*?!",
       }) {
    EXPECT_EQ(secrets::mask_text(t), t) << t;
    EXPECT_FALSE(secrets::contains_secret(t)) << t;
  }
}


// The shapes a scanner rules out, each beside the secret its rule still masks: a token
// of another length than its family's, a JWT whose header is no object's braces, a key
// block with no key between its markers, a chat token with only its ids, a .pgpass line
// whose host is no host, values of punctuation, an assignment's own head quoted, a map
// key's name, a value written over or of the documented examples, and the escaped text of
// a document in a diff, where "\"" closes the string and "\n" ends the line.
struct RuleCase {
  const char* rule;
  std::string text;
  std::string secret;  // "" when the text holds none
};

TEST(SecretsRecogniser, ShapesAScannerRulesOutBesideTheSecretsItKeeps) {
  const std::string v = "Zq7Hx9Lm2KpWv";
  const std::string b93 = "Zq7Hx9Lm2KpWvTb3Nq8R-wLp5Yd2HsUu4A_Zq7Hx9Lm2KpWvTb3Nq8R-wLp5Yd2HsUu4A_Zq7Hx9Lm2KpWvTb3Nq8R-wL";
  ASSERT_EQ(b93.size(), 93u);
  const std::string jwt_tail = ".eyJzdWIiOiJ1MSIsIm4iOjd9.Zq7Hx9Lm2KpWvTb3Nq8R";
  const RuleCase cases[] = {
      // A cloud API key: thirty-five characters after its prefix, none glued before it.
      {"api key", "k=AIzaSyZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4A.", "SyZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4A"},
      {"api key", "AIzaSyZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4Aabc", ""},
      {"api key", "Qx9AIzaSyZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4A", ""},
      // An AI service's keys: ninety-three characters and "AA"; its other kinds are
      // secret keys as any other "sk-" one.
      {"ai key", "sk-ant-api03-" + b93 + "AA", b93},
      {"ai key", "sk-ant-admin01-" + b93 + "AA", b93},
      {"ai key", "sk-ant-api03-" + b93 + "BB", ""},
      {"ai key", "sk-ant-api03-" + b93.substr(0, 60) + "AA", ""},
      {"ai key", "sk-ant-api03-" + b93 + "AAx", ""},
      {"ai key", "sk-ant-oat01-" + b93, b93},
      {"ai key", "api_key = \"sk-ant-api03-" + b93.substr(0, 60) + "AA\"", b93.substr(0, 60)},
      // A JWT's header decodes to an object's braces, white space inside allowed.
      {"jwt", "eyJhbGciOiJIUzI1NiJ9" + jwt_tail, "eyJzdWIiOiJ1MSIsIm4iOjd9"},
      {"jwt", "eyJraWQiOiJrMSIsCiAiYWxnIjoiRVMyNTYifQ" + jwt_tail, "eyJzdWIiOiJ1MSIsIm4iOjd9"},
      {"jwt", "eyJhbGciOiJIUzI1NiI" + jwt_tail, ""},
      {"jwt", "eyJhbGciOiJIUzI1NiJ9x" + jwt_tail, ""},
      // A key block holds a key when a capital, a digit, "+" or "/" stands in its body.
      {"key block", "-----BEGIN PRIVATE KEY-----\nMIIEbody\n-----END PRIVATE KEY-----", "MIIEbody"},
      {"key block", "-----BEGIN PRIVATE KEY-----\nsomething goes here\n-----END PRIVATE KEY-----", ""},
      {"key block", "-----BEGIN RSA PRIVATE KEY-----\n...\n-----END RSA PRIVATE KEY-----", ""},
      // A chat token's secret part holds letters: its ids alone are none.
      {"chat ids", "xoxp-416843729158-132049654118-416843729159-" + v, v},
      {"chat ids", "xoxp-416843729158-132049654118-416843729159-################", ""},
      {"chat ids", "xoxe-1-" + v, v},
      {"chat ids", "\"token1\": \"xoxp-4168437291\"", ""},
      {"chat ids", "\"token1\": \"xoxp-4168437291-" + v + "\"", v},
      // A .pgpass line's host is "*", a host's name or address, or a socket's directory.
      {"pgpass", "db.example.test:5432:app:alice:" + v, v},
      {"pgpass", "*:*:*:alice:" + v, v},
      {"pgpass", "/var/run/postgresql:5432:app:alice:" + v, v},
      {"pgpass", "+run7-L002:3:1204:6620:7731#GATTACA/2", ""},
      {"pgpass", "\t@run7-L002:3:1204:6620:7731#GATTACA/2", ""},
      // Punctuation alone is no value, the signs of Latin-1 counted with it; a letter
      // outside ASCII is a letter.
      {"punctuation", "password = \"\xC2\xBF\xC2\xA1!\xC2\xA8*\"", ""},
      {"punctuation", "password: ';\xC2\xB7?\xC2\xBF'", ""},
      {"punctuation", "password = \"\xC2\xBF\xC3\xB1\xC2\xA1!\"", "\xC2\xBF\xC3\xB1\xC2\xA1!"},
      {"punctuation", "password = \"\xC2\xBF" "A!\"", "\xC2\xBF" "A!"},
      // A credential name and its operator quoted is code, not a value.
      {"assignment head", "api_token = \"api_token = \"", ""},
      {"assignment head", "secret = \"token:\"", ""},
      {"assignment head", "token = \"dG9rZW4gdjI=\"", "dG9rZW4gdjI="},
      {"assignment head", "token = \"token: " + v + "\"", v},
      // A map key's value in words and numbers is a name.
      {"map key", "\"bucket_key\": \"OrderTotals-2.1\"", ""},
      {"map key", "cache_key = \"users_2024\"", ""},
      {"map key", "\"bucket_key\": \"wJalrXUtnFEMIq-2\"", "wJalrXUtnFEMIq-2"},
      {"map key", "cache_key = \"" + v + "\"", v},
      // A value written over, or one of the documented examples with their word in capitals.
      {"written over", "\"token\": \"xoxp-4168-####################\"", ""},
      {"written over", "aws_secret = \"Zq7Hx9/K7MDENG/EXAMPLEKEYz\"", ""},
      {"written over", "aws_secret = \"Zq7Hx9Lm2Kexample1\"", "Zq7Hx9Lm2Kexample1"},
      // A token's body that is the documented example, or a short unit typed again and
      // again; one character repeated is still a key.
      {"stand-in", "key id AKIAIOSFODNN7EXAMPLE.", ""},
      {"stand-in", "key id AKIAZQ7XWV3KPL9M2N4B.", "ZQ7XWV3KPL9M2N4B"},
      {"stand-in", "GR134894112312312312312312312", ""},
      {"stand-in", "ghp_abababababababababababababababababab", ""},
      {"stand-in", "GR1348941" + std::string("Zq7Hx9Lm2KpWvTb3Nq8R"), "Zq7Hx9Lm2KpWvTb3Nq8R"},
      {"stand-in", "GR134894112312312312312312310", "12312312312312312310"},
      {"stand-in", "AGE-SECRET-KEY-1" + std::string(58, 'Q'), std::string(58, 'Q')},
      // One AI service's project, service-account and admin keys carry its mark between
      // their two parts; without it they are no key of that service, nor any "sk-" one.
      {"ai mark", "sk-proj-" + b93.substr(0, 58) + "T3BlbkFJ" + b93.substr(0, 58), b93.substr(0, 58)},
      {"ai mark", "sk-svcacct-" + b93.substr(0, 58) + "T3BlbkFJ" + b93.substr(0, 58), b93.substr(0, 58)},
      {"ai mark", "sk-admin-" + b93.substr(0, 58) + "T3BlbkFJ" + b93.substr(0, 58), b93.substr(0, 58)},
      {"ai mark", "sk-proj-" + b93.substr(0, 58) + "T4BlbkFJ" + b93.substr(0, 58), ""},
      {"ai mark", "sk-admin-" + b93.substr(0, 40), ""},
      {"ai mark", "sk-" + b93.substr(0, 48), b93.substr(0, 48)},
      // A document's text as a diff shows it: "\"" closes the string, "\n" ends the line.
      {"escaped", "+  \"note\": \"-H \\\"Authorization: Bearer $API_KEY\\\" \\\\\"", ""},
      {"escaped", "+  \"note\": \"-H \\\"Authorization: Bearer " + v + "\\\" \\\\\"", v},
      {"escaped", "+  \"note\": \"-H \\\"apikey: $API_KEY\\\"\"", ""},
      {"escaped", "+  \"note\": \"call(\\\"https://h/x?access_token=ACCESS_TOKEN\\\"),\"", ""},
      {"escaped", "+  \"note\": \"call(\\\"https://h/x?access_token=" + v + "\\\"),\"", v},
      {"escaped", "+  \"note\": \"+run7:3:1204:6620:7731#A/1\\n\\t@run7:3:1204\"", ""},
      {"escaped", "+  \"note\": \"token = \\\"token = \\\"41684372:" + v + "\\\"\\\"\"", ""},
      {"escaped", "+  \"note\": \"password = @\\\"" + v + "\\\";\"", v},
  };
  for (const auto& c : cases) {
    const std::string out = secrets::mask_text(c.text);
    if (c.secret.empty()) {
      EXPECT_EQ(out, c.text) << c.rule << ": " << c.text;
      EXPECT_FALSE(secrets::contains_secret(c.text)) << c.rule << ": " << c.text;
    } else {
      test::expect_no_secret(out, {c.secret}, std::string(c.rule) + ": " + c.text);
      EXPECT_TRUE(secrets::contains_secret(c.text)) << c.rule << ": " << c.text;
      EXPECT_EQ(secrets::mask_text(out), out) << c.rule << ": " << c.text;
    }
  }
}

}  // namespace
