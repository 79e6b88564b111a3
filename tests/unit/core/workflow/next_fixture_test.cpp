// Next-action ranking over the fixture trees under tests/fixtures/next: the whole report of
// the mixed tree, and a table of option sets with the candidates, blocked items, completed
// Features, warnings, primary recommendation and Markdown each one gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "core/workflow/next.hpp"
#include "core/workspace.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using vorn::test::slurp;
namespace fs = std::filesystem;
using namespace vorn;
namespace wn = vorn::workflow_next;

namespace {

const fs::path kFixtures = fs::path(VORN_FIXTURES) / "next";

// Works directly on the given root without copying it, so a fixture tree is read where it lies.
Json run_next(const fs::path& root, const wn::NextOptions& o) {
  workspace::LocalFs local;
  return wn::next_actionable(local, root, o).value();
}

// Renders candidates as "id:score" in list order, for example "S-VORN-0001:35 S-VORN-0002:35". One
// string comparison thus checks membership, scores, ranking and truncation together, and an empty
// list gives an empty string.
std::string scored(const Json& list) {
  std::string out;
  for (const auto& c : list) {
    if (!out.empty()) out += " ";
    out += c["id"].get<std::string>() + ":" + std::to_string(c["score"].get<int64_t>());
  }
  return out;
}

// Renders each blocked item as "id/reason" in report order. The item's kind is left out, as the id
// prefix already tells Features and Steps apart in these trees.
std::string blocked(const Json& report) {
  std::string out;
  for (const auto& b : report["blockedItems"]) {
    if (!out.empty()) out += " ";
    out += b["id"].get<std::string>() + "/" + b["reason"].get<std::string>();
  }
  return out;
}

// Joins with " | " rather than a space because the warnings are sentences that contain spaces
// themselves.
std::string joined(const Json& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += " | ";
    out += t.get<std::string>();
  }
  return out;
}

}  // namespace

TEST(WorkflowNextFixture, MixedTreeWholeReport) {
  const fs::path root = kFixtures / "mixed";
  std::string expected = slurp(kFixtures / "mixed.expected.json");
  // An expected file that yields no text stops the test here with a clear failure, ahead of the
  // parse below.
  ASSERT_FALSE(expected.empty());
  Json want = parse_json(expected).value();
  // The report carries the path it scanned, which depends on where the sources are checked out, so
  // the expected report takes the actual root before the comparison.
  want["scanMeta"]["root"] = root.string();
  Json got = run_next(root, {});
  // Comparing printed text also fixes the order of members, and a mismatch can be read as a
  // line-by-line difference.
  EXPECT_EQ(dump_pretty(got), dump_pretty(want));
}

TEST(WorkflowNextFixture, OptionTable) {
  // Features come first, then Steps, each in id order. Scope and limit leave this list alone,
  // which is why most rows of the mixed tree share it. Being blocked does not remove a Feature
  // from the candidates: F-VORN-0006 and F-VORN-0007 appear here and in all_features.
  const std::string all_blocked =
      "F-VORN-0006/step-breakdown-unmaterialized F-VORN-0007/step-breakdown-unmaterialized "
      "S-VORN-0002/unmet-dependency S-VORN-0003/unmet-dependency S-VORN-0013/review-blocked "
      "S-VORN-0014/blocked-with-reason(upstream-api) S-VORN-0015/readiness-no S-VORN-0016/step-file-missing "
      "S-VORN-0020/unmet-dependency";
  // F-VORN-0002 plans S-0004, S-0005, S-0021; S-0021 names the promoted S-0004 itself, so
  // the computed order is S-0004, S-0021, S-0005 and S-0021 gains 99, S-0005 98.
  const std::string all_steps =
      "S-VORN-0001:245 S-VORN-0005:188 S-VORN-0009:170 S-VORN-0021:169 S-VORN-0012:90 S-VORN-0019:60";
  // F-VORN-0008 is ranked here and also listed as completed below: its deliveryComplete is true
  // while its status still says designed, and the second warning reports just that.
  const std::string all_features = "F-VORN-0008:60 F-VORN-0001:55 F-VORN-0006:25 F-VORN-0007:15";
  const std::string completed = "F-VORN-0003 | F-VORN-0004 | F-VORN-0008";
  const std::string warnings =
      "F-VORN-0004: status delivered but ledger deliveryComplete=false | "
      "F-VORN-0008: deliveryComplete=true but status=designed derived=delivered";

  // The expected strings use the formats of scored(), blocked() and joined(), so an empty one
  // means that the list must be empty.
  struct Case {
    const char* name;
    std::string tree;
    wn::NextOptions options;
    std::string steps, features, blocked, completed, warnings, markdown;
  };
  // Fills the options by position to keep the rows short. Passing {} for feature means no feature
  // filter.
  auto opts = [](std::string scope, std::optional<std::string> feature, uint64_t limit, bool deferred) {
    wn::NextOptions o;
    o.scope = std::move(scope);
    o.feature = std::move(feature);
    o.limit = limit;
    o.include_deferred = deferred;
    return o;
  };
  // The whole Markdown output when there is no primary recommendation; other rows append their
  // line to it.
  const std::string head = "# Workflow next\n\n";
  // Three effects to keep apart when adding rows. A scope that is neither known kind still lists
  // candidates but recommends nothing. The limit cuts the Step list and the Feature list
  // separately, so limit 2 leaves two of each. Including deferred work adds S-VORN-0008 at 180,
  // between 188 and 170, without adding its Feature as a candidate.
  const std::vector<Case> cases = {
      {"defaults", "mixed", {}, all_steps, all_features, all_blocked, completed, warnings,
       head + "**Primary**: `S-VORN-0001` (step) score=245\n\n"},
      {"scope step", "mixed", opts("step", {}, 10, false), all_steps, all_features, all_blocked, completed, warnings,
       head + "**Primary**: `S-VORN-0001` (step) score=245\n\n"},
      // A Step of a draft Feature is left out unless the scope takes Steps.
      {"scope feature", "mixed", opts("feature", {}, 10, false),
       "S-VORN-0001:245 S-VORN-0005:188 S-VORN-0021:169 S-VORN-0012:90 S-VORN-0019:60", all_features, all_blocked,
       completed, warnings, head + "**Primary**: `F-VORN-0008` (feature) score=60\n\n"},
      {"unknown scope", "mixed", opts("steps", {}, 10, false),
       "S-VORN-0001:245 S-VORN-0005:188 S-VORN-0021:169 S-VORN-0012:90 S-VORN-0019:60", all_features, all_blocked,
       completed, warnings, head},
      {"deferred", "mixed", opts("all", {}, 10, true),
       "S-VORN-0001:245 S-VORN-0005:188 S-VORN-0008:180 S-VORN-0009:170 S-VORN-0021:169 S-VORN-0012:90 "
       "S-VORN-0019:60",
       all_features, all_blocked, completed, warnings, head + "**Primary**: `S-VORN-0001` (step) score=245\n\n"},
      {"limit 2", "mixed", opts("all", {}, 2, false), "S-VORN-0001:245 S-VORN-0005:188",
       "F-VORN-0008:60 F-VORN-0001:55", all_blocked, completed, warnings,
       head + "**Primary**: `S-VORN-0001` (step) score=245\n\n"},
      {"limit 0", "mixed", opts("all", {}, 0, false), "", "", all_blocked, completed, warnings, head},
      // The feature filter narrows candidates, blocked items and completed Features, not warnings.
      {"feature in delivery", "mixed", opts("all", "F-VORN-0002", 10, false), "S-VORN-0005:188 S-VORN-0021:169", "",
       "", "", warnings, head + "**Primary**: `S-VORN-0005` (step) score=188\n\n"},
      {"feature draft, scope feature", "mixed", opts("feature", "F-VORN-0006", 10, false), "", "F-VORN-0006:25",
       "F-VORN-0006/step-breakdown-unmaterialized", "", warnings,
       head + "**Primary**: `F-VORN-0006` (feature) score=25\n\n"},
      {"feature designed and complete", "mixed", opts("all", "F-VORN-0008", 10, false), "", "F-VORN-0008:60", "",
       "F-VORN-0008", warnings, head + "**Primary**: `F-VORN-0008` (feature) score=60\n\n"},
      {"feature deferred", "mixed", opts("all", "F-VORN-0005", 10, false), "", "", "", "", warnings, head},
      {"feature deferred, included", "mixed", opts("all", "F-VORN-0005", 10, true), "S-VORN-0008:180", "", "", "",
       warnings, head + "**Primary**: `S-VORN-0008` (step) score=180\n\n"},
      {"feature unknown", "mixed", opts("all", "F-VORN-0042", 10, false), "", "", "", "", warnings, head},
      // Equal scores keep id order, and a Step ranks before a Feature of the same score.
      {"tie", "tie", {}, "S-VORN-0001:35 S-VORN-0002:35", "F-VORN-0001:35 F-VORN-0002:35", "", "", "",
       head + "**Primary**: `S-VORN-0001` (step) score=35\n\n"},
      {"tie, scope feature", "tie", opts("feature", {}, 10, false), "", "F-VORN-0001:35 F-VORN-0002:35", "", "", "",
       head + "**Primary**: `F-VORN-0001` (feature) score=35\n\n"},
      {"tie, limit 1", "tie", opts("all", {}, 1, false), "S-VORN-0001:35", "F-VORN-0001:35", "", "", "",
       head + "**Primary**: `S-VORN-0001` (step) score=35\n\n"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into every failure message below, since the checks are the same for all
    // rows.
    SCOPED_TRACE(c.name);
    Json r = run_next(kFixtures / c.tree, c.options);
    EXPECT_EQ(scored(r["stepCandidates"]), c.steps);
    EXPECT_EQ(scored(r["featureCandidates"]), c.features);
    EXPECT_EQ(blocked(r), c.blocked);
    EXPECT_EQ(joined(r["scanMeta"]["completedFeatures"]), c.completed);
    EXPECT_EQ(joined(r["scanMeta"]["warnings"]), c.warnings);
    // The scope is echoed as it was given, including the unknown "steps".
    EXPECT_EQ(r["scanMeta"]["scope"], c.options.scope);
    EXPECT_EQ(wn::next_markdown(r), c.markdown);
    // The primary recommendation is a copy of a reported candidate, whole.
    const Json& p = r["primaryRecommendation"];
    // Null is right for rows such as limit 0 or an unknown Feature; there the Markdown check above
    // already covers the missing recommendation.
    if (!p.is_null()) {
      // The recommendation's kind selects the list it must have come from, and it has to equal
      // that list's first entry, so it can never be a lower-ranked candidate.
      const Json& list = p["kind"] == "step" ? r["stepCandidates"] : r["featureCandidates"];
      // Guards the index below, as element 0 of an empty constant list must not be read. A failure
      // here ends the whole test, not just this row.
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(p, list[0]);
    }
  }
}

TEST(WorkflowNextFixture, LedgerEntryCountCoversBothKinds) {
  // Blocked, deferred and finished documents count as well, so the number is well above that of
  // the candidates.
  EXPECT_EQ(run_next(kFixtures / "mixed", {})["scanMeta"]["ledgerEntries"], 28);
  // Two Steps and two Features, the same four that the tie rows rank.
  EXPECT_EQ(run_next(kFixtures / "tie", {})["scanMeta"]["ledgerEntries"], 4);
  // A root that does not exist gives an ordinary report with no entries, not an error.
  EXPECT_EQ(run_next(kFixtures / "no-such-tree", {})["scanMeta"]["ledgerEntries"], 0);
}

TEST(WorkflowNextFixture, RepeatedMembersCountAsInAFullParse) {
  const vorn::test::TempDir tmp{"vorn-next-dup"};
  const fs::path root = tmp.path();
  fs::create_directories(root / "docs/.vorn/steps");
  // Writes the JSON as text, because a Json object could not hold the same member twice. Every
  // file starts with handoff design and readiness No, and the tail then repeats some of those
  // members. If the first value won, all three Steps would be blocked for their readiness.
  auto step = [&](const std::string& id, const std::string& tail) {
    std::ofstream(root / "docs/.vorn/steps" / (id + "-x.json"))
        << R"({"kind":"step","stepId":")" << id
        << R"(","status":"designed","nextHandoff":"design","sourceFeature":{"id":"F-VORN-0099","href":"../x"},)"
        << R"("sections":{"implementation-ready-brief":{"items":{"readiness":{"readiness":"No"}}}},)" << tail << "}";
  };
  // The later members win: handoff review (60) + 30, readiness Yes (+10).
  step("S-VORN-0001",
       R"("nextHandoff":"review","sections":{"implementation-ready-brief":{"items":{"readiness":{"readiness":"Yes"}}}})");
  // A later `sections` that is no object leaves no readiness: "Partially", not blocked.
  step("S-VORN-0002", R"("nextHandoff":"review","sections":"none")");
  // A later `items` inside the same section replaces the earlier one.
  step("S-VORN-0003", R"("sections":{"implementation-ready-brief":{"items":{"readiness":{"readiness":"Yes"}},"items":[]}})");
  Json r = run_next(root, {});
  // F-VORN-0099 has no file, so no score includes a plan bonus. The sums are 60 + 30 + 10 = 100,
  // 60 + 30 = 90, and 20 + 30 = 50, where the last Step keeps handoff design and gets nothing for
  // the Yes that was replaced.
  EXPECT_EQ(scored(r["stepCandidates"]), "S-VORN-0001:100 S-VORN-0002:90 S-VORN-0003:50");
  // Candidate 1 is S-VORN-0002, and the readiness is the second line of a Step's rationale.
  EXPECT_EQ(r["stepCandidates"][1]["rationale"][1], "readiness=Partially");
  // The readiness No at the start of every file must not survive anywhere, or a readiness-no entry
  // would appear here.
  EXPECT_EQ(blocked(r), "");
}
