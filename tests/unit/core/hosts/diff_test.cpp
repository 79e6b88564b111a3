#include "core/hosts/diff.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vorn;

namespace {

TEST(HostsDiff, SplitsAtLineFeedOnlyAndMarksMissingFinalLineFeed) {
  EXPECT_EQ(hosts_diff::unified_diff("", "", "x"), "");
  EXPECT_EQ(hosts_diff::unified_diff("a\r\nb", "a\r\nb\n", "f"),
            "--- a/f\n+++ b/f\n@@ changes @@\n a\r\n-b\n+b\n");
  // A carriage return alone does not end a line.
  EXPECT_EQ(hosts_diff::unified_diff("a\rb\n", "a\rb\n", "f"), "--- a/f\n+++ b/f\n@@ changes @@\n a\rb\n");
  // The header is left out only when the listing itself begins with three hyphens.
  EXPECT_EQ(hosts_diff::unified_diff("", "---x\n", "f"), "--- a/f\n+++ b/f\n@@ changes @@\n+---x\n");
  EXPECT_EQ(hosts_diff::unified_diff("--x\n", "", "f"), "---x\n");
}

TEST(HostsDiff, TokenGuard) {
  ::unsetenv("VORN_TEST_TOK");
  EXPECT_EQ(hosts_diff::assert_no_plaintext_token("Bearer sk-1", "VORN_TEST_TOK"),
            "diff contains plaintext bearer token");
  EXPECT_EQ(hosts_diff::assert_no_plaintext_token("Bearer eyJhbG", "VORN_TEST_TOK"),
            "diff contains plaintext bearer token");
  EXPECT_FALSE(hosts_diff::assert_no_plaintext_token("Bearer ${env:X} bearer sk-", "VORN_TEST_TOK"));
  ::setenv("VORN_TEST_TOK", "s3cr3t", 1);
  EXPECT_EQ(hosts_diff::assert_no_plaintext_token("x s3cr3t", "VORN_TEST_TOK"),
            "diff contains plaintext value from VORN_TEST_TOK");
  ::setenv("VORN_TEST_TOK", "", 1);
  EXPECT_FALSE(hosts_diff::assert_no_plaintext_token("anything", "VORN_TEST_TOK"));
  ::unsetenv("VORN_TEST_TOK");
}

TEST(HostsDiff, MaskingTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"+  \"password\": \"p\",\n", "+  \"password\": \"***\",\n"},
      {"+  \"X-Api-Key\": \"k\"\n", "+  \"X-Api-Key\": \"***\"\n"},
      {"+  \"Authorization\": \"Bearer ${env:T}\"\n", "+  \"Authorization\": \"Bearer ${env:T}\"\n"},
      {"+  \"Authorization\": \"Bearer abc\"\n", "+  \"Authorization\": \"***\"\n"},
      {"+  \"x\": \"Basic abc\"\n", "+  \"x\": \"***\"\n"},
      {"+  \"x\": \"plain\"\n", "+  \"x\": \"plain\"\n"},
      {" bearer_token_env_var = \"MY_TOKEN\"\n", " bearer_token_env_var = \"MY_TOKEN\"\n"},
      {" GH_TOKEN = \"${env:GH_TOKEN}${env:B}\"\n", " GH_TOKEN = \"${env:GH_TOKEN}${env:B}\"\n"},
      {" env = { API_TOKEN = \"v\", other = \"w\" }\n", " env = { API_TOKEN = \"***\", other = \"w\" }\n"},
      {"+    \"Bearer xyz\",\n", "+    \"***\",\n"},
      {"-  \"cookie\": \"a\\\"b\"\n", "-  \"cookie\": \"***\"\n"},
      {" \"token\": 5\n", " \"token\": 5\n"},
      // Values the secret recogniser flags, whatever their key is called.
      {"+  \"args\": [\"--key\", \"ghp_0123456789abcdefghijABCDEFGHIJ012345\"]\n",
       "+  \"args\": [\"--key\", \"***\"]\n"},
      {" AWS = \"AKIAABCDEFGHIJKLMNOP\"\n", " AWS = \"***\"\n"},
      {" url = \"postgres://u@h/db?password=pw\"\n", " url = \"postgres://u@h/db?password=***\"\n"},
      {" # old: password=hunter2\n", " # old: ***\n"},
      // URLs show masked in their parts, in strings, in comments and in a command line.
      {"   \"url\": \"https://u:PW1234@h/x?token=TOK1234\"\n", "   \"url\": \"https://u:***@h/x?token=***\"\n"},
      {"+  \"serverUrl\": \"alice:PW1234@host:9\"\n", "+  \"serverUrl\": \"alice:***@host:9\"\n"},
      {" # was https://u:PW1234@h/x\n", " # was https://u:***@h/x\n"},
      {"+ claude mcp add --scope user --transport http vorn 'https://u:PW1234@h/mcp'\n",
       "+ claude mcp add --scope user --transport http vorn 'https://u:***@h/mcp'\n"},
      {"   \"url\": \"https://h/mcp\"\n", "   \"url\": \"https://h/mcp\"\n"},
      // A private-key block in a comment or a multi-line string: every line of it, through
      // its END marker, whatever the diff marks.
      {" # -----BEGIN RSA PRIVATE KEY-----\n # MIIEowIBAAKCAQEAbody\n-# MIIEold\n+# MIIEnew\n # -----END RSA PRIVATE KEY-----\n"
       " [after]\n",
       " # ***\n ***\n-***\n+***\n ***\n [after]\n"},
      {" key = \"\"\"-----BEGIN PRIVATE KEY-----\n MIIEbody\n -----END PRIVATE KEY-----\"\"\" # k\n x = 1\n",
       " key = \"\"\"***\n ***\n ***\"\"\" # k\n x = 1\n"},
      // In a JSON string the block ends with the string.
      {"+  \"k\": \"-----BEGIN EC PRIVATE KEY-----\\nMHc\"\n+  \"x\": \"y\"\n", "+  \"k\": \"***\"\n+  \"x\": \"y\"\n"},
      {" password = \"${env:PW}\"\n", " password = \"${env:PW}\"\n"},
      {" note = \"the sk- prefix and AKIA alone\"\n", " note = \"the sk- prefix and AKIA alone\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(hosts_diff::mask_secrets(c.in), c.out) << c.in;
}

}  // namespace
