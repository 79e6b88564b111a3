#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/hirqap/project.hpp"
#include "core/hirqap/validate.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "e2e/harness.hpp"

using namespace vorn;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kQuestion = (fs::path(VORN_FIXTURES) / "hirqap/question-valid.json").string();

std::string question_text() { return *workspace::read_bytes(kQuestion); }

TEST(HirQapCmd, ValidatePassAndFail) {
  auto ok = run_vorn({"hir-qap", "validate", "--file", kQuestion});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out, dump_pretty(*hirqap_validate::validate_text(question_text(), false)) + "\n");

  Json gate = *parse_json(question_text());
  gate["thread"] = "gate";
  auto soft = run_vorn({"hir-qap", "validate", "--stdin"}, {.stdin_text = dump_pretty(gate)});
  EXPECT_EQ(soft.status, 0);
  auto hard = run_vorn({"hir-qap", "validate", "--stdin", "--gate"}, {.stdin_text = dump_pretty(gate)});
  EXPECT_EQ(hard.status, 1);
  EXPECT_EQ(hard.err, "[vorn-hir-qap] validation failed\n");
  EXPECT_EQ(hard.out, dump_pretty(hirqap_validate::validate_value(gate, true)) + "\n");
}

TEST(HirQapCmd, InputErrors) {
  auto none = run_vorn({"hir-qap", "validate"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "specify --file or --stdin\n");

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
    EXPECT_EQ(bad.err.rfind("Invalid JSON: ", 0), 0u) << args[1] << ": " << bad.err;
  }
}

TEST(HirQapCmd, StdinWinsOverFile) {
  auto r = run_vorn({"hir-qap", "validate", "--stdin", "--file", "/nonexistent/q.json"}, {.stdin_text = question_text()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_json(r.out)->at("status"), "pass");
}

TEST(HirQapCmd, ProjectPrintsTheTextWithoutNewline) {
  for (const char* target : {"markdown", "research", "feature", "receipt"}) {
    auto r = run_vorn({"hir-qap", "project", "--file", kQuestion, "--to", target});
    EXPECT_EQ(r.status, 0) << target;
    EXPECT_EQ(r.out, *hirqap_project::project(*parse_json(question_text()), target, std::nullopt)) << target;
  }
  auto feature = run_vorn({"hir-qap", "project", "--file", kQuestion, "--to", "feature"});
  EXPECT_NE(feature.out.back(), '\n');

  auto refused = run_vorn({"hir-qap", "project", "--stdin", "--to", "markdown"}, {.stdin_text = R"({"answers": []})"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "project requires question or session document\n");
  auto unknown = run_vorn({"hir-qap", "project", "--file", kQuestion, "--to", "Feature"});
  EXPECT_EQ(unknown.err, "unknown project target `Feature`; use feature|markdown|receipt|research\n");
}

TEST(HirQapCmd, ProjectedReceiptPassesValidation) {
  auto receipt = run_vorn({"hir-qap", "project", "--file", kQuestion, "--to", "receipt", "--feature-id", "F-VORN-0001"});
  ASSERT_EQ(receipt.status, 0);
  auto checked = run_vorn({"hir-qap", "validate", "--stdin", "--gate"}, {.stdin_text = receipt.out});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_EQ(parse_json(checked.out)->at("status"), "pass");
}

}  // namespace
