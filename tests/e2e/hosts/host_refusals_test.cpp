// What the host commands refuse, and what a refusal leaves: for every host, scope and
// command, the dry run refuses with the apply's own text, naming the file and the cause;
// a refused write leaves the tree as it was, the folders it made taken back; a relative
// HOME, CODEX_HOME or VORNCTL_CONFIG_ROOT is refused by name; a new file's preview has only
// added lines; doctor looks at a host file as setup does; and a file replaced as root keeps
// its owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/hosts/host_env.hpp"
#include "support/nobody.hpp"
#include "support/slurp.hpp"
#include "support/tree.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using vorn::test::tree_snapshot;

namespace {

const std::string kPackage = std::string(VORN_FIXTURES) + "/hosts/package";

struct Place {
  const char* flag;   // the host flag of setup and remove
  const char* scope;  // "global" (under HOME) or "project" (under the working folder)
  const char* file;   // the host file below that folder
};

const std::vector<Place>& places() {
  static const std::vector<Place> all = {
      {"--cursor", "global", ".cursor/mcp.json"},
      {"--cursor", "project", ".cursor/mcp.json"},
      {"--vscode", "global", ".config/Code/User/mcp.json"},
      {"--vscode", "project", ".vscode/mcp.json"},
      {"--codex", "global", ".codex/config.toml"},
      {"--codex", "project", ".codex/config.toml"},
      {"--windsurf", "global", ".codeium/windsurf/mcp_config.json"},
  };
  return all;
}

struct Scene : vorn::e2e::HostEnv {
  TempDir outside;
  fs::path base(const char* scope) const { return std::string(scope) == "global" ? home.path() : cwd.path(); }
  RunOptions opts() const {
    RunOptions o = HostEnv::opts();
    o.env["VORN_PACKAGE_ROOT"] = kPackage;
    return o;
  }
  std::vector<vorn::test::Tree> snapshot() const {
    return {tree_snapshot(home.path()), tree_snapshot(cwd.path()), tree_snapshot(outside.path())};
  }
};

// What stands at or on the way of the host file.
enum class Node { kDanglingLink, kFolderLinkIntoMissingFolder, kFileOnTheWay, kLoop };

const char* node_name(Node n) {
  switch (n) {
    case Node::kDanglingLink: return "a link into a missing folder";
    case Node::kFolderLinkIntoMissingFolder: return "a folder link into a missing folder";
    case Node::kFileOnTheWay: return "a file where its folder would be";
    case Node::kLoop: return "a loop of links";
  }
  return "";
}

void make_node(const Scene& s, const fs::path& file, Node n) {
  switch (n) {
    case Node::kDanglingLink:
      fs::create_directories(file.parent_path());
      fs::create_symlink(s.outside.path() / "missing/config", file);
      break;
    case Node::kFolderLinkIntoMissingFolder:
      fs::create_directories(file.parent_path().parent_path());
      fs::create_symlink(s.outside.path() / "missing", file.parent_path());
      break;
    case Node::kFileOnTheWay:
      fs::create_directories(file.parent_path().parent_path());
      s.home.write(file.parent_path(), "a file");
      break;
    case Node::kLoop:
      fs::create_directories(file.parent_path());
      fs::create_symlink("b", file);
      fs::create_symlink(file.filename(), file.parent_path() / "b");
      break;
  }
}

// The refusal of setup (and, for a loop, remove) at that node; empty where the command
// answers (remove: there is no file, so no entry to take out).
std::string setup_refusal(const fs::path& file, Node n, bool remove) {
  if (n == Node::kLoop) return "blocked-with-reason(config-parse-failed): " + file.string() + ": symbolic link loop\n";
  if (remove) return "";
  const char* cause = n == Node::kFileOnTheWay ? "Not a directory" : "dangling symbolic link";
  return "blocked-with-reason(write-failed): " + file.string() + ": " + cause + "\n";
}

const Node kNodes[] = {Node::kDanglingLink, Node::kFolderLinkIntoMissingFolder, Node::kFileOnTheWay, Node::kLoop};

}  // namespace

// The dry run looks at the nodes the apply writes through and answers as the apply does:
// the same status and the same text, which names the file and the cause; neither writes.
TEST(HostRefusals, DryRunRefusesAsTheApplyForEveryHostScopeAndCommand) {
  for (const Place& p : places()) {
    for (Node n : kNodes) {
      for (const char* command : {"setup", "remove"}) {
        Scene s;
        const fs::path file = s.base(p.scope) / p.file;
        make_node(s, file, n);
        const auto before = s.snapshot();
        const std::string label =
            std::string(command) + " " + p.flag + " --scope " + p.scope + " at " + node_name(n);
        const std::string want = setup_refusal(file, n, std::string(command) == "remove");
        auto dry = run_vorn({command, p.flag, "--scope", p.scope}, s.opts());
        auto apply = run_vorn({command, p.flag, "--scope", p.scope, "--apply"}, s.opts());
        EXPECT_EQ(dry.err, want) << label << " (dry run)";
        EXPECT_EQ(apply.err, want) << label << " (apply)";
        EXPECT_EQ(dry.status, want.empty() ? 0 : 1) << label << " (dry run)";
        EXPECT_EQ(apply.status, want.empty() ? 0 : 1) << label << " (apply)";
        EXPECT_EQ(s.snapshot(), before) << label;
      }
    }
  }
}

// configure reads and writes a host file as setup does: the same look at the node, the
// same cause named with the path, and a link into a folder that is there followed.
TEST(HostRefusals, ConfigureLooksAtTheNodesAsSetup) {
  struct Client {
    const char* client;
    const char* scope;
    const char* file;
  };
  const Client clients[] = {
      {"cursor", "global", ".cursor/mcp.json"},
      {"cursor", "project", ".cursor/mcp.json"},
      {"codex", "global", ".codex/config.toml"},
      {"codex", "project", ".codex/config.toml"},
  };
  for (const auto& c : clients) {
    for (Node n : kNodes) {
      Scene s;
      const fs::path file = s.base(c.scope) / c.file;
      make_node(s, file, n);
      const auto before = s.snapshot();
      const std::string label = std::string("configure --client ") + c.client + " --scope " + c.scope + " at " +
                                node_name(n);
      // configure names a project file as it finds it, relative to the working folder.
      const std::string shown = std::string(c.scope) == "global" ? file.string() : c.file;
      std::string want = n == Node::kLoop          ? "cannot read " + shown + ": symbolic link loop\n"
                         : n == Node::kFileOnTheWay ? "cannot write " + shown + ": Not a directory\n"
                                                    : "cannot write " + shown + ": dangling symbolic link\n";
      auto r = run_vorn({"configure", "--client", c.client, "--scope", c.scope}, s.opts());
      EXPECT_EQ(r.status, 1) << label << ": " << r.out;
      EXPECT_EQ(r.err, want) << label;
      EXPECT_EQ(s.snapshot(), before) << label;
    }
    // A link to a file that is not there yet, in a folder that is: both follow it and
    // write the file it names; the link stays.
    for (const char* command : {"setup", "configure"}) {
      Scene s;
      const fs::path file = s.base(c.scope) / c.file;
      fs::create_directories(file.parent_path());
      fs::create_symlink(s.outside.path() / "config", file);
      auto r = std::string(command) == "setup"
                   ? run_vorn({"setup", std::string("--") + c.client, "--scope", c.scope, "--apply"}, s.opts())
                   : run_vorn({"configure", "--client", c.client, "--scope", c.scope}, s.opts());
      const std::string label = std::string(command) + " " + c.client + " " + c.scope + " through a link";
      EXPECT_EQ(r.status, 0) << label << ": " << r.err;
      EXPECT_TRUE(fs::is_symlink(file)) << label;
      EXPECT_TRUE(fs::is_regular_file(s.outside.path() / "config")) << label;
    }
  }
}

// A write that fails (here on the file-size limit, which stops root too) takes back the
// folders it made on its way: the tree is as it was, for every host and scope, and for
// the clients of configure.
TEST(HostRefusals, FailedWriteTakesBackTheFoldersItMade) {
  for (const Place& p : places()) {
    Scene s;
    const fs::path file = s.base(p.scope) / p.file;
    const auto before = s.snapshot();
    RunOptions o = s.opts();
    o.file_size_limit = 1;
    const std::string label = std::string("setup ") + p.flag + " --scope " + p.scope;
    auto r = run_vorn({"setup", p.flag, "--scope", p.scope, "--apply"}, o);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, "blocked-with-reason(write-failed): " + file.string() + ": File too large\n") << label;
    EXPECT_EQ(s.snapshot(), before) << label;
  }
  struct Client {
    const char* client;
    const char* scope;
    const char* file;  // under HOME for the global scope, else under the working folder
  };
  const Client clients[] = {
      {"cursor", "global", ".cursor/mcp.json"},     {"cursor", "project", ".cursor/mcp.json"},
      {"codex", "global", ".codex/config.toml"},    {"codex", "project", ".codex/config.toml"},
      {"cline", "global", ".cline/mcp.json"},       {"gemini", "global", ".gemini/settings.json"},
      {"continue", "global", ".continue/mcpServers/vorn-mcp.yaml"},
      {"continue", "project", ".continue/mcpServers/vorn-mcp.yaml"},
  };
  for (const auto& c : clients) {
    Scene s;
    // A folder that was there before stays.
    fs::create_directories(s.home.path() / ".config");
    const auto before = s.snapshot();
    RunOptions o = s.opts();
    o.file_size_limit = 1;
    const std::string label = std::string("configure --client ") + c.client + " --scope " + c.scope;
    auto r = run_vorn({"configure", "--client", c.client, "--scope", c.scope}, o);
    EXPECT_EQ(r.status, 1) << label;
    const std::string shown = std::string(c.scope) == "global" ? (s.home.path() / c.file).string() : c.file;
    EXPECT_EQ(r.err, "cannot write " + shown + ": File too large\n") << label;
    EXPECT_EQ(s.snapshot(), before) << label;
  }
}

// A relative HOME, CODEX_HOME or VORNCTL_CONFIG_ROOT would put a global file under the
// working folder: every command that needs that file refuses, naming the variable, and
// writes nothing.
TEST(HostRefusals, RelativeHomeVariablesAreRefusedByName) {
  struct Case {
    const char* variable;
    std::vector<std::vector<std::string>> commands;
  };
  const std::vector<Case> cases = {
      {"HOME",
       {{"setup", "--cursor", "--apply"},
        {"setup", "--vscode", "--apply"},
        {"setup", "--windsurf", "--apply"},
        {"remove", "--cursor", "--apply"},
        {"doctor", "--client", "cursor"},
        {"configure", "--client", "cursor"},
        {"configure", "--client", "cline"}}},
      {"CODEX_HOME",
       {{"setup", "--codex", "--apply"},
        {"setup", "--codex"},
        {"remove", "--codex", "--apply"},
        {"doctor", "--client", "codex"},
        {"configure", "--client", "codex"}}},
      {"VORNCTL_CONFIG_ROOT",
       {{"setup", "--cursor", "--apply"},
        {"setup", "--codex", "--apply"},
        {"setup", "--vscode"},
        {"remove", "--cursor", "--apply"},
        {"doctor", "--client", "cursor"},
        {"configure", "--client", "cursor"},
        {"configure", "--client", "codex"}}},
  };
  for (const auto& c : cases) {
    for (const auto& args : c.commands) {
      Scene s;
      RunOptions o = s.opts();
      o.env[c.variable] = "relhome";
      std::string label = std::string(c.variable) + "=relhome";
      for (const auto& a : args) label += " " + a;
      auto r = run_vorn(args, o);
      EXPECT_EQ(r.status, 1) << label << ": " << r.out;
      EXPECT_EQ(r.err, std::string("blocked-with-reason(path-not-absolute): ") + c.variable +
                           " is not an absolute path: relhome\n")
          << label;
      EXPECT_TRUE(fs::is_empty(s.cwd.path())) << label;
    }
  }
}

// The preview of a file that is not there yet shows only what is added.
TEST(HostRefusals, NewFilePreviewHasOnlyAddedLines) {
  for (const Place& p : places()) {
    Scene s;
    const std::string label = std::string(p.flag) + " --scope " + p.scope;
    auto r = run_vorn({"setup", p.flag, "--scope", p.scope}, s.opts());
    ASSERT_EQ(r.status, 0) << label << ": " << r.err;
    const std::string name = fs::path(p.file).filename().string();
    const std::string header = "--- a/" + name + "\n+++ b/" + name + "\n@@ changes @@\n";
    const size_t at = r.out.find(header);
    ASSERT_NE(at, std::string::npos) << label << ": " << r.out;
    const size_t end = r.out.find("writes performed:");
    size_t added = 0;
    for (size_t i = at + header.size(); i < end; i = r.out.find('\n', i) + 1) {
      EXPECT_EQ(r.out[i], '+') << label << ": " << r.out;
      ++added;
    }
    EXPECT_GT(added, 2u) << label;
  }
}

// doctor looks at a host file as setup does: a loop of links is refused with setup's own
// text, never reported as a missing file; a link to a missing file is missing; a file is
// present.
TEST(HostRefusals, DoctorLooksAtTheFileAsSetup) {
  for (const char* client : {"cursor", "codex"}) {
    for (const char* scope : {"global", "project"}) {
      const std::string file_rel = std::string(client) == "cursor" ? ".cursor/mcp.json" : ".codex/config.toml";
      const std::string label = std::string(client) + " " + scope;
      const std::vector<std::string> doctor = {"doctor", "--client", client, "--scope", scope};
      {
        Scene s;
        const fs::path file = s.base(scope) / file_rel;
        make_node(s, file, Node::kLoop);
        auto r = run_vorn(doctor, s.opts());
        auto setup = run_vorn({"setup", std::string("--") + client, "--scope", scope}, s.opts());
        EXPECT_EQ(r.status, 1) << label << ": " << r.out;
        EXPECT_EQ(setup.err, setup_refusal(file, Node::kLoop, false)) << label;
        // doctor names a project file as it finds it, relative to the working folder.
        EXPECT_EQ(r.err, setup_refusal(std::string(scope) == "global" ? file : fs::path(file_rel), Node::kLoop, false))
            << label;
      }
      {
        Scene s;
        const fs::path file = s.base(scope) / file_rel;
        make_node(s, file, Node::kDanglingLink);
        auto r = run_vorn(doctor, s.opts());
        EXPECT_EQ(r.status, 0) << label << ": " << r.err;
        EXPECT_NE(r.out.find("missing: config: "), std::string::npos) << label << ": " << r.out;
      }
      {
        Scene s;
        const fs::path file = s.base(scope) / file_rel;
        (std::string(scope) == "global" ? s.home : s.cwd).write(file_rel, std::string(client) == "cursor" ? "{}" : "");
        auto r = run_vorn(doctor, s.opts());
        EXPECT_EQ(r.status, 0) << label << ": " << r.err;
        EXPECT_NE(r.out.find("ok: config present: "), std::string::npos) << label << ": " << r.out;
      }
    }
  }
}

// A host file that root replaces keeps its owner, group and mode: the user's host can read
// it afterwards. Every command that replaces a host file: setup, remove, configure.
TEST(HostRefusals, FileReplacedAsRootKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  struct Case {
    std::vector<std::string> args;
    const char* file;  // under HOME
    const char* old_text;
  };
  const std::string with_entry =
      R"({"mcpServers":{"vorn":{"url":"http://127.0.0.1:9/mcp","x-vorn-managed":true},"other":{}}})";
  const Case cases[] = {
      {{"setup", "--cursor", "--apply"}, ".cursor/mcp.json", "{}"},
      {{"remove", "--cursor", "--apply"}, ".cursor/mcp.json", with_entry.c_str()},
      {{"setup", "--vscode", "--apply"}, ".config/Code/User/mcp.json", "{}"},
      {{"setup", "--windsurf", "--apply"}, ".codeium/windsurf/mcp_config.json", "{}"},
      {{"setup", "--codex", "--apply"}, ".codex/config.toml", "model = \"m\"\n"},
      {{"remove", "--codex", "--apply"}, ".codex/config.toml",
       "[mcp_servers.vorn]\nurl = \"http://127.0.0.1:9/mcp\"\nx-vorn-managed = true\n"},
      {{"configure", "--client", "cursor"}, ".cursor/mcp.json", "{}"},
      {{"configure", "--client", "codex"}, ".codex/config.toml", "model = \"m\"\n"},
      {{"configure", "--client", "gemini"}, ".gemini/settings.json", "{}"},
  };
  for (const auto& c : cases) {
    Scene s;
    const fs::path file = s.home.write(c.file, c.old_text);
    vorn::test::give_tree(s.home.path());
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    auto r = run_vorn(c.args, s.opts());
    ASSERT_EQ(r.status, 0) << label << r.err;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << label;
    EXPECT_EQ(st.st_uid, vorn::test::kNobody) << label;
    EXPECT_EQ(st.st_gid, vorn::test::kNobody) << label;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << label;
    EXPECT_NE(vorn::test::slurp(file), c.old_text) << label;
  }
}
