/*
 * Checks the table of validation scopes and the reports built from it. A scope can be explained,
 * which only describes it, or run, which answers either with that description relabelled or with
 * the result of a native check beside its hard-fail verdict. The order of members is part of what
 * is tested, so names are compared as ordered lists and some reports as compact text. The last
 * test builds a small tree on disk and compares the scope's result with a direct call of the
 * validator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/hirqap/validate.hpp"
#include "core/json.hpp"
#include "core/validation/validation.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// Gives the names in the object's own iteration order. The comparisons below rely on Json keeping
// the order of insertion; a type that sorted its names would fail them.
std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

using Keys = std::vector<std::string>;

TEST(ValidationScopes, TableNamesInOrder) {
  auto names = validation::available_scopes();
  ASSERT_EQ(names.size(), 28u);
  EXPECT_EQ(names.front(), "plugin-system");
  EXPECT_EQ(names.back(), "terminology-capture");
  // First, last and one middle place pin the order: a scope added before this index shifts the
  // entry and changes the count above.
  EXPECT_EQ(names[15], "workflow-json");
  for (const char* runner_only : {"route-coverage", "workflow-feature-lifecycle"})
    EXPECT_EQ(std::count(names.begin(), names.end(), runner_only), 0) << runner_only;
}

TEST(ValidationScopes, ExplainObjects) {
  Json e = validation::explain("workflow-json");
  EXPECT_EQ(keys(e), (Keys{"report", "scope", "status", "title", "sourceScript", "recommendedCommand", "expectedEvidence",
                           "executes", "note"}));
  EXPECT_EQ(e["sourceScript"], "native:workflow_validate");
  EXPECT_EQ(dump_compact(e["recommendedCommand"]), R"({"npm":"N/A","vorn":"vorn validation run --scope workflow-json"})");
  EXPECT_EQ(e["executes"], false);
  EXPECT_EQ(validation::explain("workflow-archive")["title"], "Workflow archive hygiene check (alias → workflow-layout)");

  // Lookup is exact: "Intake" differs from the known scope only in case. An unknown name gets an
  // ordinary object with a blocked status and the list of scopes to choose from.
  for (const char* unknown : {"route-coverage", "Intake", ""}) {
    Json b = validation::explain(unknown);
    EXPECT_EQ(keys(b), (Keys{"report", "scope", "status", "availableScopes"})) << unknown;
    EXPECT_EQ(b["status"], "blocked-with-reason(unknown-scope)");
    EXPECT_EQ(b["availableScopes"].size(), 28u);
  }
}

TEST(ValidationScopes, RunWithoutNativeCheckRelabelsExplain) {
  workspace::LocalFs reader;
  // The root need not exist, because nothing is executed for this scope: the nine members of
  // explain come back with report and status set anew, and executed goes at the end.
  Json r = *validation::run(reader, "/nonexistent", "plugin-system");
  EXPECT_EQ(keys(r), (Keys{"report", "scope", "status", "title", "sourceScript", "recommendedCommand", "expectedEvidence",
                           "executes", "note", "executed"}));
  EXPECT_EQ(r["report"], "validation-run");
  EXPECT_EQ(r["status"], "explain-only");
  EXPECT_EQ(r["executed"], false);

  Json b = *validation::run(reader, "/nonexistent", "Intake");
  EXPECT_EQ(keys(b), (Keys{"report", "scope", "status", "availableScopes", "executed"}));
  EXPECT_EQ(b["report"], "validation-run");
}

TEST(ValidationScopes, EveryNativeScopeRuns) {
  workspace::LocalFs reader;
  for (const char* scope : {"intake", "feedback", "friction", "docs-tree", "terminology", "research-metadata"}) {
    // A missing root is no error for these scopes, so the result must hold a value. executed says
    // that the check ran, not that it passed.
    auto r = validation::run(reader, "/nonexistent", scope);
    ASSERT_TRUE(r.ok()) << scope << ": " << r.error();
    EXPECT_EQ((*r)["executed"], true) << scope;
  }
}

TEST(ValidationScopes, HardFailRules) {
  // Rows of one scope mostly differ in one detail. Status words compare exactly, so "FAIL" is not
  // "fail". For feedback the issue count decides as a positive whole number: 3 fails, while 1.5
  // and -2 do not. For terminology the flag must be the boolean true, not the string, and it
  // outweighs the status. An empty report fails route-coverage. The delimiter j is needed where
  // the JSON itself contains a parenthesis followed by a quote, which would end a plain raw
  // string.
  struct Case {
    const char* scope;
    const char* report;
    bool hard;
  } cases[] = {
      {"hir-qap", R"({"status":"fail"})", false},
      {"friction", R"({"status":"fail","summary":{"hardFail":true}})", false},
      {"hir-qap-gate", R"({"status":"fail"})", true},
      {"hir-qap-gate", R"({"status":"pass"})", false},
      {"workflow-json", R"({"status":"fail"})", true},
      {"workflow-json", R"({"status":"FAIL"})", false},
      {"skill-router", R"({"status":"passed"})", false},
      {"skill-router", R"({"status":"failed"})", true},
      {"route-coverage", R"j({"status":"blocked-with-reason(matrix-not-found)"})j", true},
      {"route-coverage", R"({})", true},
      {"feedback", R"j({"status":"blocked-with-reason(feedback-directory-missing)","totals":{"issues":0}})j", true},
      {"feedback", R"({"status":"pass","totals":{"issues":0}})", false},
      {"feedback", R"({"status":"pass","totals":{"issues":3}})", true},
      {"feedback", R"({"status":"pass","totals":{"issues":1.5}})", false},
      {"feedback", R"({"status":"pass","totals":{"issues":-2}})", false},
      {"terminology", R"({"status":"fail","summary":{"hardFail":false}})", false},
      {"terminology", R"({"status":"pass","summary":{"hardFail":true}})", true},
      {"terminology", R"({"status":"pass","summary":{"hardFail":"true"}})", false},
      {"intake", R"({"status":"fail"})", true},
      {"research-metadata", R"({"status":"fail"})", true},
      {"workflow-feature-lifecycle", R"({"status":"fail"})", true},
      {"plugin-system", R"({"status":"fail"})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validation::hard_fail(c.scope, *parse_json(c.report)), c.hard) << c.scope << " " << c.report;
}

TEST(ValidationScopes, WrapKeyOrder) {
  Json w = validation::wrap_executed("x", true, *parse_json(R"({"a":1})"));
  EXPECT_EQ(dump_compact(w), R"({"report":"validation-run","scope":"x","executed":true,"status":"fail","hardFail":true,"result":{"a":1}})");
}

TEST(ValidationScopes, HirQapScopesRunTheFixtureValidation) {
  const vorn::test::TempDir tmp{"validation-scopes"};
  const fs::path root = tmp.path();
  fs::create_directories(root / "fixtures/hir-qap");
  {
    Json gate_question = *parse_json(*workspace::read_bytes(fs::path(VORN_FIXTURES) / "hirqap/question-valid.json"));
    gate_question["thread"] = "gate";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before run reads it.
    std::ofstream(root / "fixtures/hir-qap/question-lifecycle-q01.json") << dump_pretty(gate_question);
  }
  workspace::LocalFs reader;
  Json soft = *validation::run(reader, root, "hir-qap");
  Json hard = *validation::run(reader, root, "hir-qap-gate");
  // Equality with a direct call shows that the scope passes the validator's report on unchanged;
  // only the flag differs between the two scopes.
  EXPECT_EQ(soft["result"], hirqap_validate::validate_tree(root, false));
  EXPECT_EQ(hard["result"], hirqap_validate::validate_tree(root, true));
  EXPECT_EQ(soft["result"]["status"], "pass");
  EXPECT_EQ(soft["hardFail"], false);
  EXPECT_EQ(hard["result"]["report"], "hir-qap-gate");
  // The same tree passes above and fails here, so the verdict comes from the scope and not from
  // the files.
  EXPECT_EQ(hard["hardFail"], true);
  EXPECT_EQ(hard["status"], "fail");
}

}  // namespace
