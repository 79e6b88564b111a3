#include "core/bootstrap/bootstrap.hpp"

#include <gtest/gtest.h>

#include "core/workspace.hpp"
#include "tree.hpp"

namespace bs = vorn::bootstrap;
using vorn::Json;
using vorn::bootstrap_test::Tree;

namespace fs = std::filesystem;

namespace {

TEST(BootstrapPaths, DirnameAndRelative) {
  EXPECT_EQ(bs::dirname_slash("docs/README.md"), "docs");
  EXPECT_EQ(bs::dirname_slash("/README.md"), "");
  EXPECT_EQ(bs::dirname_slash("README.md"), ".");
  struct Case {
    const char* dir;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"docs", "docs/ref/README.md", "ref/README.md"},
      {".", "docs/ref/README.md", "docs/ref/README.md"},
      {"a/b", "a/c/x.md", "../c/x.md"},
      {"docs", "docs", ""},
      {"./docs//x/..", "docs/research/README.md", "research/README.md"},
      {"..", "x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(bs::relative_slash(c.dir, c.path), c.expected) << c.dir << " " << c.path;
}

TEST(BootstrapProposal, ItemsFollowDisposition) {
  Json reqs = Json::array();
  reqs.push_back(bs::requirement("cursor-plugin-manifest", "L", "partial", "e", "not-needed", std::nullopt, std::nullopt));
  reqs.push_back(bs::requirement("codex-personal-marketplace", "L", "skipped", "e", "manual-action", std::nullopt,
                                 "do it by hand"));
  reqs.push_back(bs::requirement("draft-index", "docs/.vorn/draft/README.md", "missing", "e", std::nullopt,
                                 "docs/.vorn/draft/README.md", std::nullopt));
  reqs.push_back(bs::requirement("retired-path-drift", "No retired Layout paths (docs/ssot, .vorn README, Archive)",
                                 "partial", "e", "propose", std::nullopt, "Remove retired paths"));
  reqs.push_back(bs::requirement("agent-first-hop-index", "L", "missing", "e", "auto-apply", "AGENTS.md", std::nullopt));
  reqs.push_back(bs::requirement("root-readme", "L", "implemented", "e", std::nullopt, "README.md", std::nullopt));
  Json items = bs::repair_proposal(reqs);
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
  EXPECT_EQ(bs::requirement("x", "l", "implemented", "e", std::nullopt, std::nullopt, std::nullopt)["repairDisposition"],
            "not-needed");
  Json r = bs::requirement("x", "l", "skipped", "e", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(r["repairDisposition"], "propose");
  EXPECT_TRUE(r["repairTarget"].is_null());
  EXPECT_TRUE(r["manualAction"].is_null());
}

}  // namespace
