// workflow migrate-layout and migrate-layout-v3 through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "support/tree.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

namespace {

// The files and links below `dir`; the derived ledger and the lock file of writing
// commands are not part of the fixture.
vorn::test::Tree files_below(const fs::path& dir) {
  // An apply does write the ledger, so leaving it in would spoil the comparison with the after
  // tree. The tests check for it separately.
  return vorn::test::files_in(vorn::test::tree_snapshot(dir, {"docs/.vorn/workflow-ledger.json", "docs/.vorn/.lock"}));
}

// The report is taken by value, so the caller's copy keeps its dryRun field.
J without_dry_run(J report) {
  report.erase("dryRun");
  return report;
}

// Dry run, then apply, on a copy of a fixture tree: both succeed and report the same
// moves, skips and href count; the dry run writes nothing and the apply gives the
// fixture's after tree.
void check_fixture(const std::string& command, const std::string& fixture, const char* report_name) {
  TempDir t;
  const fs::path fixtures = fs::path(VORN_FIXTURES) / "layout" / fixture;
  fs::copy(fixtures / "before", t.path(), fs::copy_options::recursive);
  // Taken before the first command runs, so that the dry run can be held against the untouched
  // copy.
  auto before = files_below(t.path());

  auto dry = run_vorn({"workflow", command, "--root", t.path().string()});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // This must stop the helper, because back() on an empty string is undefined.
  ASSERT_FALSE(dry.out.empty());
  EXPECT_EQ(dry.out.back(), '\n');
  J d = J::parse(dry.out);
  // Parsing and printing again must give the same bytes, which fixes the two-space indent and the
  // final newline. It needs the ordered JSON type: the default one sorts its keys and would lose
  // the order of the report.
  EXPECT_EQ(dry.out, d.dump(2) + "\n");
  EXPECT_EQ(d["report"], report_name);
  EXPECT_EQ(d["dryRun"], true);
  EXPECT_EQ(files_below(t.path()), before);
  // The file comparison above leaves the ledger out, so its absence needs its own check.
  EXPECT_FALSE(fs::exists(t.path() / "docs/.vorn/workflow-ledger.json"));

  auto applied = run_vorn({"workflow", command, "--root", t.path().string(), "--apply"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  J a = J::parse(applied.out);
  EXPECT_EQ(a["dryRun"], false);
  EXPECT_EQ(without_dry_run(a), without_dry_run(d));
  // Two empty reports would also be equal; this makes sure that the fixture really has something
  // to move.
  EXPECT_GT(a["moveCount"].get<int>(), 0);
  EXPECT_EQ(files_below(t.path()), files_below(fixtures / "after"));
  EXPECT_TRUE(fs::is_regular_file(t.path() / "docs/.vorn/workflow-ledger.json"));
}

}  // namespace

TEST(WorkflowMigrateLayoutE2e, FlattenFixture) {
  check_fixture("migrate-layout", "flatten", "workflow-migrate-layout");
}

TEST(WorkflowMigrateLayoutE2e, LayoutV3Fixture) {
  check_fixture("migrate-layout-v3", "v3", "workflow-migrate-layout-v3");
}

// Without --root the command works on its current directory. An empty tree is no error: the report
// has zero counts and empty lists.
TEST(WorkflowMigrateLayoutE2e, RelativeRootAndEmptyTree) {
  TempDir t;
  vorn::e2e::RunOptions opts;
  opts.cwd = t.path();
  auto r = run_vorn({"workflow", "migrate-layout-v3"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"report\": \"workflow-migrate-layout-v3\",\n  \"status\": \"ok\",\n  \"dryRun\": true,\n"
            "  \"moveCount\": 0,\n  \"moves\": [],\n  \"hrefFixCount\": 0,\n  \"skippedCount\": 0,\n"
            "  \"skipped\": []\n}\n");
  // The whole directory is looked at here, so not even a ledger or lock file may be left behind.
  EXPECT_TRUE(fs::is_empty(t.path()));
}

// Two files already exist at both their old and their new place. The two sides have different
// contents, so an overwrite in either direction would show.
TEST(WorkflowMigrateLayoutE2e, ExistingTargetIsKeptAndReported) {
  TempDir t;
  t.write("docs/workflow/.vorn/audit.jsonl", "{\"legacy\":1}\n");
  t.write("docs/.vorn/audit.jsonl", "{\"current\":1}\n");
  t.write("docs/workflow/Draft/F-VORN-0001-a.json", "{\"legacy\":true}");
  t.write("docs/.vorn/draft/F-VORN-0001-a.json", "{\"current\":true}");
  auto r = run_vorn({"workflow", "migrate-layout-v3", "--root", t.path().string(), "--apply"});
  ASSERT_EQ(r.status, 0) << r.err;
  J rep = J::parse(r.out);
  EXPECT_EQ(rep["moveCount"], 0);
  // The count is asserted first, since the loop below would pass without checking anything on an
  // empty list.
  ASSERT_EQ(rep["skippedCount"], 2);
  for (const auto& s : rep["skipped"]) EXPECT_EQ(s["reason"], "target-exists");
  EXPECT_EQ(t.read("docs/.vorn/audit.jsonl"), "{\"current\":1}\n");
  EXPECT_EQ(t.read("docs/workflow/.vorn/audit.jsonl"), "{\"legacy\":1}\n");
  EXPECT_EQ(t.read("docs/.vorn/draft/F-VORN-0001-a.json"), "{\"current\":true}");
  EXPECT_EQ(t.read("docs/workflow/Draft/F-VORN-0001-a.json"), "{\"legacy\":true}");
}

// The linked directory lies beside the project root, and its file holds a relative href of the
// kind a migration might rewrite. Moving the link or following it would therefore leave a trace.
TEST(WorkflowMigrateLayoutE2e, LinkOutOfTheRootIsNotMoved) {
  TempDir t;
  const fs::path root = t.path() / "project";
  t.write("outside/S-VORN-0001-a.json", "{\"href\": \"../../Draft/x\"}");
  // This file also creates the Steps directory, which must exist before the link can be placed in
  // it.
  t.write("project/docs/workflow/Steps/README.md", "Steps.\n");
  fs::create_directory_symlink(t.path() / "outside", root / "docs/workflow/Steps/Archive");
  auto r = run_vorn({"workflow", "migrate-layout", "--root", root.string(), "--apply"});
  ASSERT_EQ(r.status, 0) << r.err;
  J rep = J::parse(r.out);
  EXPECT_EQ(rep["moveCount"], 0);
  // Asserted because the next lines read element 0.
  ASSERT_EQ(rep["skipped"].size(), 1u);
  EXPECT_EQ(rep["skipped"][0]["from"], "docs/workflow/Steps/Archive");
  EXPECT_EQ(rep["skipped"][0]["reason"], "symlink");
  // The file behind the link keeps its href, so the run didn't edit through the link either.
  EXPECT_EQ(t.read("outside/S-VORN-0001-a.json"), "{\"href\": \"../../Draft/x\"}");
  EXPECT_TRUE(fs::is_symlink(root / "docs/workflow/Steps/Archive"));
}
