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
#include "core/validation/validation.hpp"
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

std::string question_text() { return *workspace::read_bytes(fs::path(VORN_FIXTURES) / "hirqap/question-valid.json"); }

std::string available() { return text::join(validation::available_scopes(), ", "); }

TEST(ValidationCmd, ExplainKnownAndUnknown) {
  auto r = run_vorn({"validation", "explain", "--scope", "workflow-json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, dump_pretty(validation::explain("workflow-json")) + "\n");

  for (const char* scope : {"Intake", "route-coverage"}) {
    auto b = run_vorn({"validation", "explain", "--scope", scope});
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.out, dump_pretty(validation::explain(scope)) + "\n");
    EXPECT_EQ(b.err, std::string("blocked-with-reason(unknown-scope): ") + scope + "; available: " + available() + "\n");
  }
  const std::string names = available();
  EXPECT_EQ(names.rfind("plugin-system, skill-router, ", 0), 0u);
  EXPECT_TRUE(text::ends_with(names, ", plugin-usage-observations, terminology-capture"));
}

TEST(ValidationCmd, RunOfScopesWithoutNativeCheck) {
  auto r = run_vorn({"validation", "run", "--scope", "plugin-system", "--root", "/nonexistent"});
  EXPECT_EQ(r.status, 0);
  Json j = *parse_json(r.out);
  EXPECT_EQ(j["report"], "validation-run");
  EXPECT_EQ(j["executed"], false);

  auto u = run_vorn({"validation", "run", "--scope", "", "--root", "/nonexistent"});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.err, "blocked-with-reason(unknown-scope): ; available: " + available() + "\n");
  EXPECT_EQ(parse_json(u.out)->at("executed"), false);
}

// Every wired scope hands back the check's own report whole, under "result".
TEST(ValidationCmd, WiredScopesWrapTheChecksOwnReport) {
  TempDir d;
  const fs::path tree = d.path() / "tree";
  fs::copy(fs::path(VORN_FIXTURES) / "next/mixed", tree, fs::copy_options::recursive);
  d.write("tree/fixtures/hir-qap/question-lifecycle-q01.json", question_text());
  workspace::LocalFs reader;
  using Check = std::function<Json()>;
  const std::vector<std::pair<const char*, Check>> scopes = {
      {"workflow-json", [&] { return workflow_validate::validate_tree(reader, tree); }},
      {"workflow-layout", [&] { return workflow_layout::audit(reader, tree); }},
      {"workflow-archive", [&] { return workflow_layout::audit(reader, tree); }},
      {"workflow-closure", [&] { return workflow_closure::audit(reader, tree); }},
      {"workflow-numbering", [&] { return workflow_numbering::audit(reader, tree); }},
      {"workflow-closure-numbering", [&] { return workflow_numbering::audit(reader, tree); }},
      {"workflow-feature-lifecycle", [&] { return workflow_lifecycle_audit::validate_lifecycle_tree(reader, tree); }},
      {"skill-router", [&] { return routing_coverage::matrix_report(reader, tree, std::nullopt); }},
      {"route-coverage", [&] { return routing_coverage::matrix_report(reader, tree, std::nullopt); }},
      {"hir-qap", [&] { return hirqap_validate::validate_tree(tree, false); }},
      {"hir-qap-gate", [&] { return hirqap_validate::validate_tree(tree, true); }},
      {"hir-qap-writeback", [&] { return hirqap_validate::validate_writeback_tree(reader, tree); }},
      {"intake", [&] { return intake_validate::validate_tree(reader, tree); }},
      {"feedback", [&] { return hooks_feedback::check(reader, tree, true); }},
      {"friction", [&] { return hooks_friction::report(reader, tree); }},
      {"docs-tree", [&] { return research_docs::tree_report(reader, tree); }},
      {"terminology", [&] { return research_terminology::report(reader, tree); }},
      {"research-metadata", [&] { return research_ledger::audit(reader, tree, false); }},
  };
  for (const auto& [scope, check] : scopes) {
    auto r = run_vorn({"validation", "run", "--scope", scope, "--root", tree.string()});
    auto printed = parse_json(r.out);
    ASSERT_TRUE(printed) << scope << ": " << r.out << r.err;
    Json expected = check();
    const bool hard = validation::hard_fail(scope, expected);
    EXPECT_EQ(r.out, dump_pretty(validation::wrap_executed(scope, hard, expected)) + "\n") << scope;
    EXPECT_EQ(r.status, hard ? 1 : 0) << scope;
    EXPECT_EQ(r.err, hard ? std::string("[vorn-validation] FAIL: scope ") + scope + " has findings\n" : "") << scope;
  }
}

TEST(ValidationCmd, HirQapScopeMatchesTheValidateCommand) {
  TempDir d;
  d.write("fixtures/hir-qap/question-lifecycle-q01.json", question_text());
  auto run = run_vorn({"validation", "run", "--scope", "hir-qap", "--root", d.path().string()});
  auto direct = run_vorn({"hir-qap", "validate", "--file", (d.path() / "fixtures/hir-qap/question-lifecycle-q01.json").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dump_pretty(parse_json(run.out)->at("result")) + "\n", direct.out);
}

TEST(ValidationCmd, GateFixtureFailsOnlyTheGateScope) {
  TempDir d;
  Json q = *parse_json(question_text());
  q["thread"] = "gate";
  d.write("fixtures/hir-qap/question-lifecycle-q01.json", dump_pretty(q));
  auto soft = run_vorn({"validation", "run", "--scope", "hir-qap", "--root", d.path().string()});
  EXPECT_EQ(soft.status, 0);
  EXPECT_EQ(parse_json(soft.out)->at("result").at("summary").at("warnings"), 4);
  auto hard = run_vorn({"validation", "run", "--scope", "hir-qap-gate", "--root", d.path().string()});
  EXPECT_EQ(hard.status, 1);
  EXPECT_EQ(hard.err, "[vorn-validation] FAIL: scope hir-qap-gate has findings\n");
  Json j = *parse_json(hard.out);
  EXPECT_EQ(j["status"], "fail");
  EXPECT_EQ(j["hardFail"], true);
  EXPECT_EQ(j["result"]["report"], "hir-qap-gate");
}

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
  EXPECT_EQ(other.out, plain.out);
  EXPECT_EQ(other.err, plain.err);
  EXPECT_EQ(other.status, plain.status);

  const std::string q = "'" + d.path().string() + "'";
  ASSERT_EQ(std::system(("git -C " + q + " init -q && git -C " + q + " -c user.email=t@t -c user.name=t commit -q --allow-empty -m init").c_str()), 0);
  auto r = run_vorn({"validation", "run", "--scope", "workflow-json", "--changed", "--root", d.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  Json j = *parse_json(r.out);
  EXPECT_EQ(j["report"], "workflow-json");
  EXPECT_EQ(j["mode"], "changed");
}

}  // namespace
