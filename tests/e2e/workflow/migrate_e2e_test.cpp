// The schema migrations and the design-stage inventory through the program's command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "e2e/harness.hpp"

using namespace vorn;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the schema migrations and the design inventory on temporary copies of fixture trees, so
// that an applied run never touches the fixtures. Most tests go through a helper that checks a
// clean exit and hands back the parsed report. They compare a dry run with the apply that follows
// it, then look at the documents and the ledger on disk, since a report alone doesn't prove what
// was written.
void copy_fixture(const TempDir& d, const char* fixture) {
  fs::copy(fs::path(VORN_FIXTURES) / fixture, d.path(), fs::copy_options::recursive);
}

// For runs that must succeed with a silent stderr and a report ending in a newline. The checks are
// EXPECT because gtest's ASSERT macros can only be used in functions returning void. Output that
// doesn't parse becomes a null Json, so the caller's comparisons with expected values fail instead
// of the test program ending on an exception.
Json run_json(const std::vector<std::string>& args, const e2e::RunOptions& opts = {}) {
  auto r = run_vorn(args, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n');
  return parse_json(r.out).value_or(Json());
}

}  // namespace

// The same tree goes through a dry run, an apply and a second apply, in that order. Each step
// relies on the state left by the one before.
TEST(WorkflowMigrateE2e, SchemaV4DryRunThenApply) {
  TempDir d;
  copy_fixture(d, "migrate/v4/before");
  const std::string root = d.path().string();
  const std::string legacy = d.read("docs/.vorn/draft/F-VORN-0001-legacy.json");

  Json dry = run_json({"workflow", "migrate-schema-v4", "--root", root});
  EXPECT_EQ(dry["report"], "workflow-migrate-schema-v4");
  EXPECT_EQ(dry["dryRun"], true);
  EXPECT_EQ(dry["documentCount"], 3);
  // The text is compared byte for byte, so even a reformatting by the dry run would show.
  EXPECT_EQ(d.read("docs/.vorn/draft/F-VORN-0001-legacy.json"), legacy);
  EXPECT_FALSE(fs::exists(d.path() / "docs/.vorn/workflow-ledger.json"));

  Json applied = run_json({"workflow", "migrate-schema-v4", "--apply", "--root", root});
  EXPECT_EQ(applied["dryRun"], false);
  // The dry run must foretell exactly the changes that the apply makes, not just their number.
  EXPECT_EQ(applied["changes"], dry["changes"]);
  EXPECT_EQ(parse_json(d.read("docs/.vorn/draft/F-VORN-0001-legacy.json")).value_or(Json())["schemaVersion"], 4);
  Json ledger = parse_json(d.read("docs/.vorn/workflow-ledger.json")).value_or(Json());
  EXPECT_TRUE(ledger["entries"].contains("F-VORN-0001"));

  // A migrated tree has nothing left to migrate: the count falls from 3 to 0.
  EXPECT_EQ(run_json({"workflow", "migrate-schema-v4", "--apply", "--root", root})["documentCount"], 0);
}

// Two copies of one fixture are needed because each command gets its own apply, and the first
// apply would leave the second nothing to do.
TEST(WorkflowMigrateE2e, SchemaV5AndUmbrellaAllAgree) {
  TempDir a, b;
  copy_fixture(a, "migrate/v5/before");
  copy_fixture(b, "migrate/v5/before");

  Json dry = run_json({"workflow", "migrate-schema-v5", "--root", a.path().string()});
  EXPECT_EQ(dry["report"], "workflow-migrate-schema-v5");
  EXPECT_EQ(dry["dryRun"], true);
  EXPECT_EQ(dry["documentCount"], 5);
  EXPECT_EQ(dry["handoffRepair"]["documentCount"], 1);
  EXPECT_FALSE(fs::exists(a.path() / "docs/.vorn/workflow-ledger.json"));

  // migrate-schema --all is the same migration; a given --id is then not looked at.
  Json dry_all = run_json({"workflow", "migrate-schema", "--all", "--id", "F-VORN-0010", "--root", b.path().string()});
  EXPECT_EQ(dry_all["report"], "workflow-migrate-schema-v5");
  EXPECT_EQ(dry_all["changes"], dry["changes"]);

  Json applied = run_json({"workflow", "migrate-schema-v5", "--apply", "--root", a.path().string()});
  EXPECT_EQ(applied["changes"], dry["changes"]);
  // The dry run counted 1 document here and the apply counts 2, so this part of the report is
  // compared between the two applies and not with the dry run.
  EXPECT_EQ(applied["handoffRepair"]["documentCount"], 2);
  Json applied_all = run_json({"workflow", "migrate-schema", "--all", "--apply", "--root", b.path().string()});
  EXPECT_EQ(applied_all["changes"], dry["changes"]);
  EXPECT_EQ(applied_all["handoffRepair"]["changes"], applied["handoffRepair"]["changes"]);

  // Equal reports could still hide different files, so both trees are read back.
  for (const TempDir* d : {&a, &b}) {
    Json ledger = parse_json(d->read("docs/.vorn/workflow-ledger.json")).value_or(Json());
    EXPECT_EQ(ledger["entries"]["F-VORN-0010"]["status"], "delivered");
    Json step = parse_json(d->read("docs/.vorn/steps/S-VORN-0010-a.json")).value_or(Json());
    EXPECT_EQ(step["schemaVersion"], 5);
    EXPECT_EQ(step["nextHandoff"], "promoted");
  }
  Json again = run_json({"workflow", "migrate-schema", "--all", "--apply", "--root", b.path().string()});
  EXPECT_EQ(again["documentCount"], 0);
}

// Neither form may write, although both pass --apply: without a target the command fails with
// status 1, and with a single id it succeeds but only answers with a message.
TEST(WorkflowMigrateE2e, SchemaUmbrellaWithoutAllWritesNothing) {
  TempDir d;
  copy_fixture(d, "migrate/v5/before");
  const std::string root = d.path().string();
  const std::string step = d.read("docs/.vorn/steps/S-VORN-0010-a.json");

  auto refused = run_vorn({"workflow", "migrate-schema", "--apply", "--root", root});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "migrate-schema requires --id or --all\n");

  auto one = run_vorn({"workflow", "migrate-schema", "--id", "S-VORN-0010", "--apply", "--root", root});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out,
            "{\n"
            "  \"report\": \"workflow-migrate-schema\",\n"
            "  \"status\": \"ok\",\n"
            "  \"id\": \"S-VORN-0010\",\n"
            "  \"message\": \"single-id migrate dispatches to v5 tree migrate when --all; use --all for now\"\n"
            "}\n");
  // The status is "ok", yet the step keeps its old text and no ledger appears.
  EXPECT_EQ(d.read("docs/.vorn/steps/S-VORN-0010-a.json"), step);
  EXPECT_FALSE(fs::exists(d.path() / "docs/.vorn/workflow-ledger.json"));
}

// The project sits one level below the working directory, so that a relative root has something to
// resolve to.
TEST(WorkflowMigrateE2e, DesignInventoryFromARelativeRoot) {
  TempDir d;
  fs::create_directories(d.path() / "proj");
  fs::copy(fs::path(VORN_FIXTURES) / "design/tree", d.path() / "proj", fs::copy_options::recursive);
  // A relative root is taken against the current directory and normalised.
  e2e::RunOptions opts;
  // No directory x exists here, so "./x/../proj" only works if the path is normalised as text
  // before it is opened.
  opts.cwd = d.path();
  Json r = run_json({"workflow", "migrate-design", "--root", "./x/../proj"}, opts);
  EXPECT_EQ(r["report"], "design-stage-migration/v1");
  EXPECT_EQ(r["mode"], "dry-run");
  EXPECT_EQ(r["fileEdits"], Json::array({"README.md", "explanation.md", "src/data.json"}));
  // The renaming works on plain substrings, not on words: "plan" inside "explanation" gives
  // "exdesignation", and "planner" gives "designner". Each entry changes only the last part of its
  // path, which is why plan.md is still listed under docs/planning although that directory has an
  // entry of its own.
  EXPECT_EQ(r["pathEdits"], Json::array({"docs/planning -> docs/designing",
                                         "docs/planning/plan.md -> docs/planning/design.md",
                                         "explanation.md -> exdesignation.md", "src/planner.js -> src/designner.js"}));
  EXPECT_EQ(r["writes"], "none");
  // The old path is still there: the edits were listed and not carried out.
  EXPECT_TRUE(fs::exists(d.path() / "proj/docs/planning/plan.md"));

  // --apply is no option of this inventory.
  auto usage = run_vorn({"workflow", "migrate-design", "--apply", "--root", "proj"}, opts);
  // Status 2 marks a usage error, unlike the status 1 of migrate-schema when it is called without
  // a target.
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
}
