// workflow propose-feature, propose-step and promote through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

namespace {

// Takes from a dry run's JSON the token that the apply must hand back with --confirm.
std::string token_of(const std::string& out) { return J::parse(out)["confirmationToken"].get<std::string>(); }

// Dry run, refusal without a token, then the apply with the dry run's token.
void dry_run_then_apply(const std::vector<std::string>& base) {
  // The ASSERT lines in this helper leave only the helper, not the test that called it; the test
  // then goes on and fails at its own reads of the document.
  auto dry = run_vorn(base);
  ASSERT_EQ(dry.status, 0) << dry.err;
  std::string token = token_of(dry.out);
  auto again = run_vorn(base);
  EXPECT_EQ(token_of(again.out), token);  // no clock in the proposal
  // A copy, so that `base` stays a dry run; --apply and later --confirm are added to the copy
  // only.
  auto plain = base;
  plain.push_back("--apply");
  auto refused = run_vorn(plain);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--apply requires --confirm"), std::string::npos) << refused.err;
  // The arguments now end in "--apply --confirm <token>". The token is still the first dry run's,
  // so this also shows that the second dry run and the refused apply did not make it invalid.
  plain.insert(plain.end(), {"--confirm", token});
  auto applied = run_vorn(plain);
  ASSERT_EQ(applied.status, 0) << applied.err << applied.out;
  EXPECT_EQ(J::parse(applied.out)["result"], "applied");
}

}  // namespace

// The steps build on each other: the Step needs the Feature's file for its link, and the promotion
// needs the Step's file. "Login Flow" becomes "login-flow" in the file name, and later paths rely
// on that.
TEST(WorkflowAuthorE2e, ProposeFeatureAndStepThenPromote) {
  TempDir t;
  const std::string root = t.path().string();
  dry_run_then_apply({"workflow", "propose-feature", "--feature-id", "F-VORN-0001", "--title", "Login Flow",
                      "--root", root});
  J feature = J::parse(t.read("docs/.vorn/draft/F-VORN-0001-login-flow.json"));
  EXPECT_EQ(feature["schemaVersion"], 5);
  // The written file must hold times in place of "TBD", although the proposal behind the token has
  // none.
  EXPECT_NE(feature["createdAt"], "TBD");
  EXPECT_EQ(feature["createdAt"].get<std::string>().size(), 24u);
  EXPECT_NE(feature["updatedAt"], "TBD");

  dry_run_then_apply({"workflow", "propose-step", "--step-id", "S-VORN-0001", "--source-feature", "F-VORN-0001",
                      "--title", "First", "--root", root});
  J step = J::parse(t.read("docs/.vorn/steps/S-VORN-0001-first.json"));
  // The link is relative to the Step's own folder: from docs/.vorn/steps one level up, then into
  // draft. It carries the Feature's full file name, which the command was not given; only the id
  // was.
  EXPECT_EQ(step["sourceFeature"]["href"], "../draft/F-VORN-0001-login-flow.json");
  EXPECT_EQ(step["schemaVersion"], 5);

  // Proposing an existing id again is refused and changes nothing.
  auto dup = run_vorn({"workflow", "propose-feature", "--feature-id", "F-VORN-0001", "--title", "Other", "--root", root});
  EXPECT_EQ(dup.status, 1);
  EXPECT_NE(dup.err.find("already exists"), std::string::npos) << dup.err;
  auto bad = run_vorn({"workflow", "propose-step", "--step-id", "../x", "--source-feature", "F-VORN-0001",
                       "--title", "x", "--root", root});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("invalid Step id"), std::string::npos) << bad.err;

  // Promotion is refused until the Step passed review.
  auto early = run_vorn({"workflow", "promote", "--target", "S-VORN-0001", "--validation-summary", "ok", "--root", root});
  // No --apply is given: the precondition already stops the dry run, so no token is handed out for
  // a Step that is not ready.
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.err.find("blocked-with-reason(promote-precondition): Step S-VORN-0001 must be review-passed"),
            std::string::npos)
      << early.err;
  // The status is set by writing the file directly, which leaves updatedAt as the proposal wrote
  // it; the value is kept to compare after the promotion.
  step["status"] = "review-passed";
  t.write("docs/.vorn/steps/S-VORN-0001-first.json", step.dump(2));
  std::string updated = step["updatedAt"];
  dry_run_then_apply({"workflow", "promote", "--target", "S-VORN-0001", "--validation-summary", "ok", "--root", root});
  J promoted = J::parse(t.read("docs/.vorn/steps/S-VORN-0001-first.json"));
  EXPECT_EQ(promoted["status"], "promoted");
  EXPECT_EQ(promoted["nextHandoff"], "promoted");
  // Promotion changes the status and the handoff but leaves updatedAt alone.
  EXPECT_EQ(promoted["updatedAt"], updated);
}

// The document is ready in every other respect, review-passed and with a summary, so only the form
// of the target can be the reason for the refusal. Taken from the Steps folder, the relative path
// would lead to this very file in draft.
TEST(WorkflowAuthorE2e, PromoteRefusesTargetsOutsideSteps) {
  TempDir t;
  t.write("docs/.vorn/draft/S-VORN-0002-a.json",
          R"({"stepId":"S-VORN-0002","status":"review-passed","validationSummary":"ok"})");
  auto r = run_vorn({"workflow", "promote", "--target", "../draft/S-VORN-0002-a.json", "--root", t.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("blocked-with-reason(promote-precondition): target must be a Step id"), std::string::npos)
      << r.err;
}

// A token holds only for the content that the dry run saw.
TEST(WorkflowAuthorE2e, StaleTokenIsRefused) {
  TempDir t;
  t.write("docs/.vorn/steps/S-VORN-0003-a.json",
          R"({"stepId":"S-VORN-0003","status":"review-passed","validationSummary":"ok"})");
  std::vector<std::string> base{"workflow", "promote", "--target", "S-VORN-0003", "--root", t.path().string()};
  auto dry = run_vorn(base);
  ASSERT_EQ(dry.status, 0) << dry.err;
  std::string token = token_of(dry.out);
  // Only the summary changes between dry run and apply. The Step could still be promoted in its
  // new state, so the refusal comes from the old token and not from the precondition.
  t.write("docs/.vorn/steps/S-VORN-0003-a.json",
          R"({"stepId":"S-VORN-0003","status":"review-passed","validationSummary":"changed"})");
  base.insert(base.end(), {"--apply", "--confirm", token});
  auto stale = run_vorn(base);
  EXPECT_EQ(stale.status, 1);
  // The newer text is still in the file after the refused apply.
  EXPECT_NE(t.read("docs/.vorn/steps/S-VORN-0003-a.json").find("changed"), std::string::npos);
}
