// Writers never replace what is not a regular file: a device node, a FIFO or a link to
// one named as an output (`--out`), as a host file, or standing where the ledger goes is
// refused with nothing written, and the node stays what it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// A node that is not a regular file at `p`: the null character device where this test may
// make device nodes (as root), a FIFO otherwise. True when it is a device.
bool make_node(const fs::path& p) {
  fs::create_directories(p.parent_path());
  if (::geteuid() == 0 && ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;
  EXPECT_EQ(::mkfifo(p.c_str(), 0666), 0) << p;
  return false;
}

// The kind of what stands at `p` itself, a link not followed.
mode_t kind_of(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

}  // namespace

// `--out` naming a device (or FIFO), a link to one, a link to this process's standard
// output, or /dev/null itself: "not a regular file: {path}", exit 1, the node unchanged.
TEST(NonRegularTargetE2e, OutOptionsRefuseNodesAndLinksToNodes) {
  struct Command {
    std::vector<std::string> args;
    std::string prefix;  // of the refusal, before "not a regular file: "
  };
  TempDir t;
  t.write("docs/.vorn/steps/S-VORN-0001-a.md", "---\nstepId: S-VORN-0001\n---\n# A\n");
  const std::vector<Command> commands = {
      {{"workflow", "render-ledger", "--root", t.path().string()}, ""},
      {{"research", "render-ledger", "--root", t.path().string()}, ""},
  };
  const bool device = make_node(t.path() / "node");
  const mode_t node_kind = device ? S_IFCHR : S_IFIFO;
  fs::create_symlink(t.path() / "node", t.path() / "to-node");
  fs::create_symlink("/proc/self/fd/1", t.path() / "to-stdout");
  std::vector<std::string> outs = {(t.path() / "node").string(), (t.path() / "to-node").string(),
                                   (t.path() / "to-stdout").string()};
  if (::geteuid() == 0) outs.push_back("/dev/null");  // only root could replace it
  for (const auto& c : commands) {
    for (const auto& out : outs) {
      auto args = c.args;
      args.insert(args.end(), {"--out", out});
      auto r = run_vorn(args);
      const std::string label = c.args[0] + " " + out;
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, c.prefix + "not a regular file: " + out + "\n") << label;
      EXPECT_EQ(r.out, "") << label;
    }
    EXPECT_EQ(kind_of(t.path() / "node"), node_kind);
    EXPECT_EQ(kind_of(t.path() / "to-node"), S_IFLNK);
    EXPECT_EQ(kind_of(t.path() / "to-stdout"), S_IFLNK);
    EXPECT_EQ(kind_of("/dev/null"), S_IFCHR);
  }
  // A link to a regular file is still replaced by the written file, as before.
  t.write("real.md", "old\n");
  fs::create_symlink(t.path() / "real.md", t.path() / "to-real");
  auto r = run_vorn({"workflow", "render-ledger", "--root", t.path().string(), "--out",
                     (t.path() / "to-real").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kind_of(t.path() / "to-real"), S_IFREG);
  EXPECT_EQ(t.read("real.md"), "old\n");
}

// The ledger rebuild with a node where the ledger goes refuses it as not regular.
TEST(NonRegularTargetE2e, LedgerRebuildRefusesANodeAtTheLedger) {
  TempDir t;
  t.write("docs/.vorn/steps/S-VORN-0001-a.json", "{\"kind\":\"step\",\"stepId\":\"S-VORN-0001\",\"status\":\"draft\"}");
  const bool device = make_node(t.path() / "docs/.vorn/workflow-ledger.json");
  auto r = run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", t.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("blocked-with-reason(target-not-regular): docs/.vorn/workflow-ledger.json"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(kind_of(t.path() / "docs/.vorn/workflow-ledger.json"), device ? S_IFCHR : S_IFIFO);
}

// Host files linked to a device node are refused, the link and the node left as they are.
// Only with a device: reading a FIFO host file is not what this test is about.
TEST(NonRegularTargetE2e, HostFilesLinkedToADeviceAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  TempDir home, cwd, dev;
  ASSERT_TRUE(make_node(dev.path() / "null"));
  RunOptions o;
  o.cwd = cwd.path();
  o.env = {{"HOME", home.path().string()}, {"VORN_PACKAGE_ROOT", std::string(VORN_FIXTURES) + "/hosts/package"}};
  o.unset_env = {"VORN_MCP_URL", "VORNCTL_CONFIG_ROOT", "CODEX_HOME"};
  struct Case {
    std::vector<std::string> args;
    fs::path file;
  };
  const std::vector<Case> cases = {
      // The global Codex file is the user's, under HOME.
      {{"setup", "--codex", "--apply"}, home.path() / ".codex/config.toml"},
      {{"configure", "--client", "tessil", "--dir", "t.json", "--force", "--url", "https://mcp.example.test/mcp"},
       cwd.path() / "t.json"},
  };
  for (const auto& c : cases) {
    const fs::path& file = c.file;
    fs::create_directories(file.parent_path());
    fs::create_symlink(dev.path() / "null", file);
    auto r = run_vorn(c.args, o);
    EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.out;
    EXPECT_NE(r.err.find("blocked-with-reason(target-not-regular): "), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_EQ(kind_of(file), S_IFLNK) << c.args[0];
    EXPECT_EQ(kind_of(dev.path() / "null"), S_IFCHR) << c.args[0];
  }
}
