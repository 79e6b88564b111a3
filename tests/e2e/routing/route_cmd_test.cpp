/*
 * Checks the two route commands, resolve for a single prompt and coverage-report for a whole tree,
 * by their exit status and exact output. Some tests use the routes the program has by default,
 * others a small tree made by write_tree and reached by an absolute or relative root. The two
 * commands treat a root differently: resolve takes it literally, while coverage-report also finds
 * an assets directory below it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/json_expect.hpp"

using vorn::test::keys_of;
using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

// Each skill_path is relative to the directory of routes.yaml: from skills/router, ./SKILL.md is
// the router skill and ../docs/SKILL.md is skills/docs/SKILL.md. write_tree must place its files
// to match.
const char* kTable =
    "version: 1\nroutes:\n"
    "  - id: router\n    summary: r\n    keywords: [skill router]\n    skill_path: ./SKILL.md\n"
    "  - id: docs\n    summary: d\n    keywords: [docs tree]\n    skill_path: ../docs/SKILL.md\n";

// The prefix is joined as plain text, so it has to end with a slash: "assets/" gives
// assets/skills/router/routes.yaml. The matrix covers both routes and one prompt that should match
// nothing.
void write_tree(const TempDir& d, const std::string& under) {
  d.write(under + "skills/router/routes.yaml", kTable);
  d.write(under + "skills/router/SKILL.md", "---\nname: router\n---\n");
  d.write(under + "skills/docs/SKILL.md", "---\nname: docs\n---\n");
  d.write(under + "scripts/skill-router-matrix.json",
          R"({"version": 1, "cases": [
            {"id": "a", "kind": "explicit", "cluster": "router", "prompt": "/router", "expectedPrimary": "router"},
            {"id": "b", "kind": "positive", "cluster": "docs", "prompt": "fix the docs tree", "expectedPrimary": "docs"},
            {"id": "c", "kind": "miss", "cluster": "docs", "prompt": "nothing", "expectedPrimary": null}]})");
}

vorn::e2e::RunOptions in_dir(const std::filesystem::path& p) {
  vorn::e2e::RunOptions o;
  o.cwd = p;
  return o;
}

}  // namespace

TEST(RouteCmd, ResolveWithoutMatch) {
  auto r = run_vorn({"route", "resolve", "--prompt", "what is the weather like"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Finding no route is a normal result with exit 0 and a null primary. The receipt's line breaks
  // stay escaped inside the JSON string, so the output is still one line.
  EXPECT_EQ(r.out,
            "{\"primary\":null,\"companions\":[],\"matchedPhrases\":[],\"receiptSkeleton\":\"### VORN routing receipt\\n"
            "Primary skill: none\\nCompanion skills: none\\nAxis coordinate: not-applicable + "
            "skipped-with-reason(awaiting-axis-context)\\nMachine hint: none\\nRouting override: semantic\"}\n");
}

TEST(RouteCmd, ResolveClearAndAmbiguous) {
  auto clear = run_vorn({"route", "resolve", "--prompt", "请帮我做测试设计，列出测试用例"});
  ASSERT_EQ(clear.status, 0) << clear.err;
  ASSERT_EQ(std::count(clear.out.begin(), clear.out.end(), '\n'), 1);
  Json c = Json::parse(clear.out);
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"primary", "companions", "matchedPhrases", "receiptSkeleton"}));
  EXPECT_EQ(c["primary"], "test-design");

  auto amb = run_vorn({"route", "resolve", "--prompt", "record the verdict and finalize"});
  ASSERT_EQ(amb.status, 0) << amb.err;
  Json a = Json::parse(amb.out);
  // The ambiguity key appears here but is absent from the clear result above, and the receipt
  // repeats the same runner-up and margin in its machine hint.
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"primary", "companions", "matchedPhrases", "receiptSkeleton", "ambiguity"}));
  EXPECT_EQ(vorn::dump_compact(a["ambiguity"]), R"({"ambiguous":true,"margin":1,"runnerUp":"review"})");
  EXPECT_NE(a["receiptSkeleton"].get<std::string>().find("Machine hint: promote (ambiguous, runnerUp=review, margin=1)"),
            std::string::npos);
}

TEST(RouteCmd, ResolveRootIsUsedAsGiven) {
  TempDir d;
  write_tree(d, "assets/");
  // The tree exists only under assets/, and resolve does not look there by itself, so the parent
  // directory is refused. Naming assets as the root, relative to the working directory, succeeds.
  auto r = run_vorn({"route", "resolve", "--prompt", "docs tree", "--root", d.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("blocked-with-reason(routes-yaml-unreadable): ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;

  auto rel = run_vorn({"route", "resolve", "--prompt", "fix the docs tree", "--root", "assets"}, in_dir(d.path()));
  ASSERT_EQ(rel.status, 0) << rel.err;
  EXPECT_EQ(Json::parse(rel.out)["primary"], "docs");
}

TEST(RouteCmd, CoverageReportPassesOnTheShippedTree) {
  auto r = run_vorn({"route", "coverage-report"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["status"], "passed");
  // This count is tied to the shipped routes, so adding or removing a route means updating it.
  EXPECT_EQ(j["sources"]["routeCount"], 27);
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(RouteCmd, CoverageReportPathsAndFailures) {
  TempDir d;
  write_tree(d, "assets/");
  // A relative root stays relative in the report; the assets directory below it is found.
  auto ok = run_vorn({"route", "coverage-report", "--root", "."}, in_dir(d.path()));
  ASSERT_EQ(ok.status, 0) << ok.err << ok.out;
  Json j = Json::parse(ok.out);
  EXPECT_EQ(j["sources"]["routesPath"], "./assets/skills/router/routes.yaml");
  EXPECT_EQ(j["sources"]["matrixPath"], "./assets/scripts/skill-router-matrix.json");

  // The sub directory does not exist, yet the reported path is absolute with "sub/.." folded away.
  // Unlike routesPath above, it does not keep the relative form.
  auto missing = run_vorn({"route", "coverage-report", "--root", ".", "--matrix", "sub/../none.json"}, in_dir(d.path()));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "[vorn-route-coverage] status=blocked-with-reason(matrix-not-found)\n");
  Json m = Json::parse(missing.out);
  EXPECT_EQ(m["matrixPath"], (d.path() / "none.json").lexically_normal().string());

  // A skill directory without a route breaks the coverage. The report then says failed, whereas an
  // absent matrix is reported as blocked; both exit with 1.
  d.write("assets/skills/extra/SKILL.md", "---\nname: extra\n---\n");
  auto failed = run_vorn({"route", "coverage-report", "--root", d.path().string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "[vorn-route-coverage] status=failed\n");
  EXPECT_EQ(Json::parse(failed.out)["structuralChecks"]["failures"][0], "routes.yaml must include skills/extra");
}
