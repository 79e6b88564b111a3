// Next-action ranking over small project trees, and its Markdown summary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "core/workflow/next.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;
namespace wn = vorn::workflow_next;

namespace {

// Builds a project tree from generated documents and ranks it. Writing an id again replaces its
// earlier file, which lets a test promote a Step and then call next() once more on the changed
// tree.
class NextTree : public vorn::test::TempDir {
 public:
  NextTree() : TempDir("vorn-next") {}
  const fs::path& root() const { return path(); }
  // The defaults are chosen to keep scores simple: handoff design weighs 20 and "Partially" adds
  // nothing. extra_items takes ready-made plan entries for cases that need more than a stepId,
  // such as a materialized flag.
  void feature(const std::string& id, const std::string& status, const std::vector<std::string>& steps,
               const std::string& handoff = "design", const std::string& info = "Partially",
               Json extra_items = Json::array()) const {
    // An explicit array, so that a Feature without Steps is written with an empty list and not
    // with null.
    Json list = Json::array();
    for (const auto& s : steps) list.push_back({{"stepId", s}});
    for (auto& e : extra_items) list.push_back(e);
    Json doc = {{"kind", "feature"},
                {"featureId", id},
                {"status", status},
                {"nextHandoff", handoff},
                {"sections",
                 {{"handoff-gate", {{"sectionStatus", "done"}, {"items", {{"informationComplete", info}}}}},
                  {"step-breakdown", {{"sectionStatus", "done"}, {"items", {{"steps", list}}}}}}}};
    write("docs/.vorn/draft/" + id + "-f.json", dump_pretty(doc));
  }
  // With the defaults a Step scores 40 for implement plus 30, and "Partially" neither adds to that
  // nor blocks it. A place in its Feature's plan adds up to 100 more.
  void step(const std::string& id, const std::string& status, const std::string& feature = "F-VORN-0001",
            const std::string& handoff = "implement", const std::string& readiness = "Partially",
            const std::vector<std::string>& previous = {}) const {
    Json doc = {{"kind", "step"},
                {"stepId", id},
                {"status", status},
                {"nextHandoff", handoff},
                {"sourceFeature", {{"id", feature}, {"href", "../draft/x.json"}}},
                {"sections",
                 {{"implementation-ready-brief",
                   {{"sectionStatus", "done"}, {"items", {{"readiness", {{"readiness", readiness}}}}}}}}}};
    // The dependencies section is written only when prerequisites are given. Without it, the order
    // of the Feature's plan decides what a Step waits for.
    if (!previous.empty())
      doc["sections"]["dependencies"] = {{"sectionStatus", "done"}, {"items", {{"previousSteps", previous}}}};
    write("docs/.vorn/steps/" + id + "-s.json", dump_pretty(doc));
  }
  // Scans the tree afresh on every call, so files written since the last call are taken into
  // account.
  Json next(const wn::NextOptions& o = {}) const {
    workspace::LocalFs local;
    return wn::next_actionable(local, path(), o).value();
  }
};

// Gives "id:score" in ranked order, so that comparing the vector checks the order as well as the
// numbers.
std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c["id"].get<std::string>() + ":" + std::to_string(c["score"].get<int>()));
  return out;
}

// Gives "id/kind/reason" in report order; the tests expect Features ahead of Steps and ids
// ascending within each kind.
std::vector<std::string> reasons(const Json& report) {
  std::vector<std::string> out;
  for (const auto& b : report["blockedItems"])
    out.push_back(b["id"].get<std::string>() + "/" + b["kind"].get<std::string>() + "/" + b["reason"].get<std::string>());
  return out;
}

const std::string F1 = "F-VORN-0001", F2 = "F-VORN-0002";
const std::string S1 = "S-VORN-0001", S2 = "S-VORN-0002", S3 = "S-VORN-0003";

}  // namespace

TEST(WorkflowNext, EmptyProjectGivesTheFullEmptyReport) {
  NextTree t;
  Json r = t.next();
  // A project with no documents still gets every member, with empty lists and a null
  // recommendation instead of missing keys. The printed comparison also fixes the order of the
  // members.
  Json expected = {{"report", "workflow-next"},
                   {"status", "ok"},
                   {"ruleVersion", "v1-tier1-primary"},
                   {"scanMeta",
                    {{"root", t.root().string()},
                     {"scope", "all"},
                     {"ledgerEntries", 0},
                     {"completedFeatures", Json::array()},
                     {"warnings", Json::array()}}},
                   {"primaryRecommendation", nullptr},
                   {"stepCandidates", Json::array()},
                   {"featureCandidates", Json::array()},
                   {"blockedItems", Json::array()}};
  EXPECT_EQ(dump_pretty(r), dump_pretty(expected));
  EXPECT_EQ(wn::next_markdown(r), "# Workflow next\n\n");
}

TEST(WorkflowNext, DefaultSequenceBlocksLaterStepsUntilPromoted) {
  NextTree t;
  // No Step below names previousSteps, so the plan order S1, S2, S3 alone creates the
  // dependencies.
  t.feature(F1, "designed", {S1, S2, S3}, "implement");
  t.step(S1, "designed");
  t.step(S2, "designed");
  t.step(S3, "designed");
  Json r = t.next();
  // implement 40 + 30 + first place 100.
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{S1 + ":170"}));
  // S3 waits for S2, which is itself blocked; both are reported, each under its own id.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{S2 + "/step/unmet-dependency", S3 + "/step/unmet-dependency"}));
  // The Feature scores the bare weight of implement, 40, as informationComplete "Partially" adds
  // nothing.
  EXPECT_EQ(ids(r["featureCandidates"]), (std::vector<std::string>{F1 + ":40"}));
  EXPECT_EQ(r["primaryRecommendation"]["id"], S1);
  EXPECT_EQ(r["stepCandidates"][0]["rationale"],
            Json::array({"stepStatus=designed", "readiness=Partially", "nextHandoff=implement", "dependencies satisfied"}));
  EXPECT_EQ(r["stepCandidates"][0]["effortHint"], "medium");
  EXPECT_EQ(r["stepCandidates"][0]["featureId"], F1);

  // Replaces S1's file. A promoted Step meets the dependency of the next one and is itself neither
  // a candidate nor blocked.
  t.step(S1, "promoted");
  r = t.next();
  // 40 + 30 + 99: the bonus follows the place in the full plan, so S2 does not move up to 100 when
  // S1 is done.
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{S2 + ":169"}));
  EXPECT_EQ(reasons(r), (std::vector<std::string>{S3 + "/step/unmet-dependency"}));
}

TEST(WorkflowNext, EveryPrerequisiteMustBePromoted) {
  NextTree t;
  const std::string S4 = "S-VORN-0004", S5 = "S-VORN-0005";
  t.feature(F1, "designed", {S1, S2, S3, S4, S5}, "implement");
  t.step(S1, "promoted");
  t.step(S2, "designed", F1, "implement", "Partially", {S1});
  t.step(S3, "promoted", F1, "implement", "Partially", {S1});
  // Met, then unmet: the second prerequisite blocks.
  t.step(S4, "designed", F1, "implement", "Partially", {S1, S2});
  // Unmet, then met.
  t.step(S5, "designed", F1, "implement", "Partially", {S2, S3});
  Json r = t.next();
  // S2 is the unmet prerequisite for both, once at the end of the list and once at the start. A
  // check that looked only at the first or only at the last entry would miss one of them.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{S4 + "/step/unmet-dependency", S5 + "/step/unmet-dependency"}));
  // implement 40 + 30 + second place 99.
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{S2 + ":169"}));

  t.step(S2, "promoted", F1, "implement", "Partially", {S1});
  r = t.next();
  EXPECT_EQ(reasons(r), (std::vector<std::string>{}));
  // S4 and S5. S5 is free although S4, planned just before it, is still only designed: its own
  // previousSteps take the place of the plan order.
  EXPECT_EQ(ids(r["stepCandidates"]).size(), 2u);
}

TEST(WorkflowNext, ScoresAndEffortHints) {
  NextTree t;
  t.feature(F1, "designed", {S1}, "review");
  t.step(S1, "review-passed", F1, "promote", "Yes");
  t.feature(F2, "draft", {}, "design", "Yes");
  Json r = t.next();
  // Promote gives 80, first place in the plan 100 and readiness Yes 10; the remaining 55 comes
  // with the status review-passed.
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{S1 + ":245"}));
  EXPECT_EQ(r["stepCandidates"][0]["effortHint"], "small");
  // F1 has the review weight of 60 and nothing for "Partially". F2 has 20 for design plus 15 for
  // informationComplete Yes, which makes 35.
  EXPECT_EQ(ids(r["featureCandidates"]), (std::vector<std::string>{F1 + ":60", F2 + ":35"}));
  EXPECT_EQ(r["featureCandidates"][1]["effortHint"], "small");
  EXPECT_EQ(r["featureCandidates"][1]["rationale"],
            Json::array({"featureStatus=draft", "informationComplete=Yes", "nextHandoff=design"}));
  // F1 differs from F2 in having "Partially" for its information, and its hint is medium where F2,
  // with Yes, gets small.
  EXPECT_EQ(r["featureCandidates"][0]["effortHint"], "medium");
  EXPECT_EQ(wn::next_markdown(r), "# Workflow next\n\n**Primary**: `S-VORN-0001` (step) score=245\n\n");
}

TEST(WorkflowNext, BlockedReasons) {
  NextTree t;
  // No step plan, so no default-sequence edges between these Steps.
  t.feature(F1, "designed", {}, "implement");
  t.step("S-VORN-0010", "review-blocked");
  // The whole handoff text, including what follows the parenthesis, is carried into the report as
  // the reason.
  t.step("S-VORN-0011", "designed", F1, "blocked-with-reason(waiting): upstream");
  t.step("S-VORN-0012", "designed", F1, "implement", "No");
  t.step("S-VORN-0013", "draft", F1, "implement", "No");  // readiness No blocks only designed Steps
  // This Step exists only as Markdown. It still gets a ledger entry, and the absence of its JSON
  // document is what blocks it.
  t.write("docs/.vorn/steps/S-VORN-0014-m.md", "# S-VORN-0014\n\n- `status`: designed\n- `sourceFeature`: F-VORN-0001\n");
  t.step("S-VORN-0015", "promoted");  // done: silent
  Json r = t.next();
  // The items come in id order. The draft S-VORN-0013 and the promoted S-VORN-0015 are missing on
  // purpose.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{
                            "S-VORN-0010/step/review-blocked",
                            "S-VORN-0011/step/blocked-with-reason(waiting): upstream",
                            "S-VORN-0012/step/readiness-no",
                            "S-VORN-0014/step/step-file-missing",
                        }));
  // 40 + 30 with no plan bonus. Readiness No costs a draft Step no points; it just brings no
  // bonus.
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{"S-VORN-0013:70"}));
}

TEST(WorkflowNext, UnmaterializedBreakdownBlocksButKeepsTheFeature) {
  NextTree t;
  // S-VORN-0009 has no file: the Feature is blocked and S1, planned after it, depends on an
  // id that is not in the ledger.
  t.feature(F1, "designed", {"S-VORN-0009", S1}, "design");
  t.step(S1, "designed");
  // S2 does have a file, written on the next line, so here the false flag in the plan blocks the
  // Feature by itself.
  t.feature(F2, "designed", {}, "design", "Partially", Json::array({{{"stepId", S2}, {"materialized", false}}}));
  t.step(S2, "designed", F2);
  Json r = t.next();
  EXPECT_EQ(reasons(r), (std::vector<std::string>{F1 + "/feature/step-breakdown-unmaterialized",
                                                  F2 + "/feature/step-breakdown-unmaterialized",
                                                  S1 + "/step/unmet-dependency"}));
  // Both stay candidates while blocked. The score is 25, five above the design weight of 20 that
  // the plain draft Feature gets in the next test.
  EXPECT_EQ(ids(r["featureCandidates"]), (std::vector<std::string>{F1 + ":25", F2 + ":25"}));
}

TEST(WorkflowNext, ScopeFeatureLimitAndDeferred) {
  NextTree t;
  t.feature(F1, "draft", {S1}, "design");
  t.step(S1, "draft", F1, "implement");
  t.feature(F2, "deferred", {S2}, "design");
  t.step(S2, "designed", F2, "review");
  t.feature("F-VORN-0003", "delivered", {});

  Json r = t.next();
  // S1 gets 40 + 30 + 100 = 170. S2 would score more, but its Feature is deferred and so it does
  // not appear.
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{S1 + ":170"}));
  EXPECT_EQ(ids(r["featureCandidates"]), (std::vector<std::string>{F1 + ":20"}));
  // A delivered status is enough to count as completed. The plan is empty and the ledger does not
  // call the delivery complete, so the same Feature also draws the warning below.
  EXPECT_EQ(r["scanMeta"]["completedFeatures"], Json::array({"F-VORN-0003"}));
  EXPECT_EQ(r["scanMeta"]["warnings"],
            Json::array({"F-VORN-0003: status delivered but ledger deliveryComplete=false"}));

  wn::NextOptions o;
  o.include_deferred = true;
  r = t.next(o);
  // S2 now leads with 60 for review + 30 + 100 = 190.
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{S2 + ":190", S1 + ":170"}));
  EXPECT_EQ(ids(r["featureCandidates"]), (std::vector<std::string>{F1 + ":20"}));  // deferred never a candidate

  // Assigning {} resets every option, so include_deferred from the previous run does not carry
  // over. Each block below starts this way.
  o = {};
  o.scope = "feature";  // a Step under a draft Feature is skipped
  r = t.next(o);
  EXPECT_TRUE(r["stepCandidates"].empty());
  EXPECT_EQ(r["primaryRecommendation"]["id"], F1);

  o = {};
  // The accepted word is "step". With "steps" the Feature list is still filled, but no kind
  // qualifies for the recommendation.
  o.scope = "steps";
  r = t.next(o);
  EXPECT_TRUE(r["primaryRecommendation"].is_null());
  EXPECT_TRUE(r["stepCandidates"].empty());
  EXPECT_EQ(ids(r["featureCandidates"]), (std::vector<std::string>{F1 + ":20"}));
  EXPECT_EQ(r["scanMeta"]["scope"], "steps");

  o = {};
  // Zero is taken literally and not as "no limit": both lists are emptied, and with them the
  // recommendation. Warnings are not subject to the limit.
  o.limit = 0;
  r = t.next(o);
  EXPECT_TRUE(r["primaryRecommendation"].is_null());
  EXPECT_TRUE(r["stepCandidates"].empty());
  EXPECT_TRUE(r["featureCandidates"].empty());
  EXPECT_EQ(r["scanMeta"]["warnings"].size(), 1u);

  o = {};
  // F2 is deferred, so the filter has to be combined with include_deferred to show its Step.
  o.feature = F2;
  o.include_deferred = true;
  r = t.next(o);
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{S2 + ":190"}));
  EXPECT_TRUE(r["featureCandidates"].empty());
  // F-VORN-0003 is completed but belongs to another Feature id, so the filter removes it here
  // while its warning below remains.
  EXPECT_TRUE(r["scanMeta"]["completedFeatures"].empty());
  EXPECT_EQ(r["scanMeta"]["warnings"].size(), 1u);  // warnings cover every Feature
}

TEST(WorkflowNext, EqualScoresStepBeforeFeatureAndLimitTruncates) {
  NextTree t;
  // Steps without a source Feature entry: no plan bonus. 40 + 30 = 70 each.
  t.step(S1, "designed", "F-VORN-0099");
  // Scores the same 70 as S1. Equal scores keep id order, so this is the one that limit 1 cuts
  // off.
  t.step(S2, "designed", "F-VORN-0099");
  t.feature(F1, "designed", {}, "implement", "Yes");  // 40 + 15 = 55
  wn::NextOptions o;
  o.limit = 1;
  Json r = t.next(o);
  EXPECT_EQ(ids(r["stepCandidates"]), (std::vector<std::string>{S1 + ":70"}));
  // The Feature survives the limit in its own list, but its 55 is below the Step's 70.
  EXPECT_EQ(r["primaryRecommendation"]["id"], S1);
}

TEST(WorkflowNext, DeliveryCompleteWarningComparesDerivedStatus) {
  NextTree t;
  t.feature(F1, "designed", {S1}, "implement");
  // With its only Step promoted, the Feature's derived status is delivered, while its document
  // still says designed.
  t.step(S1, "promoted");
  Json r = t.next();
  // Completion is taken from the ledger's view of the Steps here, not from the status stored in
  // the document.
  EXPECT_EQ(r["scanMeta"]["completedFeatures"], Json::array({F1}));
  EXPECT_EQ(r["scanMeta"]["warnings"],
            Json::array({"F-VORN-0001: deliveryComplete=true but status=designed derived=delivered"}));
  // Being completed does not take the Feature out of the ranking; its stored status and handoff
  // still give it 40.
  EXPECT_EQ(ids(r["featureCandidates"]), (std::vector<std::string>{F1 + ":40"}));
}

TEST(WorkflowNext, MarkdownTable) {
  // Feeds hand-made reports straight to the Markdown function, including shapes that the ranking
  // does not produce.
  struct Case {
    Json report;
    std::string md;
  };
  // Malformed input never fails. A report without a usable recommendation gives the heading alone;
  // an id or kind that is missing or not a string prints as "?". A score has to be an integer that
  // fits a signed 64-bit value: "12", 1.5 and UINT64_MAX all print as 0, while -3 is kept.
  const std::vector<Case> cases = {
      {Json::array(), "# Workflow next\n\n"},
      {Json::object(), "# Workflow next\n\n"},
      {{{"primaryRecommendation", nullptr}}, "# Workflow next\n\n"},
      {{{"primaryRecommendation", {{"id", "S-VORN-0007"}, {"kind", "step"}, {"score", 143}}}},
       "# Workflow next\n\n**Primary**: `S-VORN-0007` (step) score=143\n\n"},
      {{{"primaryRecommendation", {{"kind", "feature"}, {"score", "12"}}}},
       "# Workflow next\n\n**Primary**: `?` (feature) score=0\n\n"},
      {{{"primaryRecommendation", {{"id", 5}, {"score", 1.5}}}}, "# Workflow next\n\n**Primary**: `?` (?) score=0\n\n"},
      {{{"primaryRecommendation", {{"id", "x"}, {"kind", "k"}, {"score", -3}}}},
       "# Workflow next\n\n**Primary**: `x` (k) score=-3\n\n"},
      {{{"primaryRecommendation", {{"id", "x"}, {"kind", "k"}, {"score", UINT64_MAX}}}},
       "# Workflow next\n\n**Primary**: `x` (k) score=0\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(wn::next_markdown(c.report), c.md) << c.report.dump();
}

TEST(WorkflowNext, PhaseScores) {
  // The match is exact and sensitive to case, so "Promote" gets the fallback weight 5 and not 80.
  // A blocked handoff also falls back to 5. These weights are the base of the scores expected in
  // the tests above.
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"discourse", 10}, {"design", 20}, {"implement", 40}, {"review", 60}, {"promote", 80},
      {"Promote", 5},    {"", 5},        {"blocked-with-reason(x)", 5}};
  for (const auto& [h, w] : cases) EXPECT_EQ(wn::phase_score(h), w) << h;
}
