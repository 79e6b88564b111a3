// The folders commands make: every one is made beneath its root one level at a time, so a
// symbolic link at any level of the way (there before the command, or swapped in while it
// runs) never leads a new folder out of the root. Each command that makes folders runs
// with a link out at each level of them; and a swapper exchanges the local intake store's
// records folder for a link out while submissions run.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/folder_swap.hpp"
#include "support/timing.hpp"
#include "support/tree.hpp"

namespace fs = std::filesystem;
using vorn::Json;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using vorn::test::tree_snapshot;

namespace {

const char* kIssue =
    R"({"schemaVersion":1,"intakeKind":"issue","summary":"docs unclear","context":"c",)"
    R"("issue":{"confusionType":"documentation","impact":"ambiguity"}})";

// The folder a submission made now files its record in: records/{year}/{month}.
std::string records_month() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "records/%Y/%m", &tm);
  return buf;
}

// The run options of the local intake store kept in `data`.
RunOptions store_options(const fs::path& data, const fs::path& plugin) {
  RunOptions o;
  o.env["VORN_PLUGIN_ROOT"] = plugin.string();
  o.env["VORN_INTAKE_DATA_DIR"] = data.string();
  o.unset_env = {"VORN_INTAKE_STORE"};
  return o;
}

// A scene: the root a command makes its folders in, a folder outside it, and a place for
// the rest (plugin tree, packets, blobs).
struct Scene {
  TempDir tmp{"vorn-folders"};
  fs::path root = tmp.mkdir("root");
  fs::path outside = tmp.mkdir("outside");
  fs::path aside = tmp.mkdir("aside");
};

enum class Where { kProject, kDataDir, kHome };

struct Maker {
  const char* name;
  Where where;
  std::vector<std::string> levels;  // the folders it makes below the root, outermost first
  bool answers_anyway;              // it answers (exit 0) and writes nothing instead of refusing
  std::function<RunResult(const Scene&)> run;
};

RunResult run_project(const Scene& s, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = s.root;
  o.unset_env = vorn::e2e::kHookHostVariables;
  return run_vorn(args, o);
}

// A dry run for its token, then the apply with it (the dry run's failure when it fails).
RunResult run_confirmed(const Scene& s, std::vector<std::string> args) {
  RunResult dry = run_project(s, args);
  if (dry.status != 0) return dry;
  const Json preview = Json::parse(dry.out, nullptr, false);
  if (!preview.is_object() || !preview.contains("confirmationToken")) return dry;
  args.insert(args.end(), {"--apply", "--confirm", preview["confirmationToken"].get<std::string>()});
  return run_project(s, args);
}

RunResult run_store(const Scene& s, std::vector<std::string> args, const std::string& input) {
  s.tmp.write("aside/plugin/skills/router/routes.yaml",
              "version: 1\nroutes:\n  - id: router\n    summary: r\n    keywords: [skill router]\n"
              "    skill_path: ./SKILL.md\n");
  s.tmp.write("aside/plugin/skills/router/SKILL.md", "---\nname: router\n---\n");
  RunOptions o = store_options(s.root, s.aside / "plugin");
  o.stdin_text = input;
  return run_vorn(args, o);
}

RunResult run_host(const Scene& s, const std::string& flag) {
  RunOptions o;
  o.cwd = s.aside;
  o.env = {{"HOME", s.root.string()}};
  o.unset_env = {"VORN_MCP_URL", "VORN_MCP_TOKEN", "VORNCTL_CLAUDE_MOCK", "VORN_PACKAGE_ROOT",
                 "VORNCTL_CONFIG_ROOT", "CODEX_HOME", "XDG_CONFIG_HOME"};
  return run_vorn({"setup", flag, "--apply"}, o);
}

std::vector<Maker> makers() {
  const std::string month = records_month();
  const std::string year = fs::path(month).parent_path().string();
  return {
      {"workflow propose-feature", Where::kProject, {"docs", "docs/.vorn", "docs/.vorn/draft"}, false,
       [](const Scene& s) {
         return run_confirmed(s, {"workflow", "propose-feature", "--feature-id", "F-VORN-0001", "--title", "t"});
       }},
      {"workflow ledger", Where::kProject, {"docs", "docs/.vorn"}, false,
       [](const Scene& s) { return run_project(s, {"workflow", "ledger", "--rebuild", "--apply"}); }},
      {"research ledger", Where::kProject, {"docs", "docs/.vorn"}, false,
       [](const Scene& s) { return run_project(s, {"research", "ledger", "--rebuild", "--apply"}); }},
      {"friction append", Where::kProject, {"docs", "docs/research", "docs/research/Friction"}, false,
       [](const Scene& s) {
         s.tmp.write("aside/p.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})");
         return run_confirmed(s, {"friction", "append", "--packet", (s.aside / "p.json").string()});
       }},
      {"hook", Where::kProject, {"docs", "docs/research", "docs/research/Friction"}, true,
       [](const Scene& s) {
         RunOptions o;
         o.cwd = s.root;
         o.unset_env = vorn::e2e::kHookHostVariables;
         o.stdin_text = R"({"tool_name":"t"})";
         return run_vorn({"hook", "beforeMCPExecution"}, o);
       }},
      {"intake submit", Where::kDataDir, {"records", year, month}, false,
       [](const Scene& s) { return run_store(s, {"intake", "submit", "--stdin"}, kIssue); }},
      {"intake upload-blob", Where::kDataDir, {"blobs"}, false,
       [](const Scene& s) {
         s.tmp.write("aside/blob.bin", "blob bytes");
         return run_store(s, {"intake", "upload-blob", "--file", (s.aside / "blob.bin").string()}, "");
       }},
      {"setup --cursor", Where::kHome, {".cursor"}, false, [](const Scene& s) { return run_host(s, "--cursor"); }},
      {"setup --codex", Where::kHome, {".codex"}, false, [](const Scene& s) { return run_host(s, "--codex"); }},
      {"setup --windsurf", Where::kHome, {".codeium", ".codeium/windsurf"}, false,
       [](const Scene& s) { return run_host(s, "--windsurf"); }},
      {"setup --vscode", Where::kHome, {".config", ".config/Code", ".config/Code/User"}, false,
       [](const Scene& s) { return run_host(s, "--vscode"); }},
  };
}

// Each command, first on a root where nothing stands in its way (it makes its folders
// there: the row is known to make them), then with a link out at each level of them: to a
// folder outside, and dangling into a folder outside that is not there. Beneath a project
// root or the intake data directory both are refused; a host's folders lie in the home
// directory, where a link to a folder that is there is the user's own and is followed, so
// there only the dangling link is tried. Either way nothing is made or written outside.
TEST(FoldersMadeE2e, LinkOutAtAnyLevelOfTheFoldersACommandMakes) {
  for (const Maker& m : makers()) {
    {
      Scene s;
      RunResult r = m.run(s);
      EXPECT_EQ(r.status, 0) << m.name << ": " << r.err;
      EXPECT_TRUE(fs::is_directory(s.root / m.levels.back())) << m.name;
    }
    for (const std::string& level : m.levels) {
      for (bool dangling : {false, true}) {
        if (m.where == Where::kHome && !dangling) continue;
        Scene s;
        const fs::path at = s.root / level;
        fs::create_directories(at.parent_path());
        if (dangling) {
          fs::create_symlink(s.outside / "missing", at);
        } else {
          fs::create_directories(s.outside / "there");
          fs::create_directory_symlink(s.outside / "there", at);
        }
        const auto outside_before = tree_snapshot(s.outside);
        const std::string label = std::string(m.name) + ", " + (dangling ? "dangling link" : "link") + " at " + level;
        RunResult r = m.run(s);
        if (m.answers_anyway) EXPECT_EQ(r.status, 0) << label << ": " << r.err;
        else EXPECT_EQ(r.status, 1) << label << ": " << r.out;
        EXPECT_EQ(tree_snapshot(s.outside), outside_before) << label << "\n" << r.err;
      }
    }
  }
}

// A process exchanges the store's records folder for a link to a folder outside and back
// while submissions run: no submission makes a folder (or anything else) outside, and
// every submission made while the swapper rests with the real folder in place goes
// through, so the test also fails when submissions stop working at all. How many raced is
// printed, not judged.
TEST(FoldersMadeE2e, RecordsFolderSwappedForALinkDuringSubmitsMakesNothingOutside) {
  Scene s;
  const fs::path records = s.root / "records", real = s.root / "records-real";
  auto submit = [&] { return run_store(s, {"intake", "submit", "--stdin"}, kIssue); };
  ASSERT_EQ(submit().status, 0);  // the store and its record folders exist
  const auto outside_before = tree_snapshot(s.outside);
  vorn::test::FolderSwapper swapper(records, real, s.outside);
  constexpr int kCalmEvery = 10;
  vorn::test::RaceRound round(150, std::chrono::seconds(40), 2000);
  int submitted = 0, calm = 0, calm_submitted = 0;
  std::map<std::string, int> failures;
  for (int i = 0; round.more(); ++i) {
    const bool quiet = i % kCalmEvery == 0;
    if (quiet) swapper.rest(true);
    RunResult r = submit();
    if (quiet) {
      ++calm;
      EXPECT_EQ(r.status, 0) << r.err;
      calm_submitted += r.status == 0;
      swapper.rest(false);
    } else {
      round.raced();
      if (r.status == 0) ++submitted;
      else ++failures[r.err];
    }
  }
  swapper.stop();
  EXPECT_EQ(calm_submitted, calm);
  EXPECT_EQ(tree_snapshot(s.outside), outside_before);
  std::cout << "[ swap     ] " << submitted << " of " << round.racing() << " racing submissions went through, "
            << calm_submitted << " of " << calm << " calm ones\n";
  for (const auto& [text, n] : failures) std::cout << "[ swap     ] " << n << "x " << text;
  if (round.racing() == 0) GTEST_SKIP() << "no submission raced the swapper";
}

}  // namespace
