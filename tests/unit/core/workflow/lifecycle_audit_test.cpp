/*
 * Checks the audit of Step and Feature documents, the rules that bring such documents to schema
 * version 5, and the repair and migration passes. Tests that need a workspace write small JSON
 * documents into a temporary one through AuditTree, run a pass over its root and compare the
 * report with exact codes and messages. The audit reports findings and writes nothing, while
 * repair and migrate take an apply flag and, given false, list their changes without making them.
 * Where a test runs a pass both ways, the dry run comes first, because the applied run changes the
 * files it looks at.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/workflow/lifecycle_audit.hpp"
#include "core/workflow/migrate.hpp"
#include "core/workspace.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;
namespace wl = vorn::workflow_lifecycle_audit;

namespace {

// The field order matters: root is initialised from tmp, so tmp must be declared first. The
// constructor makes both document directories up front because an ofstream does not create missing
// parents, so a put into any other directory needs that directory made first.
struct AuditTree {
  vorn::test::TempDir tmp{"vorn-lcaudit"};
  fs::path root = tmp.path();
  AuditTree() {
    fs::create_directories(root / "docs/.vorn/draft");
    fs::create_directories(root / "docs/.vorn/steps");
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next call reads it.
  void put(const std::string& rel, const Json& doc) const { std::ofstream(root / rel) << doc.dump(); }
  std::string get(const std::string& rel) const { return vorn::test::slurp(root / rel); }
  // The file name is the id plus "-s.json", and tests rely on that when they read a Step back or
  // look up its findings by path. The owner is fixed to F-VORN-0001 for each Step written here,
  // whichever Feature lists it.
  void step(const std::string& id, const std::string& status, const std::string& handoff, int version = 4) const {
    put("docs/.vorn/steps/" + id + "-s.json", Json{{"kind", "step"}, {"stepId", id}, {"schemaVersion", version},
                                                    {"sourceFeatureId", "F-VORN-0001"}, {"status", status},
                                                    {"nextHandoff", handoff}});
  }
};

// Builds the sections value of a Feature. Rows are pushed one by one so that "steps" is an array
// even for a single row. A row may leave out stepId or materialized, and several tests depend on
// such gaps.
Json breakdown(std::initializer_list<Json> rows) {
  Json arr = Json::array();
  for (const auto& r : rows) arr.push_back(r);
  return Json{{"step-breakdown", {{"items", {{"steps", arr}}}}}};
}

// The version is fixed at 4, so a test that needs a version 5 Feature builds its document by hand.
Json feature(const std::string& id, const std::string& status, const std::string& handoff, Json sections) {
  return Json{{"kind", "feature"}, {"featureId", id}, {"schemaVersion", 4}, {"status", status},
              {"nextHandoff", handoff}, {"sections", std::move(sections)}};
}

// Keeps report order and repeats, so a comparison with this list also pins the order in which
// checks run and how often each one fires.
std::vector<std::string> codes(const Json& report) {
  std::vector<std::string> out;
  for (const auto& f : report["findings"]) out.push_back(f["code"].get<std::string>());
  return out;
}

}  // namespace

TEST(WorkflowLifecycleAudit, EmptyProjectPasses) {
  AuditTree t;
  // Removes the directories the fixture just made: a project without docs must give an empty
  // passing report, not an error. The whole object is compared, so an added report key would fail
  // here too.
  fs::remove_all(t.root / "docs");
  workspace::LocalFs local;
  Json r = wl::validate_lifecycle_tree(local, t.root).value();
  EXPECT_EQ(r, (Json{{"report", "workflow-feature-lifecycle"}, {"status", "pass"}, {"findingCount", 0},
                     {"findings", Json::array()}}));
}

// A .json file in the steps directory is judged even when it has no kind, status or nextHandoff;
// the missing values count as empty text. The message opens with the kind, which is why the
// expected text starts with a space. The .txt file holds the same JSON but adds no finding, so the
// count stays at 1.
TEST(WorkflowLifecycleAudit, NonWorkflowJsonInStepsIsAHandoffViolation) {
  AuditTree t;
  t.put("docs/.vorn/steps/notes.json", Json{{"x", 1}});
  t.put("docs/.vorn/steps/ignored.txt", Json{{"x", 1}});
  workspace::LocalFs local;
  Json r = wl::validate_lifecycle_tree(local, t.root).value();
  ASSERT_EQ(r["findingCount"], 1);
  EXPECT_EQ(r["status"], "fail");
  EXPECT_EQ(r["findings"][0], (Json{{"level", "error"}, {"code", "handoff-matrix-violation"},
                                    {"path", "docs/.vorn/steps/notes.json"},
                                    {"message", " status `` incompatible with nextHandoff ``"}}));
}

TEST(WorkflowLifecycleAudit, DeliveredFeatureWithUnpromotedSteps) {
  AuditTree t;
  t.step("S-VORN-0001", "promoted", "promoted");
  t.step("S-VORN-0002", "review-passed", "promote");
  // Row 0001 is promoted and on disk as claimed, so it adds nothing. Row 0002 is on disk at
  // review-passed but claims false, and row 0003 has neither a file nor a flag. Both count as not
  // promoted, which gives the two repeated codes, and with one of three promoted the derived
  // status is in-delivery.
  t.put("docs/.vorn/draft/F-VORN-0001-x.json",
        feature("F-VORN-0001", "delivered", "closed",
                breakdown({{{"stepId", "S-VORN-0001"}, {"materialized", true}},
                           {{"stepId", "S-VORN-0002"}, {"materialized", false}},
                           {{"stepId", "S-VORN-0003"}}})));
  workspace::LocalFs local;
  Json r = wl::validate_lifecycle_tree(local, t.root).value();
  // Order within one Feature: derived status, then unpromoted Steps in row order, then the ledger,
  // then the materialized flags in row order.
  EXPECT_EQ(codes(r), (std::vector<std::string>{"feature-step-set-mismatch", "delivered-not-all-promoted",
                                                "delivered-not-all-promoted", "ledger-delivery-mismatch",
                                                "materialized-mismatch", "materialized-mismatch"}));
  const Json& f = r["findings"];
  EXPECT_EQ(f[0]["message"], "Feature `F-VORN-0001` status `delivered` != derived `in-delivery` from Steps");
  EXPECT_EQ(f[1]["message"], "delivered Feature `F-VORN-0001` but Step `S-VORN-0002` not promoted");
  EXPECT_EQ(f[2]["message"], "delivered Feature `F-VORN-0001` but Step `S-VORN-0003` not promoted");
  EXPECT_EQ(f[3]["message"], "ledger deliveryComplete=false vs status `delivered` for `F-VORN-0001`");
  EXPECT_EQ(f[4]["message"], "breakdown `S-VORN-0002` materialized=Some(false) but disk=true");
  // A missing flag differs from false: None against disk=false is still a mismatch.
  EXPECT_EQ(f[5]["message"], "breakdown `S-VORN-0003` materialized=None but disk=false");
}

// Each Step document is read once for the status map and for its own checks: the last
// of repeated names counts, and a damaged Step is in neither.
TEST(WorkflowLifecycleAudit, StepStatusesReadOnceFromEachDocument) {
  AuditTree t;
  // Writes raw text, because a Json value can hold neither a repeated name nor a cut-off document.
  auto write = [&](const std::string& rel, const std::string& text) { std::ofstream(t.root / rel) << text; };
  write("docs/.vorn/steps/S-VORN-0001-s.json",
        R"({"kind":"step","stepId":"S-VORN-0001","schemaVersion":4,"sourceFeatureId":"F-VORN-0001",)"
        R"("status":"draft","status":"promoted","nextHandoff":"promoted"})");
  write("docs/.vorn/steps/S-VORN-0002-bad.json", R"({"kind":"step","stepId":"S-VORN-0002","status":"promoted")");
  // Step 0002 has no readable status, so it counts as not promoted and the Feature is not
  // complete. Its file still exists, so materialized=true agrees with the disk and gives no
  // finding.
  t.put("docs/.vorn/draft/F-VORN-0001-x.json",
        feature("F-VORN-0001", "delivered", "closed",
                breakdown({{{"stepId", "S-VORN-0001"}, {"materialized", true}},
                           {{"stepId", "S-VORN-0002"}, {"materialized", true}}})));
  // Lists a Step whose sourceFeatureId names the other Feature. It is still derived as delivered,
  // since the breakdown rows decide which Steps count, not the owner written in the Step.
  t.put("docs/.vorn/draft/F-VORN-0002-y.json",
        feature("F-VORN-0002", "designed", "N/A", breakdown({{{"stepId", "S-VORN-0001"}, {"materialized", true}}})));
  workspace::LocalFs local;
  Json r = wl::validate_lifecycle_tree(local, t.root).value();
  std::vector<std::string> got;
  for (const auto& f : r["findings"]) got.push_back(f["path"].get<std::string>() + " " + f["message"].get<std::string>());
  // Sorted so that the comparison does not depend on the order in which the audit visits files or
  // runs its checks.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "docs/.vorn/draft/F-VORN-0001-x.json Feature `F-VORN-0001` status `delivered` != derived `designed` from Steps",
                     "docs/.vorn/draft/F-VORN-0001-x.json delivered Feature `F-VORN-0001` but Step `S-VORN-0002` not promoted",
                     "docs/.vorn/draft/F-VORN-0001-x.json ledger deliveryComplete=false vs status `delivered` for `F-VORN-0001`",
                     "docs/.vorn/draft/F-VORN-0002-y.json Feature `F-VORN-0002` status `designed` != derived `delivered` from Steps",
                     "docs/.vorn/draft/F-VORN-0002-y.json ledger deliveryComplete=true vs status `designed` for `F-VORN-0002`",
                 }));
}

TEST(WorkflowLifecycleAudit, ReadyAndDeferredFeatures) {
  AuditTree t;
  // An empty sections object means no breakdown rows. Ready fits neither the N/A handoff nor the
  // derived status, but it agrees with a ledger that does not call the Feature delivered, so there
  // is no third finding.
  t.put("docs/.vorn/draft/F-VORN-0002-x.json", feature("F-VORN-0002", "ready", "N/A", Json::object()));
  workspace::LocalFs local;
  EXPECT_EQ(codes(wl::validate_lifecycle_tree(local, t.root).value()),
            (std::vector<std::string>{"handoff-matrix-violation", "feature-step-set-mismatch"}));
  // Removed so that the second audit reports on the deferred Feature alone.
  fs::remove(t.root / "docs/.vorn/draft/F-VORN-0002-x.json");
  // A held status gets no status findings; a row without stepId matches any Step file.
  t.step("S-VORN-0009", "draft", "design");
  // A Feature stored among the Steps is still checked as a Feature: its kind decides, not its
  // directory.
  t.put("docs/.vorn/steps/F-VORN-0003-x.json",
        feature("F-VORN-0003", "deferred", "N/A", breakdown({{{"materialized", false}}})));
  Json r = wl::validate_lifecycle_tree(local, t.root).value();
  ASSERT_EQ(codes(r), (std::vector<std::string>{"materialized-mismatch"}));
  EXPECT_EQ(r["findings"][0]["path"], "docs/.vorn/steps/F-VORN-0003-x.json");
  EXPECT_EQ(r["findings"][0]["message"], "breakdown `` materialized=Some(false) but disk=true");
}

// ---- version-5 rules --------------------------------------------------------------

TEST(WorkflowLifecycleV5, FeatureStatusRules) {
  AuditTree t;
  t.step("S-VORN-0001", "promoted", "promoted");
  struct Case {
    // Null means the document is built without a status key, not with a null value.
    Json status;
    bool delivery;
    std::vector<std::string> expected;  // lines before "materialized"
    const char* status_after;
  } cases[] = {
      {"ready", false, {"status:ready->delivered"}, "delivered"},
      {"superseded", true, {"status:*->delivered(deliveryComplete)"}, "delivered"},
      {"delivered", true, {"status:*->delivered(deliveryComplete)"}, "delivered"},
      {"in-delivery", false, {"status:in-delivery->delivered"}, "delivered"},
      {"deferred", false, {}, "deferred"},
      {nullptr, false, {"status:->draft"}, "draft"},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, because the call changes it. The row has no materialized flag,
    // so the true found afterwards comes from the Step file on disk.
    Json doc = Json{{"kind", "feature"}, {"featureId", "F-VORN-0001"}, {"nextHandoff", "N/A"},
                    {"sections", breakdown({{{"stepId", "S-VORN-0001"}}})}};
    if (!c.status.is_null()) doc["status"] = c.status;
    auto got = wl::apply_v5_feature_status_rules(doc, t.root, c.delivery).value();
    std::vector<std::string> want = c.expected;
    want.insert(want.end(), {"materialized:S-VORN-0001=true", "schemaVersion->5", "migrationProvenance"});
    // The handoff line comes last and follows the new status: a document that started as ready
    // with N/A ends as delivered with closed. Deferred and draft keep N/A and add no line.
    if (std::string(c.status_after) == "delivered") want.push_back("nextHandoff:N/A->closed");
    EXPECT_EQ(got, want) << c.status.dump();
    EXPECT_EQ(doc["status"], c.status_after);
    EXPECT_EQ(doc["schemaVersion"], 5);
    EXPECT_EQ(doc["migrationProvenance"]["ruleId"], "migrate-schema-v5");
    EXPECT_EQ(doc["sections"]["step-breakdown"]["items"]["steps"][0]["materialized"], true);
  }
  Json prov = wl::migration_provenance("1.2.3", "r");
  // Holds only while Json keeps insertion order; a type that sorts its keys would put migratedAt
  // first.
  EXPECT_EQ(prov.begin().key(), "toolVersion");
  ASSERT_TRUE(prov["migratedAt"].is_string());
  // The time is text made of digits alone, with no separators or sign.
  EXPECT_EQ(prov["migratedAt"].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
}

// A normaliser returns a line only when it changes the handoff. Designed accepts design or a
// missing handoff but turns implement into N/A, whereas in-delivery has a missing handoff filled
// in with N/A. Ready is left alone even with an unknown value.
TEST(WorkflowLifecycleV5, TopHandoffNormalisers) {
  struct Case {
    const char* status;
    Json handoff;
    const char* line;  // empty: unchanged
  } cases[] = {
      {"designed", "implement", "nextHandoff:implement->N/A"},
      {"designed", "design", ""},
      {"designed", nullptr, ""},
      {"delivered", "N/A", "nextHandoff:N/A->closed"},
      {"in-delivery", nullptr, "nextHandoff:->N/A"},
      {"ready", "x", ""},
  };
  for (const auto& c : cases) {
    Json doc = Json{{"status", c.status}};
    if (!c.handoff.is_null()) doc["nextHandoff"] = c.handoff;
    auto got = wl::normalize_feature_top_handoff(doc);
    // No change comes back as an empty optional, which value_or maps to the empty line used in the
    // table.
    EXPECT_EQ(got.value_or(""), c.line) << c.status;
  }
  Json promoted{{"status", "promoted"}, {"nextHandoff", "promote"}};
  EXPECT_EQ(wl::normalize_step_top_handoff(promoted).value_or(""), "nextHandoff:promote->promoted");
  // N/A on a promoted Step is left as it is; promote, just above, is replaced.
  Json na{{"status", "promoted"}, {"nextHandoff", "N/A"}};
  EXPECT_FALSE(wl::normalize_step_top_handoff(na));
}

TEST(WorkflowLifecycleV5, RepairOnlyTouchesVersionFiveDocuments) {
  AuditTree t;
  t.step("S-VORN-0001", "promoted", "promote", 5);
  t.step("S-VORN-0002", "promoted", "promote", 4);
  // Version 5.0 is written and read back as a floating-point number, and the repair does not take
  // it for version 5. With two documents at version 4 also passed over, that leaves Step 0001 and
  // Feature 0002, hence a count of 2.
  t.put("docs/.vorn/steps/S-VORN-0003-s.json",
        Json{{"kind", "step"}, {"schemaVersion", 5.0}, {"status", "promoted"}, {"nextHandoff", "promote"}});
  t.put("docs/.vorn/draft/F-VORN-0001-x.json", feature("F-VORN-0001", "delivered", "N/A", Json::object()));
  t.put("docs/.vorn/draft/F-VORN-0002-x.json",
        Json{{"kind", "feature"}, {"schemaVersion", 5}, {"status", "delivered"}, {"nextHandoff", "N/A"}});
  workspace::LocalFs local;
  const std::string before = t.get("docs/.vorn/steps/S-VORN-0001-s.json");
  Json dry = wl::repair_v5_handoffs(local, t.root, false).value().report;
  EXPECT_EQ(dry["report"], "workflow-repair-v5-handoff");
  EXPECT_EQ(dry["dryRun"], true);
  ASSERT_EQ(dry["documentCount"], 2);
  // The text is compared whole, so even a rewrite with the same content but other formatting would
  // show.
  EXPECT_EQ(t.get("docs/.vorn/steps/S-VORN-0001-s.json"), before);
  Json applied = wl::repair_v5_handoffs(local, t.root, true).value().report;
  EXPECT_EQ(applied["dryRun"], false);
  EXPECT_EQ(applied["changes"], dry["changes"]);
  EXPECT_EQ(Json::parse(t.get("docs/.vorn/steps/S-VORN-0001-s.json"))["nextHandoff"], "promoted");
  EXPECT_EQ(Json::parse(t.get("docs/.vorn/steps/S-VORN-0002-s.json"))["nextHandoff"], "promote");
  EXPECT_EQ(Json::parse(t.get("docs/.vorn/draft/F-VORN-0002-x.json"))["nextHandoff"], "closed");
  // A second applied run finds nothing left to do, so the repair can be repeated.
  EXPECT_EQ(wl::repair_v5_handoffs(local, t.root, true).value().report["documentCount"], 0);
}

// ---- schema version 5 migration ------------------------------------------------------

TEST(WorkflowMigrateV5, StepsAndFeaturesLiftedDryRunMatchesApply) {
  // Of four documents, two are lifted: Step 0001 and the Feature. Step 0002 is already at version
  // 5, and the note is neither a Step nor a Feature, so its old version does not matter.
  AuditTree t;
  t.step("S-VORN-0001", "promoted", "promote", 4);
  t.step("S-VORN-0002", "promoted", "promoted", 5);
  t.put("docs/.vorn/draft/F-VORN-0001-x.json",
        feature("F-VORN-0001", "in-delivery", "N/A", breakdown({{{"stepId", "S-VORN-0001"}}})));
  t.put("docs/.vorn/draft/other.json", Json{{"kind", "note"}, {"schemaVersion", 1}});
  workspace::LocalFs local;
  Json dry = workflow_migrate::migrate_schema_v5(local, t.root, false).value().report;
  EXPECT_EQ(dry["report"], "workflow-migrate-schema-v5");
  EXPECT_EQ(dry["documentCount"], 2);
  EXPECT_EQ(dry["handoffRepair"]["dryRun"], true);
  // Zero here but 1 after applying: the dry run leaves Step 0001 on disk at version 4, and the
  // repair passes over that version. This is why the two runs are compared by their changes and
  // not by the whole report.
  EXPECT_EQ(dry["handoffRepair"]["documentCount"], 0);
  EXPECT_FALSE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));
  Json applied = workflow_migrate::migrate_schema_v5(local, t.root, true).value().report;
  EXPECT_EQ(applied["changes"], dry["changes"]);
  EXPECT_TRUE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));
  // The repair sees the Step this run lifted to version 5.
  ASSERT_EQ(applied["handoffRepair"]["documentCount"], 1);
  EXPECT_EQ(applied["handoffRepair"]["changes"][0]["path"], "docs/.vorn/steps/S-VORN-0001-s.json");
  Json step = Json::parse(t.get("docs/.vorn/steps/S-VORN-0001-s.json"));
  EXPECT_EQ(step["schemaVersion"], 5);
  EXPECT_EQ(step["nextHandoff"], "promoted");
  Json feat = Json::parse(t.get("docs/.vorn/draft/F-VORN-0001-x.json"));
  EXPECT_EQ(feat["status"], "delivered");
  // Closed by the lift itself, together with the move to delivered, so the Feature is not among
  // the repair's changes; the Step's handoff is left for the repair.
  EXPECT_EQ(feat["nextHandoff"], "closed");
  EXPECT_EQ(workflow_migrate::migrate_schema_v5(local, t.root, true).value().report["documentCount"], 0);
}

namespace {

// The findings of one document, as (code, message) pairs in report order.
std::vector<std::pair<std::string, std::string>> findings_for(const Json& report, const std::string& path) {
  // Picking by path frees a test from the order in which files are visited. A path the report does
  // not mention gives an empty list, which is how a document without findings is checked.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : report["findings"])
    if (f["path"] == path) out.emplace_back(f["code"].get<std::string>(), f["message"].get<std::string>());
  return out;
}

using Findings = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(WorkflowLifecycleAudit, BlockedOutcomesLedgerFlagAndMissingStatus) {
  AuditTree t;
  t.step("S-VORN-0001", "promoted", "promoted");
  // The handoff is accepted by its opening text: neither a reason nor a closing bracket is needed.
  // The next Step has both and still fails, because promoted does not allow a blocked handoff.
  t.step("S-VORN-0002", "review-blocked", "blocked-with-reason(");
  t.step("S-VORN-0003", "promoted", "blocked-with-reason(waiting)");
  // The ledger says delivered (its only Step is promoted) while the Feature says in-delivery.
  t.put("docs/.vorn/draft/F-VORN-0001-a.json",
        feature("F-VORN-0001", "in-delivery", "N/A", breakdown({{{"stepId", "S-VORN-0001"}, {"materialized", true}}})));
  // No status at all: judged with the empty text, derived as draft.
  t.put("docs/.vorn/draft/F-VORN-0002-b.json",
        Json{{"kind", "feature"}, {"featureId", "F-VORN-0002"}, {"nextHandoff", "design"}});
  // A Feature that the ledger does not know gets no ledger finding.
  t.put("docs/.vorn/draft/F-VORN-0003-c.json",
        Json{{"kind", "feature"}, {"featureId", 7}, {"status", "designed"}, {"nextHandoff", "design"}});
  workspace::LocalFs local;
  Json r = wl::validate_lifecycle_tree(local, t.root).value();

  EXPECT_EQ(findings_for(r, "docs/.vorn/steps/S-VORN-0002-s.json"), Findings{});
  EXPECT_EQ(findings_for(r, "docs/.vorn/steps/S-VORN-0003-s.json"),
            (Findings{{"handoff-matrix-violation",
                       "step status `promoted` incompatible with nextHandoff `blocked-with-reason(waiting)`"}}));
  EXPECT_EQ(findings_for(r, "docs/.vorn/draft/F-VORN-0001-a.json"),
            (Findings{{"feature-step-set-mismatch", "Feature `F-VORN-0001` status `in-delivery` != derived `delivered` from Steps"},
                      {"ledger-delivery-mismatch", "ledger deliveryComplete=true vs status `in-delivery` for `F-VORN-0001`"}}));
  EXPECT_EQ(findings_for(r, "docs/.vorn/draft/F-VORN-0002-b.json"),
            (Findings{{"handoff-matrix-violation", "feature status `` incompatible with nextHandoff `design`"},
                      {"feature-step-set-mismatch", "Feature `F-VORN-0002` status `` != derived `draft` from Steps"}}));
  EXPECT_EQ(findings_for(r, "docs/.vorn/draft/F-VORN-0003-c.json"), Findings{});
  // The count is stored apart from the array, so the two are checked against each other.
  EXPECT_EQ(r["findingCount"], r["findings"].size());
  EXPECT_EQ(r["status"], "fail");
  // Finding records carry no fix key.
  EXPECT_EQ(r["findings"][0].size(), 4u);
  // The audit writes nothing, not even the ledger it builds.
  EXPECT_FALSE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));
}
