/*
 * Runs the hir-qap commands of the built binary and compares exit status, standard output and
 * standard error with expected texts. One fixture question feeds nearly all cases, either by path
 * or as text on standard input, sometimes changed first. The expected reports and projections are
 * compared byte for byte, so a change in key order, indentation or wording fails a test. The last
 * case pipes the output of one command into the other to show that they agree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/workspace.hpp"
#include "e2e/harness.hpp"

using namespace vorn;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kQuestion = (fs::path(VORN_FIXTURES) / "hirqap/question-valid.json").string();

// The same bytes that --file reads, for runs that take the question on standard input.
std::string question_text() { return *workspace::read_bytes(kQuestion); }

// What the commands print for the fixture question, checked against the projection and
// gate rules by hand.
const std::string kPassReport = R"txt({
  "report": "hir-qap",
  "status": "pass",
  "findings": [],
  "summary": {
    "errors": 0,
    "warnings": 0
  }
}
)txt";

// Expected for the fixture with its thread set to "gate": one telos error for each of the three
// options, in option order, then one for the missing delivery fields, which makes the 4 errors of
// the summary.
const std::string kGateReport = R"txt({
  "report": "hir-qap",
  "status": "fail",
  "findings": [
    {
      "level": "error",
      "code": "hir-qap-gate-telos-required",
      "ruleId": "hir-qap-gate-telos-required",
      "message": "thread=gate requires telos on option `Q01-A`"
    },
    {
      "level": "error",
      "code": "hir-qap-gate-telos-required",
      "ruleId": "hir-qap-gate-telos-required",
      "message": "thread=gate requires telos on option `Q01-B`"
    },
    {
      "level": "error",
      "code": "hir-qap-gate-telos-required",
      "ruleId": "hir-qap-gate-telos-required",
      "message": "thread=gate requires telos on option `Q01-C`"
    },
    {
      "level": "error",
      "code": "hir-qap-structured-choice-priority",
      "ruleId": "hir-qap-structured-choice-priority",
      "message": "thread=gate requires delivery.structuredChoiceToolStatus or freeformSupplementPrompt with delivery.confirmationMechanism (structured-choice or Markdown fallback)"
    }
  ],
  "summary": {
    "errors": 4,
    "warnings": 0
  }
}
)txt";

// Keyed by the value of --to. The markdown and research texts end in a newline of their own, the
// two JSON texts do not. Option ids lose their prefix only in the feature text, where Q01-A
// becomes A.
const std::map<std::string, std::string> kProjections = {
    {"markdown", R"txt(HIR-QAP · Q-01：Which storage layout?

背景：The ledger grows with every Feature.

含义：The choice fixes how documents are found.

选项：
- Q01-A：Flat folder；适用前提：Few documents；收益：simple；代价/风险：slow listing
- Q01-B：Sharded folders；适用前提：Many documents；收益：fast listing；代价/风险：migration；与推荐差异：Moves files
- Q01-C：Decide later；适用前提：Unknown growth；收益：no work；代价/风险：no answer；与推荐差异：Postpones

顾问建议：Q01-A
理由：Growth is small.

请你拍板：Add constraints or reject all options.
)txt"},
    {"research", R"txt(| ID | 问题 | 决议 |
|----|------|------|
| Q-01 | Which storage layout? | Q01-A（顾问推荐；待用户正式确认写回） |
)txt"},
    {"feature", R"txt({
  "options": [
    {
      "id": "A",
      "name": "Flat folder",
      "fitWhen": "Few documents",
      "benefits": "simple",
      "costs": "slow listing"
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
  "recommendedOption": "A",
  "recommendationRationale": "Growth is small."
})txt"},
    {"receipt", R"txt({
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
})txt"},
};

TEST(HirQapCmd, ValidatePassAndFail) {
  auto ok = run_vorn({"hir-qap", "validate", "--file", kQuestion});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out, kPassReport);

  // Changing one field of the valid question is enough to bring the gate rules into play.
  Json gate = *parse_json(question_text());
  gate["thread"] = "gate";
  // Without --gate the same document exits with 0, so it is the flag, not the thread value alone,
  // that makes the command fail.
  auto soft = run_vorn({"hir-qap", "validate", "--stdin"}, {.stdin_text = dump_pretty(gate)});
  EXPECT_EQ(soft.status, 0);
  auto hard = run_vorn({"hir-qap", "validate", "--stdin", "--gate"}, {.stdin_text = dump_pretty(gate)});
  EXPECT_EQ(hard.status, 1);
  // The report still goes to standard output on failure, and standard error gets just this line,
  // so a caller can parse the output either way.
  EXPECT_EQ(hard.err, "[vorn-hir-qap] validation failed\n");
  EXPECT_EQ(hard.out, kGateReport);
}

TEST(HirQapCmd, InputErrors) {
  // With no source named, the command must refuse instead of falling back to standard input, which
  // is empty here.
  auto none = run_vorn({"hir-qap", "validate"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "specify --file or --stdin\n");

  // The path lies in a directory that does not exist, so opening it fails for root too.
  auto missing = run_vorn({"hir-qap", "project", "--to", "markdown", "--file", "/nonexistent/q.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "No such file or directory\n");

  // Each command gets only its own options: `--to` belongs to `project` alone.
  const std::vector<std::vector<std::string>> bad_json_runs = {
      {"hir-qap", "validate", "--stdin"},
      {"hir-qap", "project", "--stdin", "--to", "markdown"},
  };
  for (const auto& args : bad_json_runs) {
    auto bad = run_vorn(args, {.stdin_text = "{"});
    EXPECT_EQ(bad.status, 1) << args[1];
    EXPECT_EQ(bad.out, "") << args[1];
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // parser's own detail free to change.
    EXPECT_EQ(bad.err.rfind("Invalid JSON: ", 0), 0u) << args[1] << ": " << bad.err;
  }
}

TEST(HirQapCmd, StdinWinsOverFile) {
  // The file named here does not exist, so a run that tried to open it could not pass; success
  // shows that standard input was used.
  auto r = run_vorn({"hir-qap", "validate", "--stdin", "--file", "/nonexistent/q.json"}, {.stdin_text = question_text()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_json(r.out)->at("status"), "pass");
}

TEST(HirQapCmd, ProjectPrintsTheTextWithoutNewline) {
  // Each target is compared in full, so a newline added by the command would fail here even for
  // the texts that already end in one.
  for (const auto& [target, text] : kProjections) {
    auto r = run_vorn({"hir-qap", "project", "--file", kQuestion, "--to", target});
    EXPECT_EQ(r.status, 0) << target;
    EXPECT_EQ(r.out, text) << target;
  }
  auto feature = run_vorn({"hir-qap", "project", "--file", kQuestion, "--to", "feature"});
  EXPECT_NE(feature.out.back(), '\n');

  // Well-formed JSON of the wrong kind gets its own message, distinct from the "Invalid JSON: "
  // prefix for text that does not parse.
  auto refused = run_vorn({"hir-qap", "project", "--stdin", "--to", "markdown"}, {.stdin_text = R"({"answers": []})"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "project requires question or session document\n");
  // Target names are case-sensitive: "Feature" is refused although "feature" is valid, and the
  // message lists the accepted names in alphabetical order.
  auto unknown = run_vorn({"hir-qap", "project", "--file", kQuestion, "--to", "Feature"});
  EXPECT_EQ(unknown.err, "unknown project target `Feature`; use feature|markdown|receipt|research\n");
}

TEST(HirQapCmd, ProjectedReceiptPassesValidation) {
  auto receipt = run_vorn({"hir-qap", "project", "--file", kQuestion, "--to", "receipt", "--feature-id", "F-VORN-0001"});
  // Stops the test here, because validating the output of a failed projection would only add a
  // second, misleading failure.
  ASSERT_EQ(receipt.status, 0);
  // The receipt goes back in unchanged and with --gate, so it has to satisfy the stricter check as
  // well. The report is printed on failure to show which rule it broke.
  auto checked = run_vorn({"hir-qap", "validate", "--stdin", "--gate"}, {.stdin_text = receipt.out});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_EQ(parse_json(checked.out)->at("status"), "pass");
}

}  // namespace
