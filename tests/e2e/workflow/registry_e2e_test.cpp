// workflow registry emit, index --emit-registry and dogfood report through the binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/slurp.hpp"

using namespace vorn;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Copying a directory recursively puts its contents straight into the scratch root, with no folder
// named after the fixture. A test can then pass t.path() as --root and write there without
// changing the shared fixture.
void copy_fixture(const TempDir& t, const char* name) {
  fs::copy(fs::path(VORN_FIXTURES) / name, t.path(), fs::copy_options::recursive);
}

// Relative to the root: t.read takes it as it is, while filesystem calls need t.path() in front.
const char* kRegistry = "docs/.vorn/promoted-registry.json";

}  // namespace

TEST(WorkflowRegistryE2e, DryRunApplyAndDryRunAgain) {
  TempDir t;
  copy_fixture(t, "registry/basic");
  const std::string root = t.path().string();

  // A token without --apply must not turn the run into a write, so this still reports dry-run.
  auto dry = run_vorn({"workflow", "registry", "emit", "--root", root, "--confirm", "anything"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "{\n  \"report\": \"workflow-registry-emit\",\n  \"status\": \"ok\",\n  \"mode\": \"dry-run\",\n"
            "  \"target\": \"docs/.vorn/promoted-registry.json\",\n  \"entryCount\": 4,\n  \"wouldChange\": true\n}\n");
  // wouldChange was true because no registry exists yet, and the dry run must leave it that way.
  EXPECT_FALSE(fs::exists(t.path() / kRegistry));

  // Any token, or none, applies alike.
  auto applied = run_vorn({"workflow", "registry", "emit", "--apply", "--confirm", "wrong", "--root", root});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out,
            "{\n  \"report\": \"workflow-registry-emit\",\n  \"status\": \"ok\",\n  \"mode\": \"apply\",\n"
            "  \"target\": \"docs/.vorn/promoted-registry.json\",\n  \"entryCount\": 4\n}\n");
  Json doc = Json::parse(t.read(kRegistry));
  EXPECT_EQ(doc["entries"][0]["id"], "F-VORN-0001");

  // The apply above has written the registry, so the same input now yields wouldChange false. This
  // run's output is also the reference for the index command below.
  auto again = run_vorn({"workflow", "registry", "emit", "--root", root});
  EXPECT_EQ(Json::parse(again.out)["wouldChange"], false);

  // The index command's dry run is the same report and ignores the ledger flags.
  auto index = run_vorn({"workflow", "index", "--emit-registry", "--dry-run", "--rebuild", "--apply", "--root", root});
  ASSERT_EQ(index.status, 0) << index.err;
  EXPECT_EQ(index.out, again.out);
  EXPECT_FALSE(fs::exists(t.path() / "docs/.vorn/workflow-ledger.json"));

  // Without --dry-run the index form is refused outright, even though no --apply was given.
  auto refused = run_vorn({"workflow", "index", "--emit-registry", "--root", root});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "index --emit-registry requires --dry-run (registry apply is out of scope for F-0012)\n");
}

TEST(WorkflowRegistryE2e, FailedWriteExitsOne) {
  TempDir t;
  copy_fixture(t, "registry/basic");
  // A directory under the registry's own name makes the write fail whatever rights the test runs
  // with, which a read-only file would not do for root.
  fs::create_directories(t.path() / kRegistry);
  auto r = run_vorn({"workflow", "registry", "emit", "--apply", "--root", t.path().string()});
  EXPECT_EQ(r.status, 1);
  Json report = Json::parse(r.out);
  EXPECT_EQ(report["status"], "fail");
  // The size check rules out success members such as entryCount slipping into a failed report.
  EXPECT_EQ(report.size(), 3u);
  // rfind with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(r.err.rfind("registry-write-failed: ", 0), 0u) << r.err;
}

TEST(WorkflowDogfoodE2e, ReportWritesAndRefuses) {
  TempDir t;
  copy_fixture(t, "dogfood/stale");
  const std::string root = t.path().string();
  const std::string expected_file = vorn::test::slurp(fs::path(VORN_FIXTURES) / "dogfood/nightly.expected.json");

  auto first = run_vorn({"workflow", "dogfood", "report", "--task", "Nightly Run", "--root", root});
  ASSERT_EQ(first.status, 0) << first.err;
  // The task name goes into the file name unchanged, space included.
  EXPECT_EQ(t.read("docs/.vorn/dogfood-Nightly Run.json"), expected_file);
  Json answer = Json::parse(first.out);
  EXPECT_EQ(answer["writtenTo"], "docs/.vorn/dogfood-Nightly Run.json");
  EXPECT_EQ(answer["body"], Json::parse(expected_file));
  // The report file exists by now, and running again must give the same answer rather than refuse
  // or number a new file.
  auto second = run_vorn({"workflow", "dogfood", "report", "--task", "Nightly Run", "--root", root});
  EXPECT_EQ(second.out, first.out);

  // A slash in the task would turn the file name into a path through a folder "a", so it is
  // refused with nothing on standard output.
  auto slash = run_vorn({"workflow", "dogfood", "report", "--task", "a/b", "--root", root});
  EXPECT_EQ(slash.status, 1);
  EXPECT_EQ(slash.out, "");
  EXPECT_EQ(slash.err.rfind("blocked-with-reason(invalid-task)", 0), 0u) << slash.err;

  // Again a directory blocks the write; the error has to name the file concerned.
  fs::create_directories(t.path() / "docs/.vorn/dogfood-busy.json");
  auto failed = run_vorn({"workflow", "dogfood", "report", "--task", "busy", "--root", root});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("dogfood-busy.json"), std::string::npos) << failed.err;

  // A missing --task is a usage error and exits 2, unlike the refusals and failed writes above,
  // which exit 1.
  auto missing = run_vorn({"workflow", "dogfood", "report", "--root", root});
  EXPECT_EQ(missing.status, 2);
}
