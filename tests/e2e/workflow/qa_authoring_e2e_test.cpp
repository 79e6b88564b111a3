// Authoring commands used end to end the way a user chains them: each applied change must
// leave the derived files in step with the documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

namespace {

std::string token_of(const std::vector<std::string>& args) {
  auto r = run_vorn(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return J::parse(r.out).at("confirmationToken").get<std::string>();
}

void apply_with_token(std::vector<std::string> args) {
  const std::string token = token_of(args);
  args.insert(args.end(), {"--apply", "--confirm", token});
  auto r = run_vorn(args);
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace

TEST(WorkflowQaAuthoringE2e, LedgerFollowsTheFeatureSyncAfterPromotion) {
  TempDir t;
  fs::copy(fs::path(VORN_FIXTURES) / "promote" / "json", t.path(), fs::copy_options::recursive);
  const std::string root = t.path().string();
  ASSERT_EQ(run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", root}).status, 0);
  // Promoting the last open Step delivers the Feature.
  apply_with_token({"workflow", "promote", "--target", "S-VORN-0002", "--validation-summary", "all green", "--root", root});
  J feature = J::parse(t.read("docs/.vorn/draft/F-VORN-0001-cache.json"));
  ASSERT_EQ(feature["status"], "delivered");

  J ledger = J::parse(t.read("docs/.vorn/workflow-ledger.json"));
  EXPECT_EQ(ledger["entries"]["F-VORN-0001"]["status"], "delivered");
  EXPECT_EQ(ledger["entries"]["F-VORN-0001"]["deliveryComplete"], true);
  auto dry = run_vorn({"workflow", "ledger", "--incremental", "--root", root});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(J::parse(dry.out)["changed"], false);
}
