#include "core/bootstrap/proposal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bp = vorn::bootstrap_proposal;
using vorn::Json;

namespace {

TEST(BootstrapProposal, ItemsFollowDisposition) {
  Json reqs = Json::array();
  reqs.push_back(bp::requirement("cursor-plugin-manifest", "L", "partial", "e", "not-needed", std::nullopt, std::nullopt));
  reqs.push_back(bp::requirement("codex-personal-marketplace", "L", "skipped", "e", "manual-action", std::nullopt,
                                 "do it by hand"));
  reqs.push_back(bp::requirement("draft-index", "docs/.vorn/draft/README.md", "missing", "e", std::nullopt,
                                 "docs/.vorn/draft/README.md", std::nullopt));
  reqs.push_back(bp::requirement("retired-path-drift", "No retired Layout paths (docs/ssot, .vorn README, Archive)",
                                 "partial", "e", "propose", std::nullopt, "Remove retired paths"));
  reqs.push_back(bp::requirement("agent-first-hop-index", "L", "missing", "e", "auto-apply", "AGENTS.md", std::nullopt));
  reqs.push_back(bp::requirement("root-readme", "L", "implemented", "e", std::nullopt, "README.md", std::nullopt));
  Json items = bp::repair_proposal(reqs);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["requirementId"], "codex-personal-marketplace");
  EXPECT_EQ(items[0]["action"], "do it by hand");
  EXPECT_EQ(items[0]["writesTargetProject"], false);
  EXPECT_EQ(items[0]["confirmationRequiredBeforeApply"], false);
  EXPECT_EQ(items[1]["disposition"], "dry-run-proposal");
  EXPECT_EQ(items[1]["target"], "docs/.vorn/draft/README.md");
  EXPECT_EQ(items[1]["action"], "Review and add the missing Bootstrap contract surface for docs/.vorn/draft/README.md.");
  EXPECT_EQ(items[1]["confirmationRequiredBeforeApply"], true);
  EXPECT_EQ(items[2]["action"],
            "Review and add the missing Bootstrap contract surface for No retired Layout paths (docs/ssot, .vorn "
            "README, Archive).");
  EXPECT_EQ(items[3]["disposition"], "auto-apply");
  EXPECT_EQ(items[3]["writesTargetProject"], true);
  EXPECT_EQ(items[3]["confirmationRequiredBeforeApply"], false);
  // Key order of an item.
  std::vector<std::string> keys;
  for (auto it = items[3].begin(); it != items[3].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"requirementId", "disposition", "target", "action", "writesTargetProject",
                                            "writesUserHome", "confirmationRequiredBeforeApply"}));
}

TEST(BootstrapRequirement, DerivedDisposition) {
  EXPECT_EQ(bp::requirement("x", "l", "implemented", "e", std::nullopt, std::nullopt, std::nullopt)["repairDisposition"],
            "not-needed");
  Json r = bp::requirement("x", "l", "skipped", "e", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(r["repairDisposition"], "propose");
  EXPECT_TRUE(r["repairTarget"].is_null());
  EXPECT_TRUE(r["manualAction"].is_null());
}

}  // namespace
