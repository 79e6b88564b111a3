/*
 * Drives the vorn program end to end through run_vorn and compares exit status, stdout and stderr
 * for `boundary check` and `docs build`, plus the refusal of a bad root that other commands share
 * with them. A test builds a small tree in a temporary directory and hands it over with --root or
 * the environment, while a separate temporary home goes into each run. Many messages are compared
 * whole, so rewording one in the program means changing it here too. The `docs build` tests run
 * real shell scripts, so they need bash on PATH.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/outside_link.hpp"

using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Returned by value, so a test can change env, unset_env or cwd for one run without touching the
// next.
vorn::e2e::RunOptions opts_for(const TempDir& home) { return vorn::e2e::at_home(home.path()); }

// The tree on which `boundary check` finds nothing: the spec it demands first and the two JSON
// files. Tests add their offending file on top, so that a failure comes from that file alone.
void clean_plugin(const TempDir& d) {
  d.write("reference/plugin-vs-project-boundary.md", "# Boundary\n");
  d.write("mcp.json", "{}");
  d.write(".mcp.json", "{}");
}

TEST(BoundaryCmd, ShippedAssetsPassWithNoOption) {
  TempDir home;
  auto r = run_vorn({"boundary", "check"}, opts_for(home));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[vorn-boundary] OK: plugin layer boundary checks\n");
}

// One root serves both failures: while empty it stops at the missing spec with a single line, and
// once filled it gives a header followed by one line per finding.
TEST(BoundaryCmd, FatalAndViolationTexts) {
  TempDir home, root;
  auto r = run_vorn({"boundary", "check", "--root", root.path().string()}, opts_for(home));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[vorn-boundary] FAIL: missing boundary spec: reference/plugin-vs-project-boundary.md\n");

  clean_plugin(root);
  // The variable comes first in the file but second in the report, so findings do not follow their
  // position in the text. The path is quoted in full, while the token is cut to its sk- prefix.
  root.write("skills/a.md", "${workspaceFolder}\n/home/bob/notes sk-abcdef123456789\n");
  r = run_vorn({"boundary", "check", "--root", root.path().string()}, opts_for(home));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "[vorn-boundary] FAIL: layer boundary violations:\n"
            "skills/a.md: contains concrete home/project path /home/bob/notes\n"
            "skills/a.md: contains Cursor workspace-specific path variable; keep concrete project MCP config in "
            "project layer\n"
            "skills/a.md: contains undeclared token-like secret sk-...\n");
}

TEST(BoundaryCmd, HomeVariants) {
  TempDir home, root;
  clean_plugin(root);
  // Both spellings come down to /home/alice once the `x/..` is folded, so the file stays the same
  // and only HOME decides the result.
  root.write("skills/a.md", "see /home/alice and /home/alice/x/..\n");
  struct Row {
    const char* name;
    // nullopt means a run with no HOME at all, which is a different case from an empty HOME.
    std::optional<std::string> home;
    int status;
  };
  const Row rows[] = {{"plain", "/home/alice", 0}, {"trailing slash", "/home/alice//", 0}, {"other", "/home/bob", 1},
                      {"unset", std::nullopt, 0}};
  for (const auto& row : rows) {
    auto o = opts_for(home);
    // The comma operator keeps both calls in the else branch without braces: HOME has to leave the
    // env map as well as be listed in unset_env.
    if (row.home) o.env["HOME"] = *row.home;
    else o.env.erase("HOME"), o.unset_env.push_back("HOME");
    auto r = run_vorn({"boundary", "check", "--root", root.path().string()}, o);
    EXPECT_EQ(r.status, row.status) << row.name << r.err;
  }
}

// The root is echoed as it was typed, not joined to the working directory. An empty temporary cwd
// makes sure that no/such does not exist there.
TEST(BoundaryCmd, RelativeMissingRoot) {
  TempDir home, cwd;
  auto o = opts_for(home);
  o.cwd = cwd.path();
  auto r = run_vorn({"boundary", "check", "--root", "no/such"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "root not found: no/such\n");
}

// A root or project that is not a directory is refused by name, before anything is read
// or written; a typo is never audited, repaired or built as an empty project.
TEST(RootNotFound, BootstrapBoundaryRouteAndDocsCommands) {
  TempDir home, d;
  d.write("plain-file", "x");
  // One root that does not exist and one that is a regular file; both must give the same message.
  for (const std::string& root : {(d.path() / "no/such").string(), (d.path() / "plain-file").string()}) {
    const std::vector<std::vector<std::string>> cmds = {
        {"bootstrap", "audit", "--project", root},
        {"bootstrap", "repair", "--project", root},
        {"bootstrap", "repair", "--project", root, "--dry-run"},
        {"bootstrap", "emit-agents-index", "--project", root, "--apply"},
        {"boundary", "check", "--root", root},
        {"route", "resolve", "--prompt", "docs tree", "--root", root},
        {"route", "coverage-report", "--root", root},
        {"docs", "build", "--root", root},
    };
    for (const auto& cmd : cmds) {
      auto r = run_vorn(cmd, opts_for(home));
      EXPECT_EQ(r.status, 1) << cmd[0] << " " << cmd[1] << " " << root;
      EXPECT_EQ(r.out, "") << cmd[0] << " " << cmd[1];
      EXPECT_EQ(r.err, "root not found: " + root + "\n") << cmd[0] << " " << cmd[1];
    }
  }
  // Checked once at the end because all runs share `d`: had one of them created the project
  // folder, "no" would still be there.
  EXPECT_FALSE(fs::exists(d.path() / "no"));
}

TEST(BoundaryCmd, LinkLoopEnds) {
  TempDir home, root;
  clean_plugin(root);
  root.write("skills/a.md", "clean\n");
  // The link points at the directory that holds it, so a walk that entered linked directories
  // would see skills/again/again and so on.
  fs::create_directory_symlink(root.path() / "skills", root.path() / "skills/again");
  auto r = run_vorn({"boundary", "check", "--root", root.path().string()}, opts_for(home));
  EXPECT_EQ(r.status, 0) << r.err;
}

// The plugin tree is the method's install, not project input: a link to a file is
// scanned as that file, also when the file lies outside the tree, whether the tree is
// named by --root or is the plugin root; a link to a directory is not gone into.
TEST(BoundaryCmd, LinkToAFileIsScannedAsThatFile) {
  const std::string kVariable =
      "[vorn-boundary] FAIL: layer boundary violations:\n"
      "skills/f.md: contains Cursor workspace-specific path variable; keep concrete project MCP config in project "
      "layer\n";
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and work only through the fixture
    // they are given.
    void (*set_up)(const vorn::test::RootAndOutside&);
    std::string err;  // empty: the check passes
  };
  const Case cases[] = {
      {"a link to a file outside",
       [](const vorn::test::RootAndOutside& t) { t.link_out("skills/f.md", "f.md", "${workspaceFolder}\n"); }, kVariable},
      {"a relative link to a file outside",
       [](const vorn::test::RootAndOutside& t) {
         // Counted from skills/ in the root, the first `..` is the root and the second is the
         // temporary directory that holds outside/.
         t.tmp.write("outside/f.md", "${workspaceFolder}\n");
         t.link_to("skills/f.md", "../../outside/f.md");
       },
       kVariable},
      {"a link to a link to a file outside",
       [](const vorn::test::RootAndOutside& t) {
         // The middle link lies inside the tree too, so the same outside text is reported twice,
         // once under each link's name, with notes/ before skills/.
         t.link_out("notes/g.txt", "f.md", "${workspaceFolder}\n");
         t.link_to("skills/f.md", t.root / "notes/g.txt");
       },
       "[vorn-boundary] FAIL: layer boundary violations:\n"
       "notes/g.txt: contains Cursor workspace-specific path variable; keep concrete project MCP config in project "
       "layer\n"
       "skills/f.md: contains Cursor workspace-specific path variable; keep concrete project MCP config in project "
       "layer\n"},
      {"a link to a directory outside",
       [](const vorn::test::RootAndOutside& t) {
         // The file behind the directory link would be a violation if it were scanned, so a pass
         // shows that the link was not entered.
         t.link_out_dir("skills/more", "more");
         t.tmp.write("outside/more/f.md", "${workspaceFolder}\n");
       },
       ""},
      {"a dangling link", [](const vorn::test::RootAndOutside& t) { t.link_to("skills/f.md", t.outside / "none.md"); },
       ""},
  };
  for (const auto& c : cases) {
    // Each case runs under both ways of naming the tree, with a fresh fixture each time because
    // set_up leaves links behind.
    for (bool by_env : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_env ? ", the plugin root" : ", --root"));
      TempDir home;
      vorn::test::RootAndOutside t;
      t.write("reference/plugin-vs-project-boundary.md", "# Boundary\n");
      t.write("mcp.json", "{}");
      t.write(".mcp.json", "{}");
      // Written before set_up, so skills/ already exists when a case places its link there.
      t.write("skills/a.md", "clean\n");
      c.set_up(t);
      auto o = opts_for(home);
      std::vector<std::string> args = {"boundary", "check"};
      if (by_env) o.env["VORN_PLUGIN_ROOT"] = t.root.string();
      else args.insert(args.end(), {"--root", t.root.string()});
      auto r = run_vorn(args, o);
      // An empty err marks a passing case, so this one field settles the expected status, stdout
      // and stderr.
      EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.err;
      EXPECT_EQ(r.out, c.err.empty() ? "[vorn-boundary] OK: plugin layer boundary checks\n" : "");
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(BoundaryCmd, InvalidJsonDoesNotQuoteTheFile) {
  TempDir home, root;
  clean_plugin(root);
  // The text breaks off inside the token's string, so the parse error arises right at the secret,
  // where a message that quoted nearby input would leak it.
  root.write(".mcp.json", "{\"mcpServers\": {\"d\": {\"headers\": {\"Authorization\": \"Bearer s3cr3t-value\n");
  auto r = run_vorn({"boundary", "check", "--root", root.path().string()}, opts_for(home));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("[vorn-boundary] FAIL: invalid JSON in .mcp.json: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("at line "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
}

// ---- docs build ----

void script(const TempDir& d, const std::string& body) { d.write("scripts/build-docs.sh", body); }

TEST(DocsBuildCmd, Outcomes) {
  TempDir home;
  struct Row {
    const char* name;
    const char* body;
    int status;
    // Only the start of stdout is compared, as the JSON report follows the script's own output. An
    // empty prefix matches everything, so the "killed" row leaves stdout open.
    const char* out_prefix;
    const char* err;
    bool output_exists;
  };
  // In the last row `$$` is the shell's own process id, so the script dies by a signal instead of
  // exiting; the outcome is the same as for a non-zero exit.
  const Row rows[] = {
      {"success with site", "echo built; mkdir docs-site\n", 0, "built\n{", "", true},
      {"success without site", "true\n", 0, "{", "", false},
      {"exit 3", "echo partial; exit 3\n", 1, "partial\n", "[vorn-docs] FAIL: build-docs.sh exited non-zero\n", false},
      {"killed", "kill -9 $$\n", 1, "", "[vorn-docs] FAIL: build-docs.sh exited non-zero\n", false},
  };
  for (const auto& row : rows) {
    // A new root per row, or the docs-site made by the first script would turn outputExists true
    // for the second.
    TempDir root;
    script(root, row.body);
    auto r = run_vorn({"docs", "build", "--root", root.path().string()}, opts_for(home));
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.out.rfind(row.out_prefix, 0), 0u) << row.name << ": " << r.out;
    EXPECT_EQ(r.err, row.err) << row.name;
    if (row.status == 0) {
      // The report starts at the first brace: for "built\n{" that is offset 6, just past the
      // script's line. A script in this table must therefore print no brace of its own.
      auto j = vorn::parse_json(r.out.substr(r.out.find('{')));
      ASSERT_TRUE(j) << r.out;
      // The report gives the root with links resolved, so the expected path is made canonical too,
      // in case the temporary directory itself lies behind a link.
      std::string canon = fs::canonical(root.path()).string();
      EXPECT_EQ((*j)["report"], "docs-build");
      EXPECT_EQ((*j)["status"], "pass");
      EXPECT_EQ((*j)["root"], canon);
      EXPECT_EQ((*j)["outputDir"], canon + "/docs-site");
      EXPECT_EQ((*j)["outputExists"], row.output_exists) << row.name;
    }
  }
}

TEST(DocsBuildCmd, MissingScriptAndMissingBash) {
  TempDir home, root;
  auto r = run_vorn({"docs", "build", "--root", root.path().string()}, opts_for(home));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vorn-docs] blocked-with-reason(missing-build-script): " +
                       (fs::canonical(root.path()) / "scripts/build-docs.sh").string() + "\n");
  // With the script in place the next run gets past the first refusal, and PATH then names a
  // directory that was never made, so no bash can be found.
  script(root, "true\n");
  auto o = opts_for(home);
  o.env["PATH"] = (home.path() / "empty-bin").string();
  r = run_vorn({"docs", "build", "--root", root.path().string()}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("[vorn-docs] blocked-with-reason(build-script-exec): ", 0), 0u) << r.err;
}

TEST(DocsBuildCmd, RootThroughDotDotLinkAndShellCharacters) {
  TempDir home, base;
  // A directory name that a shell string would run as commands.
  std::string odd = "we ird;'$(touch pwned)'\"`touch pwned2`\"";
  // The relative output file lands in the directory the script runs in, and its text is that
  // directory's path, so one file proves both.
  base.write(odd + "/scripts/build-docs.sh", "pwd > ran-in.txt\n");
  fs::create_directory_symlink(base.path() / odd, base.path() / "link");
  base.write("sub/.keep", "");
  for (const std::string& given :
       {(base.path() / odd).string(), (base.path() / "sub/.." / odd).string(), (base.path() / "link").string()}) {
    auto r = run_vorn({"docs", "build", "--root", given}, opts_for(home));
    ASSERT_EQ(r.status, 0) << given << r.err;
    std::string canon = fs::canonical(base.path() / odd).string();
    EXPECT_EQ(base.read(odd + "/ran-in.txt"), canon + "\n") << given;
    // The name contains double quotes, which JSON escapes, so the search uses the dumped form and
    // not the raw path.
    EXPECT_NE(r.out.find(vorn::dump_pretty(Json(canon))), std::string::npos) << r.out;
  }
  // A command run out of the name would leave its file in its working directory, hence the look in
  // both the base and the root.
  EXPECT_FALSE(fs::exists(base.path() / "pwned"));
  EXPECT_FALSE(fs::exists(base.path() / odd / "pwned"));
  EXPECT_FALSE(fs::exists(base.path() / odd / "pwned2"));
}

}  // namespace
