/*
 * Exercises the two layout migrations, from the text rules they apply to whole project trees. The
 * first tests feed single strings and JSON values to the path rewriters; the cleanup tests run the
 * folder removal helpers directly. The tree tests build a LayoutTree, run migrate_layout or
 * migrate_layout_v3, and compare the report and snapshots of the disk. Several make a dry run
 * first, then an applied one: the two reports must agree apart from dryRun, so the dry run has to
 * come before anything is moved. The folder outside the root shows whether a link was followed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "core/workflow/migrate.hpp"
#include "core/workspace.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"

using vorn::test::slurp;
using namespace vorn;
namespace fs = std::filesystem;
namespace wm = vorn::workflow_migrate;

namespace {

// A scratch directory holding the project root ("project") and a sibling folder outside
// it ("outside"), so links can point out of the root.
struct LayoutTree {
  // Declared first because the three paths below are built from it, in this order.
  vorn::test::TempDir tmp{"vorn-layout"};
  fs::path base = tmp.path();
  fs::path root = tmp.mkdir("project");
  fs::path outside = tmp.mkdir("outside");
  // With a fixture name, the contents of that folder are copied into the project root, so a run
  // changes the copy and not the fixture. Without one the project starts empty.
  explicit LayoutTree(const char* fixture = nullptr) {
    if (fixture) fs::copy(fs::path(VORN_FIXTURES) / "layout" / fixture, root, fs::copy_options::recursive);
  }
  // Creates missing parent folders, which a file stream does not do. Binary mode keeps line ends
  // as given, which matters where content is compared byte for byte.
  void put_abs(const fs::path& p, const std::string& body) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
  }
  // rel must be a relative path: joining an absolute one would discard root. Files outside the
  // project go through put_abs.
  void put(const std::string& rel, const std::string& body) const { put_abs(root / rel, body); }
};

// Every entry below `dir` but the project lock of writing commands and `ignore`.
vorn::test::Tree snapshot(const fs::path& dir, std::set<std::string> ignore = {}) {
  // ignore is a copy, so adding the lock does not alter a caller's set such as kLedger. Leaving
  // the lock out lets snapshots taken before and after an applied run be compared.
  ignore.insert("docs/.vorn/.lock");
  return vorn::test::tree_snapshot(dir, ignore);
}

// The files of a fixture tree only (directories that git cannot hold are compared as files).
using vorn::test::files_in;

// An applied run writes the ledger itself, so it is kept out of the comparison with a fixture and
// checked separately.
const std::set<std::string> kLedger = {"docs/.vorn/workflow-ledger.json"};

// Works on a copy, so the caller's report keeps its dryRun field.
Json without_dry_run(Json report) {
  report.erase("dryRun");
  return report;
}

// Turns report entries into text such as "a -> b (symlink)". A set ignores order and merges
// duplicates, so tests that care check the order or the count on their own.
std::set<std::string> records(const Json& list) {
  std::set<std::string> out;
  for (const auto& r : list) {
    std::string s = r["from"].get<std::string>() + " -> " + r["to"].get<std::string>();
    // Moves carry no reason, and a const Json must not be subscripted with a key it lacks, hence
    // the contains check.
    if (r.contains("reason")) s += " (" + r["reason"].get<std::string>() + ")";
    out.insert(s);
  }
  return out;
}

}  // namespace

// The rules replace text in a fixed order. In the last row "../../../Draft/Archive/x" first
// becomes "../../Draft/x", and the later rule then shortens that to "../Draft/x". Paths that are
// already flat pass through unchanged.
TEST(WorkflowMigrateLayoutPaths, FlatLayoutTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"../../Draft/Archive/F-VORN-0001-a.json", "../Draft/F-VORN-0001-a.json"},
      {"../../Steps/Archive/S-VORN-0002-b.json", "../Steps/S-VORN-0002-b.json"},
      {"../../Draft/F-VORN-0001-a.json", "../Draft/F-VORN-0001-a.json"},
      {"../../Steps/S-VORN-0002-b.json", "../Steps/S-VORN-0002-b.json"},
      {"../../Research/R-VORN-0003-b.md", "../Research/R-VORN-0003-b.md"},
      {"docs/workflow/Draft/Archive/x.json", "docs/workflow/Draft/x.json"},
      {"../Archive/old.md", "../old.md"},
      {"../Draft/F-VORN-0001-a.json", "../Draft/F-VORN-0001-a.json"},
      {"no paths here", "no paths here"},
      // Each row works on the output of the row before: row 3 then sees what row 1 left.
      {"../../../Draft/Archive/x", "../Draft/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(wm::normalize_flat_layout_path(c.in), c.out) << c.in;
}

// Prose is rewritten wherever a path occurs in the sentence, and more than once if needed: the
// second case drops two Archive segments. Other/Archive/ is kept because Other is not a document
// folder.
TEST(WorkflowMigrateLayoutPaths, ProsePathsDropArchiveSegments) {
  EXPECT_EQ(wm::normalize_prose_paths("see docs/workflow/Steps/Archive/S-VORN-0002-b.json"),
            "see docs/workflow/Steps/S-VORN-0002-b.json");
  EXPECT_EQ(wm::normalize_prose_paths("Moved from Draft/Archive/ and Steps/Archive/"), "Moved from Draft/ and Steps/");
  // Not an Archive path of a document folder: only the flat table applies.
  EXPECT_EQ(wm::normalize_prose_paths("Other/Archive/x"), "Other/Archive/x");
  EXPECT_EQ(wm::normalize_prose_paths("../../Research/r.md"), "../Research/r.md");
}

// Relative links follow the new places. Draft and Steps both move below docs/.vorn, so "../draft/"
// still works between them, while Research moves to docs/research, one level further up: from
// docs/.vorn/steps that is "../../research/". The rules match plain text and not whole segments,
// which is why UserResearch/ changes too.
TEST(WorkflowMigrateLayoutPaths, LayoutV3Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"docs/workflow/Draft/F-VORN-0001-a.json", "docs/.vorn/draft/F-VORN-0001-a.json"},
      {"docs/workflow/Steps/S-VORN-0002-b.json", "docs/.vorn/steps/S-VORN-0002-b.json"},
      {"docs/workflow/Research/R-VORN-0003-b.md", "docs/research/R-VORN-0003-b.md"},
      {"docs/workflow/.vorn/workflow-ledger.json", "docs/.vorn/workflow-ledger.json"},
      // A full legacy archive path keeps its Archive segment (row 2 runs before row 6).
      {"docs/workflow/Steps/Archive/S-VORN-0002-b.json", "docs/.vorn/steps/Archive/S-VORN-0002-b.json"},
      {"Draft/Archive/F-VORN-0001-a.json", "draft/F-VORN-0001-a.json"},
      {"../Draft/F-VORN-0001-a.json", "../draft/F-VORN-0001-a.json"},
      {"../../Draft/F-VORN-0001-a.json", "../draft/F-VORN-0001-a.json"},
      {"../Steps/S-VORN-0002-b.json", "../steps/S-VORN-0002-b.json"},
      {"../Research/R-VORN-0003-b.md", "../../research/R-VORN-0003-b.md"},
      {"../../Research/R-VORN-0003-b.md", "../../research/R-VORN-0003-b.md"},
      {"UserResearch/notes", "Userresearch/notes"},
      {"nothing to do", "nothing to do"},
  };
  for (const auto& c : cases) {
    // The rules are case-sensitive and write lower-case folder names, so their own output no
    // longer matches. That is what lets a migration run twice.
    EXPECT_EQ(wm::normalize_layout_v3_path(c.in), c.out) << c.in;
    // A second pass over its own output changes nothing.
    EXPECT_EQ(wm::normalize_layout_v3_path(c.out), c.out) << c.out;
  }
}

// These links start from docs/research, so the new folders are reached through "../.vorn/". The
// README rows must win over the general "../Draft/" and "../Steps/" rows, or the link would end in
// "../.vorn/draft/README.md". A bare "Draft/" in running text is left alone.
TEST(WorkflowMigrateLayoutPaths, ResearchMarkdownTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"../Draft/Archive/F-1.json", "../.vorn/draft/F-1.json"},
      {"../Steps/Archive/S-1.json", "../.vorn/steps/S-1.json"},
      {"../Draft/README.md", "../../README.md"},
      {"../Steps/README.md", "../../README.md"},
      {"../Draft/F-VORN-0001-a.json", "../.vorn/draft/F-VORN-0001-a.json"},
      {"../Steps/S-VORN-0002-b.json", "../.vorn/steps/S-VORN-0002-b.json"},
      {"../promoted-registry.md", "../.vorn/workflow-ledger.json"},
      {"../.vorn/workflow-index.json", "../.vorn/workflow-ledger.json"},
      {"`docs/workflow/Draft/x`", "`docs/.vorn/draft/x`"},
      {"docs/workflow/Steps/x", "docs/.vorn/steps/x"},
      {"docs/workflow/Research/x", "docs/research/x"},
      {"Draft/ alone stays", "Draft/ alone stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(wm::normalize_research_md_content(c.in), c.out) << c.in;
}

TEST(WorkflowMigrateLayoutPaths, ValueWalkRewritesStringsNotKeys) {
  // The first key would match a rule if keys were rewritten. Strings are fixed under any key and
  // at any depth, in arrays and in nested objects; numbers, booleans and null pass through.
  Json v = Json::parse(R"({"Draft/Archive/": "Draft/Archive/x", "href": "../../Draft/Archive/F.json",
                           "list": [1, true, null, "../Archive/y", {"href": "../../Steps/S.json"}]})");
  bool changed = false;
  wm::fix_value_hrefs(v, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(v.dump(), R"({"Draft/Archive/":"Draft/x","href":"../Draft/F.json","list":[1,true,null,"../y",{"href":"../Steps/S.json"}]})");

  // Reset before each walk, so that the flag reports on that walk alone.
  changed = false;
  Json same = Json::parse(R"({"href": "../Draft/F.json", "n": 3})");
  wm::fix_value_hrefs(same, changed);
  EXPECT_FALSE(changed);

  Json v3 = Json::parse(R"({"Draft/": {"href": "../Research/r.md"}, "t": "docs/workflow/Draft/"})");
  changed = false;
  wm::fix_v3_value_hrefs(v3, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(v3.dump(), R"({"Draft/":{"href":"../../research/r.md"},"t":"docs/.vorn/draft/"})");
}

// The paths here are plain text cases that need not exist on disk. The result is relative to the
// root with forward slashes, or empty when the path is not below it.
TEST(WorkflowMigrateLayoutPaths, MoveRecordPaths) {
  EXPECT_EQ(wm::move_rel("/p/root", "/p/root/docs/workflow/Draft/F.json"), "docs/workflow/Draft/F.json");
  EXPECT_EQ(wm::move_rel("/p/root/", "/p/root/docs/x"), "docs/x");
  EXPECT_EQ(wm::move_rel("/p/root", "/p/other/x"), "");
  // rootless begins with the same letters as root, so the comparison has to respect whole path
  // components.
  EXPECT_EQ(wm::move_rel("/p/root", "/p/rootless/x"), "");
  EXPECT_EQ(wm::move_rel("/p/root", ""), "");
  EXPECT_EQ(wm::move_rel("/p/root", "/p/root/a\\b"), "a/b");
  // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD. Without that the path
  // could not go into a JSON report, since dump rejects invalid UTF-8 by default.
  EXPECT_EQ(wm::move_rel("/p/root", fs::path("/p/root/bad-\xff.md")), "bad-\xEF\xBF\xBD.md");
}

// A README on its own does not keep a folder alive and is deleted with it. Beside any other file
// both stay, as in notes.
TEST(WorkflowMigrateLayoutCleanup, ArchiveFolderRemovedOnlyWhenEmptyOrReadmeOnly) {
  LayoutTree t;
  fs::create_directories(t.root / "empty");
  t.put("readme/README.md", "x");
  t.put("notes/README.md", "x");
  t.put("notes/notes.md", "x");
  wm::remove_dir_if_empty_or_readme_only(t.root / "empty");
  wm::remove_dir_if_empty_or_readme_only(t.root / "readme");
  wm::remove_dir_if_empty_or_readme_only(t.root / "notes");
  EXPECT_FALSE(fs::exists(t.root / "empty"));
  EXPECT_FALSE(fs::exists(t.root / "readme"));
  EXPECT_TRUE(fs::exists(t.root / "notes/README.md"));
  EXPECT_TRUE(fs::exists(t.root / "notes/notes.md"));
}

TEST(WorkflowMigrateLayoutCleanup, EmptyTreePrunedBottomUpWithoutEnteringLinks) {
  LayoutTree t;
  // b and a become empty only once the folder inside them is gone, so the removal has to work from
  // the deepest folder upwards.
  fs::create_directories(t.root / "L/a/b/c");
  fs::create_directories(t.root / "L/keep");
  t.put("L/keep/file", "x");
  // The target is itself an empty folder, so it would be pruned if the walk went through the link.
  fs::create_directories(t.outside / "empty-outside");
  fs::create_directory_symlink(t.outside / "empty-outside", t.root / "L/link");
  wm::remove_empty_tree(t.root / "L");
  EXPECT_FALSE(fs::exists(t.root / "L/a"));
  EXPECT_TRUE(fs::exists(t.root / "L/keep/file"));
  // The link counts as content: it is neither entered nor removed.
  EXPECT_TRUE(fs::is_symlink(t.root / "L/link"));
  EXPECT_TRUE(fs::is_directory(t.outside / "empty-outside"));

  // Removing a symlink deletes the link and leaves its target. With the file gone too, nothing but
  // empty folders remains and L itself can go.
  fs::remove(t.root / "L/link");
  fs::remove(t.root / "L/keep/file");
  wm::remove_empty_tree(t.root / "L");
  EXPECT_FALSE(fs::exists(t.root / "L"));
}

TEST(WorkflowMigrateLayout, FixtureBeforeAndAfter) {
  LayoutTree t("flatten/before");
  workspace::LocalFs local;
  auto before = snapshot(t.root);

  // The last argument selects whether to apply; false plans the same work and writes nothing.
  Json dry = wm::migrate_layout(local, t.root, false).value().report;
  EXPECT_EQ(snapshot(t.root), before);  // byte for byte
  EXPECT_EQ(dry["report"], "workflow-migrate-layout");
  EXPECT_EQ(dry["status"], "ok");
  EXPECT_EQ(dry["dryRun"], true);
  EXPECT_EQ(dry["moveCount"], 2);
  EXPECT_EQ(dry["moves"][0]["from"], "docs/workflow/Draft/Archive/F-VORN-0007-x.json");
  EXPECT_EQ(dry["moves"][0]["to"], "docs/workflow/Draft/F-VORN-0007-x.json");
  EXPECT_EQ(dry["moves"][1]["from"], "docs/workflow/Steps/Archive/S-VORN-0002-b.json");
  EXPECT_EQ(dry["moves"][1]["to"], "docs/workflow/Steps/S-VORN-0002-b.json");
  // The flat feature and the two documents about to move up.
  EXPECT_EQ(dry["hrefFixCount"], 3);
  // The current flat Step is not replaced by its stale archived copy.
  EXPECT_EQ(dry["skippedCount"], 1);
  EXPECT_EQ(records(dry["skipped"]),
            (std::set<std::string>{"docs/workflow/Steps/Archive/S-VORN-0003-y.json -> "
                                   "docs/workflow/Steps/S-VORN-0003-y.json (target-exists)"}));

  // The dry run left the tree as it was, so this run starts from the same state and must do what
  // was announced, skips included.
  Json applied = wm::migrate_layout(local, t.root, true).value().report;
  EXPECT_EQ(applied["dryRun"], false);
  EXPECT_EQ(without_dry_run(applied), without_dry_run(dry));

  auto expected = snapshot(fs::path(VORN_FIXTURES) / "layout/flatten/after");
  // files_in narrows both sides to files, because a fixture kept in git cannot hold an empty
  // folder that a run may leave.
  EXPECT_EQ(files_in(snapshot(t.root, kLedger)), files_in(expected));
  EXPECT_FALSE(fs::exists(t.root / "docs/workflow/Draft/Archive"));
  EXPECT_TRUE(fs::is_regular_file(t.root / "docs/.vorn/workflow-ledger.json"));

  // A migrated tree plans nothing and rewrites nothing.
  Json again = wm::migrate_layout(local, t.root, true).value().report;
  EXPECT_EQ(again["moveCount"], 0);
  EXPECT_EQ(again["hrefFixCount"], 0);
  EXPECT_EQ(files_in(snapshot(t.root, kLedger)), files_in(expected));
}

// A missing docs/workflow is no error. Even with nothing to move, an applied run removes the old
// index file and writes the ledger, while the dry run leaves the index in place.
TEST(WorkflowMigrateLayout, TreeWithoutLegacyFolder) {
  LayoutTree t;
  t.put("docs/.vorn/workflow-index.json", "{}");
  workspace::LocalFs local;
  Json dry = wm::migrate_layout(local, t.root, false).value().report;
  EXPECT_EQ(dry["moveCount"], 0);
  EXPECT_EQ(dry["moves"], Json::array());
  EXPECT_EQ(dry["hrefFixCount"], 0);
  EXPECT_TRUE(fs::exists(t.root / "docs/.vorn/workflow-index.json"));
  wm::migrate_layout(local, t.root, true).value();
  EXPECT_FALSE(fs::exists(t.root / "docs/.vorn/workflow-index.json"));
  EXPECT_TRUE(fs::is_regular_file(t.root / "docs/.vorn/workflow-ledger.json"));
}

TEST(WorkflowMigrateLayout, RewrittenDocumentIsReplacedNotWrittenInPlace) {
  LayoutTree t;
  t.put("docs/workflow/Steps/S-VORN-0001-a.json", R"({"href": "../../Draft/F-VORN-0001-a.json"})");
  // Both names share one inode, so a write in place would show through the link as well.
  fs::create_hard_link(t.root / "docs/workflow/Steps/S-VORN-0001-a.json", t.outside / "hard-link");
  workspace::LocalFs local;
  Json r = wm::migrate_layout(local, t.root, true).value().report;
  EXPECT_EQ(r["hrefFixCount"], 1);
  // A rewritten document is printed again with an indent of two spaces and no final newline, so
  // its layout changes along with the path.
  EXPECT_EQ(slurp(t.root / "docs/workflow/Steps/S-VORN-0001-a.json"), "{\n  \"href\": \"../Draft/F-VORN-0001-a.json\"\n}");
  // The old inode is untouched: the new text went to a fresh file renamed over the name.
  EXPECT_EQ(slurp(t.outside / "hard-link"), R"({"href": "../../Draft/F-VORN-0001-a.json"})");
  for (const auto& e : fs::directory_iterator(t.root / "docs/workflow/Steps"))
    EXPECT_EQ(e.path().filename(), "S-VORN-0001-a.json");  // no temporary file left
}

TEST(WorkflowMigrateLayout, LinksAreNeverFollowed) {
  LayoutTree t;
  // A document-named link in an archive folder, pointing out of the root.
  t.put_abs(t.outside / "F-VORN-0009-secret.json", R"({"href": "../../Draft/x"})");
  fs::create_directories(t.root / "docs/workflow/Draft/Archive");
  fs::create_symlink(t.outside / "F-VORN-0009-secret.json", t.root / "docs/workflow/Draft/Archive/F-VORN-0009-s.json");
  // The Steps archive folder itself is a link to a folder outside.
  t.put_abs(t.outside / "steps-archive/S-VORN-0001-a.json", R"({"href": "../../Draft/x"})");
  fs::create_directories(t.root / "docs/workflow/Steps");
  fs::create_directory_symlink(t.outside / "steps-archive", t.root / "docs/workflow/Steps/Archive");
  // A flat document that is a link is not rewritten through it.
  t.put_abs(t.outside / "flat.json", R"({"href": "../../Draft/x"})");
  fs::create_symlink(t.outside / "flat.json", t.root / "docs/workflow/Steps/S-VORN-0002-b.json");
  // Taken after the set-up and before the runs, so any change outside the root shows up in the
  // comparison below.
  auto outside_before = snapshot(t.outside);
  workspace::LocalFs local;

  Json dry = wm::migrate_layout(local, t.root, false).value().report;
  Json applied = wm::migrate_layout(local, t.root, true).value().report;
  EXPECT_EQ(without_dry_run(applied), without_dry_run(dry));
  EXPECT_EQ(applied["moveCount"], 0);
  EXPECT_EQ(applied["hrefFixCount"], 0);
  // A linked document is reported under its own name, but a linked folder is reported once,
  // without looking at what it holds. The linked flat Step is not listed: it has no move to skip,
  // and the fix count of 0 shows that it was passed over.
  EXPECT_EQ(records(applied["skipped"]),
            (std::set<std::string>{
                "docs/workflow/Draft/Archive/F-VORN-0009-s.json -> docs/workflow/Draft/F-VORN-0009-s.json (symlink)",
                "docs/workflow/Steps/Archive -> docs/workflow/Steps (symlink)"}));
  EXPECT_EQ(snapshot(t.outside), outside_before);
  EXPECT_TRUE(fs::is_symlink(t.root / "docs/workflow/Draft/Archive/F-VORN-0009-s.json"));
  EXPECT_TRUE(fs::is_symlink(t.root / "docs/workflow/Steps/Archive"));
  EXPECT_TRUE(fs::is_symlink(t.root / "docs/workflow/Steps/S-VORN-0002-b.json"));
}

// When docs/workflow itself is a link, the whole folder is skipped, although a document and an old
// registry wait behind it.
TEST(WorkflowMigrateLayout, LegacyFolderThatIsALinkIsLeftAlone) {
  LayoutTree t;
  t.put_abs(t.outside / "wf/Draft/Archive/F-VORN-0001-a.json", "{}");
  t.put_abs(t.outside / "wf/promoted-registry.md", "x");
  fs::create_directories(t.root / "docs");
  fs::create_directory_symlink(t.outside / "wf", t.root / "docs/workflow");
  auto outside_before = snapshot(t.outside);
  workspace::LocalFs local;
  Json r = wm::migrate_layout(local, t.root, true).value().report;
  EXPECT_EQ(r["moveCount"], 0);
  // The target of this record is empty, so " -> " is followed directly by " (symlink)", which
  // gives the two spaces.
  EXPECT_EQ(records(r["skipped"]), (std::set<std::string>{"docs/workflow ->  (symlink)"}));
  EXPECT_EQ(snapshot(t.outside), outside_before);
}

TEST(WorkflowMigrateLayoutV3, FixtureBeforeAndAfter) {
  LayoutTree t("v3/before");
  workspace::LocalFs local;
  auto before = snapshot(t.root);

  Json dry = wm::migrate_layout_v3(local, t.root, false).value().report;
  EXPECT_EQ(snapshot(t.root), before);
  EXPECT_EQ(dry["report"], "workflow-migrate-layout-v3");
  EXPECT_EQ(dry["status"], "ok");
  EXPECT_EQ(dry["dryRun"], true);
  // Compared as a set; the count of 6 below rules out a duplicate that the set would hide, and
  // moves[0] checks the order.
  EXPECT_EQ(records(dry["moves"]),
            (std::set<std::string>{
                "docs/workflow/Draft/F-VORN-0001-a.json -> docs/.vorn/draft/F-VORN-0001-a.json",
                "docs/workflow/Draft/Archive/F-VORN-0005-old.json -> docs/.vorn/draft/F-VORN-0005-old.json",
                "docs/workflow/Steps/Archive/S-VORN-0002-b.json -> docs/.vorn/steps/S-VORN-0002-b.json",
                "docs/workflow/.vorn/workflow-index.json -> docs/.vorn/workflow-index.json",
                "docs/workflow/Research/R-VORN-0003-b.md -> docs/research/R-VORN-0003-b.md",
                "docs/workflow/Research/Friction/inbox.jsonl -> docs/research/Friction/inbox.jsonl",
            }));
  EXPECT_EQ(dry["moveCount"], 6);
  // Rows run in order: the flat Draft folder comes before its archive.
  EXPECT_EQ(dry["moves"][0]["from"], "docs/workflow/Draft/F-VORN-0001-a.json");
  // The three documents, the moved research note and the research note already in place.
  EXPECT_EQ(dry["hrefFixCount"], 5);
  // Neither the current audit log nor the flat Feature is replaced by a legacy copy.
  EXPECT_EQ(records(dry["skipped"]),
            (std::set<std::string>{
                "docs/workflow/.vorn/audit.jsonl -> docs/.vorn/audit.jsonl (target-exists)",
                "docs/workflow/Draft/Archive/F-VORN-0001-a.json -> docs/.vorn/draft/F-VORN-0001-a.json (target-exists)",
            }));

  // Two legacy sources can share one target, as the flat and archived F-VORN-0001-a.json do. The
  // plan has to notice that before the first file is moved, or the dry and applied reports would
  // differ.
  Json applied = wm::migrate_layout_v3(local, t.root, true).value().report;
  EXPECT_EQ(without_dry_run(applied), without_dry_run(dry));
  auto expected = snapshot(fs::path(VORN_FIXTURES) / "layout/v3/after");
  EXPECT_EQ(files_in(snapshot(t.root, kLedger)), files_in(expected));
  // Emptied legacy folders are pruned; the ones still holding files stay.
  EXPECT_FALSE(fs::exists(t.root / "docs/workflow/Research"));
  EXPECT_FALSE(fs::exists(t.root / "docs/workflow/Steps/Archive"));
  EXPECT_TRUE(fs::exists(t.root / "docs/workflow/Steps/README.md"));

  // The ledger was left out of the fixture comparison, so its entries are checked here.
  // F-VORN-0005 shows that a document from the archive is indexed at its new place.
  Json ledger = Json::parse(slurp(t.root / "docs/.vorn/workflow-ledger.json"));
  for (const char* id : {"F-VORN-0001", "F-VORN-0005", "S-VORN-0002"}) EXPECT_TRUE(ledger["entries"].contains(id)) << id;

  // The skipped legacy files are still on disk, so this also shows that a repeated run does not
  // move them later.
  Json again = wm::migrate_layout_v3(local, t.root, true).value().report;
  EXPECT_EQ(again["moveCount"], 0);
  EXPECT_EQ(again["hrefFixCount"], 0);
  EXPECT_EQ(files_in(snapshot(t.root, kLedger)), files_in(expected));
}

TEST(WorkflowMigrateLayoutV3, LegacyLedgerDoesNotReplaceTheCurrentOne) {
  LayoutTree t;
  // Neither ledger text is JSON, and the run must still succeed. Two legacy files, the ledger and
  // a Step, have a target that already exists; both must stay where they are with their content
  // unchanged.
  t.put("docs/workflow/.vorn/workflow-ledger.json", "legacy ledger");
  t.put("docs/.vorn/workflow-ledger.json", "current ledger");
  t.put("docs/workflow/Steps/S-VORN-0001-a.json", "{}");
  t.put("docs/.vorn/steps/S-VORN-0001-a.json", R"({"current": true})");
  workspace::LocalFs local;
  Json r = wm::migrate_layout_v3(local, t.root, true).value().report;
  EXPECT_EQ(r["moveCount"], 0);
  EXPECT_EQ(r["skippedCount"], 2);
  EXPECT_EQ(slurp(t.root / "docs/workflow/.vorn/workflow-ledger.json"), "legacy ledger");
  EXPECT_EQ(slurp(t.root / "docs/workflow/Steps/S-VORN-0001-a.json"), "{}");
  EXPECT_EQ(slurp(t.root / "docs/.vorn/steps/S-VORN-0001-a.json"), R"({"current": true})");
  EXPECT_NE(slurp(t.root / "docs/.vorn/workflow-ledger.json"), "legacy ledger");  // rebuilt, not moved
}

TEST(WorkflowMigrateLayoutV3, LinksAreNeverFollowed) {
  LayoutTree t;
  // Research holds a link to a folder outside and a link to a Markdown file outside.
  t.put_abs(t.outside / "private/notes.md", "../Draft/x");
  t.put_abs(t.outside / "loose.md", "../Draft/x");
  // The one real file in Research, and so the one move and the one fix expected below.
  t.put("docs/workflow/Research/R-VORN-0001-a.md", "../Draft/F-VORN-0001-a.json");
  fs::create_directory_symlink(t.outside / "private", t.root / "docs/workflow/Research/private");
  fs::create_symlink(t.outside / "loose.md", t.root / "docs/workflow/Research/loose.md");
  // The current research folder already has a link into the outside folder.
  fs::create_directories(t.root / "docs/research");
  // notes.md behind this link holds a path that the Markdown rules would change, so following the
  // link while fixing the research folder would alter the file outside.
  fs::create_directory_symlink(t.outside / "private", t.root / "docs/research/mirror");
  // The new steps folder is a link out of the root: nothing is moved into it.
  t.put("docs/workflow/Steps/S-VORN-0001-a.json", R"({"href": "../Draft/F-VORN-0001-a.json"})");
  fs::create_directories(t.outside / "steps");
  fs::create_directories(t.root / "docs/.vorn");
  // Here the target's parent is the link and the source is an ordinary file. Moving it would carry
  // the Step out of the project, so the move is skipped with the reason symlink.
  fs::create_directory_symlink(t.outside / "steps", t.root / "docs/.vorn/steps");
  auto outside_before = snapshot(t.outside);
  workspace::LocalFs local;

  Json dry = wm::migrate_layout_v3(local, t.root, false).value().report;
  Json applied = wm::migrate_layout_v3(local, t.root, true).value().report;
  EXPECT_EQ(without_dry_run(applied), without_dry_run(dry));
  EXPECT_EQ(records(applied["moves"]),
            (std::set<std::string>{"docs/workflow/Research/R-VORN-0001-a.md -> docs/research/R-VORN-0001-a.md"}));
  // The Step holds an old path too, but it is not moved and so does not count.
  EXPECT_EQ(applied["hrefFixCount"], 1);
  EXPECT_EQ(records(applied["skipped"]),
            (std::set<std::string>{
                "docs/workflow/Research/private -> docs/research/private (symlink)",
                "docs/workflow/Research/loose.md -> docs/research/loose.md (symlink)",
                "docs/workflow/Steps/S-VORN-0001-a.json -> docs/.vorn/steps/S-VORN-0001-a.json (symlink)",
            }));
  // Covers the empty steps folder as well: a Step moved through the link would appear there.
  EXPECT_EQ(snapshot(t.outside), outside_before);
  EXPECT_EQ(slurp(t.root / "docs/research/R-VORN-0001-a.md"), "../.vorn/draft/F-VORN-0001-a.json");
  EXPECT_TRUE(fs::is_regular_file(t.root / "docs/workflow/Steps/S-VORN-0001-a.json"));
}
