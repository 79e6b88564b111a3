// Every command that reads JSON (documents, ledgers, records, payloads on standard input,
// host configurations, option values) fed a value nested 100,000 levels deep: each
// answers with a finding or an error text and a normal exit status, never a crash, a
// stall or a flood of output. And each refuses a NUL byte after a complete value as it
// refuses any other byte that is not JSON there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/slurp.hpp"
#include "support/timing.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int kDepth = 100000;

std::string deep_value() { return std::string(kDepth, '[') + std::string(kDepth, ']'); }

// What the rows' markers stand for: `value` in place of the deep value, `after` right
// after each whole JSON text.
struct Fill {
  std::string value;
  std::string after;
};

const Fill kDeep{deep_value(), ""};

// A Feature or Step document whose `owner` is the value.
std::string document(const std::string& kind_and_id, const Fill& fill) {
  return "{" + kind_and_id + R"(,"title":"Deep","owner":)" + fill.value + "}" + fill.after;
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

std::string expand(const std::string& s, const fs::path& root, const fs::path& home, const Fill& fill) {
  std::string out = s;
  auto put = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = out.find(key)) != std::string::npos;) out.replace(at, key.size(), value);
  };
  put("{root}", root.string());
  put("{home}", home.string());
  // An option value is one argument, which the system caps at 128 KiB: 60,000 levels.
  // No argument can hold a NUL: the value alone.
  if (out == "{deep}")
    out = &fill == &kDeep ? std::string(60000, '[') + std::string(60000, ']') : fill.value;
  return out;
}

std::string content_of(const std::string& marker, const Fill& fill) {
  if (marker == "DEEP") return fill.value + fill.after;
  if (marker == "LINE") return fill.value + fill.after + "\n";
  if (marker == "STEP") return document(R"("kind":"step","stepId":"S-VORN-0009","status":"draft")", fill);
  if (marker == "FEATURE") return document(R"("kind":"feature","featureId":"F-VORN-0009","status":"draft")", fill);
  return marker;
}

const std::string kStepFile = "docs/.vorn/steps/S-VORN-0009-deep.json";
const std::string kFeatureFile = "docs/.vorn/draft/F-VORN-0009-deep.json";
const std::string kLedgerFile = "docs/.vorn/workflow-ledger.json";

// Every command that reads JSON, each with the files it reads (or its standard input).
const std::vector<Row>& json_readers() {
  static const std::vector<Row> rows = {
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
  return rows;
}

// One run of a row in a fresh project and home, its markers filled with `fill`.
vorn::e2e::RunResult run_row(const Row& row, const Fill& fill) {
  TempDir t;
  const fs::path root = t.path() / "project";
  const fs::path home = t.path() / "home";
  fs::create_directories(root);
  fs::create_directories(home);
  for (const auto& [rel, marker] : row.files) {
    const std::string where = rel.rfind("{home}/", 0) == 0 ? "home/" + rel.substr(7) : "project/" + rel;
    t.write(where, content_of(marker, fill));
  }
  std::vector<std::string> args;
  for (const auto& a : row.args) args.push_back(expand(a, root, home, fill));
  RunOptions opts;
  opts.cwd = root;
  opts.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
  if (row.deep_stdin) opts.stdin_text = fill.value + fill.after;
  opts.deadline = vorn::test::scaled(std::chrono::seconds(10));
  auto r = run_vorn(args, opts);
  // The temporary folders' names differ from run to run.
  for (std::string* text : {&r.out, &r.err})
    for (size_t at; (at = text->find(t.path().string())) != std::string::npos;) text->replace(at, t.path().string().size(), "{tmp}");
  return r;
}

}  // namespace

TEST(DeepInputE2e, EveryJsonReaderRefusesDeepNestingWithoutCrashing) {
  for (const auto& row : json_readers()) {
    SCOPED_TRACE(row.name);
    auto r = run_row(row, kDeep);
    if (getenv("VORN_DEEP_TRACE"))
      std::cerr << row.name << ": " << r.status << " | " << r.out.substr(0, 160) << " | " << r.err.substr(0, 160) << "\n";
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << "exit status " << r.status << "\n"
                                                                  << r.err.substr(0, 400);
    // A finding quotes at most a short piece of the offending value.
    EXPECT_LT(r.out.size() + r.err.size(), 40000u) << r.out.substr(0, 400) << r.err.substr(0, 400);
  }
}

// A NUL after a complete value, and anything after it, is refused like any other byte
// that is not JSON: each command answers exactly as it answers with a U+0001 there, and
// not as it answers the value alone.
TEST(DeepInputE2e, EveryJsonReaderRefusesANulAfterTheValue) {
  const Fill nul{"[]", std::string(1, '\0') + " not json {{{"};
  const Fill control{"[]", "\x01 not json {{{"};
  for (const auto& row : json_readers()) {
    SCOPED_TRACE(row.name);
    const auto with_nul = run_row(row, nul);
    const auto with_control = run_row(row, control);
    // Reports stamped with the time they were made differ in that alone.
    auto untimed = [](const std::string& text) {
      static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
      return std::regex_replace(text, stamp, "{time}");
    };
    EXPECT_EQ(with_nul.status, with_control.status) << with_nul.err;
    EXPECT_EQ(with_nul.err, with_control.err);
    EXPECT_EQ(untimed(with_nul.out), untimed(with_control.out));
  }
  // A question that passes validation fails with either after it.
  const fs::path question = fs::path(VORN_FIXTURES) / "hirqap" / "question-valid.json";
  TempDir t;
  const std::string valid = vorn::test::slurp(question);
  for (const std::string& after : {std::string(1, '\0') + " not json {{{", std::string("\x01 not json {{{")}) {
    t.write("q.json", valid + after);
    auto r = run_vorn({"hir-qap", "validate", "--file", (t.path() / "q.json").string()});
    EXPECT_NE(r.status, 0) << r.out << r.err;
  }
  t.write("q.json", valid);
  EXPECT_EQ(run_vorn({"hir-qap", "validate", "--file", (t.path() / "q.json").string()}).status, 0);
}

// A Codex configuration whose key path is 100,000 levels deep, or that holds the three
// bytes that reach undefined behaviour inside the TOML library: every command that reads
// it refuses it with the reader's text and leaves it as it was.
TEST(DeepInputE2e, EveryCodexReaderRefusesDeepKeysAndStrayCharacters) {
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += i ? ".a" : "a";
  struct Text {
    std::string content, refusal;
  };
  const Text texts[] = {
      {deep + " = 1\n", "nesting deeper than 1000 levels (line 1, column "},
      {"[" + deep + "]\n", "nesting deeper than 1000 levels (line 1, column "},
      {"\xd2\x8bn", "a character outside ASCII stands outside a string or comment (line 1, column 1)"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"setup", "--codex"}, {"setup", "--codex", "--apply"}, {"remove", "--codex", "--apply"},
      {"configure", "--client", "codex"}};
  for (const auto& t : texts) {
    for (const auto& args : commands) {
      TempDir tmp;
      const fs::path file = tmp.write("home/.codex/config.toml", t.content);
      RunOptions o;
      o.cwd = tmp.mkdir("project");
      o.env = {{"HOME", (tmp.path() / "home").string()},
               {"VORN_PACKAGE_ROOT", std::string(VORN_FIXTURES) + "/hosts/package"}};
      o.unset_env = {"CODEX_HOME", "VORNCTL_CONFIG_ROOT"};
      o.deadline = vorn::test::scaled(std::chrono::seconds(10));
      auto r = run_vorn(args, o);
      const std::string label = args[0] + " " + args[1] + " on " + t.refusal;
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_NE(r.err.find(file.string() + ": " + t.refusal), std::string::npos) << label << ": " << r.err.substr(0, 300);
      EXPECT_EQ(vorn::test::slurp(file), t.content) << label;
    }
  }
}
