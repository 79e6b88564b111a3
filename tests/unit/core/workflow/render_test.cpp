// Markdown pages of Feature and Step documents, and the report shapes around them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/json.hpp"
#include "core/workflow/render.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;
using vorn::workflow_render::render_document;

namespace {

// Builds small docs/.vorn trees in a temporary directory and checks what render_document returns
// for a document id. A test writes JSON documents under steps or draft, renders them by the id
// that starts the file name, and compares whole strings, so a lost blank line or a moved member
// fails. This class holds the tree for one test; its page method covers the tests that care about
// the Markdown alone, while the report test calls render_document itself with different formats.
class RenderTree {
 public:
  RenderTree() {
    // Both folders are made up front, so a test has them even when it fills just one.
    fs::create_directories(root_ / "docs/.vorn/draft");
    fs::create_directories(root_ / "docs/.vorn/steps");
  }
  const fs::path& root() const { return root_; }
  void write(const std::string& rel, const Json& doc) const { write_text(rel, dump_pretty(doc)); }
  void write_text(const std::string& rel, const std::string& text) const { tmp_.write(rel, text); }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A report without
  // markdown yields an empty string, so the caller's comparison fails as well and shows the page
  // it wanted.
  std::string page(const std::string& id) const {
    Json r = render_document(root_, id, "md").value();
    EXPECT_EQ(r["status"], "ok") << id;
    return r.value("markdown", "");
  }

 private:
  vorn::test::TempDir tmp_{"vorn-render"};
  // Initialised from tmp_, so it has to stay declared after it: members are built in declaration
  // order.
  fs::path root_ = tmp_.path();
};

// The status given here shows up nowhere in the expected pages; below a section heading only the
// items are printed.
Json section(Json items) { return Json{{"sectionStatus", "done"}, {"items", std::move(items)}}; }

const std::string kHead = "# Add login\n\n- **id**: `S-VORN-0001`\n- **status**: `proposed`\n\n## Sections\n\n";

}  // namespace

TEST(WorkflowRender, StepPageByteForByte) {
  RenderTree t;
  // Stored as scope, brief, goal, dependencies, but the page must come out as goal, scope, brief.
  // The dependencies section has items and still gets no heading, because it is not on the page's
  // list for a step.
  Json step = {{"kind", "step"},
               {"stepId", "S-VORN-0001"},
               {"title", "Add login"},
               {"status", "proposed"},
               {"sections",
                {// stored order differs from the page order on purpose
                 {"scope", section(Json{{"in", Json::array({"form"})}, {"out", Json::array()}})},
                 {"implementation-ready-brief", section(Json::object())},
                 {"goal", section(Json::array({"Let \"users\" in\nsafely"}))},
                 {"dependencies", section(Json::array({"x"}))}}}};
  t.write("docs/.vorn/steps/S-VORN-0001-add-login.json", step);
  // Items are printed as indented JSON inside a fence, so the line break within the goal text
  // stays an escaped \n and cannot break the block. An empty object still gets its own fence with
  // {}.
  EXPECT_EQ(t.page("S-VORN-0001"), kHead +
                                       "### goal\n\n```json\n[\n  \"Let \\\"users\\\" in\\nsafely\"\n]\n```\n\n"
                                       "### scope\n\n```json\n{\n  \"in\": [\n    \"form\"\n  ],\n  \"out\": []\n}\n```\n\n"
                                       "### implementation-ready-brief\n\n```json\n{}\n```\n\n");
}

TEST(WorkflowRender, SectionListsByKind) {
  RenderTree t;
  // Holds the sections of both lists in each document, so the headings that appear depend on the
  // kind alone.
  Json all_sections = Json::object();
  for (const char* s : {"goal", "scope", "implementation-ready-brief", "background", "problem-statement",
                        "acceptance-criteria", "handoff-gate"})
    all_sections[s] = section(Json::array());
  struct Case {
    std::string file;
    Json kind;  // null: no kind member
    std::string headings;
  };
  const std::string feature = "### background\n### problem-statement\n### acceptance-criteria\n### handoff-gate\n";
  const std::string step = "### goal\n### scope\n### implementation-ready-brief\n";
  // Only the exact text feature selects the Feature list. Another kind, a missing one or a
  // capitalised one falls back to the step list.
  const std::vector<Case> cases = {
      {"draft/F-VORN-0001-a.json", "feature", feature},
      {"steps/S-VORN-0002-a.json", "step", step},
      {"steps/S-VORN-0003-a.json", "research", step},
      {"steps/S-VORN-0004-a.json", nullptr, step},
      {"steps/S-VORN-0005-a.json", "Feature", step},  // the kind is compared exactly
  };
  for (const auto& c : cases) {
    Json doc = {{"title", "T"}, {"sections", all_sections}};
    if (!c.kind.is_null()) doc["kind"] = c.kind;
    t.write("docs/.vorn/" + c.file, doc);
    // Cuts the id out of the file name: it starts after the slash and is 11 characters long, so
    // draft/F-VORN-0001-a.json gives F-VORN-0001.
    const std::string id = c.file.substr(c.file.find('/') + 1, 11);
    std::string headings;
    std::string md = t.page(id);
    // Collects the heading lines in page order. The "## Sections" line is not picked up, since the
    // search needs three hashes and a space.
    for (size_t p = md.find("### "); p != std::string::npos; p = md.find("### ", p + 1))
      headings += md.substr(p, md.find('\n', p) - p) + "\n";
    EXPECT_EQ(headings, c.headings) << id;
  }
}

TEST(WorkflowRender, AbsentTitleStatusAndSectionsAreLeftOut) {
  RenderTree t;
  // No title, no text status, a section without items, one missing, one that is not an object.
  t.write("docs/.vorn/steps/S-VORN-0001-a.json",
          Json{{"kind", "step"},
               {"status", 3},
               {"sections", {{"goal", {{"sectionStatus", "todo"}}}, {"implementation-ready-brief", "prose"}}}});
  // The id stands in for the missing title. The two sections that are present but have no usable
  // items keep a bare heading, while the missing scope gets none.
  EXPECT_EQ(t.page("S-VORN-0001"),
            "# S-VORN-0001\n\n- **id**: `S-VORN-0001`\n\n## Sections\n\n### goal\n\n"
            "### implementation-ready-brief\n\n");
  // A Feature with none of its sections, and a document without sections at all.
  t.write("docs/.vorn/draft/F-VORN-0001-a.json",
          Json{{"kind", "feature"}, {"title", "Login"}, {"status", "draft"}, {"sections", {{"goal", section({1})}}}});
  // The goal section is stored but is not on the Feature list, so nothing follows the Sections
  // heading.
  EXPECT_EQ(t.page("F-VORN-0001"), "# Login\n\n- **id**: `F-VORN-0001`\n- **status**: `draft`\n\n## Sections\n\n");
  // A file that does not parse still renders with status ok, as if it were an empty document.
  t.write_text("docs/.vorn/steps/S-VORN-0002-a.json", "not json");
  EXPECT_EQ(t.page("S-VORN-0002"), "# S-VORN-0002\n\n- **id**: `S-VORN-0002`\n\n## Sections\n\n");
}

TEST(WorkflowRender, ReportShapesByFormat) {
  RenderTree t;
  t.write("docs/.vorn/steps/S-VORN-0001-a.json",
          Json{{"kind", "step"}, {"title", "Add login"}, {"status", "proposed"}, {"sections", Json::object()}});
  const std::string page = "# Add login\n\n- **id**: `S-VORN-0001`\n- **status**: `proposed`\n\n## Sections\n\n";
  // Only the exact, lowercase html is treated differently. Other names, the empty one included,
  // give the Markdown report, and its format member says md whatever was asked for.
  for (const std::string f : {"md", "HTML", "txt", "", "json", "markdown"}) {
    Json r = render_document(t.root(), "S-VORN-0001", f).value();
    EXPECT_EQ(dump_compact(r), dump_compact(Json{{"report", "workflow-render"},
                                                 {"status", "ok"},
                                                 {"id", "S-VORN-0001"},
                                                 {"format", "md"},
                                                 {"markdown", page}}))
        << f;
  }
  EXPECT_EQ(dump_compact(render_document(t.root(), "S-VORN-0001", "html").value()),
            R"({"report":"workflow-render","status":"deferred","id":"S-VORN-0001","message":"html format deferred; use md"})");
  // The lookup outranks the format: an unknown id with html reports not-found, not deferred.
  // Malformed and empty ids get the same report, with the id echoed back.
  for (const std::string f : {"md", "html", "json"}) {
    for (const std::string id : {"S-VORN-0009", "X-1", ""})
      EXPECT_EQ(dump_compact(render_document(t.root(), id, f).value()),
                R"({"report":"workflow-render","status":"not-found","id":")" + id + R"("})")
          << f << " " << id;
  }
}
