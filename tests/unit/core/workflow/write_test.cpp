/*
 * Exercises the builders that turn a workflow write or a JSON patch into a change value. The patch
 * tests put step documents in a temporary project, look one up by id, then inspect either the
 * error text or the content proposed for writing.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/workflow/fmt.hpp"
#include "core/workflow/write.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace ww = vorn::workflow_write;

namespace {
// `tmp` must stay declared before `dir`, whose initializer reads it.
struct Root {
  vorn::test::TempDir tmp{"vorn-write"};
  std::filesystem::path dir = tmp.path();
  Root() {
    std::filesystem::create_directories(dir / "docs/.vorn/steps");
    std::filesystem::create_directories(dir / "docs/.vorn/draft");
  }
  // The folder must already exist, since ofstream creates none and fails silently here. The
  // temporary stream closes within the statement, so the text can be read back at once.
  void put(const std::string& rel, const std::string& text) const { std::ofstream(dir / rel) << text; }
};
}  // namespace

TEST(WorkflowWrite, WriteChangeShape) {
  auto c = ww::write_change("/p", "docs/.vorn/steps/S-VORN-0003-a.json", "{}", "workflow.set");
  EXPECT_EQ(c.schema, "vorn-workflow-write/v1");
  EXPECT_EQ(c.rollback_note, "git checkout -- docs/.vorn/steps/S-VORN-0003-a.json");
  ASSERT_EQ(c.validation_handoff.size(), 2u);
  // The id stays a literal ellipsis, though the path contains S-VORN-0003.
  EXPECT_EQ(c.validation_handoff[0], "vorn workflow validate --id \u2026 --root /p");
  EXPECT_EQ(c.validation_handoff[1], "vorn workflow ledger --incremental --apply --root /p");
  ASSERT_EQ(c.preconditions.size(), 1u);
  EXPECT_EQ(c.preconditions[0].dump(), R"({"id":"workflow-write","status":"passed"})");
}

TEST(WorkflowWrite, PatchErrors) {
  Root r;
  r.put("docs/.vorn/steps/S-VORN-0003-a.json", R"({"kind":"step","stepId":"S-VORN-0003","status":"draft"})");
  r.put("docs/.vorn/steps/S-VORN-0004-a.md", "# Step\n");
  EXPECT_EQ(ww::patch_file(r.dir, "X-1", {}).error(), "document not found: X-1");
  // Replace needs an existing target, and the document has no validationSummary. The '/0' in the
  // error is the operation's index in the list.
  auto missing = ww::patch_file(r.dir, "S-VORN-0003", {Json{{"op", "replace"}, {"path", "/validationSummary"}, {"value", 1}}});
  EXPECT_EQ(missing.error(),
            "patch failed: operation '/0' failed at path '/validationSummary': path is invalid");
  // Without "op" the operation is malformed; only the start of the message is pinned.
  auto bad = ww::patch_file(r.dir, "S-VORN-0003", {Json{{"path", "/x"}}});
  EXPECT_EQ(bad.error().rfind("invalid patch: ", 0), 0u);
  EXPECT_FALSE(ww::patch_file(r.dir, "S-VORN-0004", {}).ok());  // only Markdown: not JSON
}

TEST(WorkflowWrite, PatchBuildsCanonicalChange) {
  Root r;
  r.put("docs/.vorn/steps/S-VORN-0003-a.json", R"({"kind":"step","stepId":"S-VORN-0003","status":"draft"})");
  auto c = ww::patch_file(r.dir, "S-VORN-0003", {Json{{"op", "replace"}, {"path", "/status"}, {"value", "designed"}}});
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->action, "workflow.patch");
  ASSERT_EQ(c->writes.size(), 1u);
  EXPECT_EQ(c->writes[0].path, "docs/.vorn/steps/S-VORN-0003-a.json");
  auto doc = parse_json(c->writes[0].content);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["status"], "designed");
  // Formatting the parsed content again must reproduce it byte for byte, which pins the canonical
  // form without spelling it out.
  EXPECT_EQ(c->writes[0].content, workflow_fmt::to_canonical_string(*doc));
}
