// Every command that takes a root (--root, --project, --plugin-root) refuses one that is
// no directory before it reads or writes anything; the hook, whose answers fail open,
// answers as usual and appends nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/tree.hpp"
#include "support/root_commands.hpp"

using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {


size_t line_count(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

}  // namespace

TEST(RootCheck, EveryCommandWithARootRefusesOneThatIsNoDirectory) {
  TempDir d;
  d.write("plain-file", "a file, not a directory");
  d.write("project/.keep", "");
  d.write("home/.keep", "");
  const std::string missing = (d.path() / "no/such/root").string();
  const std::string plain = (d.path() / "plain-file").string();
  const std::string typo = "typo/sub";  // relative to the working directory
  const auto before = vorn::test::tree_snapshot(d.path());
  RunOptions opts = vorn::e2e::at_home(d.path() / "home");
  opts.cwd = d.path();
  size_t runs = 0;
  for (const auto& c : vorn::test::root_commands()) {
    for (const auto& bad_opt : c.roots) {
      for (const std::string& bad : {missing, plain, typo}) {
        std::vector<std::string> args = c.words;
        // The command's other roots are good ones, so that the bad one is what is refused.
        for (const auto& other : c.roots)
          if (other != bad_opt) args.insert(args.end(), {"--" + other, (d.path() / "project").string()});
        args.insert(args.end(), {"--" + bad_opt, bad});
        auto r = run_vorn(args, opts);
        ++runs;
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_EQ(r.out, "") << joined(args);
        EXPECT_EQ(r.err, "root not found: " + bad + "\n") << joined(args);
      }
    }
  }
  EXPECT_EQ(runs, 3u * 54u);
  // Nothing was created anywhere: not the missing root, not the typo, nothing in the project.
  EXPECT_EQ(vorn::test::tree_snapshot(d.path()), before);
}

// A link to a directory is a root like the directory; the check follows it.
TEST(RootCheck, LinkToADirectoryIsARoot) {
  TempDir d;
  d.write("real/.keep", "");
  fs::create_directory_symlink(d.path() / "real", d.path() / "link");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"workflow", "list", "--root", (d.path() / "link").string()},
        std::vector<std::string>{"bootstrap", "audit", "--project", (d.path() / "link").string()}}) {
    auto r = run_vorn(args);
    EXPECT_EQ(r.status, 0) << joined(args) << r.err;
    EXPECT_EQ(r.err.find("root not found"), std::string::npos) << r.err;
  }
}

// The hook fails open: a plugin root that is no directory (named by --plugin-root or by
// VORN_PLUGIN_ROOT) takes no friction line and creates nothing, and the answer is the
// allow answer. An empty VORN_PLUGIN_ROOT is the current directory.
TEST(RootCheck, HookWithAPluginRootThatIsNoDirectory) {
  TempDir d;
  d.write("plain-file", "a file, not a directory");
  d.write("project/.keep", "");
  const std::string missing = (d.path() / "x/typo").string();
  const std::string plain = (d.path() / "plain-file").string();
  const std::string inbox = "docs/research/Friction/inbox.jsonl";
  const std::string allow = R"({"permission":"allow"})";

  auto hook = [&](const std::vector<std::string>& extra, std::map<std::string, std::string> env) {
    RunOptions o;
    o.cwd = d.path() / "project";
    o.stdin_text = "{}";
    o.unset_env = vorn::e2e::kHookHostVariables;
    o.env = std::move(env);
    std::vector<std::string> args = {"hook", "beforeMCPExecution"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_vorn(args, o);
  };

  const auto before = vorn::test::tree_snapshot(d.path());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const Case refused[] = {
      {"--plugin-root missing", {"--plugin-root", missing}, {}},
      {"--plugin-root a file", {"--plugin-root", plain}, {}},
      {"--plugin-root relative typo", {"--plugin-root", "typo/sub"}, {}},
      {"VORN_PLUGIN_ROOT missing", {}, {{"VORN_PLUGIN_ROOT", missing}}},
      {"VORN_PLUGIN_ROOT a file", {}, {{"VORN_PLUGIN_ROOT", plain}}},
  };
  for (const auto& c : refused) {
    auto r = hook(c.args, c.env);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, allow) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  EXPECT_EQ(vorn::test::tree_snapshot(d.path()), before);

  // The same event with a plugin root that exists appends its line there.
  auto given = hook({"--plugin-root", (d.path() / "project").string()}, {});
  EXPECT_EQ(given.out, allow);
  EXPECT_EQ(line_count(d.read("project/" + inbox)), 1u);

  // An empty VORN_PLUGIN_ROOT: the current directory (the project), as when it is unset.
  auto empty = hook({}, {{"VORN_PLUGIN_ROOT", ""}});
  EXPECT_EQ(empty.out, allow);
  EXPECT_EQ(line_count(d.read("project/" + inbox)), 2u);
  auto unset = hook({}, {});
  EXPECT_EQ(unset.out, allow);
  EXPECT_EQ(line_count(d.read("project/" + inbox)), 3u);
}
