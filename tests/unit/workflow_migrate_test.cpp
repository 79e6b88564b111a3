/*
 * Checks the schema v4 migration on real directory trees and its enum normalisation on single JSON
 * rows. The tree tests build a temporary workspace, run the migration through a local file system,
 * and then compare both the returned report and the files on disk. A false last argument gives a
 * dry run that only reports, and true writes the documents and the ledger. The enum table calls
 * the normalising walk directly, with no files involved.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/workflow_fmt.hpp"
#include "core/workflow_lifecycle_audit.hpp"
#include "core/workflow_migrate.hpp"
#include "core/workspace.hpp"

using namespace vorn;
namespace fs = std::filesystem;
namespace wm = vorn::workflow_migrate;
namespace wl = vorn::workflow_lifecycle;

namespace {

// A throwaway workspace that is deleted with the object. It starts with empty draft and steps
// directories, or with a fixture tree copied over them.
struct MigrateTree {
  fs::path root;
  explicit MigrateTree(const char* fixture = nullptr) {
    static int n = 0;
    // The process id separates test processes running at once, and the counter separates trees
    // within one process.
    root = fs::temp_directory_path() / ("vorn-migrate-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // Clears leftovers of a crashed run that had the same process id, which would otherwise be
    // migrated as well.
    fs::remove_all(root);
    fs::create_directories(root / "docs/.vorn/draft");
    fs::create_directories(root / "docs/.vorn/steps");
    if (fixture) fs::copy(fs::path(VORN_FIXTURES) / "migrate" / fixture, root, fs::copy_options::recursive);
  }
  ~MigrateTree() { fs::remove_all(root); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // migration reads it. The parent directory must already exist.
  void put(const std::string& rel, const Json& doc) const { std::ofstream(root / rel) << doc.dump(); }
  std::string get(const fs::path& p) const {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Dereferences the parse result unchecked, so the file must hold valid JSON.
  Json get_json(const std::string& rel) const { return *parse_json(get(root / rel)); }
};

Json lines(std::initializer_list<const char*> l) {
  Json a = Json::array();
  for (auto s : l) a.push_back(s);
  return a;
}

// Finds the change list of one document by its path in the report. A path that is not listed gives
// null, which equals no expected array, so the comparison fails and prints it.
Json entry_for(const Json& report, const std::string& path) {
  for (const auto& e : report["changes"])
    if (e["path"] == path) return e["changes"];
  return nullptr;
}

}  // namespace

TEST(WorkflowMigrateV4, FixtureTreeBeforeAndAfter) {
  MigrateTree t("v4/before");
  workspace::LocalFs local;
  Json dry = wm::migrate_schema_v4(local, t.root, false);
  EXPECT_EQ(dry["report"], "workflow-migrate-schema-v4");
  EXPECT_EQ(dry["status"], "ok");
  EXPECT_EQ(dry["dryRun"], true);
  EXPECT_EQ(dry["documentCount"], 3);
  // The list is compared in order and with repeats: three normalised audit rows give three equal
  // entries.
  EXPECT_EQ(entry_for(dry, "docs/.vorn/draft/F-VORN-0001-legacy.json"),
            lines({"schemaVersion->4", "createdAt->utcMillis", "updatedAt->utcMillis", "nextHandoff-normalized",
                   "removed-informationComplete", "removed-observableSuccess", "gateOutcome.result-normalized",
                   "openDecision.status-normalized", "requirementAudit.status-normalized",
                   "requirementAudit.status-normalized", "requirementAudit.status-normalized"}));
  EXPECT_EQ(entry_for(dry, "docs/.vorn/steps/S-VORN-0001-old.json"),
            lines({"schemaVersion->4", "removed-testCaseSummary", "removed-coverageSummary",
                   "removed-stepProfile-not-applicable"}));
  EXPECT_EQ(entry_for(dry, "docs/.vorn/steps/S-VORN-0002-v4.json"), lines({"gateOutcome.result-normalized"}));
  // The dry run wrote nothing.
  EXPECT_EQ(t.get(t.root / "docs/.vorn/steps/S-VORN-0001-old.json"),
            t.get(fs::path(VORN_FIXTURES) / "migrate/v4/before/docs/.vorn/steps/S-VORN-0001-old.json"));
  EXPECT_FALSE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));

  Json applied = wm::migrate_schema_v4(local, t.root, true);
  EXPECT_EQ(applied["dryRun"], false);
  // The dry run must predict exactly what the apply does, entry for entry.
  EXPECT_EQ(applied["changes"], dry["changes"]);
  EXPECT_TRUE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));

  const fs::path after = fs::path(VORN_FIXTURES) / "migrate/v4/after/docs/.vorn";
  for (const char* rel : {"draft/F-VORN-0001-legacy.json", "steps/S-VORN-0001-old.json", "steps/S-VORN-0002-v4.json"}) {
    auto expected = parse_json(t.get(after / rel));
    // Stops the test here, since the next check dereferences the parsed document.
    ASSERT_TRUE(expected) << rel;
    // Member order is part of the result: removal moves the last member into the gap.
    EXPECT_EQ(t.get(t.root / "docs/.vorn" / rel), workflow_fmt::to_canonical_string(*expected)) << rel;
  }
  // These files appear in no change list: one is named as current, one as an array, and one does
  // not end in `.json`. They are compared byte for byte, not through the canonical form.
  for (const char* rel : {"steps/S-VORN-0003-current.json", "steps/array.json", "steps/notes.json.bak"})
    EXPECT_EQ(t.get(t.root / "docs/.vorn" / rel), t.get(after / rel)) << rel;

  // A second apply finds nothing left to change, which also shows that the count covers changed
  // documents, not scanned ones.
  Json again = wm::migrate_schema_v4(local, t.root, true);
  EXPECT_EQ(again["documentCount"], 0);
}

TEST(WorkflowMigrateV4, EmptyTreeStillRebuildsLedgerOnApply) {
  MigrateTree t;
  // The constructor made both directories, so they are removed to leave only `docs/.vorn`. Missing
  // directories must count as empty, not as an error.
  fs::remove_all(t.root / "docs/.vorn/draft");
  fs::remove_all(t.root / "docs/.vorn/steps");
  workspace::LocalFs local;
  Json r = wm::migrate_schema_v4(local, t.root, true);
  EXPECT_EQ(r["documentCount"], 0);
  EXPECT_EQ(r["changes"], Json::array());
  EXPECT_TRUE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));
}

TEST(WorkflowMigrateV4, EnumWalkTable) {
  // Each case is one row, the member to look at, its value after the walk and whether a change is
  // recorded. Matching is case-sensitive for words such as `PASS` and `Done`, and a null
  // `requiredBeforeImplement` still marks a decision row, because the key's presence is what
  // counts.
  struct Case {
    Json row;
    const char* key;
    Json expected;
    bool changed;
  } cases[] = {
      {{{"result", "`pass`"}}, "result", "passed", true},
      {{{"result", "PASS"}}, "result", "PASS", false},
      {{{"result", " not-needed "}}, "result", "skipped", true},
      {{{"result", "block"}}, "result", "blocked", true},
      {{{"result", "passed"}}, "result", "passed", false},
      {{{"decision", 1}, {"requiredBeforeImplement", nullptr}, {"status", "resolved (see notes)"}}, "status", "resolved", true},
      {{{"decision", 1}, {"requiredBeforeImplement", nullptr}, {"status", "closed"}}, "status", "resolved", true},
      {{{"decision", 1}, {"requiredBeforeImplement", nullptr}, {"status", "Closed"}}, "status", "Closed", false},
      {{{"decision", 1}, {"requiredBeforeImplement", nullptr}, {"status", "`open`"}}, "status", "`open`", false},
      {{{"decision", 1}, {"status", "closed"}}, "status", "closed", false},  // not an open decision row
      {{{"requirement", 1}, {"status", "N/A"}}, "status", "not-applicable", true},
      {{{"requirement", 1}, {"status", "`Expected state`"}}, "status", "not-applicable", true},
      {{{"requirement", 1}, {"status", "partial and missing"}}, "status", "partial", true},
      {{{"requirement", 1}, {"status", "partial; implemented"}}, "status", "implemented", true},
      {{{"requirement", 1}, {"status", "done"}}, "status", "implemented", true},
      {{{"requirement", 1}, {"status", "Done"}}, "status", "Done", false},
      // rule 3 sees rule 2's result
      {{{"decision", 1}, {"requiredBeforeImplement", 1}, {"requirement", 1}, {"status", "closed"}}, "status", "resolved", true},
  };
  for (const auto& c : cases) {
    // The row sits in an object inside an array, so the walk has to descend through both kinds of
    // container to reach it.
    Json doc = Json::array({Json{{"nested", c.row}}});
    std::vector<std::string> changes;
    wm::normalize_section_enum_walk(doc, changes);
    EXPECT_EQ(doc[0]["nested"][c.key], c.expected) << c.row.dump();
    // At most one entry per row, even where two rules could apply: `closed` becomes `resolved`
    // once and is then left alone.
    EXPECT_EQ(changes.size(), c.changed ? 1u : 0u) << c.row.dump();
  }
}

TEST(WorkflowMigrateV4, StringVersionAndUnknownKind) {
  MigrateTree t;
  // The version is the string "3", not a number, and must still be upgraded to the number 4.
  t.put("docs/.vorn/draft/x.json", Json{{"schemaVersion", "3"}, {"testCaseSummary", 1}, {"stepProfile", "not-applicable"}, {"z", 1}});
  workspace::LocalFs local;
  Json r = wm::migrate_schema_v4(local, t.root, true);
  // `stepProfile` stays here although the S-VORN-0001-old fixture loses its own, so that removal
  // depends on more than the value.
  EXPECT_EQ(entry_for(r, "docs/.vorn/draft/x.json"), lines({"schemaVersion->4", "removed-testCaseSummary"}));
  Json doc = t.get_json("docs/.vorn/draft/x.json");
  // `z` was last and takes the slot freed by `testCaseSummary`, which puts it ahead of
  // `stepProfile`.
  EXPECT_EQ(doc, (Json{{"schemaVersion", 4}, {"z", 1}, {"stepProfile", "not-applicable"}}));
}
