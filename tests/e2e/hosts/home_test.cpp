// Where the global host files go when the environment gives no home: the built binary
// under `env -i`, and as a user that has no account record.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using ojson = nlohmann::ordered_json;

namespace {

const std::string kPackage = std::string(VORN_FIXTURES) + "/hosts/package";
const std::string kHomeUnknown = "blocked-with-reason(home-unknown): home directory unknown: set HOME\n";

bool is_empty_dir(const fs::path& dir) { return fs::directory_iterator(dir) == fs::directory_iterator(); }

// `env -i PATH=/usr/bin:/bin`, with HOME unset or set to the empty text.
RunOptions no_home(const fs::path& cwd, bool empty_home) {
  RunOptions o;
  o.cwd = cwd;
  o.clean_env = true;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  if (empty_home) o.env["HOME"] = "";
  return o;
}

// Without HOME every command that places a global host file takes the home directory
// of the user's account record, and none of them looks in the current directory.
TEST(HostHome, WithoutHomeTheAccountRecordsHomeIsUsed) {
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "this user has no account record";
  const fs::path home = pw->pw_dir;
  struct Case {
    std::vector<std::string> args;
    std::string file;  // under the account's home
  };
  const Case cases[] = {
      {{"setup", "--cursor", "--json"}, ".cursor/mcp.json"},
      {{"setup", "--vscode", "--json"}, ".config/Code/User/mcp.json"},
      {{"setup", "--codex", "--json"}, ".codex/config.toml"},
      {{"setup", "--windsurf", "--json"}, ".codeium/windsurf/mcp_config.json"},
      {{"remove", "--cursor", "--json"}, ".cursor/mcp.json"},
      {{"remove", "--vscode", "--json"}, ".config/Code/User/mcp.json"},
      {{"remove", "--codex", "--json"}, ".codex/config.toml"},
      {{"remove", "--windsurf", "--json"}, ".codeium/windsurf/mcp_config.json"},
      {{"doctor", "--client", "cursor"}, ".cursor/mcp.json"},
      {{"doctor", "--client", "codex"}, ".codex/config.toml"},
  };
  for (bool empty_home : {false, true}) {
    for (const auto& c : cases) {
      TempDir cwd;
      const std::string label = vorn::e2e::command_text(c.args) + (empty_home ? " HOME=" : " (HOME unset)");
      auto r = run_vorn(c.args, no_home(cwd.path(), empty_home));
      ASSERT_EQ(r.status, 0) << label << ": " << r.err;
      const std::string file = (home / c.file).string();
      if (c.args[0] == "doctor") {
        const std::string head = "doctor: " + c.args[2] + " scope=global\n";
        EXPECT_TRUE(r.out == head + "ok: config present: " + file + "\n" || r.out == head + "missing: config: " + file + "\n")
            << label << "\n" << r.out;
      } else {
        EXPECT_EQ(ojson::parse(r.out)["targetFile"], file) << label;
      }
      EXPECT_TRUE(is_empty_dir(cwd.path())) << label;
    }
  }
}

// A user with neither HOME nor an account record: every command that would place a
// global host file refuses before it writes anything; what needs no home still works.
TEST(HostHome, WithoutAnyHomeGlobalFilesAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a user without an account record needs root";
  unsigned uid = 4242;
  while (::getpwuid(uid)) ++uid;
  const std::vector<std::vector<std::string>> refused = {
      {"setup", "--cursor", "--apply"},
      {"setup", "--vscode", "--apply"},
      {"setup", "--codex", "--apply"},
      {"setup", "--windsurf", "--apply"},
      {"setup", "--cursor", "--json"},
      {"remove", "--cursor", "--apply"},
      {"remove", "--vscode", "--apply"},
      {"remove", "--codex", "--apply"},
      {"remove", "--windsurf", "--apply"},
      {"doctor", "--client", "cursor"},
      {"doctor", "--client", "codex"},
      {"configure", "--client", "cursor"},
      {"configure", "--client", "codex"},
      {"configure", "--client", "cline"},
      {"configure", "--client", "gemini"},
      {"configure", "--client", "continue"},
  };
  for (bool empty_home : {false, true}) {
    for (const auto& args : refused) {
      TempDir cwd;
      ::chmod(cwd.path().c_str(), 0777);
      RunOptions o = no_home(cwd.path(), empty_home);
      o.env["VORN_PACKAGE_ROOT"] = kPackage;
      o.run_as = std::make_pair(uid, uid);
      const std::string label = vorn::e2e::command_text(args) + (empty_home ? " HOME=" : " (HOME unset)");
      auto r = run_vorn(args, o);
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, kHomeUnknown) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_TRUE(is_empty_dir(cwd.path())) << label;
    }
  }
  // The project's files, a configuration root and Claude Code need no home.
  TempDir cwd, root;
  ::chmod(cwd.path().c_str(), 0777);
  ::chmod(root.path().c_str(), 0777);
  RunOptions o = no_home(cwd.path(), false);
  o.run_as = std::make_pair(uid, uid);
  auto r = run_vorn({"setup", "--cursor", "--scope", "project", "--apply"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(cwd.path() / ".cursor/mcp.json"));
  r = run_vorn({"setup", "--claude-code"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  o.env["VORNCTL_CONFIG_ROOT"] = root.path().string();
  r = run_vorn({"setup", "--codex", "--apply"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(root.path() / ".codex/config.toml"));
}

}  // namespace
