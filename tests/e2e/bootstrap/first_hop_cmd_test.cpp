/*
 * Runs `bootstrap emit-agents-index` and `bootstrap repair` end to end and checks both their
 * reports and the files they leave in a project. The plugin comes from write_plugin, mostly placed
 * under the project's own assets/, where the commands find it without an option. The two commands
 * share three targets, written in the order of kAll; emit-agents-index writes only with --apply,
 * repair unless given --dry-run. The first tests cover reports, plugin lookup and repeated runs.
 * The FirstHopWrites tests put links, binary data, directories and pipes in the way of a target;
 * where the run is refused, even earlier targets must stay unwritten.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/json_expect.hpp"

using vorn::test::parse;
using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

vorn::e2e::RunOptions opts_for(const TempDir& home) { return vorn::e2e::at_home(home.path()); }

// `under` is glued on as text, so it needs its own slash: "assets/" gives
// assets/skills/router/routes.yaml, and "" puts the plugin at the top of `d`. The files hold one
// route, one tool and one prompt.
void write_plugin(const TempDir& d, const std::string& under) {
  d.write(under + "skills/router/routes.yaml",
          "version: 1\nroutes:\n  - id: router\n    summary: r\n    keywords: [x]\n");
  d.write(under + "reference/fixtures/mcp-capability-manifest.v1.json", R"({"tools": ["vorn.ping"], "prompts": ["p"]})");
}

// Makes a whole JSON list comparable in one expectation, with its order counted.
std::vector<std::string> strings(const Json& a) {
  std::vector<std::string> out;
  for (const auto& v : a) out.push_back(v.get<std::string>());
  return out;
}

// Every entry below `dir` (links listed, never followed, a looping one included), sorted.
std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::vector<fs::path> todo{dir};
  while (!todo.empty()) {
    fs::path d = todo.back();
    todo.pop_back();
    for (const auto& e : fs::directory_iterator(d)) {
      out.push_back(e.path().lexically_relative(dir).string());
      // symlink_status looks at the link itself, so a link to a directory is listed but not
      // queued. That is what lets the walk end on a looping link.
      if (fs::symlink_status(e.path()).type() == fs::file_type::directory) todo.push_back(e.path());
    }
  }
  // directory_iterator promises no order, so two listings of the same tree can be compared only
  // after sorting. They hold names, not contents.
  std::sort(out.begin(), out.end());
  return out;
}

// The order is part of the expectation: it is compared as a vector with the reported paths. Tests
// that block the second or third entry rely on AGENTS.md coming first.
const std::vector<std::string> kAll = {"AGENTS.md", ".agents/skills/vorn/SKILL.md",
                                       ".cursor/rules/vorn-agent-first-hop.mdc"};

TEST(EmitAgentsIndexCmd, ReportKeysAndNoWriteWithoutApply) {
  TempDir home, p, plugin;
  write_plugin(plugin, "");
  // The host is given with blanks and capitals on purpose; the report must show it trimmed and in
  // lower case.
  auto r = run_vorn({"bootstrap", "emit-agents-index", "--project", p.path().string(), "--plugin-root",
                     plugin.path().string(), "--host", " Codex-Skill "},
                    opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = parse(r.out);
  std::vector<std::string> keys;
  // Keys are collected as the report lists them, so a key that is added, dropped or moved fails
  // the comparison.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "generated_at", "plugin_root", "package_mode", "package_root_rel",
                                            "route_count", "tool_count", "prompt_count", "hosts", "markdown", "applied",
                                            "applied_paths"}));
  EXPECT_EQ(strings(j["hosts"]), std::vector<std::string>{"codex-skill"});
  EXPECT_EQ(j["route_count"], 1);
  EXPECT_EQ(j["package_mode"], "missing");
  EXPECT_EQ(j["applied"], false);
  EXPECT_TRUE(j["applied_paths"].empty());
  // Without --apply the report is the only result; not even an empty directory may appear in the
  // project.
  EXPECT_TRUE(fs::is_empty(p.path()));
}

// Both the project and the host are bad, and the host error must win. The comma list is quoted as
// one unsupported name, since the option takes a single host or all.
TEST(EmitAgentsIndexCmd, HostErrorBeforePaths) {
  TempDir home;
  auto r = run_vorn({"bootstrap", "emit-agents-index", "--project", "/nonexistent", "--host", "agents-md,cursor-rule"},
                    opts_for(home));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "unsupported host \"agents-md,cursor-rule\"; use agents-md|codex-skill|cursor-rule|all\n");
}

TEST(EmitAgentsIndexCmd, PluginRootFallsBackToShippedAssets) {
  TempDir home, p, empty;
  // A given root without a routes table, and no option with the table under assets/.
  auto r = run_vorn({"bootstrap", "emit-agents-index", "--project", p.path().string(), "--plugin-root",
                     empty.path().string()},
                    opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  // Both sides are made canonical because the program and the build may spell the same directory
  // differently.
  EXPECT_EQ(fs::canonical(parse(r.out)["plugin_root"].get<std::string>()), fs::canonical(VORN_ASSETS_DIR));
  // The second run drops --plugin-root, and the project's own table under assets/ must now win
  // over the shipped assets.
  write_plugin(p, "assets/");
  r = run_vorn({"bootstrap", "emit-agents-index", "--project", p.path().string()}, opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse(r.out)["plugin_root"], (p.path() / "assets").string());
}

TEST(EmitAgentsIndexCmd, ApplyMarkdownAndStableSecondRun) {
  TempDir home, p;
  write_plugin(p, "assets/");
  // An intro and a later section let the test see where a new block goes in.
  p.write("AGENTS.md", "# T\n\nIntro\n\n## Section\n");
  auto r = run_vorn({"bootstrap", "emit-agents-index", "--project", p.path().string(), "--apply", "--format", "markdown"},
                    opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("## VORN Agent First Hop Index\n", 0), 0u);
  std::string first = p.read("AGENTS.md");
  // The block's end marker stands right before the first section, so the block was put after the
  // intro and not at the end of the file.
  EXPECT_NE(first.find("<!-- VORN:agent-first-hop-index:end -->\n\n## Section\n"), std::string::npos);
  std::string skill = p.read(".agents/skills/vorn/SKILL.md");
  const std::string default_entry =
      "- Project skill entry: `.cursor/skills/README.md` or project-declared equivalent\n";
  const std::string written_entry = "- Project skill entry: .agents/skills/vorn/SKILL.md\n";
  EXPECT_NE(first.find(default_entry), std::string::npos);
  // Another run at another time replaces the block in place. The Codex skill the first
  // run wrote is now the project skill entry the hints detect, so that one line changes.
  r = run_vorn({"bootstrap", "emit-agents-index", "--project", p.path().string(), "--apply"}, opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  // The list names all three targets on a repeated run, although the skill file ends up with the
  // same bytes, so it does not mean that each file changed.
  EXPECT_EQ(strings(parse(r.out)["applied_paths"]), kAll);
  std::string second = p.read("AGENTS.md");
  auto strip_time = [](std::string s) {
    auto at = s.find("`generatedAt`: `");
    // The label is 16 characters long, so erasing 41 also takes the 25 that follow it, where the
    // time stands. A time written at another length would need another number. Text without the
    // label is returned unchanged, as erasing at npos would throw.
    if (at != std::string::npos) s.erase(at, 41);
    return s;
  };
  std::string expected_second = strip_time(first);
  auto entry_at = expected_second.find(default_entry);
  ASSERT_NE(entry_at, std::string::npos);
  // The second file is derived from the first by swapping this one line, so another difference,
  // such as a second copy of the block, fails the test.
  expected_second.replace(entry_at, default_entry.size(), written_entry);
  EXPECT_EQ(strip_time(second), expected_second);
  EXPECT_EQ(p.read(".agents/skills/vorn/SKILL.md"), skill);
  // From then on the project is unchanged by a run: the same file every time.
  r = run_vorn({"bootstrap", "emit-agents-index", "--project", p.path().string(), "--apply"}, opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(strip_time(p.read("AGENTS.md")), strip_time(second));
  EXPECT_EQ(p.read(".agents/skills/vorn/SKILL.md"), skill);
}

TEST(RepairCmd, FreshThenConverged) {
  TempDir home, p;
  write_plugin(p, "assets/");
  auto r = run_vorn({"bootstrap", "repair", "--project", p.path().string(), "--dry-run"}, opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  Json dry = parse(r.out);
  EXPECT_EQ(dry["mode"], "repair-dry-run");
  // A dry run still lists the repair it would make, but marks it as not applied, gives no paths
  // and repeats the first audit as the second.
  EXPECT_EQ(dry["repairsApplied"][0]["applied"], false);
  EXPECT_TRUE(dry["repairsApplied"][0]["paths"].empty());
  EXPECT_EQ(dry["auditAfter"], dry["auditBefore"]);
  EXPECT_FALSE(fs::exists(p.path() / "AGENTS.md"));

  r = run_vorn({"bootstrap", "repair", "--project", p.path().string()}, opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  Json first = parse(r.out);
  EXPECT_EQ(strings(first["summary"]["pathsWritten"]), kAll);
  EXPECT_EQ(first["repairsApplied"][0]["kind"], "host-adaptation-emit");
  // The audit in the same report must already see the files that this run wrote, one requirement
  // for each of them.
  for (const char* id : {"agent-first-hop-index", "agent-first-hop-codex-bridge", "agent-first-hop-cursor-rule"})
    for (const auto& q : first["auditAfter"]["requirements"])
      if (q["id"] == id) { EXPECT_EQ(q["status"], "implemented") << id; }

  // Nothing is left to repair, so the unknown host is not refused here, unlike in
  // emit-agents-index, and the report ends without repair lines. The status stays partial although
  // the three files are in place, so it depends on more than them.
  r = run_vorn({"bootstrap", "repair", "--project", p.path().string(), "--format", "markdown", "--host", "nonsense"},
               opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "# Bootstrap Repair\n\nstatusAfter: partial\n\n");
}

// --host narrows the repair to a single target. The markdown report then has one line for the
// repair, and AGENTS.md must not appear.
TEST(RepairCmd, CursorRuleOnlyAndMarkdownLine) {
  TempDir home, p;
  write_plugin(p, "assets/");
  auto r = run_vorn({"bootstrap", "repair", "--project", p.path().string(), "--host", "cursor-rule", "--format",
                     "markdown"},
                    opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "# Bootstrap Repair\n\nstatusAfter: partial\n\n- \"host-adaptation-emit\" applied=true\n");
  EXPECT_TRUE(fs::exists(p.path() / ".cursor/rules/vorn-agent-first-hop.mdc"));
  EXPECT_FALSE(fs::exists(p.path() / "AGENTS.md"));
}

TEST(RepairCmd, ManifestAgentEntryConverges) {
  TempDir home, p;
  write_plugin(p, "assets/");
  // The manifest moves the agent entry, so docs/AGENTS.md takes the place of AGENTS.md at the head
  // of the written paths.
  p.write("bootstrap.json", R"({"paths": {"agentsEntry": "docs/AGENTS.md"}})");
  p.write("docs/AGENTS.md", "# Docs agents\n");
  auto r = run_vorn({"bootstrap", "repair", "--project", p.path().string(), "--manifest", "bootstrap.json"},
                    opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  Json first = parse(r.out);
  std::vector<std::string> expected = {"docs/AGENTS.md", ".agents/skills/vorn/SKILL.md",
                                       ".cursor/rules/vorn-agent-first-hop.mdc"};
  EXPECT_EQ(strings(first["summary"]["pathsWritten"]), expected);
  EXPECT_EQ(strings(first["repairsApplied"][0]["paths"]), expected);
  EXPECT_NE(p.read("docs/AGENTS.md").find("<!-- VORN:agent-first-hop-index:begin -->"), std::string::npos);
  EXPECT_FALSE(fs::exists(p.path() / "AGENTS.md"));
  r = run_vorn({"bootstrap", "repair", "--project", p.path().string(), "--manifest", "bootstrap.json"}, opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  Json second = parse(r.out);
  // The second run finds nothing to do only if the audit looks for the block in the manifest's
  // entry as well; if it looked in AGENTS.md, it would ask for the same repair on each run.
  EXPECT_TRUE(second["summary"]["pathsWritten"].empty());
  EXPECT_TRUE(second["repairsApplied"].empty());
}

TEST(FirstHopWrites, LinkOutsideProjectIsRefusedBeforeAnyWrite) {
  TempDir home, p, outside;
  write_plugin(p, "assets/");
  fs::create_directories(p.path() / ".cursor");
  // The linked directory holds the last target in writing order, so a check made just before each
  // write would come too late for AGENTS.md.
  fs::create_directory_symlink(outside.path(), p.path() / ".cursor/rules");
  // Both commands use the same project, which works because the first must leave it as it was.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"bootstrap", "emit-agents-index", "--project", p.path().string(), "--apply"},
           {"bootstrap", "repair", "--project", p.path().string()}}) {
    auto r = run_vorn(args, opts_for(home));
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, "blocked-with-reason(path-outside-root): .cursor/rules/vorn-agent-first-hop.mdc\n") << args[1];
    EXPECT_FALSE(fs::exists(p.path() / "AGENTS.md")) << args[1];
    EXPECT_TRUE(fs::is_empty(outside.path())) << args[1];
  }
}

TEST(FirstHopWrites, LinkInsideProjectIsWrittenThrough) {
  TempDir home, p;
  write_plugin(p, "assets/");
  p.write("notes/agents-real.md", "# Real\n");
  // The link's relative target counts from the project, where the link lies.
  fs::create_symlink("notes/agents-real.md", p.path() / "AGENTS.md");
  auto r = run_vorn({"bootstrap", "emit-agents-index", "--project", p.path().string(), "--apply", "--host", "agents-md"},
                    opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  // Replacing the name AGENTS.md with a new file would destroy the link; the text has to go into
  // the linked file, next to what was there.
  EXPECT_TRUE(fs::is_symlink(p.path() / "AGENTS.md"));
  EXPECT_NE(p.read("notes/agents-real.md").find("# Real\n"), std::string::npos);
  EXPECT_NE(p.read("notes/agents-real.md").find("VORN:agent-first-hop-index:begin"), std::string::npos);
}

TEST(FirstHopWrites, NonTextTargetIsNeverReplaced) {
  TempDir home, p;
  write_plugin(p, "assets/");
  // The length is given because a string built from the literal alone would stop at the zero byte;
  // the three escaped bytes and " binary" make 10.
  const std::string binary("\xff\xfe\x00 binary", 10);
  p.write(".agents/skills/vorn/SKILL.md", binary);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"bootstrap", "emit-agents-index", "--project", p.path().string(), "--apply"},
           {"bootstrap", "repair", "--project", p.path().string()}}) {
    auto r = run_vorn(args, opts_for(home));
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, "blocked-with-reason(target-not-text): .agents/skills/vorn/SKILL.md\n") << args[1];
    EXPECT_EQ(p.read(".agents/skills/vorn/SKILL.md"), binary);
    // The skill is the second target, so a missing AGENTS.md shows that the contents of all
    // targets were checked before the first write.
    EXPECT_FALSE(fs::exists(p.path() / "AGENTS.md"));
  }
}

// A target that no file can replace (a directory, a FIFO) or that sits below a file is
// refused before any write, in the order the targets are written: the targets before it
// are not written either.
TEST(FirstHopWrites, TargetNoFileCanReplaceIsRefusedBeforeAnyWrite) {
  enum class Put { kDirectory, kFifo, kFileOnTheWay };
  struct Case {
    // For kFileOnTheWay this is a parent of the target, not the target: a file named .cursor keeps
    // .cursor/rules from being made.
    const char* at;
    Put put;
    std::string err;
  };
  // The last case gives the system's own error text instead of a blocked-with-reason code, yet it
  // too must come before the first write.
  const Case cases[] = {
      {"AGENTS.md", Put::kDirectory, "blocked-with-reason(target-not-regular): AGENTS.md"},
      {".agents/skills/vorn/SKILL.md", Put::kFifo, "blocked-with-reason(target-not-regular): .agents/skills/vorn/SKILL.md"},
      {".cursor/rules/vorn-agent-first-hop.mdc", Put::kDirectory,
       "blocked-with-reason(target-not-regular): .cursor/rules/vorn-agent-first-hop.mdc"},
      {".cursor", Put::kFileOnTheWay, "write .cursor/rules/vorn-agent-first-hop.mdc: Not a directory"},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"emit-agents-index", "repair"}) {
      const std::string label = std::string(cmd) + " " + c.at;
      TempDir home, p;
      write_plugin(p, "assets/");
      const fs::path at = p.path() / c.at;
      // Only the parents are made here; the last part of the path is left for the switch to fill.
      fs::create_directories(at.parent_path());
      switch (c.put) {
        case Put::kDirectory: fs::create_directory(at); break;
        // Opening a FIFO to read waits for a writer, so a command that opened the target before
        // checking its type would hang here.
        case Put::kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
        case Put::kFileOnTheWay: p.write(c.at, "a file where a folder should be\n"); break;
      }
      // The listing covers the whole project, so a new directory or a leftover temporary file
      // fails the comparison, not just a written target.
      const auto before = entries_below(p.path());
      std::vector<std::string> args = {"bootstrap", cmd, "--project", p.path().string()};
      // repair writes by default and gets no flag.
      if (std::string(cmd) == "emit-agents-index") args.push_back("--apply");
      auto r = run_vorn(args, opts_for(home));
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(r.err, c.err + "\n") << label;
      EXPECT_EQ(entries_below(p.path()), before) << label;
      // The listing compares names only, so the file in the way needs its own check for unchanged
      // text.
      if (c.put == Put::kFileOnTheWay) {
        EXPECT_EQ(p.read(c.at), "a file where a folder should be\n") << label;
      }
    }
  }
}

// Links that name a missing file: the refusal and the written file are decided on the
// file the link chain names, never on the link alone (a dangling link is no missing file
// at the link's own place). Relative targets count from the link's own directory, and a
// linked directory on the way is followed like the file.
TEST(FirstHopWrites, DanglingLinksAreResolvedBeforeAnyWrite) {
  // Refused is the path-outside-root code, WrittenAt a successful run, and Failed a system error
  // from a link that resolves to no file.
  enum class Want { Refused, WrittenAt, Failed };
  struct Case {
    const char* name;
    // Makes the links in the project `p` (with `out` a directory outside it).
    void (*make)(const fs::path& p, const fs::path& out);
    std::vector<std::string> args_tail;  // after --project P
    Want want;
    std::string refused_or_written;      // the refused target, or the file written (project-relative)
    std::vector<std::string> links;      // project-relative links that must still be links afterwards
  };
  const std::vector<Case> cases = {
      {"AGENTS.md dangling, to a missing file outside",
       [](const fs::path& p, const fs::path& out) { fs::create_symlink(out / "missing.md", p / "AGENTS.md"); },
       {"--apply"}, Want::Refused, "AGENTS.md", {"AGENTS.md"}},
      {"AGENTS.md dangling, relative, to a missing file outside",
       [](const fs::path& p, const fs::path& out) {
         // fs::relative gives the way from the project to `out`, which fits because the link lies
         // directly in the project.
         fs::create_symlink(fs::relative(out, p) / "missing.md", p / "AGENTS.md");
       },
       {"--apply", "--host", "agents-md"}, Want::Refused, "AGENTS.md", {"AGENTS.md"}},
      {"AGENTS.md through a chain whose last link leads out",
       [](const fs::path& p, const fs::path& out) {
         // The first hop stays in the project and only the second leaves it, so a check of the
         // first link's target alone would let the write out.
         fs::create_directories(p / "notes");
         fs::create_symlink("notes/hop.md", p / "AGENTS.md");
         fs::create_symlink(out / "missing.md", p / "notes/hop.md");
       },
       {"--apply"}, Want::Refused, "AGENTS.md", {"AGENTS.md", "notes/hop.md"}},
      {"Codex skill under a dangling directory link outside",
       [](const fs::path& p, const fs::path& out) { fs::create_symlink(out / "no-such-dir", p / ".agents"); },
       {"--apply"}, Want::Refused, ".agents/skills/vorn/SKILL.md", {".agents"}},
      {"Cursor rule under a directory link outside, relative",
       [](const fs::path& p, const fs::path& out) {
         fs::create_directories(p / ".cursor");
         // Taken from .cursor/, the directory the link is in; a path counted from the project
         // would lead elsewhere. `out` exists, so this link does not dangle but is still refused.
         fs::create_symlink(fs::relative(out, p / ".cursor"), p / ".cursor/rules");
       },
       {"--apply"}, Want::Refused, ".cursor/rules/vorn-agent-first-hop.mdc", {".cursor/rules"}},
      {"AGENTS.md dangling, to a missing file inside",
       [](const fs::path& p, const fs::path&) {
         // The directory docs/ is there and only the file is missing, so the run has to create the
         // file behind the link.
         fs::create_directories(p / "docs");
         fs::create_symlink("docs/agents.md", p / "AGENTS.md");
       },
       {"--apply", "--host", "agents-md"}, Want::WrittenAt, "docs/agents.md", {"AGENTS.md"}},
      {"AGENTS.md dangling, absolute, to a missing file inside",
       [](const fs::path& p, const fs::path&) {
         fs::create_directories(p / "docs");
         // An absolute target is no reason to refuse; what counts is that the place it names lies
         // in the project.
         fs::create_symlink(p / "docs/agents.md", p / "AGENTS.md");
       },
       {"--apply", "--host", "agents-md"}, Want::WrittenAt, "docs/agents.md", {"AGENTS.md"}},
      // notes/hop.md -> ../docs/agents.md counts from notes/: docs/agents.md in the
      // project (taken from the first link's directory it would lie outside).
      {"AGENTS.md through a relative chain, dangling inside",
       [](const fs::path& p, const fs::path&) {
         fs::create_directories(p / "notes");
         fs::create_directories(p / "docs");
         fs::create_symlink("notes/hop.md", p / "AGENTS.md");
         fs::create_symlink("../docs/agents.md", p / "notes/hop.md");
       },
       {"--apply", "--host", "agents-md"}, Want::WrittenAt, "docs/agents.md", {"AGENTS.md", "notes/hop.md"}},
      {"Cursor rule under a dangling directory link inside",
       [](const fs::path& p, const fs::path&) { fs::create_symlink("cursor-real", p / ".cursor"); },
       {"--apply", "--host", "cursor-rule"}, Want::WrittenAt, "cursor-real/rules/vorn-agent-first-hop.mdc",
       {".cursor"}},
      {"AGENTS.md a link loop",
       [](const fs::path& p, const fs::path&) {
         // AGENTS.md leads to loop-b and loop-b back to AGENTS.md, so following them reaches the
         // system's limit on links.
         fs::create_symlink("loop-b", p / "AGENTS.md");
         fs::create_symlink("AGENTS.md", p / "loop-b");
       },
       {"--apply"}, Want::Failed, "AGENTS.md", {"AGENTS.md", "loop-b"}},
  };
  for (const char* cmd : {"emit-agents-index", "repair"}) {
    for (const auto& c : cases) {
      const std::string label = std::string(cmd) + ": " + c.name;
      TempDir home, p, out;
      write_plugin(p, "assets/");
      c.make(p.path(), out.path());
      std::vector<std::string> args = {"bootstrap", cmd, "--project", p.path().string()};
      // Drops --apply for repair, which writes without it, and passes --host on to both commands.
      for (const auto& a : c.args_tail)
        if (std::string(cmd) == "emit-agents-index" || a != "--apply") args.push_back(a);
      // A function and not a stored list: it reads the project anew on each call, so the same name
      // serves for the listing after the run.
      auto before = [&] { return entries_below(p.path()); };
      const auto names_before = before();
      auto r = run_vorn(args, opts_for(home));
      if (c.want == Want::WrittenAt) {
        ASSERT_EQ(r.status, 0) << label << ": " << r.err;
        // Reads the real file and not the link. The marker is cut short so that one search fits
        // both the AGENTS.md block and the Cursor rule.
        EXPECT_NE(p.read(c.refused_or_written).find("<!-- VORN:agent-first-hop-"), std::string::npos) << label;
      } else {
        EXPECT_EQ(r.status, 1) << label;
        if (c.want == Want::Refused)
          EXPECT_EQ(r.err, "blocked-with-reason(path-outside-root): " + c.refused_or_written + "\n") << label;
        else
          EXPECT_EQ(r.err, "write " + c.refused_or_written + ": Too many levels of symbolic links (os error 40)\n")
              << label;
        // Nothing written, nothing created, in the project or outside it.
        EXPECT_EQ(before(), names_before) << label;
        // entries_below does not follow links, so a file written through one of them would show up
        // only here.
        EXPECT_TRUE(fs::is_empty(out.path())) << label;
      }
      // Holds for successful runs too: the links must survive the write and not be swapped for
      // regular files.
      for (const auto& l : c.links) EXPECT_TRUE(fs::is_symlink(p.path() / l)) << label << ": " << l;
    }
  }
}

// The agent entry named by the manifest is confined the same way: a dangling link
// there that leads out is refused by repair before any write.
TEST(FirstHopWrites, ManifestAgentEntryLinkOutsideIsRefused) {
  TempDir home, p, out;
  write_plugin(p, "assets/");
  p.write("bootstrap.json", R"({"paths": {"agentsEntry": "docs/AGENTS.md"}})");
  fs::create_directories(p.path() / "docs");
  // The link's parent docs/ is an ordinary directory in the project; only the file name leads out.
  fs::create_symlink(out.path() / "entry.md", p.path() / "docs/AGENTS.md");
  auto r = run_vorn({"bootstrap", "repair", "--project", p.path().string(), "--manifest", "bootstrap.json"},
                    opts_for(home));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocked-with-reason(path-outside-root): docs/AGENTS.md\n");
  EXPECT_TRUE(fs::is_symlink(p.path() / "docs/AGENTS.md"));
  EXPECT_TRUE(fs::is_empty(out.path()));
  // The agent entry is the first target, so this looks at the directories of the two that come
  // after it.
  EXPECT_FALSE(fs::exists(p.path() / ".agents"));
  EXPECT_FALSE(fs::exists(p.path() / ".cursor"));
}

// An AGENTS.md that is there but not UTF-8 text is refused by both
// commands before any write (the Codex skill and the Cursor rule come after it and are
// not created), and the agent entry the manifest names is held to the same rule.
TEST(FirstHopWrites, NonTextAgentsMdIsNeverReplaced) {
  // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one, and 0xff never occurs in
  // UTF-8.
  static constexpr char kBytes[] = "# AGENTS\n\xc3\x28 \xff\x00 end\n";  // a bad sequence, 0xff, a NUL
  // sizeof counts the closing zero of the literal, so one is taken off: 20 becomes 19, and the NUL
  // inside the text is kept.
  const std::string binary(kBytes, sizeof kBytes - 1);
  struct Case {
    // Here the list starts with the two command words, with the options after them.
    std::vector<std::string> args_tail;
    std::string target;
    bool manifest;
  };
  const std::vector<Case> cases = {
      {{"bootstrap", "emit-agents-index", "--apply"}, "AGENTS.md", false},
      {{"bootstrap", "emit-agents-index", "--apply", "--host", "agents-md"}, "AGENTS.md", false},
      {{"bootstrap", "repair"}, "AGENTS.md", false},
      {{"bootstrap", "repair", "--manifest", "bootstrap.json"}, "docs/AGENTS.md", true},
  };
  for (const auto& c : cases) {
    TempDir home, p;
    write_plugin(p, "assets/");
    if (c.manifest) p.write("bootstrap.json", R"({"paths": {"agentsEntry": "docs/AGENTS.md"}})");
    p.write(c.target, binary);
    // Puts --project between the command words and the options: {"bootstrap", "repair",
    // "--manifest", "bootstrap.json"} becomes bootstrap repair --project P --manifest
    // bootstrap.json. Each list therefore needs at least two entries.
    std::vector<std::string> args = {c.args_tail[0], c.args_tail[1], "--project", p.path().string()};
    args.insert(args.end(), c.args_tail.begin() + 2, c.args_tail.end());
    auto r = run_vorn(args, opts_for(home));
    const std::string label = c.args_tail[1] + " " + c.target;
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, "blocked-with-reason(target-not-text): " + c.target + "\n") << label;
    // The refusal alone is not enough; the bytes must be the same as before, NUL included.
    EXPECT_EQ(p.read(c.target), binary) << label;
    EXPECT_FALSE(fs::exists(p.path() / ".agents")) << label;
    EXPECT_FALSE(fs::exists(p.path() / ".cursor")) << label;
  }
}

TEST(FirstHopWrites, ProjectDirectoryIsNotCreated) {
  TempDir home, plugin;
  write_plugin(plugin, "");
  // The parent exists and only the last part is missing, so creating the project would be easy.
  // With --apply the command does make directories for its targets, but only below a project that
  // is already there.
  fs::path missing = home.path() / "no-such-project";
  auto r = run_vorn({"bootstrap", "emit-agents-index", "--project", missing.string(), "--plugin-root",
                     plugin.path().string(), "--apply"},
                    opts_for(home));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "root not found: " + missing.string() + "\n");
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
