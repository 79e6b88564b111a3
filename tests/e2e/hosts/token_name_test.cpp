// Which token variable names `setup` takes, the built binary in temporary directories.
#include <gtest/gtest.h>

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

bool is_empty_dir(const fs::path& dir) { return fs::directory_iterator(dir) == fs::directory_iterator(); }

// A token variable name goes into a shell line and into ${env:NAME}: only a name of
// letters, digits and "_", not starting with a digit, is taken; anything else is a
// usage error that names the option, and nothing is written.
TEST(HostTokenName, OnlyVariableNamesAreTaken) {
  const std::vector<std::string> bad = {"A B", "1A", "A-B", "A\"B", "A'B", "A$B", "A}B", "", "Ä", "A\nB"};
  const std::vector<std::string> good = {"A", "_", "_X1", "vorn_token", "VORN_MCP_TOKEN"};
  const std::vector<std::string> hosts = {"--cursor", "--vscode", "--windsurf", "--codex", "--claude-code"};
  for (const auto& host : hosts) {
    for (const auto& name : bad) {
      TempDir home, cwd;
      RunOptions o;
      o.cwd = cwd.path();
      o.env = {{"HOME", home.path().string()}};
      o.unset_env = {"VORNCTL_CONFIG_ROOT", "CODEX_HOME", "XDG_CONFIG_HOME", "VORNCTL_CLAUDE_MOCK"};
      auto r = run_vorn({"setup", host, "--auth", "--apply", "--token-env=" + name}, o);
      EXPECT_EQ(r.status, 2) << host << " " << name;
      EXPECT_EQ(r.err.rfind("error: invalid value '" + name +
                                "' for '--token-env <TOKEN_ENV>': expected a variable name matching "
                                "[A-Za-z_][A-Za-z0-9_]*\n",
                            0),
                0u)
          << host << " " << name << "\n" << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(is_empty_dir(home.path())) << host << " " << name;
      EXPECT_TRUE(is_empty_dir(cwd.path())) << host << " " << name;
    }
    for (const auto& name : good) {
      TempDir home, cwd;
      RunOptions o;
      o.cwd = cwd.path();
      o.env = {{"HOME", home.path().string()}};
      o.unset_env = {"VORNCTL_CONFIG_ROOT", "CODEX_HOME", "XDG_CONFIG_HOME", "VORNCTL_CLAUDE_MOCK", name};
      auto r = run_vorn({"setup", host, "--auth", "--json", "--token-env", name}, o);
      ASSERT_EQ(r.status, 0) << host << " " << name << ": " << r.err;
      EXPECT_EQ(ojson::parse(r.out)["tokenEnvVar"], name);
    }
  }
}

}  // namespace
