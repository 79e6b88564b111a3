/*
 * Tests the question rules and the reports built on them. The first group calls the rules
 * directly, without the schema check, and compares every finding as text, so wording, order and
 * level are all fixed. The second group goes through the text and value entry points, which add
 * the schema verdict, the pass or fail status and the counts. Most cases start from the valid
 * fixture and change a few members. The recurring theme is the gate flag, which turns findings
 * about gate questions from warnings into errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/hirqap/validate.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// The tests rely on this fixture's content: three options Q01-A, Q01-B and Q01-C, with Q01-B
// break-accepted and Q01-A recommended. Changing it shifts the expected findings below. Both
// dereferences assume that the file exists and parses.
Json valid_question() {
  auto text = workspace::read_bytes(fs::path(VORN_FIXTURES) / "hirqap/question-valid.json");
  return *parse_json(*text);
}

// Edits a private copy, so a base document can be reused for several variants in one test.
Json with(Json doc, const std::function<void(Json&)>& change) {
  change(doc);
  return doc;
}

// "level code ruleId | message" per finding, in order.
std::vector<std::string> lines(const std::vector<hirqap_validate::Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings)
    out.push_back(std::string(f.level) + " " + std::string(f.code) + " " + std::string(f.rule_id) + " | " + f.message);
  return out;
}

// Runs the rules alone, so documents that the schema would reject, even an empty object, can still
// be used to see what each rule says.
std::vector<std::string> rules(const Json& doc, bool gate) {
  return lines(hirqap_validate::validate_question_rules(doc, gate));
}

using Lines = std::vector<std::string>;

// The baseline for the other tests: since the untouched fixture is silent with and without the
// flag, any finding further down comes from the edit made there.
TEST(HirQapRules, SoundQuestionHasNoFinding) {
  EXPECT_EQ(rules(valid_question(), false), Lines{});
  EXPECT_EQ(rules(valid_question(), true), Lines{});
}

// Making the fixture a gate question gives four findings: one per option for the absent telos, in
// option order, then one for the delivery. The flag changes only their level, not their number,
// text or order.
TEST(HirQapRules, GateWithoutTelosRaisesLevelWithGateFlag) {
  Json gate = with(valid_question(), [](Json& d) { d["thread"] = "gate"; });
  auto expected = [](const std::string& L) {
    return Lines{
        L + " hir-qap-gate-telos-required hir-qap-gate-telos-required | thread=gate requires telos on option `Q01-A`",
        L + " hir-qap-gate-telos-required hir-qap-gate-telos-required | thread=gate requires telos on option `Q01-B`",
        L + " hir-qap-gate-telos-required hir-qap-gate-telos-required | thread=gate requires telos on option `Q01-C`",
        L + " hir-qap-structured-choice-priority hir-qap-structured-choice-priority | thread=gate requires "
            "delivery.structuredChoiceToolStatus or freeformSupplementPrompt with delivery.confirmationMechanism "
            "(structured-choice or Markdown fallback)",
    };
  };
  EXPECT_EQ(rules(gate, false), expected("warning"));
  EXPECT_EQ(rules(gate, true), expected("error"));
  // The gate flag alone raises nothing on a clarification question.
  Json clarification = with(gate, [](Json& d) { d["thread"] = "clarification"; d["options"][0]["posture"] = "x"; });
  // rfind with position 0 can match only at the start of the line, so this is a prefix test on the
  // level.
  for (const std::string& l : rules(clarification, true)) EXPECT_EQ(l.rfind("warning ", 0), 0u) << l;
}

// Erasing index 2 leaves two options, one short of the target of three, and the rename makes their
// ids equal. The second option keeps its break-accepted posture, so that rule stays quiet. Both
// findings remain warnings although the gate flag is on, because the question is not a gate.
TEST(HirQapRules, DuplicateIdsAndTooFewOptions) {
  Json d = with(valid_question(), [](Json& q) {
    q["options"].erase(2);
    q["options"][1]["id"] = "Q01-A";
  });
  EXPECT_EQ(rules(d, true), (Lines{
                                "warning hir-qap-unique-option-ids hir-qap-unique-option-ids | Duplicate option id `Q01-A`",
                                "warning hir-qap-skill-min-options-advisory hir-qap-skill-min-options-advisory | C1 "
                                "discipline: target >=3 options, found 2",
                            }));
}

// With no recommended option to refer to, the only finding is the one about the status. The
// renamed option adds no id-pattern finding either. The expected line also shows that code and
// rule id may differ: several specific codes share the rule id hir-qap-non-weakening.
TEST(HirQapRules, DeferredRecommendationSkipsReferenceChecks) {
  Json d = with(valid_question(), [](Json& q) {
    q["advisorRecommendation"] = *parse_json(R"({"status":"defer","missingEvidence":["x"]})");
    q["options"][1]["id"] = "Q01-Z9";  // would otherwise need diffFromRecommended checks
  });
  EXPECT_EQ(rules(d, false), (Lines{"warning hir-qap-non-weakening-advisor-recommend hir-qap-non-weakening | "
                                    "non-weakening: advisorRecommendation.status must be recommend"}));
}

// Bare letters are accepted as ids in batch-clarification mode. The recommended id is changed
// along with the options, or it would point at an option that no longer exists.
TEST(HirQapRules, IdPatternsFollowTheInteractionMode) {
  Json batch = with(valid_question(), [](Json& q) {
    q["interactionMode"] = "batch-clarification";
    q["options"][0]["id"] = "A";
    q["options"][1]["id"] = "B";
    q["options"][2]["id"] = "C";
    q["advisorRecommendation"]["recommendedOptionId"] = "A";
  });
  EXPECT_EQ(rules(batch, false), Lines{});

  // Without a mode the rules fall back to sequential-gate, as the expected message shows. Each
  // bare letter then breaks two rules, and the findings are grouped by rule, not by option: A, B,
  // C for the pattern, then A, B, C for the namespace, six in all.
  Json no_mode = with(batch, [](Json& q) { q.erase("interactionMode"); });
  Lines expected;
  for (const char* id : {"A", "B", "C"})
    expected.push_back(std::string("warning hir-qap-id-pattern-by-mode hir-qap-id-pattern-by-mode | Option id `") + id +
                       "` does not match interactionMode `sequential-gate` pattern");
  for (const char* id : {"A", "B", "C"})
    expected.push_back(std::string("warning hir-qap-non-weakening-option-namespace hir-qap-non-weakening | "
                                   "non-weakening: sequential-gate option id `") +
                       id + "` must use Qnn-X namespace");
  EXPECT_EQ(rules(no_mode, false), expected);
}

// Two independent conflicts in one document. The mode conflict of a gate question follows the flag
// and becomes an error, while the posture mismatch stays a warning even with the flag on.
TEST(HirQapRules, GateInBatchModeAndPostureContext) {
  Json d = with(valid_question(), [](Json& q) {
    q["thread"] = "gate";
    q["interactionMode"] = "batch-clarification";
    q["options"][0]["id"] = "A";
    q["options"][1]["id"] = "B";
    q["options"][2]["id"] = "C";
    // An empty object is enough for the telos rule, which looks for presence here; the inner
    // fields are left to the schema.
    for (auto& o : q["options"]) o["telos"] = Json::object();
    q["advisorRecommendation"]["recommendedOptionId"] = "A";
    // structuredChoiceToolStatus alone satisfies the delivery rule for gates, so neither telos nor
    // delivery findings appear and only the two conflicts remain.
    q["delivery"] = *parse_json(R"({"structuredChoiceToolStatus":"used"})");
    q["changePostureContext"] = "dual-track";
  });
  EXPECT_EQ(rules(d, true), (Lines{
                                "error hir-qap-non-weakening-sequential-gate hir-qap-non-weakening | non-weakening: "
                                "thread=gate requires interactionMode=sequential-gate, found `batch-clarification`",
                                "warning hir-qap-posture-context-option-missing hir-qap-posture-context-alignment | "
                                "changePostureContext=dual-track but no option has posture=dual-track",
                            }));
  // Here an option with the matching posture exists, Q01-B, but the fixture recommends Q01-A. That
  // selects the recommendation finding instead of the one for a missing option.
  Json ba = with(valid_question(), [](Json& q) { q["changePostureContext"] = "break-accepted"; });
  EXPECT_EQ(rules(ba, true), (Lines{"warning hir-qap-posture-context-recommendation hir-qap-posture-context-alignment | "
                                    "changePostureContext=break-accepted but recommendedOptionId `Q01-A` is not the "
                                    "break-accepted option `Q01-B`"}));
}

// A member of the wrong type is treated like an absent one instead of stopping the run, so the
// rules can report on documents that have already failed the schema.
TEST(HirQapRules, MistypedMembersCountAsMissing) {
  Json d = with(valid_question(), [](Json& q) {
    // The numeric id is shown as `?` in the messages and brings no pattern or namespace finding.
    // The posture is kept so that the count of break-accepted options is still one. Everything
    // else is gone, which gives the findings for title, summary, analysis and pros/cons.
    q["options"][1] = *parse_json(R"({"id": 7, "posture": "break-accepted"})");
    // With the prompt removed, the Markdown fallback rule depends on
    // delivery.confirmationMechanism alone.
    q.erase("freeformSupplementPrompt");
    q["delivery"] = *parse_json(R"({"confirmationMechanism": ""})");  // an empty mechanism still counts
    q["background"] = 3;
  });
  EXPECT_EQ(rules(d, false),
            (Lines{
                "warning hir-qap-diff-from-recommended hir-qap-diff-from-recommended | Option `?` missing "
                "analysis.diffFromRecommended",
                "warning hir-qap-non-weakening-required-shape hir-qap-non-weakening | non-weakening: `background` must be "
                "non-empty",
                "warning hir-qap-non-weakening-option-body hir-qap-non-weakening | non-weakening: option `?` missing `title`",
                "warning hir-qap-non-weakening-option-body hir-qap-non-weakening | non-weakening: option `?` missing `summary`",
                "warning hir-qap-non-weakening-option-analysis hir-qap-non-weakening | non-weakening: option `?` missing "
                "analysis.fitWhen/impact",
                "warning hir-qap-non-weakening-option-pros-cons hir-qap-non-weakening | non-weakening: option `?` requires "
                "non-empty pros and cons",
            }));
}

// Per-option and gate rules have nothing to work on here, so only rules about the document as a
// whole speak. All six findings are warnings despite the flag, since there is no thread=gate.
TEST(HirQapRules, EmptyDocumentListsEveryMissingPart) {
  EXPECT_EQ(rules(Json::object(), true),
            (Lines{
                "warning hir-qap-exactly-one-break-accepted hir-qap-exactly-one-break-accepted | Expected exactly one "
                "posture=break-accepted, found 0",
                "warning hir-qap-skill-min-options-advisory hir-qap-skill-min-options-advisory | C1 discipline: target >=3 "
                "options, found 0",
                "warning hir-qap-non-weakening-advisor-recommend hir-qap-non-weakening | non-weakening: "
                "advisorRecommendation.status must be recommend",
                "warning hir-qap-non-weakening-required-shape hir-qap-non-weakening | non-weakening: `background` must be "
                "non-empty",
                "warning hir-qap-non-weakening-required-shape hir-qap-non-weakening | non-weakening: `meaning` must be "
                "non-empty",
                "warning hir-qap-non-weakening-markdown-fallback hir-qap-non-weakening | non-weakening: "
                "freeformSupplementPrompt or delivery.confirmationMechanism required for Markdown fallback",
            }));
}

// ---- document reports ----

TEST(HirQapReport, DocumentCases) {
  // Text that does not parse gives an error result, not a report with a failing status. Callers
  // have to handle the two outcomes separately.
  auto r = hirqap_validate::validate_text("{", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Invalid JSON: ", 0), 0u);

  // An empty object fails the schema and gets that one finding only; the six rule warnings that
  // the direct call gives for the same document do not appear in the report.
  Json empty = *hirqap_validate::validate_text("{}", false);
  EXPECT_EQ(empty["status"], "fail");
  ASSERT_EQ(empty["findings"].size(), 1u);
  EXPECT_EQ(empty["findings"][0]["code"], "schema-violation");
  EXPECT_EQ(empty["findings"][0]["ruleId"], "hir-qap-schema");
  EXPECT_EQ(dump_compact(empty["summary"]), R"({"errors":1,"warnings":0})");

  // A receipt is checked against its schema and gets no question rules, so the gate flag changes
  // nothing. The missing overrideReason is accepted. Comparing the whole dump also fixes the key
  // order of the report.
  Json receipt = *parse_json(R"({"schemaVersion": 1, "sessionId": "s", "interactionMode": "batch-clarification",
    "answers": [{"questionId": "Q-01", "title": "T", "selectedOptionId": "A", "selectedOptionTitle": "A",
                 "answeredAt": "now"}]})");
  EXPECT_EQ(dump_compact(hirqap_validate::validate_value(receipt, true)),
            R"({"report":"hir-qap","status":"pass","findings":[],"summary":{"errors":0,"warnings":0}})");

  // A question carrying receipt answers: boundary error, schema error, then its rules.
  Json mixed = with(valid_question(), [](Json& q) { q["answers"] = Json::array(); q["thread"] = "gate"; });
  Json report = hirqap_validate::validate_value(mixed, true);
  // At least three, because further findings follow that this test does not fix. The assertion
  // also protects the indexing below. Unlike the empty object above, this document still gets its
  // question rules after failing the schema, as the third finding shows.
  ASSERT_GE(report["findings"].size(), 3u);
  EXPECT_EQ(report["findings"][0]["code"], "hir-qap-non-weakening-gate-boundary");
  EXPECT_EQ(report["findings"][0]["level"], "error");
  EXPECT_EQ(report["findings"][1]["code"], "schema-violation");
  EXPECT_EQ(report["findings"][2]["code"], "hir-qap-gate-telos-required");
  EXPECT_EQ(report["findings"][2]["level"], "error");
}

// The gate question still satisfies the schema, so the four findings come from the rules alone.
// Status depends on errors only: four warnings pass, and the same four as errors fail.
TEST(HirQapReport, GateFlagDecidesStatusOfGateQuestion) {
  Json gate = with(valid_question(), [](Json& q) { q["thread"] = "gate"; });
  Json soft = hirqap_validate::validate_value(gate, false);
  EXPECT_EQ(soft["status"], "pass");
  EXPECT_EQ(dump_compact(soft["summary"]), R"({"errors":0,"warnings":4})");
  Json hard = hirqap_validate::validate_value(gate, true);
  EXPECT_EQ(hard["status"], "fail");
  EXPECT_EQ(dump_compact(hard["summary"]), R"({"errors":4,"warnings":0})");
}

TEST(HirQapReport, SchemaValidSessionGetsEachQuestionsRules) {
  Json second = with(valid_question(), [](Json& q) { q["thread"] = "gate"; q["questionId"] = "Q-02"; });
  Json session = *parse_json(R"({"schemaVersion":1,"sessionId":"s","interactionMode":"sequential-gate"})");
  // The first question is clean and the second is a gate question, so the four findings all belong
  // to the second, and index 0 is its first missing telos.
  session["questions"] = Json::array({valid_question(), second});
  Json soft = hirqap_validate::validate_value(session, false);
  EXPECT_EQ(soft["status"], "pass");
  EXPECT_EQ(soft["findings"].size(), 4u);
  Json hard = hirqap_validate::validate_value(session, true);
  EXPECT_EQ(hard["status"], "fail");
  EXPECT_EQ(hard["findings"][0]["message"], "thread=gate requires telos on option `Q01-A`");

  // A session that fails its schema gets only the schema finding.
  session["questions"][1].erase("meaning");
  // Compare with the four findings above: once the schema fails, the second question's gate
  // findings are held back as well.
  Json broken = hirqap_validate::validate_value(session, false);
  ASSERT_EQ(broken["findings"].size(), 1u);
  EXPECT_EQ(broken["findings"][0]["code"], "schema-violation");
}

// Consumers see the keys in this order: the dump must follow insertion order, not sort the keys by
// name.
TEST(HirQapReport, FindingJsonKeyOrder) {
  // Positional initialisation, so the order of the fields in Finding matters: level, code, rule
  // id, message.
  Json j = hirqap_validate::finding_json({"warning", "c", "r", "m"});
  EXPECT_EQ(dump_compact(j), R"({"level":"warning","code":"c","ruleId":"r","message":"m"})");
}

}  // namespace
