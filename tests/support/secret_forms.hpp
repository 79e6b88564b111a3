#pragma once
// The common forms a secret is written in, each with the secret it holds, and the texts
// that look like one but are none: the unit tests of the recogniser and the end-to-end
// runs through every place that quotes a text of the user's share them.
#include <string>
#include <vector>

namespace vorn::test {

// A text holding a secret in one of the common forms, and the secret itself: after
// mask_text no piece of six characters of it may be left, and the recogniser flags it.
struct Form {
  std::string text;
  std::string secret;
};

inline const std::string kFormPw = "Zq7Hx9Lm2KpWv";

inline std::vector<Form> common_forms() {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.Zq7Hx9Lm2KpWvTb3Nq8R";
  const std::string putty_body = "Zq7Hx9Lm2KpWvTb3Nq8RwLp5";
  return {
      {"token " + jwt + " end", jwt},
      {"Authorization: Bearer " + kFormPw, kFormPw},
      {"Authorization: Basic dXNlcjpwYXNzd29yZA==", "dXNlcjpwYXNzd29yZA"},
      {"curl -H 'Authorization: Bearer " + kFormPw + "' https://h/", kFormPw},
      {"\"Authorization\": \"Token " + kFormPw + "\"", kFormPw},
      {"header Bearer " + kFormPw + " sent", kFormPw},
      {"{\"password\": \"" + kFormPw + "\"}", kFormPw},
      {"{\"password\":\"" + kFormPw + "\",\"user\":\"u\"}", kFormPw},
      {"quoted \"{\\\"password\\\": \\\"" + kFormPw + "\\\"}\" in a message", kFormPw},
      {"password: " + kFormPw, kFormPw},
      {"db:\n  password: " + kFormPw + "\n", kFormPw},
      {"- password: " + kFormPw, kFormPw},
      {"password => '" + kFormPw + "'", kFormPw},
      {"'password'=>\"" + kFormPw + "\"", kFormPw},
      {"token=" + kFormPw, kFormPw},
      {"set api_key=" + kFormPw, kFormPw},
      {"access-token: " + kFormPw, kFormPw},
      {"export MYSQL_PWD=" + kFormPw, kFormPw},
      {"client_secret: " + kFormPw, kFormPw},
      {"set client_secret: " + kFormPw, kFormPw},
      {"curl -H 'X-Auth-Token: " + kFormPw + "' https://h/", kFormPw},
      {"apiKey = \"" + kFormPw + "\"", kFormPw},
      {"\"privateKey\": \"" + kFormPw + "\"", kFormPw},
      {"{\"summary\":\"password=" + kFormPw + "\",\"next\":\"x\"}", kFormPw},
      {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYzq7Hx9Lm", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzq7Hx9Lm"},
      {"mysql -u root --password " + kFormPw + " app", kFormPw},
      {"pg_dump --db-password=" + kFormPw, kFormPw},
      {"<password>" + kFormPw + "</password>", kFormPw},
      {"<db_key>" + kFormPw + "</db_key>", kFormPw},
      {"machine db.internal login vorn password " + kFormPw, kFormPw},
      {"machine db.internal\n  login vorn\n  password " + kFormPw + "\n", kFormPw},
      {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + kFormPw + "+abc==;EndpointSuffix=x", kFormPw},
      {"glpat-Zq7Hx9Lm2KpWvTb3Nq8R", "Zq7Hx9Lm2KpWvTb3Nq8R"},
      {"npm_Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4Ab9", "Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4Ab9"},
      {"AIzaSyZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4A", "SyZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4A"},
      {"xapp-1-A0123456789-Zq7Hx9Lm2KpWv", "A0123456789-Zq7Hx9Lm2KpWv"},
      {"PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nPrivate-Lines: 1\n" + putty_body + "\nPrivate-MAC: 0a1b2c3d\n",
       putty_body},
      {"PuTTY-User-Key-File-2: ssh-rsa\nPrivate-Lines: 1\n" + putty_body, putty_body},
      // Tokens glued after a word character.
      {"KEY_ASIAZQ7XWV3KPL9M2N4B", "ASIAZQ7XWV3KPL9M2N4B"},
      {"tok_ghp_Zq0123456789abcdefghijKLMNOPQRSTuv", "Zq0123456789abcdefghijKLMNOPQRSTuv"},
      // A value taken whole: "&", ";" and an escaped quote do not end it.
      {"password=Zq7H&x9Lm2KpWv", "x9Lm2KpWv"},
      {"password=Zq7H;x9Lm2KpWv", "x9Lm2KpWv"},
      {"password=\"Zq7H\\\"x9Lm2KpWv\" rest", "x9Lm2KpWv"},
      {"password=Zq7H\\\"x9Lm2KpWv", "x9Lm2KpWv"},
      // URLs inside a sentence.
      {"summary postgresql://vorn:" + kFormPw + "@db.internal/app failed", kFormPw},
      {"(see https://u:" + kFormPw + "@h/x).", kFormPw},
      {"postgresql://vorn:Zq7Hx9Lm2K/pWv@127.0.0.1:5432/db", "Zq7Hx9Lm2K/pWv"},
      {"postgresql://vorn:Zq7Hx9Lm2K#pWv@127.0.0.1:5432/db", "Zq7Hx9Lm2K#pWv"},
      {"postgresql://vorn:Zq7Hx9Lm2K?pWv@127.0.0.1/db", "Zq7Hx9Lm2K?pWv"},
      {"https://u:p@ss/" + kFormPw + "@h/x", kFormPw},
      {"http://h/app;jsessionid=" + kFormPw + "?x=1", kFormPw},
      {"http://h/app?PHPSESSID=" + kFormPw, kFormPw},
      {"http://h/app?my_sessionid=" + kFormPw, kFormPw},
      {"claude mcp add --transport http vorn vorn:" + kFormPw + "@mcp.example.test/mcp", kFormPw},
      {"url=\"vorn:" + kFormPw + "@h:9/x\"", kFormPw},
      // A value far longer than any search limit.
      {"password=Zq7Hx9" + std::string(1400, 'a'), "Zq7Hx9" + std::string(1400, 'a')},
      // Names mid-line: a header, a flow mapping, after a backtick or a quote mark, in a
      // table cell, an environment map's member.
      {"send x-api-key: " + kFormPw + " with it", kFormPw},
      {"db: {user: app, password: " + kFormPw + "}", kFormPw},
      {"run with `password: " + kFormPw + "` set", kFormPw},
      {"> password: " + kFormPw, kFormPw},
      {"| db | password: " + kFormPw + " |", kFormPw},
      {"connect to `vorn:" + kFormPw + "@db.internal`", kFormPw},
      {"ENV[\"DB_PASSWORD\"] = \"" + kFormPw + "\"", kFormPw},
      {"os.environ[\"API_TOKEN\"] = \"" + kFormPw + "\"", kFormPw},
      // Registry, config and command-line forms.
      {"{\"auths\":{\"r.example.test\":{\"auth\":\"dXNlcjpaUTdIeDlMbTJLcFd2\"}}}", "dXNlcjpaUTdIeDlMbTJLcFd2"},
      {"{\"auths\":{\"r.example.test\":{\"identitytoken\":\"" + kFormPw + "\"}}}", kFormPw},
      {"define('DB_PASSWORD', '" + kFormPw + "');", kFormPw},
      {"db.internal:5432:app:vorn:" + kFormPw, kFormPw},
      {"curl -u vorn:" + kFormPw + " https://h/", kFormPw},
      {"mysql -u root -p" + kFormPw + " app", kFormPw},
      {"Authorization: Digest username=\"vorn\", realm=\"r\", nonce=\"n\", response=\"6629fae49393a05397450978507c4ef1\"",
       "6629fae49393a05397450978507c4ef1"},
      {"secret_key_base: 8f4a" + kFormPw, kFormPw},
      {"_auth=dXNlcjpaUTdIeDlMbTJLcFd2", "dXNlcjpaUTdIeDlMbTJLcFd2"},
      {"<add key=\"ApiKey\" value=\"" + kFormPw + "\"/>", kFormPw},
      {"https://hooks.slack.com/services/T0123ABCD/B0456EFGH/" + kFormPw, kFormPw},
      {"https://discord.com/api/webhooks/123456789/" + kFormPw, kFormPw},
      // Provider tokens, each at its real length.
      {"xoxe-1-Zq7Hx9Lm2KpWvTb3Nq8R", "Zq7Hx9Lm2KpWvTb3Nq8R"},
      {"rk_live_Zq7Hx9Lm2KpWvTb3Nq8R", "Zq7Hx9Lm2KpWvTb3Nq8R"},
      {"whsec_Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu", "Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu"},
      {"GOCSPX-Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2", "Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2"},
      {"ya29.a0AfH6SMZq7Hx9Lm2KpWvTb3Nq8R", "a0AfH6SMZq7Hx9Lm2KpWvTb3Nq8R"},
      {"SG.Zq7Hx9Lm2KpWvTb3Nq8RwL.p5Yd2HsUu4Ab9Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsU", "Zq7Hx9Lm2KpWvTb3Nq8RwL"},
      {"SK0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"shpat_0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"pypi-AgEIcHlwaS5vcmcCJDZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4Ab9Zq7Hx9Lm2KpWvTb3",
       "AgEIcHlwaS5vcmcCJDZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4Ab9Zq7Hx9Lm2KpWvTb3"},
      {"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", "ZqHxLmKpWvTbNqRwLpYdHsUuAbZqHxLmKp"},
      {"dckr_pat_Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2", "Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2"},
      {"hvs.CAESIZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2", "CAESIZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2"},
      {"dop_v1_" + std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"bot 123456789:AAHZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4 here", "AAHZq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4"},
      {"key-0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"glrt-Zq7Hx9Lm2KpWvTb3Nq8R", "Zq7Hx9Lm2KpWvTb3Nq8R"},
      {"dapi0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"PMAK-0123456789abcdef01234567-0123456789abcdef0123456789abcdef01", "0123456789abcdef01234567"},
      {"AGE-SECRET-KEY-1QYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQY",
       "QYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQY"},
      {"client secret abc8Q~Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4A.", "Zq7Hx9Lm2KpWvTb3Nq8RwLp5Yd2HsUu4A"},
  };
}

// Texts that look like a secret's but are none: mask_text leaves them as they are.
inline const char* const kNearMisses[] = {
    "reset the password",
    "token bucket",
    "secret santa",
    "max_tokens=100",
    "token_count=5",
    "keyboard=us",
    "monkey=1",
    "password=",
    "token=",
    "password= next",
    "password =",
    "a secret: kept",
    "TC3 e2e promote-stale-token: refused, file unchanged",
    "write docs/client_secret: permission denied",
    "the key: value pair",
    "Bearer tokens are sent",
    "Basic authentication",
    "use the api_key setting",
    "login with the password now",
    "password=${DB_PASSWORD}",
    "token=$VORN_MCP_TOKEN",
    "Authorization: Bearer ${env:VORN_MCP_TOKEN}",
    "--token-env VORN_MCP_TOKEN",
    "see https://example.test/docs?page=2&tokenizer=bpe",
    "mailto:bob@example.test",
    "write to bob@example.test today",
    "at 10:30 today",
    "host:9/path",
    "https://h:8080/x?email=a@b.test",
    "http://h/users/@bob",
    "skills/keyboard-layout/SKILL.md",
    "eyJhbGciOiJIUzI1NiJ9 alone",
    "glpat-short",
    "npm_install",
    "AIza",
    "desk_test_abcdefghijklmnopqrstuvwx",
    // Names that end in "Key" without naming a secret.
    "error: the token expired",
    "typeKey: mcp-friction",
    "sortKey: name",
    "primaryKey=id",
};

// The shapes a URL carries a secret in, for the places that take a URL.
inline std::vector<Form> url_forms() {
  const std::string pw = kFormPw;
  return {
      {"postgresql://vorn:" + pw + "@db.internal/app", pw},
      {"postgresql://vorn:Zq7Hx9Lm2K/pWv@127.0.0.1:5432/db", "Zq7Hx9Lm2K/pWv"},
      {"postgresql://vorn:Zq7Hx9Lm2K#pWv@127.0.0.1:5432/db", "Zq7Hx9Lm2K#pWv"},
      {"https://u:p@ss/" + pw + "@mcp.example.test/mcp", pw},
      {"https://mcp.example.test/mcp;jsessionid=" + pw, pw},
      {"https://mcp.example.test/mcp?PHPSESSID=" + pw, pw},
      {"https://mcp.example.test/mcp?access_token=" + pw, pw},
      {"vorn:" + pw + "@mcp.example.test/mcp", pw},
  };
}

}  // namespace vorn::test
