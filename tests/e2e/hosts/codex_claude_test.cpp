// Codex (TOML) and Claude Code (mock program) through the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "e2e/hosts/host_env.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

using Env = vorn::e2e::HostEnv;

TEST(HostsCodex, LayoutOfWrittenFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string before;  // empty: no file
    std::string after;
  };
  const std::string block = "[mcp_servers.vorn]\nurl = \"http://127.0.0.1:8787/mcp\"\nx-vorn-managed = true\n";
  const std::string other =
      "# top\nz = 1.0\na = [1, 2]\nwhen = 1979-05-27T07:32:00Z\nbig = inf\nmix = [1, {b = 2, a = \"s\"}]\n"
      "[mcp_servers.other] # c\ncommand = \"o\"\nenv = { K = \"v\" }\n";
  std::vector<Case> cases = {
      // Codex passes the token variable through by name.
      {{"--stdio", "--auth"}, "",
       "[mcp_servers.vorn]\nargs = [\"--stdio\"]\ncommand = \"vorn-mcp\"\nenv_vars = [\"VORN_MCP_TOKEN\"]\n"
       "x-vorn-managed = true\n"},
      {{"--auth"}, "",
       "[mcp_servers.vorn]\nbearer_token_env_var = \"VORN_MCP_TOKEN\"\nurl = \"http://127.0.0.1:8787/mcp\"\n"
       "x-vorn-managed = true\n"},
      // Everything else stays as written; the entry follows the last server table.
      {{"--oauth"}, other + "[[profiles]]\nname = \"p1\"\n", other + "\n" + block + "[[profiles]]\nname = \"p1\"\n"},
      {{}, "", block},
  };
  for (const auto& c : cases) {
    Env e;
    if (!c.before.empty()) e.home.write(".codex/config.toml", c.before);
    std::vector<std::string> args = {"setup", "--codex", "--apply"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_vorn(args, e.opts());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.home.read(".codex/config.toml"), c.after);
  }
}

TEST(HostsCodex, MissingFileDiffHasOnlyAddedLines) {
  Env e;
  auto r = run_vorn({"setup", "--codex"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "vorn preview: Setup codex\ntarget: " + (e.home.path() / ".codex/config.toml").string() + "\n--- a/config.toml\n+++ b/config.toml\n@@ changes @@\n"
            "+[mcp_servers.vorn]\n+url = \"http://127.0.0.1:8787/mcp\"\n+x-vorn-managed = true\n"
            "writes performed: false (dry-run)\n");
}

TEST(HostsCodex, RefusalsAndRemoval) {
  struct Case {
    std::string before;
    std::string err_prefix;
  };
  std::vector<Case> cases = {
      {"mcp_servers = \"x\"\n", "blocked-with-reason(invalid-mcp-servers)"},
      {"[[mcp_servers]]\nname = \"a\"\n", "blocked-with-reason(invalid-mcp-servers)"},
      {"a = \"unclosed\n", "blocked-with-reason(config-parse-failed): "},
  };
  for (const auto& c : cases) {
    Env e;
    e.home.write(".codex/config.toml", c.before);
    auto r = run_vorn({"setup", "--codex", "--apply"}, e.opts());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    EXPECT_EQ(e.home.read(".codex/config.toml"), c.before);
  }
  Env e;
  e.home.write(".codex/config.toml", "");
  ASSERT_EQ(run_vorn({"setup", "--codex", "--apply"}, e.opts()).status, 0);
  auto r = run_vorn({"remove", "--codex", "--apply"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e.home.read(".codex/config.toml"), "");

  Env u;
  u.home.write(".codex/config.toml", "[mcp_servers.vorn]\nurl = \"x\"\n");
  r = run_vorn({"remove", "--codex", "--apply"}, u.opts());
  EXPECT_EQ(u.home.read(".codex/config.toml"), "[mcp_servers.vorn]\nurl = \"x\"\n");
}

class ClaudeMock : public ::testing::Test {
 protected:
  // A mock in a directory whose name holds a blank and ";", logging its arguments.
  void make_mock(int status) {
    dir = tmp.path() / "mock dir;x";
    fs::create_directories(dir);
    mock = dir / "claude mock";
    std::string script = "#!/bin/sh\necho \"$# $*\" >> \"" + (tmp.path() / "log").string() + "\"\nexit " +
                         std::to_string(status) + "\n";
    tmp.write("mock dir;x/claude mock", script);
    ::chmod(mock.c_str(), 0755);
  }
  std::string log() { return tmp.read("log"); }
  Env e;
  TempDir tmp;
  fs::path dir, mock;
};

TEST_F(ClaudeMock, AddRunsMockWithOneArgument) {
  make_mock(0);
  auto o = e.opts();
  o.env["VORNCTL_CLAUDE_MOCK"] = mock.string();
  auto r = run_vorn({"setup", "--claude-code", "--scope", "project", "--auth", "--apply", "--json"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), "1 add\n");
  auto p = nlohmann::ordered_json::parse(r.out.substr(r.out.find('{')));
  EXPECT_EQ(p["targetFile"], "claude-mcp-project-scope");
  EXPECT_EQ(p["writesPerformed"], true);
  EXPECT_EQ(p["manualSnippet"],
            "claude mcp add --scope project --transport http vorn http://127.0.0.1:8787/mcp --header "
            "'Authorization: Bearer ${VORN_MCP_TOKEN}'");
  EXPECT_EQ(p["diff"], "+ " + p["manualSnippet"].get<std::string>() + "\n");
  EXPECT_EQ(p["rollbackCommand"], "vorn remove --claude-code --scope project --apply");
}

TEST_F(ClaudeMock, FailingMissingAndDryRun) {
  make_mock(1);
  auto o = e.opts();
  o.env["VORNCTL_CLAUDE_MOCK"] = mock.string();
  auto r = run_vorn({"setup", "--claude-code", "--stdio", "--apply"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocked-with-reason(claude-mcp-add-failed)\n");
  // A removal whose program fails is refused the same way.
  r = run_vorn({"remove", "--claude-code", "--apply", "--json"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "blocked-with-reason(claude-mcp-remove-failed)\n");
  EXPECT_EQ(log(), "1 add\n1 remove\n");
  // Dry run: the mock is not started.
  r = run_vorn({"setup", "--claude-code", "--stdio"}, o);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "vorn preview: Setup claude-code\ntarget: claude-mcp-user-scope\n+ claude mcp add --scope user vorn -- vorn-mcp --stdio\n"
            "writes performed: false (dry-run)\n");
  EXPECT_EQ(log(), "1 add\n1 remove\n");

  o.env["VORNCTL_CLAUDE_MOCK"] = (dir / "missing").string();
  r = run_vorn({"setup", "--claude-code", "--apply"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("blocked-with-reason(binary-not-found): ", 0), 0u) << r.err;
  // No mock at all: nothing ran, nothing written.
  r = run_vorn({"setup", "--claude-code", "--apply", "--json"}, e.opts());
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["writesPerformed"], false);
}

// One rule for adding and removing: the program that cannot be started or ends with a
// failure fails the command (status 1, its refusal, no preview); only a run that ended
// well is a write performed.
TEST_F(ClaudeMock, SetupAndRemoveFailAlikeWhenTheProgramFails) {
  make_mock(0);
  struct Case {
    const char* command;
    std::string program;
    int status;
    std::string err;
  };
  const std::string missing = (dir / "missing").string();
  const Case cases[] = {
      {"setup", "/bin/false", 1, "blocked-with-reason(claude-mcp-add-failed)\n"},
      {"remove", "/bin/false", 1, "blocked-with-reason(claude-mcp-remove-failed)\n"},
      {"setup", missing, 1, "blocked-with-reason(binary-not-found): " + missing + ": No such file or directory\n"},
      {"remove", missing, 1, "blocked-with-reason(binary-not-found): " + missing + ": No such file or directory\n"},
      {"setup", mock.string(), 0, ""},
      {"remove", mock.string(), 0, ""},
  };
  for (const auto& c : cases) {
    auto o = e.opts();
    o.env["VORNCTL_CLAUDE_MOCK"] = c.program;
    const std::string label = std::string(c.command) + " with " + c.program;
    auto r = run_vorn({c.command, "--claude-code", "--apply"}, o);
    EXPECT_EQ(r.status, c.status) << label << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << label;
      EXPECT_NE(r.out.find("\nwrites performed: true\n"), std::string::npos) << label << ": " << r.out;
    } else {
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(r.err, c.err) << label;
    }
  }
  EXPECT_EQ(log(), "1 add\n1 remove\n");
}

}  // namespace
