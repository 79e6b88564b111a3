// Document queries by path expression and the filtered node list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "core/workflow/query.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;
namespace wq = vorn::workflow_query;

namespace {

// The members "a/b" and "m~n" hold the two characters that JSON Pointer escapes, and items is an
// array so that paths can end in an index.
const Json kStep = {{"kind", "step"},
                    {"stepId", "S-VORN-0001"},
                    {"title", "Parse"},
                    {"status", "draft"},
                    {"nextHandoff", "implement"},
                    {"a/b", 1},
                    {"m~n", 2},
                    {"sections",
                     {{"goal", {{"sectionStatus", "done"}, {"items", Json::array({"first", "second"})}}}}}};
const Json kFeature = {{"kind", "feature"}, {"featureId", "F-VORN-0001"}, {"title", "Login"}, {"status", "designed"}};

void standard(const vorn::test::TempDir& t) {
  t.write("docs/.vorn/steps/S-VORN-0001-parse.json", dump_pretty(kStep));
  t.write("docs/.vorn/draft/F-VORN-0001-login.json", dump_pretty(kFeature));
}

}  // namespace

TEST(WorkflowQuery, PointersFromExpressions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$.status", "/status"},
      {"$.title", "/title"},
      {"$.nextHandoff", "/nextHandoff"},
      {"status", "/status"},
      {"title", "/title"},
      {"Title", "/Title"},
      {"$.sections.goal.items", "/sections/goal/items"},
      {"$.sections.goal.items.0", "/sections/goal/items/0"},
      {"$$.title", "/title"},
      {"$..title", "/title"},
      {"$...title", "//title"},
      {"$", ""},
      {"$sections.goal", "sections/goal"},
      {"/sections/scope", "/sections/scope"},
      {"nextHandoff", "/nextHandoff"},
      {"sections.goal", "/sections.goal"},
      {"", "/"},
  };
  // Dots turn into slashes only after a leading "$", so "$.sections.goal.items" gives
  // "/sections/goal/items" but "sections.goal" stays one member name. "$" gives the empty pointer,
  // which means the whole document, while an empty expression gives "/", a member with an empty
  // name. A text that begins with a slash is taken as a finished pointer.
  for (const auto& [expr, ptr] : cases) EXPECT_EQ(wq::expression_to_pointer(expr), ptr) << expr;
}

TEST(WorkflowQuery, DocumentValues) {
  vorn::test::TempDir t{"vorn-query"};
  standard(t);
  struct Case {
    std::string path;
    Json result;
  };
  // In a pointer "~1" stands for "/" and "~0" for "~", so "/a~1b" reaches the member "a/b". Any
  // other escape, such as "~2", gives null, as does a step into a string like "/title/x".
  const std::vector<Case> cases = {
      {"$.status", "draft"},
      {"$", kStep},
      {"$.sections.goal", kStep["sections"]["goal"]},
      {"$.sections.goal.items.1", "second"},
      {"$.sections.goal.items.01", nullptr},  // leading zero
      {"$.sections.goal.items.2", nullptr},
      {"$.noSuchMember", nullptr},
      {"$sections.goal", nullptr},  // no leading slash
      {"sections.goal", nullptr},
      {"/a~1b", 1},
      {"/m~0n", 2},
      {"/m~2n", nullptr},
      {"/title/x", nullptr},
  };
  for (const auto& c : cases) {
    Json r = wq::query_document(t.path(), "S-VORN-0001", c.path).value();
    // A path that leads nowhere is not an error: the status stays ok and the result is null. Only
    // an unknown id changes the status.
    EXPECT_EQ(r["status"], "ok") << c.path;
    EXPECT_EQ(r["path"], c.path);
    EXPECT_EQ(r["result"], c.result) << c.path;
  }
  Json r = wq::query_document(t.path(), "S-VORN-0001", "$.noSuchMember").value();
  // Comparing the compact text also fixes the order of the keys and that the converted pointer is
  // reported beside the original path.
  EXPECT_EQ(dump_compact(r),
            R"({"report":"workflow-query","status":"ok","id":"S-VORN-0001","path":"$.noSuchMember","pointer":"/noSuchMember","result":null})");
}

TEST(WorkflowQuery, NotFoundAndUnparsableDocuments) {
  vorn::test::TempDir t{"vorn-query"};
  standard(t);
  t.write("docs/.vorn/steps/S-VORN-0002-md.md", "# S-VORN-0002\n");
  // The not-found report stops after the id, with no path, pointer or result members.
  EXPECT_EQ(dump_compact(wq::query_document(t.path(), "S-VORN-0009", "$").value()),
            R"({"report":"workflow-query","status":"not-found","id":"S-VORN-0009"})");
  // An id of neither the Feature nor the Step form is answered like an unused one, not with an
  // error.
  EXPECT_EQ(dump_compact(wq::query_document(t.path(), "X-1", "$").value())
                , R"({"report":"workflow-query","status":"not-found","id":"X-1"})");
  // A Markdown Step exists but has no JSON to query, so it acts as an empty object: "$" returns {}
  // and a member returns null.
  Json md = wq::query_document(t.path(), "S-VORN-0002", "$").value();
  EXPECT_EQ(md["status"], "ok");
  EXPECT_EQ(md["result"], Json::object());
  EXPECT_TRUE(wq::query_document(t.path(), "S-VORN-0002", "title").value()["result"].is_null());
}

TEST(WorkflowQuery, FilterKindStatusAndFields) {
  vorn::test::TempDir t{"vorn-query"};
  standard(t);
  workspace::LocalFs local;
  // Without filters both nodes are listed, the Feature first, although standard writes the Step
  // first.
  Json all = wq::query_filter(local, t.path(), std::nullopt, std::nullopt, {}).value();
  EXPECT_EQ(dump_compact(all),
            R"({"report":"workflow-query-filter","status":"ok","count":2,"nodes":[)"
            R"({"id":"F-VORN-0001","kind":"feature","status":"designed","title":"Login"},)"
            R"({"id":"S-VORN-0001","kind":"step","status":"draft","title":"Parse"}]})");

  Json features = wq::query_filter(local, t.path(), std::string("feature"), std::nullopt, {}).value();
  EXPECT_EQ(features["count"], 1);
  EXPECT_EQ(features["nodes"][0]["id"], "F-VORN-0001");

  // The status filter works across kinds; the Feature drops out because its status is designed.
  Json draft = wq::query_filter(local, t.path(), std::nullopt, std::string("draft"), {}).value();
  EXPECT_EQ(draft["count"], 1);
  EXPECT_EQ(draft["nodes"][0]["id"], "S-VORN-0001");

  // The kind is compared with case, so "Step" matches nothing and the count is 0, without an
  // error.
  EXPECT_EQ(wq::query_filter(local, t.path(), std::string("Step"), std::nullopt, {}).value()["count"], 0);

  // Each requested field is stored under the exact text of the request, so "$.nextHandoff" is the
  // key. The repeated "title" appears once. Asking for "id" reads the document, which has stepId
  // but no id, so null replaces the node id in its first place. The status is left out because it
  // was not requested.
  Json fields = wq::query_filter(local, t.path(), std::string("step"), std::nullopt,
                                 {"title", "$.nextHandoff", "title", "id"}).value();
  EXPECT_EQ(dump_compact(fields["nodes"][0]),
            R"({"id":null,"kind":"step","title":"Parse","$.nextHandoff":"implement"})");
}

TEST(WorkflowQuery, FilterOnStepsOnlyProjectAndEmptyProject) {
  vorn::test::TempDir t{"vorn-query"};
  workspace::LocalFs local;
  // A project without a docs folder is an empty list, not a failure.
  EXPECT_EQ(dump_compact(wq::query_filter(local, t.path(), std::nullopt, std::nullopt, {}).value()),
            R"({"report":"workflow-query-filter","status":"ok","count":0,"nodes":[]})");
  t.write("docs/.vorn/steps/S-VORN-0001-parse.json", dump_pretty(kStep));
  // The draft folder does not exist here, and the nodes member must still be an empty array rather
  // than null.
  Json r = wq::query_filter(local, t.path(), std::string("feature"), std::nullopt, {}).value();
  EXPECT_EQ(r["count"], 0);
  EXPECT_EQ(r["nodes"], Json::array());
}
