// The ledger commands through the program's command line.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "e2e/harness.hpp"

using namespace vorn;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

// Builds the ledger of a small tree and reads it back through the other commands. The tree holds a
// draft feature whose breakdown lists one step, and that step, promoted and naming the feature as
// its source. The order matters: the refused call comes first, and the applied one writes the
// ledger file that is read next.
TEST(WorkflowLedgerE2e, LedgerGraphListAndRefusal) {
  TempDir d;
  d.write("docs/.vorn/draft/F-VORN-0001-a.json",
          R"({"kind":"feature","featureId":"F-VORN-0001","status":"draft","sections":{"step-breakdown":{"items":{"steps":[{"stepId":"S-VORN-0001"}]}}}})");
  d.write("docs/.vorn/steps/S-VORN-0001-b.json",
          R"({"kind":"step","stepId":"S-VORN-0001","status":"promoted","sourceFeature":{"id":"F-VORN-0001"}})");
  const std::string root = d.path().string();

  auto refused = run_vorn({"workflow", "ledger", "--root", root});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "specify --rebuild or --incremental with --apply\n");

  auto built = run_vorn({"workflow", "ledger", "--apply", "--root", root});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(Json::parse(built.out)["entryCount"], 2);
  // The feature itself is still a draft; its only step is promoted, and the ledger marks the
  // delivery complete.
  EXPECT_EQ(Json::parse(d.read("docs/.vorn/workflow-ledger.json"))["entries"]["F-VORN-0001"]["deliveryComplete"], true);

  auto graph = run_vorn({"workflow", "graph", "--root", root});
  EXPECT_EQ(graph.out,
            R"({"report":"workflow-graph","v":2,"n":[["F-VORN-0001","draft","dc"],["S-VORN-0001","promoted"]],"e":[["S-VORN-0001","F-VORN-0001","sf"]]})"
            "\n");

  // The step's status is the lower-case "promoted", so the upper-case filter matches nothing and
  // the count is 0, not 1.
  auto list = run_vorn({"workflow", "list", "--status", "PROMOTED", "--root", root});
  EXPECT_EQ(Json::parse(list.out)["count"], 0);

  auto get = run_vorn({"workflow", "get", "--id", "S-VORN-0001", "--root", root});
  EXPECT_EQ(Json::parse(get.out)["ledger"]["status"], "promoted");
}
