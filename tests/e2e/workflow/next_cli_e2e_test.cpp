// `vorn workflow next` on the fixture trees through the built binary: the JSON report and
// the Markdown summary byte for byte, and how the options reach the ranking.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.hpp"
#include "support/slurp.hpp"

using vorn::e2e::run_vorn;

namespace {

// Runs `workflow next` on a fixture tree and on an empty directory, and compares the whole output
// with known text. The JSON text comes from a file kept beside the tree, with the root path filled
// in for the machine at hand, while the Markdown texts stand inline. The tests share only the
// read-only fixture path, so they can run in any order.
const std::filesystem::path kNext = std::filesystem::path(VORN_FIXTURES) / "next";

std::string expected_report(const std::string& root) {
  // The report holds the absolute root, which differs per checkout, so the expected file carries a
  // mark there. Just the first mark is replaced, and a file without one makes `replace` throw
  // `std::out_of_range`.
  std::string text = vorn::test::slurp(kNext / "mixed.expected.json");
  const std::string mark = "@ROOT@";
  text.replace(text.find(mark), mark.size(), root);
  return text;
}

}  // namespace

TEST(WorkflowNextCliE2e, JsonReportByteForByte) {
  const std::string root = (kNext / "mixed").string();
  auto r = run_vorn({"workflow", "next", "--root", root});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected_report(root));
  // "json", "md" and other letter cases of "markdown" all print the report.
  for (const char* f : {"json", "md", "MARKDOWN"}) {
    auto j = run_vorn({"workflow", "next", "--root", root, "--format", f});
    EXPECT_EQ(j.out, expected_report(root)) << f;
  }
  // A relative root is made absolute against the working directory.
  vorn::e2e::RunOptions in_next;
  // The expected text still holds the plain absolute root, so the `./` and the trailing `/.` must
  // both be gone from the reported path.
  in_next.cwd = kNext;
  auto rel = run_vorn({"workflow", "next", "--root", "./mixed/."}, in_next);
  EXPECT_EQ(rel.out, expected_report(root));
  // The ledger is built in memory only.
  EXPECT_FALSE(std::filesystem::exists(kNext / "mixed/docs/.vorn/workflow-ledger.json"));
}

TEST(WorkflowNextCliE2e, MarkdownByteForByte) {
  const std::string root = (kNext / "mixed").string();
  struct Case {
    std::vector<std::string> extra;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, "# Workflow next\n\n**Primary**: `S-VORN-0001` (step) score=245\n\n"},
      {{"--scope", "feature"}, "# Workflow next\n\n**Primary**: `F-VORN-0008` (feature) score=60\n\n"},
      {{"--scope", "steps"}, "# Workflow next\n\n"},
      {{"--limit", "0"}, "# Workflow next\n\n"},
      {{"--feature", "F-VORN-0002"}, "# Workflow next\n\n**Primary**: `S-VORN-0005` (step) score=188\n\n"},
      {{"--feature", "F-VORN-0005"}, "# Workflow next\n\n"},
      {{"--feature", "F-VORN-0005", "--include-deferred"},
       "# Workflow next\n\n**Primary**: `S-VORN-0008` (step) score=180\n\n"},
  };
  for (const auto& c : cases) {
    // The common arguments come first and each case appends its own options, so the empty case
    // shows the default ranking.
    std::vector<std::string> args = {"workflow", "next", "--root", root, "--format", "markdown"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run_vorn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.extra.size();
  }
}

TEST(WorkflowNextCliE2e, EmptyRoot) {
  vorn::e2e::TempDir t;
  auto r = run_vorn({"workflow", "next", "--root", t.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Finding no documents is a success: the lists stay present but empty and the primary is null.
  // The path is pasted in unescaped, so it must need no JSON escaping.
  EXPECT_EQ(r.out, "{\n  \"report\": \"workflow-next\",\n  \"status\": \"ok\",\n  \"ruleVersion\": \"v1-tier1-primary\",\n"
                   "  \"scanMeta\": {\n    \"root\": \"" + t.path().string() +
                       "\",\n    \"scope\": \"all\",\n    \"ledgerEntries\": 0,\n"
                       "    \"completedFeatures\": [],\n    \"warnings\": []\n  },\n"
                       "  \"primaryRecommendation\": null,\n  \"stepCandidates\": [],\n  \"featureCandidates\": [],\n"
                       "  \"blockedItems\": []\n}\n");
  auto md = run_vorn({"workflow", "next", "--root", t.path().string(), "--format", "markdown"});
  EXPECT_EQ(md.out, "# Workflow next\n\n");
}
