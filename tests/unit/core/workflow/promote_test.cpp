/*
 * Checks which Step files promote_change accepts, what change it returns for them and how it words
 * its refusals. Each test builds a Tree, puts files into docs/.vorn/steps and calls promote, which
 * passes a constant date string so that results do not depend on the clock. The assertions read
 * the returned change, its writes and its error text, and not the files on disk.
 */
#include "core/workflow/promote.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;
using vorn::workflow_promote::promote_change;

namespace {

struct Tree {
  vorn::test::TempDir tmp{"vorn_promote_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
  fs::path dir = tmp.path();
  Tree() {
    fs::create_directories(dir / "docs/.vorn/steps");
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call. The steps folder must exist already, since opening a stream does not create
  // folders.
  void put(const std::string& name, const std::string& text) const {
    std::ofstream(dir / "docs/.vorn/steps" / name) << text;
  }
  Result<apply::ControlledChange> promote(const std::string& target, std::optional<std::string> summary = std::nullopt) const {
    return promote_change(workspace::LocalFs{}, dir, target, summary, "2026-01-01");
  }
};

// Passes the status check but has no validationSummary, so a test that expects success must supply
// one.
const char* kReviewed =
    R"({"schemaVersion":5,"kind":"step","stepId":"S-VORN-0003","status":"review-passed","sourceFeature":{"id":"F-VORN-0001","href":"../draft/F.json"},"updatedAt":"2025-01-01T00:00:00.000Z"})";

}  // namespace

TEST(WorkflowPromote, JsonStepAppendsMembersAndCarriesFeature) {
  Tree t;
  t.put("S-VORN-0003-x.json", kReviewed);
  auto c = t.promote("S-VORN-0003", "all green");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->action, "workflow.promote-step");
  EXPECT_EQ(c->writes.at(0).path, "docs/.vorn/steps/S-VORN-0003-x.json");
  Json doc = *parse_json(c->writes[0].content);
  EXPECT_EQ(doc["status"], "promoted");
  EXPECT_EQ(doc["updatedAt"], "2025-01-01T00:00:00.000Z");
  // Walks backwards from the end. Neither member is in kReviewed, so both are appended,
  // nextHandoff first and validationSummary last.
  auto it = doc.end();
  EXPECT_EQ((--it).key(), "validationSummary");
  EXPECT_EQ((--it).key(), "nextHandoff");
  // The id comes from the object form of sourceFeature; a plain string there yields no feature id,
  // as the sub-step test shows.
  EXPECT_EQ(c->feature_id, std::optional<std::string>("F-VORN-0001"));
  EXPECT_EQ(c->preconditions.size(), 3u);
}

TEST(WorkflowPromote, Refusals) {
  Tree t;
  t.put("S-VORN-0003-x.json", kReviewed);
  t.put("S-VORN-0003-x.md", "# md");
  t.put("S-VORN-0004-a.json", R"({"stepId":"S-VORN-0004"})");
  // The trailing space matters: the status is compared exactly and echoed unchanged in the
  // message.
  t.put("S-VORN-0005-a.json", R"({"stepId":"S-VORN-0005","status":"review-passed "})");
  t.put("S-VORN-0006-a.json", R"({"stepId":"S-VORN-0006","status":"review-passed"})");
  // Found by its file name alone. It lacks a summary too, so the expected message also fixes that
  // stepId is checked before the summary.
  t.put("S-VORN-0007-a.json", R"({"status":"review-passed"})");
  t.put("S-VORN-0008-a.json", "{oops");
  // A directory with a matching name does not count as a Step file.
  fs::create_directories(t.dir / "docs/.vorn/steps/S-VORN-0009-dir.json");
  struct Case {
    std::string target, error;
  } cases[] = {
      {"S-VORN-0003", "multiple Step files found for target S-VORN-0003: S-VORN-0003-x.json, S-VORN-0003-x.md"},
      {"S-VORN-0004", "Step S-VORN-0004 must be review-passed before promotion; current status="},
      {"S-VORN-0005", "Step S-VORN-0005 must be review-passed before promotion; current status=review-passed "},
      {"S-VORN-0006", "missing validation summary; pass --validation-summary or add validationSummary to Step"},
      {"S-VORN-0007", "Step missing stepId field"},
      {"S-VORN-0009", "no Step file found in docs/.vorn/steps/ for target: S-VORN-0009"},
      {"S-VORN-00.3", "no Step file found in docs/.vorn/steps/ for target: S-VORN-00.3"},
  };
  // The target S-VORN-00.3 would match S-VORN-0003 if the dot acted as a pattern wildcard; it has
  // to be taken literally.
  for (const auto& c : cases) {
    auto r = t.promote(c.target);
    ASSERT_FALSE(r.ok()) << c.target;
    EXPECT_EQ(r.error(), c.error);
  }
  auto bad = t.promote("S-VORN-0008");
  ASSERT_FALSE(bad.ok());
  // Only the start of the message is compared, because rfind with position 0 tests for a prefix
  // and the rest describes the parse error.
  EXPECT_EQ(bad.error().rfind("invalid Step JSON: ", 0), 0u);
}

TEST(WorkflowPromote, ExactFileNameAndSubSteps) {
  Tree t;
  t.put("S-VORN-0003-x.json", kReviewed);
  t.put("S-VORN-0003-2-y.json", R"({"stepId":"S-VORN-0003-2","status":"review-passed","sourceFeature":"F-VORN-0001"})");
  // The same document promotes when it is alone; the added sub-step file makes the plain id
  // ambiguous. The full file name below still selects one file.
  EXPECT_FALSE(t.promote("S-VORN-0003", "s").ok());
  // An empty summary counts as given and is stored as "", unlike an absent one, which is refused.
  auto sub = t.promote("S-VORN-0003-2", "");
  ASSERT_TRUE(sub.ok()) << sub.error();
  EXPECT_FALSE(sub->feature_id.has_value());
  EXPECT_EQ((*parse_json(sub->writes[0].content))["validationSummary"], "");
  EXPECT_TRUE(t.promote("S-VORN-0003-x.json", "s").ok());
}

TEST(WorkflowPromote, TargetOutsideStepsIsRefused) {
  Tree t;
  fs::create_directories(t.dir / "docs/.vorn/draft");
  // The document exists and could be promoted, so the first target is refused for its form and not
  // for a missing file.
  std::ofstream(t.dir / "docs/.vorn/draft/S-VORN-0001-a.json") << kReviewed;
  for (const char* target : {"../draft/S-VORN-0001-a.json", "/etc/passwd", "..", "Archive/S-VORN-0001-a.json", ""}) {
    auto r = t.promote(target, "s");
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_EQ(r.error().rfind("target must be a Step id or a file name inside docs/.vorn/steps/", 0), 0u) << target;
  }
}
