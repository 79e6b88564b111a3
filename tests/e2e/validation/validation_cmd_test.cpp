/*
 * Runs `vorn validation explain` and `vorn validation run` and compares exit status, standard
 * output and standard error with exact expectations. Each test that needs a tree builds it in its
 * own temporary folder, from a copied fixture or from a single question document, and hands it
 * over with --root. The answers come in layers: a scope's check makes its own report, `validation
 * run` wraps that under "result", and the verdict sets the status, the exit code and the line on
 * standard error. Tests therefore look at both layers, and some run two scopes on one input to
 * show that the same document can pass one and fail the other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/hooks/feedback.hpp"
#include "core/hooks/friction.hpp"
#include "core/intake/validate.hpp"
#include "core/research/docs.hpp"
#include "core/research/ledger.hpp"
#include "core/research/terminology.hpp"
#include "core/hirqap/validate.hpp"
#include "core/json.hpp"
#include "core/routing/coverage.hpp"
#include "core/text.hpp"
#include "core/workflow/closure.hpp"
#include "core/workflow/layout.hpp"
#include "core/workflow/lifecycle_audit.hpp"
#include "core/workflow/numbering.hpp"
#include "core/workflow/validate.hpp"
#include "core/workspace.hpp"
#include "e2e/harness.hpp"

using namespace vorn;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives the raw bytes of the valid question, so that a test can write it unchanged or parse it and
// alter one member. The fixture must exist under VORN_FIXTURES, as the result is dereferenced
// directly.
std::string question_text() { return *workspace::read_bytes(fs::path(VORN_FIXTURES) / "hirqap/question-valid.json"); }

// The 28 scopes of the scope table, in its order.
const std::vector<std::string> kScopes = {
    "plugin-system", "skill-router", "docs-tree", "feedback", "friction", "routing-receipt", "fact-discipline",
    "terminology", "workflow-layout", "workflow-archive", "workflow-closure", "five-stage-no-fake-stop",
    "workflow-numbering", "research-metadata", "workflow-closure-numbering", "workflow-json", "hir-qap",
    "hir-qap-writeback", "hir-qap-gate", "intake", "skills-structure", "test-capability-boundaries",
    "fact-discipline-integration", "python-command-convention", "design-stage-migration",
    "experimental-skill-maturity", "plugin-usage-observations", "terminology-capture"};

// The scope list as the unknown-scope message prints it: "plugin-system, skill-router, ...". The
// messages are compared whole, so adding, renaming or moving a scope in the table means the same
// edit in kScopes.
std::string available() { return text::join(kScopes, ", "); }

TEST(ValidationCmd, ExplainKnownAndUnknown) {
  auto r = run_vorn({"validation", "explain", "--scope", "workflow-json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compared as text and not as parsed JSON, so the order of the members and the two-space indent
  // are part of what is checked.
  EXPECT_EQ(r.out, R"({
  "report": "validation-explain",
  "scope": "workflow-json",
  "status": "explain-only",
  "title": "Workflow JSON schema and graph integrity",
  "sourceScript": "native:workflow_validate",
  "recommendedCommand": {
    "npm": "N/A",
    "vorn": "vorn validation run --scope workflow-json"
  },
  "expectedEvidence": "All workflow JSON documents pass JSON Schema v1; markdown docs have status field; graph integrity holds.",
  "executes": false,
  "note": "explain-only: this surface describes the check; it does not run the command."
}
)");

  // Names are compared exactly: a scope of the native checks that is not in the table
  // ("route-coverage") is unknown here too.
  for (const char* scope : {"Intake", "route-coverage"}) {
    // "Intake" differs from the table's "intake" by its first letter alone, which is enough to be
    // unknown.
    auto b = run_vorn({"validation", "explain", "--scope", scope});
    EXPECT_EQ(b.status, 1);
    std::string listed;
    // The first name gets no comma before it and each later one does, which gives the indented
    // array of the printed answer: a line with "plugin-system", then a comma and a line with
    // "skill-router", and so on.
    for (const auto& name : kScopes) listed += (listed.empty() ? "\n    \"" : ",\n    \"") + name + "\"";
    EXPECT_EQ(b.out, std::string("{\n  \"report\": \"validation-explain\",\n  \"scope\": \"") + scope +
                         "\",\n  \"status\": \"blocked-with-reason(unknown-scope)\",\n  \"availableScopes\": [" +
                         listed + "\n  ]\n}\n");
    // The refusal is told twice: as JSON on standard output for programs, and as one line on
    // standard error that carries the same list of scopes.
    EXPECT_EQ(b.err, std::string("blocked-with-reason(unknown-scope): ") + scope + "; available: " + available() + "\n");
  }
}

// A scope that is in the table but has no native check exits 0 without having checked anything.
// Only "executed": false tells this from a real pass, so a caller must not go by the exit status
// alone.
TEST(ValidationCmd, RunOfScopesWithoutNativeCheck) {
  TempDir root;
  auto r = run_vorn({"validation", "run", "--scope", "plugin-system", "--root", root.path().string()});
  EXPECT_EQ(r.status, 0);
  Json j = *parse_json(r.out);
  EXPECT_EQ(j["report"], "validation-run");
  EXPECT_EQ(j["executed"], false);

  // An unknown scope also reports "executed": false, but it exits 1.
  auto u = run_vorn({"validation", "run", "--scope", "", "--root", root.path().string()});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.err, "blocked-with-reason(unknown-scope): ; available: " + available() + "\n");
  EXPECT_EQ(parse_json(u.out)->at("executed"), false);
}

// Every wired scope hands back its own check's report under "result": the report's own
// name tells which check ran, and the scope's verdict decides the exit status and the
// line on standard error.
TEST(ValidationCmd, WiredScopesWrapTheChecksOwnReport) {
  TempDir d;
  const fs::path tree = d.path() / "tree";
  // The fixture is copied because the test adds a file to the tree; the shared fixture folder
  // stays as it is for other tests.
  fs::copy(fs::path(VORN_FIXTURES) / "next/mixed", tree, fs::copy_options::recursive);
  // The hir-qap scopes look for their question at this path under the root. The document is valid,
  // which is why those scopes are expected to pass below.
  d.write("tree/fixtures/hir-qap/question-lifecycle-q01.json", question_text());
  struct Case {
    const char* scope;
    const char* name_key;  // the member of the check's report that names it
    const char* name;
    bool hard;  // the fixture's findings fail the scope
  };
  // Some scopes share one check: workflow-archive answers with the workflow-layout report,
  // workflow-closure-numbering with workflow-numbering, and skill-router with the same report as
  // route-coverage. Two rows, route-coverage and workflow-feature-lifecycle, are not in kScopes:
  // they can be run although the scope table does not list them. The checks do not agree on where
  // they put their name, hence name_key: "schema" for friction, "reportId" for terminology,
  // "report" for the others.
  const Case cases[] = {
      {"workflow-json", "report", "workflow-json", true},
      {"workflow-layout", "report", "workflow-layout", true},
      {"workflow-archive", "report", "workflow-layout", true},
      {"workflow-closure", "report", "workflow-closure-integrity", true},
      {"workflow-numbering", "report", "workflow-numbering", true},
      {"workflow-closure-numbering", "report", "workflow-numbering", true},
      {"workflow-feature-lifecycle", "report", "workflow-feature-lifecycle", true},
      {"skill-router", "report", "route-coverage-report/v1", true},
      {"route-coverage", "report", "route-coverage-report/v1", true},
      {"hir-qap", "report", "hir-qap", false},
      {"hir-qap-gate", "report", "hir-qap-gate", false},
      {"hir-qap-writeback", "report", "hir-qap-writeback", false},
      {"intake", "report", "intake-validate", false},
      {"feedback", "report", "plugin-feedback-check", true},
      {"friction", "schema", "vorn-friction-report/v1", false},
      {"docs-tree", "report", "docs-tree-report", true},
      {"terminology", "reportId", "terminology-governance", true},
      {"research-metadata", "report", "research-metadata", false},
  };
  for (const auto& c : cases) {
    auto r = run_vorn({"validation", "run", "--scope", c.scope, "--root", tree.string()});
    auto printed = parse_json(r.out);
    // Stops the test here if the output is not JSON, since the next line dereferences the parsed
    // value.
    ASSERT_TRUE(printed) << c.scope << ": " << r.out << r.err;
    const Json& j = *printed;
    EXPECT_EQ(j["report"], "validation-run") << c.scope;
    EXPECT_EQ(j["scope"], c.scope) << c.scope;
    EXPECT_EQ(j["executed"], true) << c.scope;
    EXPECT_EQ(j["status"], c.hard ? "fail" : "pass") << c.scope;
    EXPECT_EQ(j["hardFail"], c.hard) << c.scope;
    // A report without the expected name member yields an empty name, so the comparison fails with
    // the scope in its message.
    EXPECT_EQ(j["result"].value(c.name_key, ""), c.name) << c.scope;
    EXPECT_EQ(r.status, c.hard ? 1 : 0) << c.scope;
    // A passing scope must leave standard error empty; the FAIL line goes with exit status 1.
    EXPECT_EQ(r.err, c.hard ? std::string("[vorn-validation] FAIL: scope ") + c.scope + " has findings\n" : "")
        << c.scope;
  }
  // One answer whole, as printed.
  auto r = run_vorn({"validation", "run", "--scope", "hir-qap", "--root", tree.string()});
  EXPECT_EQ(r.out, R"({
  "report": "validation-run",
  "scope": "hir-qap",
  "executed": true,
  "status": "pass",
  "hardFail": false,
  "result": {
    "report": "hir-qap",
    "status": "pass",
    "findings": [],
    "summary": {
      "errors": 0,
      "warnings": 0
    }
  }
}
)");
}

TEST(ValidationCmd, HirQapScopeMatchesTheValidateCommand) {
  TempDir d;
  d.write("fixtures/hir-qap/question-lifecycle-q01.json", question_text());
  auto run = run_vorn({"validation", "run", "--scope", "hir-qap", "--root", d.path().string()});
  auto direct = run_vorn({"hir-qap", "validate", "--file", (d.path() / "fixtures/hir-qap/question-lifecycle-q01.json").string()});
  EXPECT_EQ(run.status, 0);
  // The wrapped report must be the very one the direct command prints. It is parsed out of
  // "result" and printed again, which also drops the deeper indent it had inside the wrapper; the
  // newline is added because the command ends its output with one.
  EXPECT_EQ(dump_pretty(parse_json(run.out)->at("result")) + "\n", direct.out);
}

TEST(ValidationCmd, GateFixtureFailsOnlyTheGateScope) {
  TempDir d;
  Json q = *parse_json(question_text());
  // This one member is the only change to a valid question, so the differing results below come
  // from it.
  q["thread"] = "gate";
  d.write("fixtures/hir-qap/question-lifecycle-q01.json", dump_pretty(q));
  auto soft = run_vorn({"validation", "run", "--scope", "hir-qap", "--root", d.path().string()});
  EXPECT_EQ(soft.status, 0);
  // Four warnings and still exit 0: warnings do not fail the hir-qap scope. The gate scope, run
  // next on the same file, does fail.
  EXPECT_EQ(parse_json(soft.out)->at("result").at("summary").at("warnings"), 4);
  auto hard = run_vorn({"validation", "run", "--scope", "hir-qap-gate", "--root", d.path().string()});
  EXPECT_EQ(hard.status, 1);
  EXPECT_EQ(hard.err, "[vorn-validation] FAIL: scope hir-qap-gate has findings\n");
  Json j = *parse_json(hard.out);
  EXPECT_EQ(j["status"], "fail");
  EXPECT_EQ(j["hardFail"], true);
  EXPECT_EQ(j["result"]["report"], "hir-qap-gate");
}

// A fixture that cannot be parsed must not slip through the gate as if there were nothing to
// check. The hir-qap scope still exits 0 on it, while the gate fails with schema-violation as its
// first finding.
TEST(ValidationCmd, UncheckableFixtureFailsTheGate) {
  TempDir d;
  d.write("fixtures/hir-qap/question-lifecycle-q01.json", "not json");
  auto soft = run_vorn({"validation", "run", "--scope", "hir-qap", "--root", d.path().string()});
  EXPECT_EQ(soft.status, 0);
  auto hard = run_vorn({"validation", "run", "--scope", "hir-qap-gate", "--root", d.path().string()});
  EXPECT_EQ(hard.status, 1);
  EXPECT_EQ(parse_json(hard.out)->at("result").at("findings").at(0).at("code"), "schema-violation");
}

TEST(ValidationCmd, ChangedWorkflowJson) {
  TempDir d;
  // Outside a git work tree the changed-files check refuses and prints nothing.
  auto refused = run_vorn({"validation", "run", "--scope", "workflow-json", "--changed", "--root", d.path().string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err, "");

  // docs-tree ignores --changed.
  auto other = run_vorn({"validation", "run", "--scope", "docs-tree", "--changed", "--root", d.path().string()});
  auto plain = run_vorn({"validation", "run", "--scope", "docs-tree", "--root", d.path().string()});
  // Both runs see the same folder, so any difference in text or status could come only from the
  // flag.
  EXPECT_EQ(other.out, plain.out);
  EXPECT_EQ(other.err, plain.err);
  EXPECT_EQ(other.status, plain.status);

  // The path is put in single quotes because the command below goes through a shell.
  const std::string q = "'" + d.path().string() + "'";
  // The identity is given on the command line so that the commit works on a machine with no git
  // user set. --allow-empty makes a first commit without any file, which gives the repository a
  // HEAD and leaves no changed document to find.
  ASSERT_EQ(std::system(("git -C " + q + " init -q && git -C " + q + " -c user.email=t@t -c user.name=t commit -q --allow-empty -m init").c_str()), 0);
  auto r = run_vorn({"validation", "run", "--scope", "workflow-json", "--changed", "--root", d.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  Json j = *parse_json(r.out);
  // With --changed the check's report is printed bare: the top-level name is "workflow-json", not
  // the "validation-run" wrapper that a run without the flag prints.
  EXPECT_EQ(j["report"], "workflow-json");
  EXPECT_EQ(j["mode"], "changed");
}

}  // namespace
