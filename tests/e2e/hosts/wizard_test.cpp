// The set-up dialogue through a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/hosts/host_env.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

// The tests count on nothing answering here: a probe after setup is expected to report
// remote-mcp-unavailable.
const std::string kClosed = "http://127.0.0.1:9/mcp";

// Builds the prompts of a full dialogue as they appear in the output. Typed answers do not show
// there, so the same text serves for different answers; url_default is the offered address, not
// the one typed, while target follows from the chosen client and scope.
std::string questions(const std::string& url_default, const std::string& target) {
  return "VORN MCP setup\nConfigure your Agent / IDE to use the VORN remote MCP service.\n\n"
         "Target client:\n  1) codex (default)\n  2) cursor\n  3) windsurf\n  4) vscode\n  5) claude-code\n"
         "Choice [1]: \nConfiguration scope:\n  1) global (default)\n  2) project\nChoice [1]: "
         "MCP endpoint URL [" + url_default + "]: Target file: " + target + "\nApply configuration now? [Y/n]: "
         "Run doctor to verify the endpoint after setup? [Y/n]: ";
}

struct Env : vorn::e2e::HostEnv {
  // Hides the base version, which it extends with a terminal and the typed input. Each answer
  // carries its own line feed.
  RunOptions opts(std::vector<std::string> typed) const {
    RunOptions o = HostEnv::opts();
    o.env["VORN_MCP_URL"] = kClosed;
    o.tty = true;
    o.typed = std::move(typed);
    return o;
  }
};

// The five empty lines answer client, scope, address, apply and doctor, in that order.
TEST(Wizard, DefaultsEverywhereAppliesCodexAndProbes) {
  Env e;
  auto r = run_vorn({"setup"}, e.opts({"\n", "\n", "\n", "\n", "\n"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string target = (e.home.path() / ".codex/config.toml").string();
  std::string head = questions(kClosed, target) + "vorn preview: Setup codex\ntarget: " + target +
                     "\n--- a/config.toml\n+++ b/config.toml\n@@ changes @@\n"
                     "+[mcp_servers.vorn]\n+url = \"" + kClosed + "\"\n+x-vorn-managed = true\n"
                     "writes performed: true\ndoctor: blocked-with-reason(remote-mcp-unavailable): ";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.out.back(), '\n');
  // The reason for the failed probe is left open, but the first line feed after head must be the
  // last character: one doctor line and nothing more.
  EXPECT_EQ(r.out.find('\n', head.size()), r.out.size() - 1);
  EXPECT_TRUE(fs::exists(e.home.path() / ".codex/config.toml"));
}

// The client answer is trimmed and matched without regard to case. The "n" typed at the apply
// question wins over --apply on the command line.
TEST(Wizard, AnswersAndNoOverridesApply) {
  Env e;
  auto r = run_vorn({"setup", "--apply"}, e.opts({" CURSOR \n", "project\n", "http://127.0.0.1:9/x\n", "n\n", "no\n"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string q = questions(kClosed, (e.cwd.path() / ".cursor/mcp.json").string());
  EXPECT_EQ(r.out.substr(0, q.size()), q);
  std::string rest = r.out.substr(q.size());
  EXPECT_EQ(rest.rfind("vorn preview: Setup cursor\n", 0), 0u) << rest;
  EXPECT_NE(rest.find("\"url\": \"http://127.0.0.1:9/x\""), std::string::npos);
  // The summary line is 34 characters long with its line feed. Ending on it also shows that the
  // "no" kept the doctor from running.
  EXPECT_TRUE(rest.size() > 34 && rest.substr(rest.size() - 34) == "writes performed: false (dry-run)\n") << rest;
  EXPECT_FALSE(fs::exists(e.cwd.path() / ".cursor"));
}

TEST(Wizard, EndOfInputTakesDefaults) {
  Env e;
  // A client can be chosen by number, here 2 for cursor. The byte \x04 is Ctrl-D, which a terminal
  // turns into end of input.
  auto r = run_vorn({"setup"}, e.opts({"2\n", "\x04"}));
  // Every question after the end of input takes its default: cursor, global, apply, probe.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("vorn preview: Setup cursor\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("writes performed: true\n"), std::string::npos);
  EXPECT_NE(r.out.find("doctor: blocked-with-reason(remote-mcp-unavailable)"), std::string::npos);
}

// Unlike the client, the scope is case-sensitive, so "Project" is refused. A wrong y/n answer is
// echoed in lower case. Earlier valid answers have no effect on disk.
TEST(Wizard, InvalidAnswersEndTheDialogue) {
  struct Case {
    std::vector<std::string> typed;
    std::string err;
  } cases[] = {
      {{"6\n"}, "invalid client choice: 6\n"},
      {{"\n", "Project\n"}, "invalid scope choice: Project\n"},
      {{"\n", "\n", "\n", "MAYBE\n"}, "expected y/n, got: maybe\n"},
  };
  for (const auto& c : cases) {
    Env e;
    auto r = run_vorn({"setup"}, e.opts(c.typed));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("vorn preview"), std::string::npos);
    EXPECT_FALSE(fs::exists(e.home.path() / ".codex"));
  }
}

TEST(Wizard, RedirectedOutputIsRefused) {
  Env e;
  auto o = e.opts({});
  // Standard input is still a terminal; that alone is not enough for the dialogue.
  o.tty_stdout = false;
  auto r = run_vorn({"setup"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "interactive setup requires a TTY; pass host flags instead (e.g. vorn setup --codex --apply)\n");
}

}  // namespace
