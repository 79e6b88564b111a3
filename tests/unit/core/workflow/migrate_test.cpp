/*
 * Runs the schema lifts to version 4 and version 5 against small project trees in temporary
 * directories, some filled from fixture directories. A test prepares the tree, passes its root and
 * a LocalFs to the lift, and then compares both the returned report and the files left on disk.
 * The fixture tests go through three runs on one tree, and their order matters: the dry run needs
 * the untouched files, the applied run rewrites them, and the last run must find nothing more to
 * change. One table test skips the file system and calls the enum walk directly on values in
 * memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/workflow/fmt.hpp"
#include "core/workflow/lifecycle_audit.hpp"
#include "core/workflow/migrate.hpp"
#include "core/workspace.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;
namespace wm = vorn::workflow_migrate;

namespace {

// Members are initialised in declaration order, so tmp has to stay above root, whose initialiser
// reads tmp.path().
struct MigrateTree {
  vorn::test::TempDir tmp{"vorn-migrate"};
  fs::path root = tmp.path();
  explicit MigrateTree(const char* fixture = nullptr) {
    // Both directories are made even without a fixture, because put() opens its stream directly
    // and an ofstream does not create missing parents.
    fs::create_directories(root / "docs/.vorn/draft");
    fs::create_directories(root / "docs/.vorn/steps");
    // The recursive copy merges into the directories just made. No overwrite option is given, so
    // the copy must come before any put(): a file already there under a fixture's name would make
    // it throw.
    if (fixture) fs::copy(fs::path(VORN_FIXTURES) / "migrate" / fixture, root, fs::copy_options::recursive);
  }
  // The stream is a temporary that closes at the end of the statement, so the text is flushed to
  // disk before a migration reads it.
  void put(const std::string& rel, const Json& doc) const { std::ofstream(root / rel) << doc.dump(); }
  std::string get(const fs::path& p) const { return vorn::test::slurp(p); }
  // Only for files the test expects to hold valid JSON, as the parse result is dereferenced
  // without a check.
  Json get_json(const std::string& rel) const { return *parse_json(get(root / rel)); }
};

// Starting from an explicit array and pushing each string keeps a list of one an array:
// lines({"x"}) gives ["x"]. Comparisons against it are ordered, so the sequence of change lines is
// tested along with their text.
Json lines(std::initializer_list<const char*> l) {
  Json a = Json::array();
  for (auto s : l) a.push_back(s);
  return a;
}

// Searches the report's changes for the entry with this path and gives back its list of change
// lines; the first match wins.
Json entry_for(const Json& report, const std::string& path) {
  for (const auto& e : report["changes"])
    if (e["path"] == path) return e["changes"];
  // A path without an entry gives JSON null, which differs from every lines() result, so the
  // caller's comparison fails with a readable mismatch.
  return nullptr;
}

}  // namespace

TEST(WorkflowMigrateV4, FixtureTreeBeforeAndAfter) {
  MigrateTree t("v4/before");
  workspace::LocalFs local;
  // The false argument asks for a dry run. It goes first so that its change list can be held
  // against the one from the applied run on the same input.
  Json dry = wm::migrate_schema_v4(local, t.root, false).value().report;
  EXPECT_EQ(dry["report"], "workflow-migrate-schema-v4");
  EXPECT_EQ(dry["status"], "ok");
  EXPECT_EQ(dry["dryRun"], true);
  // Counts documents with changes, not documents scanned: the tree also holds
  // S-VORN-0003-current.json, array.json and notes.json.bak, which stay out of the count.
  EXPECT_EQ(dry["documentCount"], 3);
  // A change line is recorded per normalised value and is not merged with equal ones, hence
  // requirementAudit.status-normalized three times.
  EXPECT_EQ(entry_for(dry, "docs/.vorn/draft/F-VORN-0001-legacy.json"),
            lines({"schemaVersion->4", "createdAt->utcMillis", "updatedAt->utcMillis", "nextHandoff-normalized",
                   "removed-informationComplete", "removed-observableSuccess", "gateOutcome.result-normalized",
                   "openDecision.status-normalized", "requirementAudit.status-normalized",
                   "requirementAudit.status-normalized", "requirementAudit.status-normalized"}));
  EXPECT_EQ(entry_for(dry, "docs/.vorn/steps/S-VORN-0001-old.json"),
            lines({"schemaVersion->4", "removed-testCaseSummary", "removed-coverageSummary",
                   "removed-stepProfile-not-applicable"}));
  // There is no schemaVersion line here: enum values are normalised even where the version needs
  // no lift.
  EXPECT_EQ(entry_for(dry, "docs/.vorn/steps/S-VORN-0002-v4.json"), lines({"gateOutcome.result-normalized"}));
  // The dry run wrote nothing.
  EXPECT_EQ(t.get(t.root / "docs/.vorn/steps/S-VORN-0001-old.json"),
            t.get(fs::path(VORN_FIXTURES) / "migrate/v4/before/docs/.vorn/steps/S-VORN-0001-old.json"));
  EXPECT_FALSE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));

  Json applied = wm::migrate_schema_v4(local, t.root, true).value().report;
  EXPECT_EQ(applied["dryRun"], false);
  // The dry run has to be an exact preview, with the same paths, lines and order as the applied
  // run.
  EXPECT_EQ(applied["changes"], dry["changes"]);
  EXPECT_TRUE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));

  const fs::path after = fs::path(VORN_FIXTURES) / "migrate/v4/after/docs/.vorn";
  // These are the three documents the dry run listed. Each one must now be written in canonical
  // form.
  for (const char* rel : {"draft/F-VORN-0001-legacy.json", "steps/S-VORN-0001-old.json", "steps/S-VORN-0002-v4.json"}) {
    // The expected file is parsed and printed again, so its own whitespace does not matter, while
    // its values and member order do.
    auto expected = parse_json(t.get(after / rel));
    // Stops the test before an unparsable fixture would be dereferenced below.
    ASSERT_TRUE(expected) << rel;
    // Member order is part of the result: removal moves the last member into the gap.
    EXPECT_EQ(t.get(t.root / "docs/.vorn" / rel), workflow_fmt::to_canonical_string(*expected)) << rel;
  }
  // Files without a change line are compared as raw text, not in canonical form, so a lift that
  // merely reformatted them would fail here.
  for (const char* rel : {"steps/S-VORN-0003-current.json", "steps/array.json", "steps/notes.json.bak"})
    EXPECT_EQ(t.get(t.root / "docs/.vorn" / rel), t.get(after / rel)) << rel;

  // A second applied run finds no work, which shows that the values the lift writes are ones it
  // accepts as current.
  Json again = wm::migrate_schema_v4(local, t.root, true).value().report;
  EXPECT_EQ(again["documentCount"], 0);
}

TEST(WorkflowMigrateV4, EmptyTreeStillRebuildsLedgerOnApply) {
  MigrateTree t;
  // The constructor made both directories. Removing them tests missing directories rather than
  // empty ones, while docs/.vorn itself stays as the place for the ledger.
  fs::remove_all(t.root / "docs/.vorn/draft");
  fs::remove_all(t.root / "docs/.vorn/steps");
  workspace::LocalFs local;
  Json r = wm::migrate_schema_v4(local, t.root, true).value().report;
  EXPECT_EQ(r["documentCount"], 0);
  EXPECT_EQ(r["changes"], Json::array());
  EXPECT_TRUE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));
}

TEST(WorkflowMigrateV4, EnumWalkTable) {
  // A row's members decide which rule applies: `result` alone, `decision` together with
  // `requiredBeforeImplement`, or `requirement`. A null `requiredBeforeImplement` still counts as
  // present. Matching is mostly exact about case, so "PASS", "Closed" and "Done" stay as they are,
  // while "pass", "closed" and "done" are mapped.
  struct Case {
    Json row;
    // Names the member read back after the walk; it is also the only one the row expects to
    // change.
    const char* key;
    Json expected;
    // True stands for exactly one change line, false for none. The last row matches two rules yet
    // expects one line, since "resolved" is left alone once the decision rule has produced it.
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
    // The row is buried in an object inside an array, so the walk has to descend through both to
    // reach it.
    Json doc = Json::array({Json{{"nested", c.row}}});
    std::vector<std::string> changes;
    // The walk edits doc in place and appends to changes, so each row starts with a fresh copy and
    // an empty vector.
    wm::normalize_section_enum_walk(doc, changes);
    EXPECT_EQ(doc[0]["nested"][c.key], c.expected) << c.row.dump();
    EXPECT_EQ(changes.size(), c.changed ? 1u : 0u) << c.row.dump();
  }
}

TEST(WorkflowMigrateV4, StringVersionAndUnknownKind) {
  MigrateTree t;
  // The version is the string "3" and there is no kind. testCaseSummary is removed all the same,
  // but stepProfile stays, although the same value is removed from the fixture's
  // S-VORN-0001-old.json.
  t.put("docs/.vorn/draft/x.json", Json{{"schemaVersion", "3"}, {"testCaseSummary", 1}, {"stepProfile", "not-applicable"}, {"z", 1}});
  workspace::LocalFs local;
  Json r = wm::migrate_schema_v4(local, t.root, true).value().report;
  EXPECT_EQ(entry_for(r, "docs/.vorn/draft/x.json"), lines({"schemaVersion->4", "removed-testCaseSummary"}));
  Json doc = t.get_json("docs/.vorn/draft/x.json");
  // The expected order shows how removal works: z was last and moves into the gap left by
  // testCaseSummary, ahead of stepProfile.
  EXPECT_EQ(doc, (Json{{"schemaVersion", 4}, {"z", 1}, {"stepProfile", "not-applicable"}}));
}

// A placeholder createdAt is no date: the normaliser keeps it as it is, so the version-4
// lift neither rewrites it nor records a change line for it.
TEST(WorkflowMigrateV4, PlaceholderTimestampsAreKept) {
  MigrateTree t;
  t.put("docs/.vorn/draft/F-VORN-0001-x.json",
        Json{{"kind", "feature"}, {"schemaVersion", 3}, {"createdAt", "TBD"}, {"updatedAt", "2026-02-03"}});
  t.put("docs/.vorn/steps/S-VORN-0001-x.json",
        Json{{"kind", "step"}, {"schemaVersion", 3}, {"createdAt", "2026-02-03T10:00:00+02:00"}, {"updatedAt", ""}});
  workspace::LocalFs local;
  Json r = wm::migrate_schema_v4(local, t.root, true).value().report;
  EXPECT_EQ(entry_for(r, "docs/.vorn/draft/F-VORN-0001-x.json"), lines({"schemaVersion->4", "updatedAt->utcMillis"}));
  EXPECT_EQ(entry_for(r, "docs/.vorn/steps/S-VORN-0001-x.json"), lines({"schemaVersion->4", "createdAt->utcMillis"}));
  Json f = t.get_json("docs/.vorn/draft/F-VORN-0001-x.json");
  EXPECT_EQ(f["createdAt"], "TBD");
  // A date without a time becomes midnight UTC, with the milliseconds written out.
  EXPECT_EQ(f["updatedAt"], "2026-02-03T00:00:00.000Z");
  Json s = t.get_json("docs/.vorn/steps/S-VORN-0001-x.json");
  // The offset is applied, not dropped: 10:00 at +02:00 is 08:00 UTC.
  EXPECT_EQ(s["createdAt"], "2026-02-03T08:00:00.000Z");
  EXPECT_EQ(s["updatedAt"], "");
}

// Rewritten documents replace the old file by a rename: no temporary file is left beside
// them, and a document reached through a link leaving the project is not written through.
TEST(WorkflowMigrateV4, WritesGoThroughRenameAndStayInsideTheRoot) {
  MigrateTree t;
  // A second tree in its own temporary directory, so that the link below leads to a real document
  // outside t.root.
  MigrateTree outside;
  outside.put("docs/.vorn/draft/F-VORN-0009-out.json", Json{{"kind", "feature"}, {"schemaVersion", 3}});
  // Taken before the migration, as the reference for the check that the link's target was not
  // modified.
  const std::string outside_before = outside.get(outside.root / "docs/.vorn/draft/F-VORN-0009-out.json");
  fs::create_symlink(outside.root / "docs/.vorn/draft/F-VORN-0009-out.json", t.root / "docs/.vorn/draft/F-VORN-0009-out.json");
  t.put("docs/.vorn/draft/F-VORN-0001-x.json", Json{{"kind", "feature"}, {"schemaVersion", 3}});
  struct stat before_st {};
  ::stat((t.root / "docs/.vorn/draft/F-VORN-0001-x.json").c_str(), &before_st);
  workspace::LocalFs local;
  Json r = wm::migrate_schema_v4(local, t.root, true).value().report;
  // The linked document is counted along with the ordinary one, even though the file it points to
  // keeps its content.
  EXPECT_EQ(r["documentCount"], 2);
  struct stat after_st {};
  ::stat((t.root / "docs/.vorn/draft/F-VORN-0001-x.json").c_str(), &after_st);
  // Writing in place would keep the inode. A replacement exists next to the old file until the
  // rename, so the two must have different inode numbers.
  EXPECT_NE(before_st.st_ino, after_st.st_ino);  // a new file renamed into place
  EXPECT_EQ(t.get_json("docs/.vorn/draft/F-VORN-0001-x.json")["schemaVersion"], 4);
  // The file outside the project keeps its bytes.
  EXPECT_EQ(outside.get(outside.root / "docs/.vorn/draft/F-VORN-0009-out.json"), outside_before);
  // Looks through the whole directory, since a leftover temporary file could belong to either
  // document.
  for (const auto& e : fs::directory_iterator(t.root / "docs/.vorn/draft"))
    EXPECT_EQ(e.path().filename().string().find("vorn-tmp"), std::string::npos) << e.path();
}

namespace {

// The document text with every migratedAt stamp replaced by "<ms>", after checking that
// each stamp is a decimal millisecond count.
Json without_stamp(Json doc) {
  // doc is a copy, so the caller's document keeps its real stamp. A document without provenance
  // passes through unchanged and can go through the same comparison.
  auto it = doc.find("migrationProvenance");
  if (it != doc.end() && it->is_object() && it->contains("migratedAt")) {
    // The stamp has to be a JSON string; get<std::string>() throws if it is a number.
    const std::string ms = (*it)["migratedAt"].get<std::string>();
    EXPECT_FALSE(ms.empty());
    EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
    (*it)["migratedAt"] = "<ms>";
  }
  return doc;
}

}  // namespace

TEST(WorkflowMigrateV5, FixtureTreeBeforeAndAfter) {
  MigrateTree t("v5/before");
  workspace::LocalFs local;
  const fs::path before = fs::path(VORN_FIXTURES) / "migrate/v5/before/docs/.vorn";
  const fs::path after = fs::path(VORN_FIXTURES) / "migrate/v5/after/docs/.vorn";
  // Six of these eight change in the applied run: five by the lift, with the Step S-VORN-0010
  // changed again by the repair, and F-VORN-0012 by the repair alone. S-VORN-0011 and readme.json
  // must come through untouched.
  const char* docs[] = {"draft/F-VORN-0010-shipped.json", "draft/F-VORN-0011-ready.json",
                        "draft/F-VORN-0012-current.json", "draft/F-VORN-0013-held.json",
                        "steps/S-VORN-0010-a.json",       "steps/S-VORN-0011-b.json",
                        "steps/S-VORN-0013-c.json",       "steps/readme.json"};

  Json dry = wm::migrate_schema_v5(local, t.root, false).value().report;
  EXPECT_EQ(dry["report"], "workflow-migrate-schema-v5");
  EXPECT_EQ(dry["status"], "ok");
  EXPECT_EQ(dry["dryRun"], true);
  // Covers the lift only; the handoff repair reports its own count under handoffRepair.
  EXPECT_EQ(dry["documentCount"], 5);
  // The plan gets one materialized line per Step. S-VORN-0010 and S-VORN-0011 are among the files
  // above and get true, while S-VORN-0012 in the next Feature is not and gets false.
  EXPECT_EQ(entry_for(dry, "docs/.vorn/draft/F-VORN-0010-shipped.json"),
            lines({"status:*->delivered(deliveryComplete)", "handoff-gate.nextHandoff:promoted->closed",
                   "materialized:S-VORN-0010=true", "materialized:S-VORN-0011=true", "schemaVersion->5",
                   "migrationProvenance", "nextHandoff:N/A->closed"}));
  EXPECT_EQ(entry_for(dry, "docs/.vorn/draft/F-VORN-0011-ready.json"),
            lines({"status:ready->delivered", "materialized:S-VORN-0012=false", "schemaVersion->5",
                   "migrationProvenance", "nextHandoff:N/A->closed"}));
  EXPECT_EQ(entry_for(dry, "docs/.vorn/draft/F-VORN-0013-held.json"), lines({"schemaVersion->5", "migrationProvenance"}));
  EXPECT_EQ(entry_for(dry, "docs/.vorn/steps/S-VORN-0010-a.json"), lines({"schemaVersion->5", "migrationProvenance"}));
  EXPECT_EQ(entry_for(dry, "docs/.vorn/steps/S-VORN-0013-c.json"), lines({"schemaVersion->5", "migrationProvenance"}));
  // The dry-run repair sees only what already is at version 5 on disk.
  const Json& dry_repair = dry["handoffRepair"];
  EXPECT_EQ(dry_repair["report"], "workflow-repair-v5-handoff");
  EXPECT_EQ(dry_repair["dryRun"], true);
  EXPECT_EQ(dry_repair["changes"],
            Json::array({Json{{"path", "docs/.vorn/draft/F-VORN-0012-current.json"},
                              {"changes", lines({"nextHandoff:implement->N/A"})}}}));
  for (const char* rel : docs) EXPECT_EQ(t.get(t.root / "docs/.vorn" / rel), t.get(before / rel)) << rel;
  EXPECT_FALSE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));

  Json applied = wm::migrate_schema_v5(local, t.root, true).value().report;
  EXPECT_EQ(applied["dryRun"], false);
  // Only the lift's own changes match the dry run. The repair list is longer after applying,
  // because it reads the documents as the lift left them.
  EXPECT_EQ(applied["changes"], dry["changes"]);
  // After the applied lift the repair also sees the Step this run brought to version 5.
  const Json& repair = applied["handoffRepair"];
  EXPECT_EQ(repair["dryRun"], false);
  EXPECT_EQ(repair["documentCount"], 2);
  EXPECT_EQ(entry_for(repair, "docs/.vorn/draft/F-VORN-0012-current.json"), lines({"nextHandoff:implement->N/A"}));
  // This Step is changed twice in one run: the lift raises its version without touching the
  // handoff, then the repair turns promote into promoted.
  EXPECT_EQ(entry_for(repair, "docs/.vorn/steps/S-VORN-0010-a.json"), lines({"nextHandoff:promote->promoted"}));

  for (const char* rel : docs) {
    const std::string got = t.get(t.root / "docs/.vorn" / rel);
    auto got_json = parse_json(got);
    auto want = parse_json(t.get(after / rel));
    ASSERT_TRUE(got_json && want) << rel;
    // Compares parsed values to tell whether the run changed this file. If it did not, the raw
    // text must match too, which catches needless reformatting.
    if (*got_json == *parse_json(t.get(before / rel))) {
      EXPECT_EQ(got, t.get(before / rel)) << rel;  // untouched files keep their bytes
      continue;
    }
    // Checked on the text with its real stamp, before without_stamp() alters the parsed copy for
    // the comparison with the fixture.
    EXPECT_EQ(got, workflow_fmt::to_canonical_string(*got_json)) << rel;
    // Member order matters: replaced members stay in place, new ones come last.
    EXPECT_EQ(workflow_fmt::to_canonical_string(without_stamp(*got_json)), workflow_fmt::to_canonical_string(*want))
        << rel;
  }

  // The ledger is rebuilt from the migrated documents.
  Json ledger = t.get_json("docs/.vorn/workflow-ledger.json");
  // Both Features had their status changed by the lift, so "delivered" here shows that the ledger
  // was built after the rewrite and not from the old files.
  EXPECT_EQ(ledger["entries"]["F-VORN-0010"]["status"], "delivered");
  EXPECT_EQ(ledger["entries"]["F-VORN-0011"]["status"], "delivered");

  // Lift and repair both settle in one applied run; a repair that needed a second pass would show
  // up in the nested count.
  Json again = wm::migrate_schema_v5(local, t.root, true).value().report;
  EXPECT_EQ(again["documentCount"], 0);
  EXPECT_EQ(again["handoffRepair"]["documentCount"], 0);
}
