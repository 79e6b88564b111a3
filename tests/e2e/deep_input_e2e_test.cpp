// Every command that reads JSON (documents, ledgers, records, payloads on standard input,
// host configurations, option values) fed a value nested 100,000 levels deep: each
// answers with a finding or an error text and a normal exit status, never a crash, a
// stall or a flood of output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/timing.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int kDepth = 100000;

std::string deep_value() { return std::string(kDepth, '[') + std::string(kDepth, ']'); }

// A Feature or Step document whose `owner` is the deep value.
std::string deep_document(const std::string& kind_and_id) {
  return "{" + kind_and_id + R"(,"title":"Deep","owner":)" + deep_value() + "}";
}

struct Row {
  const char* name;
  // Files of the project ("{home}/" puts one below the temporary home folder); the value
  // "DEEP" is the bare deep value, "STEP" a Step document and "FEATURE" a Feature
  // document holding it, "LINE" the deep value as one line of a JSON Lines file.
  std::vector<std::pair<std::string, std::string>> files;
  // Arguments; "{root}", "{home}" and "{deep}" are replaced.
  std::vector<std::string> args;
  bool deep_stdin = false;
};

std::string expand(const std::string& s, const fs::path& root, const fs::path& home) {
  std::string out = s;
  auto put = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = out.find(key)) != std::string::npos;) out.replace(at, key.size(), value);
  };
  put("{root}", root.string());
  put("{home}", home.string());
  // An option value is one argument, which the system caps at 128 KiB: 60,000 levels.
  if (out == "{deep}") out = std::string(60000, '[') + std::string(60000, ']');
  return out;
}

std::string content_of(const std::string& marker) {
  if (marker == "DEEP") return deep_value();
  if (marker == "LINE") return deep_value() + "\n";
  if (marker == "STEP") return deep_document(R"("kind":"step","stepId":"S-VORN-0009","status":"draft")");
  if (marker == "FEATURE") return deep_document(R"("kind":"feature","featureId":"F-VORN-0009","status":"draft")");
  return marker;
}

const std::string kStepFile = "docs/.vorn/steps/S-VORN-0009-deep.json";
const std::string kFeatureFile = "docs/.vorn/draft/F-VORN-0009-deep.json";
const std::string kLedgerFile = "docs/.vorn/workflow-ledger.json";

}  // namespace

TEST(DeepInputE2e, EveryJsonReaderRefusesDeepNestingWithoutCrashing) {
  const std::vector<Row> rows = {
      {"workflow validate (Step)", {{kStepFile, "STEP"}}, {"workflow", "validate", "--root", "{root}"}},
      {"workflow validate (Feature)", {{kFeatureFile, "FEATURE"}}, {"workflow", "validate", "--root", "{root}"}},
      {"workflow validate (ledger)", {{kLedgerFile, "DEEP"}}, {"workflow", "validate", "--root", "{root}"}},
      {"workflow validate --id", {{kStepFile, "STEP"}}, {"workflow", "validate", "--id", "S-VORN-0009", "--root", "{root}"}},
      {"workflow fmt --check", {{kStepFile, "STEP"}}, {"workflow", "fmt", "--check", "--root", "{root}"}},
      {"workflow fmt", {{kStepFile, "STEP"}}, {"workflow", "fmt", "--root", "{root}"}},
      {"workflow get", {{kStepFile, "STEP"}}, {"workflow", "get", "--id", "S-VORN-0009", "--root", "{root}"}},
      {"workflow get-section",
       {{kStepFile, "STEP"}},
       {"workflow", "get-section", "--id", "S-VORN-0009", "--section", "goal", "--root", "{root}"}},
      {"workflow list", {{kStepFile, "STEP"}}, {"workflow", "list", "--root", "{root}"}},
      {"workflow graph", {{kStepFile, "STEP"}}, {"workflow", "graph", "--root", "{root}"}},
      {"workflow index", {{kStepFile, "STEP"}}, {"workflow", "index", "--rebuild", "--root", "{root}"}},
      {"workflow ledger --rebuild", {{kStepFile, "STEP"}}, {"workflow", "ledger", "--rebuild", "--apply", "--root", "{root}"}},
      {"workflow ledger --incremental (ledger)",
       {{kLedgerFile, "DEEP"}},
       {"workflow", "ledger", "--incremental", "--apply", "--root", "{root}"}},
      {"workflow render-ledger", {{kLedgerFile, "DEEP"}}, {"workflow", "render-ledger", "--root", "{root}"}},
      {"workflow next (Step)", {{kStepFile, "STEP"}}, {"workflow", "next", "--root", "{root}"}},
      {"workflow next (ledger)", {{kLedgerFile, "DEEP"}}, {"workflow", "next", "--root", "{root}"}},
      {"workflow query",
       {{kStepFile, "STEP"}},
       {"workflow", "query", "--id", "S-VORN-0009", "--path", "owner", "--root", "{root}"}},
      {"workflow plan-read", {{kFeatureFile, "FEATURE"}}, {"workflow", "plan-read", "--id", "F-VORN-0009", "--root", "{root}"}},
      {"workflow render", {{kStepFile, "STEP"}}, {"workflow", "render", "--id", "S-VORN-0009", "--root", "{root}"}},
      {"workflow items audit", {{kStepFile, "STEP"}}, {"workflow", "items", "audit", "--prose-blob", "--root", "{root}"}},
      {"workflow items migrate", {{kStepFile, "STEP"}}, {"workflow", "items", "migrate", "--root", "{root}"}},
      {"workflow set",
       {{kStepFile, "STEP"}},
       {"workflow", "set", "--id", "S-VORN-0009", "--field", "validationSummary", "--value", "x", "--root", "{root}"}},
      {"workflow section set --json",
       {{"docs/.vorn/steps/S-VORN-0009-deep.json", R"({"kind":"step","stepId":"S-VORN-0009","status":"draft"})"}},
       {"workflow", "section", "set", "--id", "S-VORN-0009", "--section", "goal", "--json", "{deep}", "--root",
        "{root}"}},
      {"workflow href fix", {{kStepFile, "STEP"}}, {"workflow", "href", "fix", "--root", "{root}"}},
      {"workflow migrate-schema-v4", {{kStepFile, "STEP"}}, {"workflow", "migrate-schema-v4", "--apply", "--root", "{root}"}},
      {"workflow migrate-schema-v5", {{kStepFile, "STEP"}}, {"workflow", "migrate-schema-v5", "--apply", "--root", "{root}"}},
      {"workflow migrate-layout-v3",
       {{"docs/workflow/Steps/S-VORN-0009-deep.json", "STEP"}},
       {"workflow", "migrate-layout-v3", "--root", "{root}"}},
      {"workflow migrate-design", {{kFeatureFile, "FEATURE"}}, {"workflow", "migrate-design", "--root", "{root}"}},
      {"workflow registry emit", {{kStepFile, "STEP"}}, {"workflow", "registry", "emit", "--root", "{root}"}},
      {"workflow dogfood report", {{kStepFile, "STEP"}}, {"workflow", "dogfood", "report", "--task", "x", "--root", "{root}"}},
      {"workflow intent apply", {{"intent.json", "DEEP"}}, {"workflow", "intent", "apply", "--file", "{root}/intent.json", "--root", "{root}"}},
      {"research ledger",
       {{"docs/research/R-VORN-0001-deep.json", "DEEP"}, {"docs/.vorn/research-ledger.json", "DEEP"}},
       {"research", "ledger", "--rebuild", "--root", "{root}"}},
      {"research render-ledger", {{"docs/.vorn/research-ledger.json", "DEEP"}}, {"research", "render-ledger", "--root", "{root}"}},
      {"docs tree-report", {{"docs/research/R-VORN-0001-deep.json", "DEEP"}}, {"docs", "tree-report", "--root", "{root}"}},
      {"terminology report", {{"docs/research/terminology-candidates.jsonl", "LINE"}}, {"terminology", "report", "--root", "{root}"}},
      {"intake validate --file", {{"deep.json", "DEEP"}}, {"intake", "validate", "--file", "{root}/deep.json", "--root", "{root}"}},
      {"intake validate --stdin", {}, {"intake", "validate", "--stdin", "--root", "{root}"}, true},
      {"intake submit --stdin", {}, {"intake", "submit", "--stdin", "--data-dir", "{root}/store"}, true},
      {"intake submit --payload", {{"deep.json", "DEEP"}}, {"intake", "submit", "--payload", "{root}/deep.json", "--data-dir", "{root}/store"}},
      {"intake list (index line)", {{"store/index.jsonl", "LINE"}}, {"intake", "list", "--data-dir", "{root}/store"}},
      {"hook", {}, {"hook", "--project-root", "{root}", "beforeReadFile"}, true},
      {"friction append", {{"packet.json", "DEEP"}}, {"friction", "append", "--packet", "{root}/packet.json", "--root", "{root}"}},
      {"friction report", {{"docs/research/Friction/inbox.jsonl", "LINE"}}, {"friction", "report", "--root", "{root}"}},
      {"env preflight", {{".cursor/vorn-local-env-preflight.json", "DEEP"}}, {"env", "preflight", "--root", "{root}"}},
      {"hir-qap validate --file", {{"q.json", "DEEP"}}, {"hir-qap", "validate", "--file", "{root}/q.json"}},
      {"hir-qap validate --stdin", {}, {"hir-qap", "validate", "--stdin"}, true},
      {"hir-qap project", {{"q.json", "DEEP"}}, {"hir-qap", "project", "--file", "{root}/q.json", "--to", "feature"}},
      {"validation run", {{kStepFile, "STEP"}}, {"validation", "run", "--scope", "workflow-json", "--root", "{root}"}},
      {"bootstrap audit (manifest)", {{"manifest.json", "DEEP"}}, {"bootstrap", "audit", "--project", "{root}", "--manifest", "{root}/manifest.json"}},
      {"route coverage-report (matrix)", {{"matrix.json", "DEEP"}}, {"route", "coverage-report", "--matrix", "{root}/matrix.json"}},
      {"setup --cursor (host file)", {{"{home}/.cursor/mcp.json", "DEEP"}}, {"setup", "--cursor"}},
      {"remove --cursor (host file)", {{"{home}/.cursor/mcp.json", "DEEP"}}, {"remove", "--cursor"}},
      {"doctor (host file)",
       {{"{home}/.cursor/mcp.json", "DEEP"}},
       {"doctor", "--client", "cursor", "--endpoint", "http://127.0.0.1:9/mcp"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir t;
    const fs::path root = t.path() / "project";
    const fs::path home = t.path() / "home";
    fs::create_directories(root);
    fs::create_directories(home);
    for (const auto& [rel, marker] : row.files) {
      const std::string where = rel.rfind("{home}/", 0) == 0 ? "home/" + rel.substr(7) : "project/" + rel;
      t.write(where, content_of(marker));
    }
    std::vector<std::string> args;
    for (const auto& a : row.args) args.push_back(expand(a, root, home));
    RunOptions opts;
    opts.cwd = root;
    opts.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
    if (row.deep_stdin) opts.stdin_text = deep_value();
    opts.deadline = vorn::test::scaled(std::chrono::seconds(10));
    auto r = run_vorn(args, opts);
    if (getenv("VORN_DEEP_TRACE"))
      std::cerr << row.name << ": " << r.status << " | " << r.out.substr(0, 160) << " | " << r.err.substr(0, 160) << "\n";
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << "exit status " << r.status << "\n"
                                                                  << r.err.substr(0, 400);
    // A finding quotes at most a short piece of the offending value.
    EXPECT_LT(r.out.size() + r.err.size(), 40000u) << r.out.substr(0, 400) << r.err.substr(0, 400);
  }
}
