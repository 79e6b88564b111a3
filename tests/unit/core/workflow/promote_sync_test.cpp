// The Feature sync that follows a promotion acts on Feature documents only.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json.hpp"
#include "core/workflow/lifecycle.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

// Building it requires a running test: current_test_info() returns null outside one, and the
// folder name uses its result. The member tmp stands before dir because members are initialised in
// declaration order and dir reads tmp.path().
struct SyncTree {
  vorn::test::TempDir tmp{"vorn_promote_sync_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
  fs::path dir = tmp.path();
  SyncTree() {
    fs::create_directories(dir / "docs/.vorn/draft");
    fs::create_directories(dir / "docs/.vorn/steps");
  }
  void put(const std::string& rel, const std::string& text) const { std::ofstream(dir / rel) << text; }
};

// A document that would become "delivered" if it were synced.
std::string deliverable(const char* kind_member) {
  // The only listed step is S-VORN-0001, so one promoted Step file completes the breakdown.
  // kind_member is raw JSON text that must bring its own trailing comma, or be empty to leave the
  // kind out.
  return std::string("{") + kind_member +
         R"("status":"in-delivery","sections":{"step-breakdown":{"items":{"steps":[{"stepId":"S-VORN-0001"}]}}}})";
}

}  // namespace

TEST(WorkflowPromoteSync, OnlyFeatureDocumentsInTheDraftFolderChange) {
  SyncTree t;
  t.put("docs/.vorn/steps/S-VORN-0001-a.json", R"({"kind":"step","stepId":"S-VORN-0001","status":"promoted"})");
  struct Case {
    std::string file, text;
    bool synced;
  } cases[] = {
      {"docs/.vorn/draft/F-VORN-0001-a.json", deliverable(R"("kind":"feature",)"), true},
      {"docs/.vorn/draft/F-VORN-0002-a.json", deliverable(""), false},
      {"docs/.vorn/draft/F-VORN-0003-a.json", deliverable(R"("kind":"step",)"), false},
      {"docs/.vorn/draft/F-VORN-0004-a.json", deliverable(R"("kind":["feature"],)"), false},
      {"docs/.vorn/steps/F-VORN-0005-a.json", deliverable(R"("kind":"feature",)"), false},
  };
  for (const auto& c : cases) {
    t.put(c.file, c.text);
    // The id is the first 11 characters, as in "F-VORN-0001". Files pile up in the same tree, so
    // each case needs an id of its own.
    const std::string id = fs::path(c.file).filename().string().substr(0, 11);
    auto r = workflow_lifecycle::plan_feature_sync(t.dir, id);
    // A document that is skipped is still a success: the plan comes back without lines and without
    // a path.
    ASSERT_TRUE(r.ok()) << id << ": " << r.error();
    EXPECT_EQ(r->lines.empty(), !c.synced) << id;
    EXPECT_EQ(r->path.has_value(), c.synced) << id;
    if (c.synced) {
      EXPECT_EQ(r->path->filename(), fs::path(c.file).filename()) << id;
      EXPECT_EQ((*parse_json(r->content))["status"], "delivered") << id;
    }
  }
}
