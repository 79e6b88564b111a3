/*
 * Projects a question document into its four targets, markdown, research, feature and receipt, and
 * compares the text produced. Most tests start from the shared valid question, edit a field or two
 * and project it again; others pass small hand-made documents to reach defaults and fallbacks.
 * Refusals come back through the same helper as text with an "ERROR " prefix. The feature and
 * receipt targets give JSON, which some tests parse again to look at single members, and one
 * receipt is handed on to the validator.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/hirqap/project.hpp"
#include "core/hirqap/validate.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// Reads and parses the file anew on each call, so a test may change its copy without touching
// another's.
Json valid_question() {
  auto text = workspace::read_bytes(fs::path(VORN_FIXTURES) / "hirqap/question-valid.json");
  return *parse_json(*text);
}

// Turns a refusal into "ERROR " and its message, so success and failure compare as one string.
// Leaving out feature passes nullopt, which the feature target answers with a placeholder id.
std::string project(const Json& doc, const std::string& target, std::optional<std::string> feature = std::nullopt) {
  auto r = hirqap_project::project(doc, target, feature);
  return r.ok() ? *r : "ERROR " + r.error();
}

TEST(HirQapProject, MarkdownOfTheFixture) {
  // The part labelled 与推荐差异, the difference from the recommended option, stands only on the lines
  // of Q01-B and Q01-C; for Q01-A, the one recommended, the line ends without it.
  EXPECT_EQ(project(valid_question(), "markdown"),
            "HIR-QAP · Q-01：Which storage layout?\n\n"
            "背景：The ledger grows with every Feature.\n\n"
            "含义：The choice fixes how documents are found.\n\n"
            "选项：\n"
            "- Q01-A：Flat folder；适用前提：Few documents；收益：simple；代价/风险：slow listing\n"
            "- Q01-B：Sharded folders；适用前提：Many documents；收益：fast listing；代价/风险：migration；与推荐差异：Moves files\n"
            "- Q01-C：Decide later；适用前提：Unknown growth；收益：no work；代价/风险：no answer；与推荐差异：Postpones\n"
            "\n顾问建议：Q01-A\n理由：Growth is small.\n"
            "\n请你拍板：Add constraints or reject all options.\n");
}

TEST(HirQapProject, MarkdownDefaultsAndDeferredAdvice) {
  EXPECT_EQ(project(Json::object(), "markdown"),
            "HIR-QAP · Q-??：\n\n背景：\n\n含义：\n\n选项：\n\n请你拍板：可补充约束、拒绝全部选项或提出新选项\n");
  Json q = *parse_json(R"({"questionId": 5, "options": [{"id": "A", "pros": ["x", 1, "y"],
    "analysis": {"diffFromRecommended": "d"}}], "advisorRecommendation": {"status": "defer"}})");
  EXPECT_EQ(project(q, "markdown"),
            "HIR-QAP · Q-??：\n\n背景：\n\n含义：\n\n选项：\n- A：；适用前提：；收益：x; y；代价/风险：；与推荐差异：d\n"
            "\n请你拍板：可补充约束、拒绝全部选项或提出新选项\n");
  EXPECT_EQ(project(q, "research"), "| ID | 问题 | 决议 |\n|----|------|------|\n| ? |  | （顾问推荐；待用户正式确认写回） |\n");
}

TEST(HirQapProject, Research) {
  EXPECT_EQ(project(valid_question(), "research"),
            "| ID | 问题 | 决议 |\n|----|------|------|\n| Q-01 | Which storage layout? | Q01-A（顾问推荐；待用户正式确认写回） |\n");
}

TEST(HirQapProject, RefusalsComeInOrder) {
  struct Case {
    const char* doc;
    const char* target;
    // The checks run from document to target: first its kind, then whether a session has
    // questions, then the target's name. So an answers-only document with target "nope" is refused
    // for its kind. Target names must match exactly, which rules out "Markdown" and "receipt "
    // with a trailing blank. Answers beside question fields do not make a document the wrong kind.
    const char* error;
  } cases[] = {
      {R"({"answers": []})", "markdown", "project requires question or session document"},
      {R"({"answers": []})", "nope", "project requires question or session document"},
      {R"({"questions": []})", "nope", "session has no questions"},
      {R"({"questions": {}})", "feature", "session has no questions"},
      {R"({"questionId": "Q-01", "options": [], "answers": []})", "Markdown",
       "unknown project target `Markdown`; use feature|markdown|receipt|research"},
      {R"({})", "receipt ", "unknown project target `receipt `; use feature|markdown|receipt|research"},
  };
  for (const Case& c : cases) EXPECT_EQ(project(*parse_json(c.doc), c.target), std::string("ERROR ") + c.error) << c.doc;
}

TEST(HirQapProject, SessionProjectsItsFirstQuestion) {
  Json other = valid_question();
  other["questionId"] = "Q-02";
  Json session = *parse_json(R"({"sessionId": "s", "interactionMode": "batch-clarification"})");
  // The two later questions carry the id Q-02, so any trace of them would break the comparison.
  // Equality with the bare question also means that the session's own id and interaction mode do
  // not reach the receipt.
  session["questions"] = Json::array({valid_question(), other, other});
  for (const char* target : {"markdown", "research", "feature", "receipt"})
    EXPECT_EQ(project(session, target), project(valid_question(), target)) << target;
}

TEST(HirQapProject, FeatureWithThreeOptionsUsesPositionLetters) {
  Json q = valid_question();
  // With three options the ids are replaced by position letters and the recommendation must
  // follow: Q01-B is second, so it becomes "B".
  q["advisorRecommendation"]["recommendedOptionId"] = "Q01-B";
  // A member that is present but null is written as null, while the options without a telos get no
  // such key.
  q["options"][0]["telos"] = nullptr;
  // Although a feature id is passed, it appears nowhere: at three options the output carries no
  // receipt reference.
  EXPECT_EQ(project(q, "feature", "F-VORN-0001"), R"({
  "options": [
    {
      "id": "A",
      "name": "Flat folder",
      "fitWhen": "Few documents",
      "benefits": "simple",
      "costs": "slow listing",
      "telos": null
    },
    {
      "id": "B",
      "name": "Sharded folders",
      "fitWhen": "Many documents",
      "benefits": "fast listing",
      "costs": "migration",
      "risks": "broken links"
    },
    {
      "id": "C",
      "name": "Decide later",
      "fitWhen": "Unknown growth",
      "benefits": "no work",
      "costs": "no answer"
    }
  ],
  "recommendedOption": "B",
  "recommendationRationale": "Growth is small."
})");
}

TEST(HirQapProject, FeatureRecommendedOptionCases) {
  // Parses the projection back to read one member, so a refusal would fail here, its "ERROR " text
  // being no JSON.
  auto recommended = [](const char* doc) {
    return parse_json(project(*parse_json(doc), "feature"))->at("recommendedOption").get<std::string>();
  };
  // Without a recommendation, options listed as B, A, C give "B", not the first position's letter.
  // A recommended id that matches no option, or options that are no list, fall back to "A".
  EXPECT_EQ(recommended(R"({"options": [{"id": "B"}, {"id": "A"}, {"id": "C"}]})"), "B");
  EXPECT_EQ(recommended(R"({"options": [{"id": "A"}, {"id": "B"}], "advisorRecommendation": {"recommendedOptionId": "Z"}})"), "A");
  EXPECT_EQ(recommended(R"({"options": 3})"), "A");
}

TEST(HirQapProject, FeatureWithFourOptionsKeepsIdsAndReferencesTheReceipt) {
  // Four options are one more than the position letters cover, so ids are kept, and the numeric id
  // 3 becomes "?". The two risks differ on purpose: an empty list leaves the key out, while [1, 2]
  // keeps it with an empty text because neither element is a string.
  Json q = *parse_json(R"({"questionId": "Q-01", "options": [{"id": "A"}, {"id": "B"}, {"id": 3, "risks": []},
    {"id": "D", "risks": [1, 2]}], "advisorRecommendation": {"status": "recommend", "recommendedOptionId": "D"}})");
  EXPECT_EQ(project(q, "feature", "F-VORN-0042"), R"({
  "options": [
    {
      "id": "A",
      "name": null,
      "fitWhen": null,
      "benefits": "",
      "costs": ""
    },
    {
      "id": "B",
      "name": null,
      "fitWhen": null,
      "benefits": "",
      "costs": ""
    },
    {
      "id": "?",
      "name": null,
      "fitWhen": null,
      "benefits": "",
      "costs": ""
    },
    {
      "id": "D",
      "name": null,
      "fitWhen": null,
      "benefits": "",
      "costs": "",
      "risks": ""
    }
  ],
  "recommendedOption": "D",
  "recommendationRationale": null,
  "hirQapReceiptRef": {
    "sessionId": "hir-qap-F-VORN-0042",
    "receiptPath": "docs/.vorn/decision/F-VORN-0042/",
    "canonicalSchemaVersion": 1
  }
})");
  // A deferred recommendation names no option, so "A" is used. With no feature id given,
  // F-VORN-UNKNOWN fills both the session id and the receipt path.
  Json deferred = q;
  deferred["advisorRecommendation"] = *parse_json(R"({"status": "defer"})");
  Json out = *parse_json(project(deferred, "feature"));
  EXPECT_EQ(out["recommendedOption"], "A");
  EXPECT_EQ(out["hirQapReceiptRef"]["sessionId"], "hir-qap-F-VORN-UNKNOWN");
  EXPECT_EQ(out["hirQapReceiptRef"]["receiptPath"], "docs/.vorn/decision/F-VORN-UNKNOWN/");
}

TEST(HirQapProject, ReceiptOfTheRecommendation) {
  // The session id is built from the question id, not from the feature id passed in. answeredAt is
  // the same fixed text in both receipts of this test, so the output does not depend on the clock.
  EXPECT_EQ(project(valid_question(), "receipt", "F-VORN-0001"), R"({
  "schemaVersion": 1,
  "sessionId": "hir-qap-Q-01",
  "changePosture": "not-applicable",
  "interactionMode": "sequential-gate",
  "structuredChoiceToolStatus": "not-applicable",
  "answers": [
    {
      "questionId": "Q-01",
      "title": "Which storage layout?",
      "selectedOptionId": "Q01-A",
      "selectedOptionTitle": "Flat folder",
      "selectedPosture": "migrate-forward",
      "answeredAt": "2026-06-15T12:00:00.000Z",
      "recommendationFollowed": true,
      "overrideReason": null
    }
  ]
})");
  // The projected receipt is itself a sound receipt.
  Json receipt = *parse_json(project(valid_question(), "receipt"));
  EXPECT_EQ(hirqap_validate::validate_value(receipt, true)["status"], "pass");

  // The recommended "Z" is not among the options: it is still written as the selected id and
  // counted as followed, but its title and posture are null. Without a question id the session id
  // ends in "unknown".
  Json none = *parse_json(project(*parse_json(R"({"options": [{"id": "A", "title": "T"}],
    "advisorRecommendation": {"recommendedOptionId": "Z"}})"), "receipt"));
  EXPECT_EQ(none["sessionId"], "hir-qap-unknown");
  EXPECT_EQ(dump_compact(none["answers"][0]),
            R"({"questionId":null,"title":null,"selectedOptionId":"Z","selectedOptionTitle":null,"selectedPosture":null,"answeredAt":"2026-06-15T12:00:00.000Z","recommendationFollowed":true,"overrideReason":null})");
}

TEST(HirQapProject, JoinStrings) {
  Json mixed = *parse_json(R"(["a", 1, null, "b"])");
  // Elements that are not strings are skipped without leaving an empty place, so no doubled
  // separator appears. The argument is a pointer, and a null one gives the same empty text as a
  // list without strings.
  EXPECT_EQ(hirqap_project::join_strings(&mixed), "a; b");
  Json numbers = *parse_json("[1, 2]");
  EXPECT_EQ(hirqap_project::join_strings(&numbers), "");
  EXPECT_EQ(hirqap_project::join_strings(nullptr), "");
}

}  // namespace
