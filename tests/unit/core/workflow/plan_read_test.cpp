// The read plan in both forms, by document kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "core/workflow/plan_read.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

// A small workspace with one Feature, one Step and one document that has no kind field. The files
// are written in the constructor body, after root has been taken from tmp.
struct PlanTree {
  vorn::test::TempDir tmp{"vorn-plan-read"};
  fs::path root = tmp.path();
  PlanTree() {
    fs::create_directories(root / "docs/.vorn/draft");
    fs::create_directories(root / "docs/.vorn/steps");
    std::ofstream(root / "docs/.vorn/draft/F-VORN-0001-a.json") << R"({"kind":"feature","featureId":"F-VORN-0001"})";
    std::ofstream(root / "docs/.vorn/steps/S-VORN-0001-a.json") << R"({"kind":"step","stepId":"S-VORN-0001"})";
    std::ofstream(root / "docs/.vorn/steps/S-VORN-0002-a.json") << R"({"stepId":"S-VORN-0002"})";
  }
  // Calls value() directly, so an unknown id has to come back as a successful result with its own
  // status, not as an error.
  Json plan(const std::string& id, const std::string& format) const {
    workspace::LocalFs local;
    return workflow_plan_read::plan_read(local, root, id, format).value();
  }
};

// Keeps just the steps that read a section. The graph step has no args and the getMeta step has
// args without a section, so both conditions are tested before the lookup.
std::vector<std::string> sections(const Json& r) {
  std::vector<std::string> out;
  for (const auto& e : r["recommendedSequence"])
    if (e.contains("args") && e["args"].contains("section")) out.push_back(e["args"]["section"]);
  return out;
}

}  // namespace

TEST(WorkflowPlanRead, SectionsByKind) {
  PlanTree t;
  Json f = t.plan("F-VORN-0001", "json");
  EXPECT_EQ(f["kind"], "feature");
  EXPECT_EQ(sections(f),
            (std::vector<std::string>{"background", "acceptance-criteria", "step-breakdown", "handoff-gate"}));
  Json s = t.plan("S-VORN-0001", "md");  // only "markdown" selects Markdown
  EXPECT_EQ(s["kind"], "step");
  EXPECT_EQ(sections(s), (std::vector<std::string>{"goal", "scope", "implementation-ready-brief", "dependencies"}));
  Json none = t.plan("S-VORN-0002", "json");
  EXPECT_EQ(none["kind"], "");
  // A document without a kind reports an empty one but gets the same sections as a Step.
  EXPECT_EQ(sections(none), sections(s));
  // Comparing the dumped text also fixes the key order, and shows that the graph step leaves args
  // out instead of writing an empty object.
  EXPECT_EQ(dump_compact(f["recommendedSequence"][0]),
            R"({"order":1,"tool":"vorn.workflow.graph","reason":"Compact graph context before point reads"})");
  EXPECT_EQ(dump_compact(f["recommendedSequence"][1]),
            R"({"order":2,"tool":"vorn.workflow.getMeta","args":{"id":"F-VORN-0001"},"reason":"Document metadata without sections"})");
  EXPECT_EQ(dump_compact(f["antiPatterns"]),
            R"(["IDE Read whole Tier-1 JSON file","Batch Read docs/.vorn/draft/ or steps/ without graph"])");
}

TEST(WorkflowPlanRead, MarkdownTextAndNotFound) {
  PlanTree t;
  Json m = t.plan("F-VORN-0001", "markdown");
  // The first 91 characters end inside the key "markdown", which is enough to fix the order of the
  // fields before the long text.
  EXPECT_EQ(dump_compact(m).substr(0, 91),
            R"({"report":"workflow-plan-read","status":"ok","id":"F-VORN-0001","format":"markdown","markdo)");
  // The numbering runs on from the two fixed steps, so the four Feature sections are 3 to 6.
  EXPECT_EQ(m["markdown"],
            "# Read plan for `F-VORN-0001`\n\n"
            "1. **vorn.workflow.graph** \u2014 Compact graph context before point reads\n"
            "2. **vorn.workflow.getMeta** \u2014 Document metadata without sections\n"
            "3. **vorn.workflow.getSection** \u2014 Section `background`\n"
            "4. **vorn.workflow.getSection** \u2014 Section `acceptance-criteria`\n"
            "5. **vorn.workflow.getSection** \u2014 Section `step-breakdown`\n"
            "6. **vorn.workflow.getSection** \u2014 Section `handoff-gate`\n");
  // For an unknown id the requested format makes no difference: the answer is a short object with
  // neither format nor markdown.
  EXPECT_EQ(dump_compact(t.plan("S-VORN-0009", "markdown")),
            R"({"report":"workflow-plan-read","status":"not-found","id":"S-VORN-0009"})");
}
