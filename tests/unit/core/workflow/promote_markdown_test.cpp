// Promotion of a legacy Markdown Step: the pieces (links, READMEs, registry) and the change.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/beneath.hpp"
#include "core/workflow/promote.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;
namespace wp = vorn::workflow_promote;

namespace {

// Builds a workspace named after the running test, so it can be created only inside a test, where
// current_test_info() is not null. A test that needs a second tree passes a suffix to tell the two
// apart.
struct MdTree {
  vorn::test::TempDir tmp;
  fs::path dir;
  explicit MdTree(const std::string& suffix = "")
      : tmp("vorn_mdpromote_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix),
        dir(tmp.path()) {
    fs::create_directories(dir / "docs/.vorn/steps");
    fs::create_directories(dir / "docs/workflow");
  }
  // Replaces the whole file if it already exists, which the table-driven tests rely on to reset a
  // Step or registry between cases.
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
  // Uses a fixed date, so registry rows are predictable. The result is a plan held in memory; the
  // tests inspect its rename and writes and do not look for changes on disk.
  Result<apply::ControlledChange> promote(const std::string& target,
                                          std::optional<std::string> summary = std::nullopt) const {
    return wp::promote_change(workspace::LocalFs{}, dir, target, summary, "2026-07-01");
  }
};

// Has the five-column separator that insertion looks for, and one existing row below it so that
// the position of a new row can be seen.
const char* kRegistry =
    "# Registry\n\n| Step | Promoted | File | Validation | Root |\n|---|---|---|---|---|\n| [S-VORN-0001](x) | d | f | v | r |\n";

// The status bullet is passed as raw text so that tests can vary its quoting. The extra text must
// bring its own line feeds. The closing link is relative to the steps folder, so it has to change
// when the Step moves down into the Archive.
std::string step_md(const std::string& status_bullet, const std::string& extra = "") {
  return "# Step S-VORN-0004: Cache warm-up\n\n- `stepId`: `S-VORN-0004`\n" + status_bullet + "\n" + extra +
         "\nSee [feature](../draft/F-VORN-0002-cache.md).\n";
}

}  // namespace

// Links are resolved against the old folder and written again relative to the new one, one level
// deeper. The last two arguments are the Step's own path before and after the move.
TEST(WorkflowPromoteMarkdown, LinksAreRebasedToTheArchive) {
  const fs::path steps = "/p/docs/.vorn/steps";
  const fs::path archive = steps / "Archive";
  // A link to the Step itself stays as it is because its target moves along, while a sibling gains
  // "../" and a target already in the Archive loses its "Archive/" prefix. Pure anchors, targets
  // with a scheme in either case, and targets in angle brackets or with blanks are left alone.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"[f](../draft/F-VORN-0002-cache.md)", "[f](../../draft/F-VORN-0002-cache.md)"},
      {"[s](S-VORN-0004-cache.md#scope)", "[s](S-VORN-0004-cache.md#scope)"},
      {"[s](./S-VORN-0004-cache.md)", "[s](S-VORN-0004-cache.md)"},
      {"[n](S-VORN-0005-api.md)", "[n](../S-VORN-0005-api.md)"},
      {"![i](img/a.png)", "![i](../img/a.png)"},
      {"[a](Archive/S-VORN-0001-old.md)", "[a](S-VORN-0001-old.md)"},
      {"[d](../../../README.md#top)", "[d](../../../../README.md#top)"},
      {"[t](#goal)", "[t](#goal)"},
      {"[m](mailto:a@b.c) [p](tel:123) [w](https://x.org/a.md) [W](HTTPS://X.ORG)",
       "[m](mailto:a@b.c) [p](tel:123) [w](https://x.org/a.md) [W](HTTPS://X.ORG)"},
      {"[b](<notes.md>) [sp](some file.md)", "[b](<notes.md>) [sp](some file.md)"},
      {"no links ] ( here", "no links ] ( here"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wp::rewrite_relative_markdown_links(c.in, steps, archive, steps / "S-VORN-0004-cache.md",
                                                  archive / "S-VORN-0004-cache.md"),
              c.out)
        << c.in;
}

TEST(WorkflowPromoteMarkdown, LexicalPaths) {
  // ".." removes the component before it, purely on the text, without asking the file system.
  EXPECT_EQ(wp::lexical_components("/a/./b/../c"), (std::vector<std::string>{"/", "a", "c"}));
  // At the root there is nothing to remove, so ".." has no effect.
  EXPECT_EQ(wp::lexical_components("/../a"), (std::vector<std::string>{"/", "a"}));
  // A leading ".." in a relative path is dropped rather than kept, and the trailing slash adds no
  // empty component.
  EXPECT_EQ(wp::lexical_components("../a/b/"), (std::vector<std::string>{"a", "b"}));
  // An absolute second path replaces the first.
  EXPECT_EQ(wp::lexical_join("/a/b", "/c/d"), fs::path("/c/d"));
  EXPECT_EQ(wp::relative_markdown_path("/a/b", "/a/b"), ".");
  // The first argument is a folder. The common part is /a, so the way leads up two levels, out of
  // c and b, and then down to x/y.md.
  EXPECT_EQ(wp::relative_markdown_path("/a/b/c", "/a/x/y.md"), "../../x/y.md");
  // Splits at the first "#" and leaves it on the anchor, so joining the two parts gives the
  // original target back.
  EXPECT_EQ(wp::split_anchor("a.md#x#y"), (std::pair<std::string, std::string>{"a.md", "#x#y"}));
  EXPECT_EQ(wp::split_anchor("a.md"), (std::pair<std::string, std::string>{"a.md", ""}));
  EXPECT_FALSE(wp::is_external_link(""));
  EXPECT_FALSE(wp::is_external_link("a.md"));
  // The scheme may contain "+", not just letters.
  EXPECT_TRUE(wp::is_external_link("git+ssh://h/r"));
}

TEST(WorkflowPromoteMarkdown, RegistryRowAndInsertion) {
  EXPECT_EQ(wp::registry_row("S-VORN-0004", "2026-07-01", "S-VORN-0004-cache.md", "all green", "No"),
            "| [S-VORN-0004](Steps/Archive/S-VORN-0004-cache.md) | 2026-07-01 `promoted` | "
            "[Steps/Archive/S-VORN-0004](Steps/Archive/S-VORN-0004-cache.md) | all green | No |");
  // The row goes directly under the separator, so the newest promotion comes first.
  auto r = wp::insert_registry_row(kRegistry, "| new |", "S-VORN-0004");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r,
            "# Registry\n\n| Step | Promoted | File | Validation | Root |\n|---|---|---|---|---|\n| new |\n"
            "| [S-VORN-0001](x) | d | f | v | r |\n");
  // A separator that ends the text without a line feed gets one before the row.
  EXPECT_EQ(*wp::insert_registry_row("| a | b | c | d | e |\n| - | - | - | - | - |", "| new |", "S-VORN-0004"),
            "| a | b | c | d | e |\n| - | - | - | - | - |\n| new |\n");

  struct Refusal {
    std::string registry, error;
  } refusals[] = {
      {"x [S-VORN-0004](anything) y\n|---|---|---|---|---|\n", "promoted-registry.md already contains S-VORN-0004"},
      {"", "promoted-registry.md table separator not found"},
      {"| a | b | c | d | e |\n|:--|---|---|---|---|\n", "promoted-registry.md table separator not found"},
      {"| a | b | c | d |\n|---|---|---|---|\n", "promoted-registry.md table separator not found"},
  };
  // The duplicate search covers the whole text, not just table rows, as the first case shows. A
  // separator with alignment colons or with four columns is not recognised, while blanks around
  // the dashes, as above, are accepted.
  for (const auto& c : refusals) {
    auto bad = wp::insert_registry_row(c.registry, "| new |", "S-VORN-0004");
    ASSERT_FALSE(bad.ok()) << c.registry;
    EXPECT_EQ(bad.error(), c.error);
  }
  // Another Step's link that merely starts with the same id does not count as a duplicate.
  EXPECT_TRUE(wp::insert_registry_row("[S-VORN-0004-2](x)\n|---|---|---|---|---|\n", "| n |", "S-VORN-0004").ok());
}

TEST(WorkflowPromoteMarkdown, ReadmeIndexLines) {
  const std::string f = "S-VORN-0004-cache.md", id = "S-VORN-0004";
  struct Case {
    const char* line;
    bool index;
  } cases[] = {
      {"- [cache](S-VORN-0004-cache.md#goal): x", true},
      {"  - [cache](S-VORN-0004-cache.md)\r", true},
      {"- `S-VORN-0004`: in review", true},
      {"- `S-VORN-0004-cache.md`", true},
      {"- [other](S-VORN-0009-x.md): after S-VORN-0004-cache.md", false},
      {"- `S-VORN-0004-2`: sub-Step", false},
      {"* `S-VORN-0004`: star list", false},
      {"-", false},
  };
  // A line counts when it is a "-" bullet that opens with a link to the file or with a code span
  // holding exactly the id or the file name. Indentation, an anchor and a trailing carriage return
  // do not matter. A later mention of the file, a longer id such as S-VORN-0004-2 or a "*" bullet
  // does not count.
  for (const auto& c : cases) EXPECT_EQ(wp::is_step_index_line(c.line, f, id), c.index) << c.line;
  // The line goes together with its line feed, so no blank line is left behind.
  EXPECT_EQ(wp::remove_index_line("# S\n- `S-VORN-0004`: a\n- [o](S-VORN-0009-x.md)\n", f, id),
            "# S\n- [o](S-VORN-0009-x.md)\n");
  // Text without a matching line comes back unchanged, including its CRLF.
  EXPECT_EQ(wp::remove_index_line("no index\r\n", f, id), "no index\r\n");

  // An empty README still gets the blank line that precedes the entry.
  EXPECT_EQ(wp::add_archive_index_line("", f, "Cache"), "\n- [`S-VORN-0004-cache.md`](S-VORN-0004-cache.md): Cache.\n");
  // The entry joins the end of the list above the "## Archive Rule" heading, and the run of blank
  // lines before the heading shrinks to one.
  EXPECT_EQ(wp::add_archive_index_line("# A\n- x\n\n\n## Archive Rule\nr\n", f, "Cache"),
            "# A\n- x\n- [`S-VORN-0004-cache.md`](S-VORN-0004-cache.md): Cache.\n\n## Archive Rule\nr\n");
  // A README that already names the file, in a code span or a link, is returned as it is, without
  // even a final line feed added, so repeating the step does no harm.
  for (const char* named : {"# A\nsee `S-VORN-0004-cache.md`\n", "# A\n[x](S-VORN-0004-cache.md)"})
    EXPECT_EQ(wp::add_archive_index_line(named, f, "Cache"), named);
}

TEST(WorkflowPromoteMarkdown, FieldsAndTitle) {
  // Holds the awkward forms: a value on the line after its key, blanks inside the backquotes, and
  // `aXb` ahead of `a.b`, which would match first if the dot in a field name were taken as a
  // pattern.
  const std::string md = "# Step  S-VORN-0004:  Warm up \n- `stepId`:\n  ` S-VORN-0004 `\n- `aXb`: `x`\n- `a.b`: `dot`\n";
  EXPECT_EQ(wp::first_backtick_field(md, "stepId"), std::optional<std::string>("S-VORN-0004"));
  EXPECT_EQ(wp::first_backtick_field(md, "a.b"), std::optional<std::string>("dot"));
  EXPECT_EQ(wp::first_backtick_field(md, "rootMount"), std::nullopt);
  EXPECT_EQ(wp::step_title(md, "S-VORN-0004"), "Warm up");
  // A heading for another Step is not used as title; the id stands in for it.
  EXPECT_EQ(wp::step_title("# Step S-VORN-0005: other", "S-VORN-0004"), "S-VORN-0004");
}

TEST(WorkflowPromoteMarkdown, ChangeMovesTheStepAndUpdatesIndexes) {
  MdTree t;
  // The blanks inside the status backquotes are deliberate: the value must pass the check and the
  // same bullet must then be rewritten.
  t.put("docs/.vorn/steps/S-VORN-0004-cache.md",
        step_md("- `status`: ` review-passed `", "- `nextHandoff`: `promote`\n- `rootMount`: `Yes`\n"));
  t.put("docs/workflow/promoted-registry.md", kRegistry);
  auto c = t.promote("S-VORN-0004", "given");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->action, "workflow.promote-step");
  ASSERT_TRUE(c->rename.has_value());
  EXPECT_EQ(c->rename->from, "docs/.vorn/steps/S-VORN-0004-cache.md");
  EXPECT_EQ(c->rename->to, "docs/.vorn/steps/Archive/S-VORN-0004-cache.md");
  // Stops here if the count differs, since the checks below index into the list. The order is the
  // Step, both READMEs, then the registry.
  ASSERT_EQ(c->writes.size(), 4u);
  // The new text is addressed to the rename's destination, not to the old path.
  EXPECT_EQ(c->writes[0].path, "docs/.vorn/steps/Archive/S-VORN-0004-cache.md");
  EXPECT_EQ(c->writes[1].path, "docs/.vorn/steps/README.md");
  EXPECT_EQ(c->writes[2].path, "docs/.vorn/steps/Archive/README.md");
  EXPECT_EQ(c->writes[3].path, "docs/workflow/promoted-registry.md");
  // The checked status bullet is the one rewritten, even with blanks inside its backquotes.
  std::string archived = step_md("- `status`: `promoted`", "- `nextHandoff`: `promoted`\n- `rootMount`: `Yes`\n");
  // The 9 characters are the length of "(../draft", so just the start of the link is swapped for
  // its form one level deeper.
  archived.replace(archived.find("(../draft"), 9, "(../../draft");
  EXPECT_EQ(c->writes[0].content, archived);
  // The steps README does not exist in this tree, and it is still part of the plan, with empty
  // text.
  EXPECT_EQ(c->writes[1].content, "");
  EXPECT_EQ(c->writes[2].content, "\n- [`S-VORN-0004-cache.md`](S-VORN-0004-cache.md): Cache warm-up.\n");
  // The summary passed in fills the validation cell, rootMount fills the last one, and the new row
  // stands above the existing one.
  EXPECT_NE(c->writes[3].content.find("| given | Yes |\n| [S-VORN-0001]"), std::string::npos) << c->writes[3].content;
  ASSERT_EQ(c->preconditions.size(), 5u);
  EXPECT_EQ(c->preconditions[2]["id"], "archive-no-collision");
  EXPECT_EQ(c->preconditions[4]["id"], "registry-no-duplicate");
  // The link to F-VORN-0002 in the body does not count as the Step's feature.
  EXPECT_FALSE(c->feature_id.has_value());
  EXPECT_EQ(c->validation_handoff, (std::vector<std::string>{"cargo test --workspace",
                                                             "vorn validation run --scope skill-router"}));
  EXPECT_EQ(c->rollback_note,
            "reverse rename Archive/S-VORN-0004-cache.md -> Steps/S-VORN-0004-cache.md; restore status/nextHandoff; "
            "remove registry row for S-VORN-0004; restore both README index lines; or `git checkout -- docs/.vorn/`");
}

TEST(WorkflowPromoteMarkdown, SummarySources) {
  MdTree t;
  t.put("docs/workflow/promoted-registry.md", kRegistry);
  struct Case {
    std::string extra;
    std::optional<std::string> given;
    std::string cell;  // the validation and root-mount cells of the row
  } cases[] = {
      {"- `validationSummary`: `quoted`\n", std::nullopt, "| quoted | No |"},
      {"- `validationSummary`:   loose text  \n", std::nullopt, "| loose text | No |"},
      {"- `validationSummary`: `quoted`\n", std::string(""), "|  | No |"},
  };
  // The same id is promoted three times in one tree. That works because promote_change only plans:
  // had an earlier round moved the file, the Archive check would refuse the next.
  for (const auto& c : cases) {
    t.put("docs/.vorn/steps/S-VORN-0004-cache.md", step_md("- `status`: `review-passed`", c.extra));
    auto r = t.promote("S-VORN-0004", c.given);
    ASSERT_TRUE(r.ok()) << r.error();
    // An empty summary passed by the caller still beats the bullet and gives a blank cell, so
    // "given but empty" differs from "not given". A bullet without backquotes is read to the end
    // of its line and trimmed. With no rootMount bullet the last cell is "No".
    EXPECT_NE(r->writes[3].content.find(c.cell), std::string::npos) << r->writes[3].content;
    // The summary goes to the registry only; the Step text keeps its bullets as they were.
    EXPECT_NE(r->writes[0].content.find(c.extra), std::string::npos);
  }
}

TEST(WorkflowPromoteMarkdown, Refusals) {
  MdTree t;
  t.put("docs/workflow/promoted-registry.md", kRegistry);
  const std::string ok = step_md("- `status`: `review-passed`", "- `validationSummary`: `v`\n");
  struct Case {
    std::string step, registry, error;
  } cases[] = {
      {"- `status`: `review-passed`\n", kRegistry, "Step missing stepId field"},
      {step_md("- `status`: `review-passed`"), kRegistry,
       "missing validation summary; pass --validation-summary or add validationSummary to Step"},
      {step_md("- `status`: implement-done"), kRegistry,
       "Step S-VORN-0004 must be review-passed before promotion; current status=missing"},
      {step_md("- `status`: `designed`"), kRegistry,
       "Step S-VORN-0004 must be review-passed before promotion; current status=designed"},
      {ok, std::string(kRegistry) + "| [S-VORN-0004](old) |\n", "promoted-registry.md already contains S-VORN-0004"},
      {ok, "# empty registry\n", "promoted-registry.md table separator not found"},
  };
  // Both files are rewritten for each case, so no case depends on the one before. A status without
  // backquotes is reported as "missing", not by the word it holds.
  for (const auto& c : cases) {
    t.put("docs/.vorn/steps/S-VORN-0004-cache.md", c.step);
    t.put("docs/workflow/promoted-registry.md", c.registry);
    auto r = t.promote("S-VORN-0004");
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // A missing registry has no separator either.
  fs::remove(t.dir / "docs/workflow/promoted-registry.md");
  t.put("docs/.vorn/steps/S-VORN-0004-cache.md", ok);
  // The absent file is handled like an empty registry, so the message is the same as for one
  // without a table.
  EXPECT_EQ(t.promote("S-VORN-0004").error(), "promoted-registry.md table separator not found");

  // Something of the same name in the Archive refuses before the Step is read.
  t.put("docs/.vorn/steps/S-VORN-0004-cache.md", "no bullets at all");
  // A folder of that name blocks the promotion just as a file would. Had the Step been read first,
  // the error would be the one about the missing stepId.
  fs::create_directories(t.dir / "docs/.vorn/steps/Archive/S-VORN-0004-cache.md");
  EXPECT_EQ(t.promote("S-VORN-0004").error(), "Archive already contains S-VORN-0004-cache.md");
  fs::remove(t.dir / "docs/.vorn/steps/Archive/S-VORN-0004-cache.md");
  t.put("docs/.vorn/steps/Archive/S-VORN-0004-cache.md", "old");
  // Naming the target by file name instead of id leads to the same check.
  EXPECT_EQ(t.promote("S-VORN-0004-cache.md").error(), "Archive already contains S-VORN-0004-cache.md");
}

// The link lies in the steps folder but leads out of it. It is refused both by id and by file
// name, so neither way of naming a target may skip the check on where the file really is.
TEST(WorkflowPromoteMarkdown, LinkedTargetOutsideTheStepsFolderIsRefused) {
  MdTree t;
  t.put("outside/S-VORN-0006-x.json", R"({"stepId":"S-VORN-0006","status":"review-passed"})");
  fs::create_symlink(t.dir / "outside/S-VORN-0006-x.json", t.dir / "docs/.vorn/steps/S-VORN-0006-x.json");
  for (const char* target : {"S-VORN-0006", "S-VORN-0006-x.json"}) {
    auto r = t.promote(target, "s");
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_EQ(r.error(), std::string("target must be a Step id or a file name inside docs/.vorn/steps/: ") + target);
  }
  // A steps folder that is itself a link stays usable.
  MdTree u("-linked");
  // The constructor has already made a real folder here, and a link cannot be created over an
  // existing name.
  fs::remove_all(u.dir / "docs/.vorn/steps");
  u.put("real/S-VORN-0007-x.json", R"({"stepId":"S-VORN-0007","status":"review-passed"})");
  fs::create_directory_symlink(u.dir / "real", u.dir / "docs/.vorn/steps");
  EXPECT_TRUE(u.promote("S-VORN-0007", "s").ok());
}

namespace {

// The local file system, but a look at anything in the Steps Archive fails as a closed
// folder makes it fail.
class ArchiveClosed final : public vorn::workspace::WorkspaceReader {
 public:
  bool exists(const fs::path& p) const override { return fs_.exists(p); }
  bool is_file(const fs::path& p) const override { return fs_.is_file(p); }
  // Fails for paths directly inside a folder called Archive and passes the others on. The other
  // methods go straight to the local file system, so the failure shows up only if the collision
  // check uses present().
  vorn::Result<bool> present(const fs::path& p) const override {
    if (p.parent_path().filename() == "Archive") return vorn::beneath::read_failure(p.filename().string(), EACCES);
    return fs_.present(p);
  }
  std::optional<std::string> read_text(const fs::path& p) const override { return fs_.read_text(p); }
  vorn::Result<std::vector<fs::path>> list_dir(const fs::path& p) const override { return fs_.list_dir(p); }
  bool is_dir(const fs::path& p) const override { return fs_.is_dir(p); }

 private:
  vorn::workspace::LocalFs fs_;
};

}  // namespace

// A look at the Archive that failed refuses the promotion with that error: the Step is
// never planned to move over whatever the Archive may hold.
TEST(WorkflowPromoteMarkdown, AFailedLookAtTheArchiveRefuses) {
  MdTree t;
  t.put("docs/workflow/promoted-registry.md", kRegistry);
  // This Step would otherwise be promotable, so the failed look is the only thing left to refuse
  // it.
  t.put("docs/.vorn/steps/S-VORN-0004-cache.md", step_md("- `status`: `review-passed`", "- `validationSummary`: `v`\n"));
  auto r = wp::promote_change(ArchiveClosed{}, t.dir, "S-VORN-0004", std::nullopt, "2026-07-01");
  ASSERT_FALSE(r.ok());
  // The kind is checked as well as the text, to tell a failed look from a name that is already
  // taken.
  EXPECT_EQ(r.kind(), vorn::ErrorKind::read_failed);
  EXPECT_EQ(r.error(), "read-failed: S-VORN-0004-cache.md: Permission denied");
}
