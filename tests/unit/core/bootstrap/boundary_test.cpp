#include "core/bootstrap/boundary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/workspace.hpp"
#include "tree.hpp"

namespace bb = vorn::bootstrap_boundary;
using vorn::bootstrap_test::Tree;

namespace fs = std::filesystem;

namespace {

const char* kSpec =
    "# Boundary\n\n| file | server | path | field | owner |\n|---|---|---|---|---|\n"
    "| `mcp.json` | `docs` | `mcpServers.docs.headers.Authorization` | `Authorization` | team |\n"
    "| `mcp.json` | `a.b` | `mcpServers.a.b.headers.X-Token` | `X-Token` | team |\n"
    "| `mcp.json` | `x` | `mcpServers.x.auth` | `Authorization` | team |\n"
    "| `other.json` | `x` | `mcpServers.x.headers.K` | `K` | team |\n"
    "| --- | --- | --- | --- | --- |\n"
    "mentions .cursor/skills/spec-only and sk-abcdefgh12345 and /home/bob/spec\n";

void clean_root(const Tree& t) {
  t.write("reference/plugin-vs-project-boundary.md", kSpec);
  t.write("mcp.json", "{}");
  t.write(".mcp.json", "{}");
}

// The text of the error the check stopped with; empty when it ran through.
std::string stopped(const bb::CheckResult& r) { return r.failure ? r.failure->message : std::string(); }

bb::CheckResult check(const Tree& t, const std::string& home = "/home/alice") {
  vorn::workspace::LocalFs fs;
  return bb::check_layer_boundaries(fs, t.root, home, t.root.string());
}

TEST(BoundaryRegistry, OnlyHeaderRowsOfMcpFilesCount) {
  auto rows = bb::parse_credential_registry(kSpec);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].server_id, "docs");
  EXPECT_EQ(rows[1].json_path, "mcpServers.a.b.headers.X-Token");
}

TEST(BoundaryCheck, Preconditions) {
  Tree t;
  EXPECT_EQ(stopped(check(t)), "missing boundary spec: reference/plugin-vs-project-boundary.md");
  t.write("reference/plugin-vs-project-boundary.md", "");
  EXPECT_EQ(stopped(check(t)), "missing plugin MCP config: mcp.json");
  t.write("mcp.json", "{}");
  EXPECT_EQ(stopped(check(t)), "missing plugin MCP config: .mcp.json");
  t.write(".mcp.json", "{}");
  auto r = check(t);
  EXPECT_FALSE(r.failure);
  EXPECT_TRUE(r.violations.empty());
}

TEST(BoundaryCheck, ExactViolationList) {
  Tree t;
  clean_root(t);
  t.write("mcp.json", R"({"mcpServers": {
      "docs": {"headers": {"Authorization": "Bearer live", "Accept": "x"}},
      "a.b": {"headers": {"X-Token": "t"}},
      "other": {"headers": {"x-api-key": "k", "Auth": "${DOCS_HEADER}", "Secret": "<put-here>", "Password": 7}}}})");
  t.write(".mcp.json", R"({"mcpServers": null, "mcp_servers": {"s": {"headers": {"Token": "v"}}}})");
  t.write("skills/a/SKILL.md",
          "see /home/alice/x/.. and /home/bob/notes and " + t.root.string().substr(0, 0) +
              "${workspaceFolder} ${workspaceFolder}\n.cursor/skills/README.md .cursor/skills/readme\n"
              "key sk-abcdefgh12345 context7\n");
  t.write("skills/Archive/old.md", "context-7 here\n");
  t.write("scripts/x.md", "Context7\n");
  t.write("skills/UPPER.MD", "sk-abcdefgh12345");
  t.write("skills/run.sh", "sk-abcdefgh12345");
  t.write("sub/mcp.json", "ctx7sk-abcdefgh123");
  t.write("node_modules/x.md", "sk-abcdefgh12345");
  t.write("crate/Cargo.toml", "");
  t.write("crate/target/x.md", "sk-abcdefgh12345");
  t.write("other/target/y.md", "/home/carol/p");
  auto r = check(t);
  ASSERT_FALSE(r.failure) << stopped(r);
  std::vector<std::string> expected = {
      "mcp.json: registered credential path not readable: mcpServers.a.b.headers.X-Token",
      "mcp.json: concrete credential mcpServers.other.headers.x-api-key is not registered as a team-shared MCP asset",
      "other/target/y.md: contains concrete home/project path /home/carol/p",
      "reference/plugin-vs-project-boundary.md: contains concrete project skill path .cursor/skills/spec-only",
      "skills/a/SKILL.md: contains concrete home/project path /home/bob/notes",
      "skills/a/SKILL.md: contains Cursor workspace-specific path variable; keep concrete project MCP config in project "
      "layer",
      "skills/a/SKILL.md: contains concrete project skill path .cursor/skills/readme",
      "skills/a/SKILL.md: contains undeclared token-like secret sk-...",
      "sub/mcp.json: contains undeclared token-like secret ctx7sk-...",
      "skills/a/SKILL.md: active plugin surface must not mention context7",
  };
  EXPECT_EQ(r.violations, expected);
  // No part of a secret after its prefix reaches a message.
  for (const auto& v : r.violations) EXPECT_EQ(v.find("abcdefgh"), std::string::npos) << v;
}

TEST(BoundaryCheck, EmptyHomeSkipsHomePaths) {
  Tree t;
  clean_root(t);
  t.write("skills/a.md", "/home/bob/notes");
  // The boundary specification of the clean root names a project skill path, which
  // rule c reports whatever the home text; only the home path depends on it.
  const std::string spec_skill =
      "reference/plugin-vs-project-boundary.md: contains concrete project skill path .cursor/skills/spec-only";
  EXPECT_EQ(check(t, "").violations, std::vector<std::string>{spec_skill});
  EXPECT_EQ(check(t).violations,
            (std::vector<std::string>{spec_skill, "skills/a.md: contains concrete home/project path /home/bob/notes"}));
}

TEST(BoundaryCheck, InvalidJsonKeepsEarlierViolationsAndDropsTheExcerpt) {
  Tree t;
  clean_root(t);
  t.write("mcp.json", R"({"mcpServers": {"d": {"headers": {"Authorization": "Bearer x"}}}})");
  t.write(".mcp.json", "{\"headers\": {\"Authorization\": \"Bearer live-secret-value\n");
  auto r = check(t);
  ASSERT_TRUE(r.failure);
  EXPECT_TRUE(vorn::text::starts_with(stopped(r), "invalid JSON in .mcp.json: ")) << stopped(r);
  EXPECT_NE(stopped(r).find("at line "), std::string::npos) << stopped(r);
  EXPECT_EQ(stopped(r).find("secret"), std::string::npos) << stopped(r);
  EXPECT_EQ(stopped(r).find("last read"), std::string::npos) << stopped(r);
  EXPECT_EQ(r.violations.size(), 1u);
}

TEST(BoundaryRedact, ParserMessages) {
  EXPECT_EQ(bb::redact_parse_error("[json.exception.parse_error.101] parse error at line 1, column 9: syntax error "
                                   "while parsing object - invalid literal; last read: '\"sk-x\" o'; expected '}'"),
            "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing object - "
            "invalid literal; expected '}'");
  EXPECT_EQ(bb::redact_parse_error("parse error at line 2, column 1: x; last read: 'it's; here'"),
            "parse error at line 2, column 1: x");
  EXPECT_EQ(bb::redact_parse_error("nesting deeper than 512 levels"), "nesting deeper than 512 levels");
}

TEST(BoundaryWalk, LinkLoopIsNotEnteredAndFileLinkIsScanned) {
  Tree t;
  clean_root(t);
  t.write("skills/real.md", "clean");
  t.write("outside/leak.md", "/home/bob/notes");
  fs::create_directory_symlink(t.root / "skills", t.root / "skills/loop");
  fs::create_symlink(t.root / "outside/leak.md", t.root / "skills/linked.md");
  vorn::workspace::LocalFs fs;
  std::vector<fs::path> files;
  ASSERT_TRUE(bb::walk(fs, t.root / "skills", files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "linked.md");
  EXPECT_EQ(files[1].filename(), "real.md");
  auto r = check(t);
  EXPECT_NE(std::find(r.violations.begin(), r.violations.end(),
                      "skills/linked.md: contains concrete home/project path /home/bob/notes"),
            r.violations.end());
}

}  // namespace

namespace {

// Each secret format the recogniser knows is reported by its prefix, in text order,
// beside the key prefixes the check always knew; near misses pass.
TEST(BoundarySecrets, EveryRecognisedFormatIsAViolationAndNearMissesPass) {
  struct Row {
    std::string text;
    std::vector<std::string> shown;  // the prefixes reported, in order
  };
  const std::string kelvin = "\xE2\x84\xAA";  // folds to "k"
  const std::vector<Row> rows = {
      {"key AKIAABCDEFGHIJKLMNOP here", {"AKIA"}},
      {"temp ASIAABCDEFGHIJKLMNOP", {"ASIA"}},
      {"token ghp_abcdefghijklmnopqrstuvwxyz0123", {"ghp"}},
      {"token github_pat_abcdefghijklmnopqrstuvwxyz", {"github_pat"}},
      {"slack xoxb-1234567890-abcdef", {"xoxb"}},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\n", {"BEGIN"}},
      {"begin openssh private key\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU", {"begin"}},
      {"DB_PASSWORD = hunter2", {"PASSWORD"}},
      {"client_secret=abc123", {"secret"}},
      {"stripe sk_live_abcdefgh", {"sk"}},
      {"api SK-ABCDEFGHIJKLMNOPQRSTUV", {"SK"}},
      {"api s" + kelvin + "-ABCDEFGHIJKLMNOPQRSTUV", {"s" + kelvin}},
      // Found by both recognisers: reported once, under the check's own prefix.
      {"key sk-abcdefghijklmnopqrstuvwxyz", {"sk"}},
      {"ghp_abcdefghijklmnopqrstuvwxyz0123 then sk-abcdefgh12 then AKIAABCDEFGHIJKLMNOP", {"ghp", "sk", "AKIA"}},
      {"ctx7sk-abcdefgh1234", {"ctx7sk"}},
      // Near misses.
      {"a task-based sk- prefix in prose", {}},
      {"AKIA alone, ASIA too", {}},
      {"never paste a private key here", {}},
      {"begin openssh private key handling", {}},
      {"the password is set elsewhere; secret: none", {}},
      {"ghp_short and xoxb-short", {}},
  };
  for (const auto& row : rows) {
    Tree t;
    clean_root(t);
    t.write("reference/plugin-vs-project-boundary.md", "# Boundary\n");
    t.write("skills/a.md", row.text);
    auto r = check(t);
    ASSERT_FALSE(r.failure) << row.text;
    std::vector<std::string> expected;
    for (const auto& p : row.shown) expected.push_back("skills/a.md: contains undeclared token-like secret " + p + "-...");
    EXPECT_EQ(r.violations, expected) << row.text;
  }
}

// Every surface file is searched for context7 once, from the text the whole walk read,
// and the violations keep their order: all the scan violations, then the surfaces.
TEST(BoundarySurfaces, ContextMentionsFollowTheScanInSurfaceOrder) {
  Tree t;
  clean_root(t);
  t.write("reference/plugin-vs-project-boundary.md", "# Boundary\n");
  t.write("skills/b.md", "uses context7\n");
  t.write("rules/a.md", "Context-7 here and /home/bob/x/y\n");
  t.write("skills/Archive/old.md", "context7\n");
  t.write("other/c.md", "context7 is fine outside the surfaces\n");
  t.write("docs/ref/d.md", "context7\n");
  auto r = check(t);
  ASSERT_FALSE(r.failure);
  const std::vector<std::string> expected = {
      "rules/a.md: contains concrete home/project path /home/bob/x/y",
      "skills/b.md: active plugin surface must not mention context7",
      "rules/a.md: active plugin surface must not mention context7",
      "docs/ref/d.md: active plugin surface must not mention context7",
  };
  EXPECT_EQ(r.violations, expected);
}

}  // namespace
