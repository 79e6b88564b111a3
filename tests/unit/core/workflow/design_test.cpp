/*
 * Exercises the scan that reports where a project tree still uses "plan" words and what each name
 * would become. The tests go from small to large: the word replacement, the conversion of absolute
 * paths to root-relative ones, then the whole inventory, and last the walk beneath it. Each tree
 * test builds its own temporary directory, so no state passes between tests. The inventory is a
 * dry run, so its JSON report is the result to check and the tree must come out as it went in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/workflow/design.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;
namespace wd = vorn::workflow_design;

namespace {

// A throwaway project root for one test. The member order matters: root is initialised from
// tmp.path(), so tmp has to be declared first.
struct DesignTree {
  vorn::test::TempDir tmp{"vorn-design"};
  fs::path root = tmp.path();
  // Creates the parent folders first, because an ofstream does not create them. Binary mode writes
  // the body byte for byte, which the invalid UTF-8 case relies on.
  void put(const std::string& rel, const std::string& body) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << body;
  }
};

// Builds the expected list in the given order. JSON arrays compare by position, so a check against
// this also pins the sort order of the report.
Json strings(std::initializer_list<const char*> l) {
  Json a = Json::array();
  for (auto s : l) a.push_back(s);
  return a;
}

}  // namespace

// The longer words have to win over "plan". If "plan" were replaced first, "Planning" would become
// "Designning" instead of "Designing". Where no longer word matches in that exact case, the
// shorter one still applies: "PLANNER" is "PLAN" plus "NER" and gives "DESIGNNER".
TEST(WorkflowDesign, TokenReplacementTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Planning notes", "Designing notes"},
      {"planning PLANNING", "designing DESIGNING"},
      {"Planned planned PLANNED", "Designed designed DESIGNED"},
      {"Plan plan PLAN", "Design design DESIGN"},
      {"PlAn", "PlAn"},             // mixed spelling is left alone
      {"planNED", "designNED"},     // "planned" does not match, "plan" does
      {"Plans", "Designs"},
      {"PLANNER", "DESIGNNER"},     // "PLANNED" does not match, "PLAN" does
      {"airplane", "airdesigne"},   // inside longer words too
      {"explanation.md", "exdesignation.md"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wd::replace_token_case(c.in), c.out) << c.in;
}

// The root is stripped at a folder boundary, not as a bare text prefix: "/p/rootx/a.md" begins
// with "/p/root" yet comes back whole. Backslashes turn into slashes, and the invalid byte 0xFF
// becomes the three bytes EF BF BD, the UTF-8 replacement character, so the result can go into
// JSON.
TEST(WorkflowDesign, RelativePaths) {
  EXPECT_EQ(wd::migrate_rel("/p/root", "/p/root/docs/a.md"), "docs/a.md");
  EXPECT_EQ(wd::migrate_rel("/p/root/", "/p/root/docs/a.md"), "docs/a.md");
  EXPECT_EQ(wd::migrate_rel("/p/root", "/p/rootx/a.md"), "/p/rootx/a.md");
  EXPECT_EQ(wd::migrate_rel("/p/root", "/p/root/a\\b.md"), "a/b.md");
  EXPECT_EQ(wd::migrate_rel("/p/root", std::string("/p/root/\xff.md")), "\xEF\xBF\xBD.md");
}

// A root that does not exist gives the same report as an empty one, with two empty arrays and no
// error.
TEST(WorkflowDesign, EmptyAndMissingProjects) {
  DesignTree t;
  const Json expected = {
      {"report", "design-stage-migration/v1"},
      {"mode", "dry-run"},
      {"note", "one-time historical plan->design rename; proposal-only inventory of any residual tokens"},
      {"fileEdits", Json::array()},
      {"pathEdits", Json::array()},
      {"writes", "none"},
  };
  EXPECT_EQ(wd::migrate_design_inventory(t.root).value(), expected);
  EXPECT_EQ(wd::migrate_design_inventory(t.root / "missing").value(), expected);
  // Member order is part of the report.
  auto r = wd::migrate_design_inventory(t.root).value();
  // The keys are collected by iteration so that their order is checked directly, whatever object
  // equality makes of it.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "mode", "note", "fileEdits", "pathEdits", "writes"}));
}

// The expected lists show three rules. A changed path renames its last component alone, so
// "docs/planning/plan.md" keeps "planning" on the right while the folder has an entry of its own.
// Nothing under .git or a node_modules folder is listed, at the top or deeper. Links and pipes
// count as names to rename but not as files to edit.
TEST(WorkflowDesign, FixtureTreeInventory) {
  DesignTree t;
  fs::copy(fs::path(VORN_FIXTURES) / "design/tree", t.root, fs::copy_options::recursive);
  // Folders git cannot hold, and entries that are not plain files, are made here.
  t.put(".git/plan.md", "plan");
  t.put("node_modules/planx/plan.md", "plan");
  t.put("docs/deep/node_modules/plan.md", "plan");
  // Contains "plan" but is not valid UTF-8, and is expected to be absent from fileEdits without
  // making the inventory fail.
  t.put("bad.md", std::string("plan \xff\xfe"));
  // The target ".." is resolved from docs, the folder that holds the link, so it leads to the
  // root. A walk that followed it would meet docs/plan-loop again inside itself.
  fs::create_directory_symlink("..", t.root / "docs/plan-loop");  // a loop back to the root
  // Opening a pipe for reading normally blocks until a writer appears, so the scan has to list
  // this entry without opening it.
  ASSERT_EQ(::mkfifo((t.root / "planpipe.md").c_str(), 0600), 0);

  // Taken after the whole setup, so that the later comparison covers the inventory call alone. The
  // iterator does not follow directory links by default, so the loop does not trap it.
  std::vector<std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(t.root)) before.push_back(e.path().string());

  Json r = wd::migrate_design_inventory(t.root).value();
  EXPECT_EQ(r["fileEdits"], strings({"README.md", "explanation.md", "src/data.json"}));
  EXPECT_EQ(r["pathEdits"], strings({
                                "docs/plan-loop -> docs/design-loop",
                                "docs/planning -> docs/designing",
                                "docs/planning/plan.md -> docs/planning/design.md",
                                "explanation.md -> exdesignation.md",
                                "planpipe.md -> designpipe.md",
                                "src/planner.js -> src/designner.js",
                            }));
  EXPECT_EQ(r["writes"], "none");

  // Nothing was written, renamed or removed.
  std::vector<std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(t.root)) after.push_back(e.path().string());
  EXPECT_EQ(before, after);
}

// The walk fills two lists in one pass: entries takes folders and files, files takes the plain
// file alone. The size check is an ASSERT because the lines after it index into entries.
TEST(WorkflowDesign, WalkListsFolderBeforeItsContents) {
  DesignTree t;
  t.put("a/b.txt", "x");
  std::vector<fs::path> files, entries;
  ASSERT_TRUE(wd::migrate_walk(t.root, files, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], t.root / "a");
  EXPECT_EQ(entries[1], t.root / "a/b.txt");
  EXPECT_EQ(files, (std::vector<fs::path>{t.root / "a/b.txt"}));
}
