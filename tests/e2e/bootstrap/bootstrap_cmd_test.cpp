/*
 * Runs the program's bootstrap subcommands end to end on temporary project folders and checks exit
 * status, printed report and error text. The audit tests share one path: write files into a
 * project, run the audit with a separate temporary home, parse the output and look up requirements
 * by id. One test compares the whole output with a stored fixture, while the table-driven ones pin
 * single fields for small variations of input. Findings are read from the report, since an audit
 * that finds gaps still exits with 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/json_expect.hpp"
#include "support/slurp.hpp"

using vorn::test::parse;
using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

vorn::e2e::RunOptions opts_for(const TempDir& home) { return vorn::e2e::at_home(home.path()); }

// Returns a reference into audit, so the parsed report must outlive the result. An unknown id
// records a test failure and yields a null value.
const Json& req(const Json& audit, const std::string& id) {
  for (const auto& r : audit["requirements"])
    if (r["id"] == id) return r;
  // Static, because the returned reference must stay valid after the call ends.
  static Json none;
  ADD_FAILURE() << "no requirement " << id;
  return none;
}

std::string status_of(const Json& audit, const std::string& id) { return req(audit, id)["status"].get<std::string>(); }

TEST(BootstrapAuditCmd, EmptyProjectStatuses) {
  TempDir home, p;
  auto r = run_vorn({"bootstrap", "audit", "--project", p.path().string()}, opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  Json a = parse(r.out);
  std::vector<std::string> keys;
  // Iteration follows the order of the printed report, so the comparison below pins the order of
  // the top-level keys as well as their names.
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "generatedAt", "projectRoot", "manifestStatus", "mode", "noWrite",
                                            "apply", "summary", "requirements", "repairProposal"}));
  // The number of requirements is checked here in the array and below in the summary. Adding a
  // requirement means changing both numbers and the stored full report.
  EXPECT_EQ(a["requirements"].size(), 26u);
  EXPECT_EQ(a["summary"]["status"], "partial");
  EXPECT_EQ(a["summary"]["total"], 26);
  EXPECT_EQ(a["manifestStatus"], "default");
  struct Row {
    const char* id;
    const char* status;
  };
  // Covers 15 of the 26 requirements. An empty project can still score "implemented":
  // retired-path-drift does so because no retired path is present, and a row of OutcomeTable shows
  // it turning "partial" once such a file exists.
  const Row rows[] = {{"root-readme", "missing"},          {"docs-root", "missing"},
                      {"workflow-root", "missing"},        {"draft-index", "missing"},
                      {"workflow-ledger", "skipped"},      {"deliver-root", "skipped"},
                      {"manifest-override", "skipped"},    {"project-skill-entry", "missing"},
                      {"companion-skill", "missing"},      {"reentrancy-metadata", "implemented"},
                      {"codex-agents-entry", "missing"},   {"agent-first-hop-index", "missing"},
                      {"codex-plugin-manifest", "skipped"}, {"codex-mcp-handoff", "skipped"},
                      {"retired-path-drift", "implemented"}};
  for (const auto& row : rows) EXPECT_EQ(status_of(a, row.id), row.status) << row.id;
  EXPECT_EQ(req(a, "agent-first-hop-index")["evidence"], "AGENTS.md missing; create AGENTS.md then bootstrap repair");
}

// The whole printed report of an empty project, byte for byte; only the time and the
// project path (a temporary directory) are masked.
TEST(BootstrapAuditCmd, EmptyProjectFullReport) {
  TempDir home, p;
  auto r = run_vorn({"bootstrap", "audit", "--project", p.path().string()}, opts_for(home));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string out = r.out;
  const std::string at_key = "\"generatedAt\": \"";
  const size_t at = out.find(at_key);
  ASSERT_NE(at, std::string::npos) << out;
  // The stamp has a fixed width: 10 characters of date, "T", 8 of time, a dot, 3 digits of
  // milliseconds and "Z" make 24. Its shape is checked before masking, since the mask would hide a
  // malformed one.
  const std::string stamp = out.substr(at + at_key.size(), 24);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << stamp;
  out.replace(at + at_key.size(), 24, "{{GENERATED_AT}}");
  const std::string root_key = "\"projectRoot\": \"" + p.path().string() + "\"";
  // Searched after the stamp is masked, because that replacement shortens the text by 8 characters
  // (24 to 16) and would shift an offset taken earlier.
  const size_t root_at = out.find(root_key);
  ASSERT_NE(root_at, std::string::npos) << out;
  // Masks this one occurrence, so the project path printed anywhere else in the report would make
  // the comparison fail.
  out.replace(root_at, root_key.size(), "\"projectRoot\": \"{{PROJECT}}\"");
  const std::string expected = vorn::test::slurp(std::string(VORN_FIXTURES) + "/bootstrap/audit-empty-project.json");
  // Stops on an empty fixture before the comparison, which would otherwise print a confusing
  // difference.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(out, expected);
}

TEST(BootstrapAuditCmd, OutcomeTable) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* id;
    const char* status;
    const char* disposition;
  };
  // Ends in ", " so that a row can append its layer terms. Alone it gives "partial"; with the
  // terms added, the same text gives "implemented".
  const std::string anchors =
      "installed VORN plugin, vorn.route.resolve, SKILL.md, project companion, VORN routing receipt, Primary skill, "
      "Companion skills, Axis coordinate, validation handoff, ";
  // Neighbouring rows often differ in one detail that flips the outcome: naming docs/README.md is
  // "implemented", while linking just docs/ is "partial". Letter case matters for
  // validation-handoff but not for the anchors of codex-agents-entry. Companion links resolve from
  // the entry's folder, where ../companion/SKILL.md means .cursor/companion/SKILL.md, or from the
  // project root.
  const Row rows[] = {
      {"readme names docs/README.md", {{"README.md", "see docs/README.md"}}, "root-readme", "implemented", "not-needed"},
      {"readme links only docs/", {{"README.md", "[d](docs/)"}}, "root-readme", "partial", "propose"},
      {"docs links with ./", {{"docs/README.md", "./ref/README.md ./research/README.md"}}, "docs-root", "implemented",
       "not-needed"},
      {"ledger makes draft optional", {{"docs/.vorn/workflow-ledger.json", "{}"}}, "draft-index", "skipped",
       "not-needed"},
      {"empty entry", {{".cursor/skills/README.md", ""}}, "companion-skill", "partial", "propose"},
      {"companion beside entry",
       {{".cursor/skills/README.md", "[c](../companion/SKILL.md)"}, {".cursor/companion/SKILL.md", "x"}},
       "companion-skill", "implemented", "not-needed"},
      {"companion from project root", {{".cursor/skills/README.md", "[c](skills/x/SKILL.md)"}, {"skills/x/SKILL.md", ""}},
       "companion-skill", "implemented", "not-needed"},
      {"anchor in capitals", {{".cursor/skills/README.md", "PROJECTCOMPANIONANCHOR"}}, "project-companion-anchor",
       "implemented", "not-needed"},
      {"handoff is case-sensitive", {{".cursor/skills/README.md", "Validation Handoff"}}, "validation-handoff", "partial",
       "propose"},
      {"handoff in Chinese", {{".cursor/skills/README.md", "验证门禁"}}, "validation-handoff", "implemented",
       "not-needed"},
      {"layer terms in Chinese", {{"AGENTS.md", anchors + "插件层 项目层"}}, "codex-agents-entry", "implemented",
       "not-needed"},
      {"anchors without layer words", {{"AGENTS.md", anchors}}, "codex-agents-entry", "partial", "propose"},
      {"anchors in other cases",
       {{"AGENTS.md", "Installed vorn Plugin, VORN.Route.Resolve, SKILL.md, Project Companion, VORN routing receipt, "
                      "PRIMARY SKILL, companion SKILLS, AXIS Coordinate, Validation Handoff, Layer Boundary"}},
       "codex-agents-entry", "implemented", "not-needed"},
      {"agents without block", {{"AGENTS.md", "# A\n"}}, "agent-first-hop-index", "partial", "auto-apply"},
      {"routes make plugin-source", {{"skills/router/routes.yaml", "routes:\n"}}, "codex-plugin-manifest", "missing",
       "propose"},
      {"skills without slash", {{".codex-plugin/plugin.json", R"({"skills":"./skills","mcpServers":"./.mcp.json","hooks":"./hooks/codex-hooks.json"})"}},
       "codex-plugin-manifest", "partial", "propose"},
      {"cursor manifest null parses", {{".cursor-plugin/plugin.json", "null"}}, "cursor-plugin-manifest", "implemented",
       "not-needed"},
      {"invalid cursor manifest", {{".cursor-plugin/plugin.json", "{"}}, "cursor-plugin-manifest", "partial",
       "propose"},
      {"marketplace with source.path", {{".agents/plugins/marketplace.json", R"({"plugins":[{"source":{"path":"."}}]})"}},
       "codex-repo-marketplace", "implemented", "not-needed"},
      {"marketplace source string only", {{".agents/plugins/marketplace.json", R"({"plugins":[{"source":"x"}]})"}},
       "codex-repo-marketplace", "skipped", "manual-action"},
      {"mcp and codex config", {{".mcp.json", "{}"}, {".codex/config.toml", ""}}, "codex-mcp-handoff", "implemented",
       "not-needed"},
      {"business project with codex config", {{".codex/config.toml", ""}}, "codex-mcp-handoff", "skipped", "not-needed"},
      {"retired path", {{"docs/.vorn/draft/README.md", ""}}, "retired-path-drift", "partial", "propose"},
  };
  for (const auto& row : rows) {
    // New folders for each row, so files written for one case cannot change the outcome of the
    // next.
    TempDir home, p;
    for (const auto& [rel, content] : row.files) p.write(rel, content);
    auto r = run_vorn({"bootstrap", "audit", "--project", p.path().string()}, opts_for(home));
    // A failed run ends the whole table, while the expectations below let the remaining rows go
    // on.
    ASSERT_EQ(r.status, 0) << row.name << r.err;
    Json a = parse(r.out);
    EXPECT_EQ(status_of(a, row.id), row.status) << row.name;
    EXPECT_EQ(req(a, row.id)["repairDisposition"], row.disposition) << row.name;
  }
}

TEST(BootstrapAuditCmd, ManifestStates) {
  TempDir home, p;
  // The wrongly typed rootReadme and the unknown key "extra" do not stop this manifest from
  // loading.
  p.write("m/good.json", R"({"paths": {"agentsEntry": "docs/AGENTS.md", "rootReadme": 3, "extra": "x"}})");
  p.write("m/array.json", "[1]");
  // An empty file is not valid JSON, unlike the array above, which parses but is not an object.
  p.write("m/bad.json", "");
  struct Row {
    const char* manifest;
    const char* prefix;
  };
  // The last row fixes just the "blocked:" prefix and leaves the reason open.
  const Row rows[] = {{"m/good.json", "loaded:m/good.json"},
                      {"m/array.json", "blocked:manifest-missing"},
                      {"m/none.json", "blocked:manifest-missing"},
                      {"m/bad.json", "blocked:"}};
  for (const auto& row : rows) {
    // A relative manifest is found under the project, not the working directory.
    auto r = run_vorn({"bootstrap", "audit", "--project", p.path().string(), "--manifest", row.manifest},
                      opts_for(home));
    ASSERT_EQ(r.status, 0) << r.err;
    Json a = parse(r.out);
    std::string st = a["manifestStatus"];
    // With start position 0, rfind can match at the beginning only, so the result is 0 exactly
    // when the status starts with the prefix.
    EXPECT_EQ(st.rfind(row.prefix, 0), 0u) << st;
    bool blocked = st.rfind("blocked", 0) == 0;
    EXPECT_EQ(a["summary"]["status"], blocked ? "blocked" : "partial") << st;
    // The target comes from agentsEntry in the manifest, which shows that the override reaches the
    // requirement and is not merely reported as loaded.
    if (!blocked) { EXPECT_EQ(req(a, "agent-first-hop-index")["repairTarget"], "docs/AGENTS.md"); }
  }
}

// The manifest is shown by its path under the project, however the project is written:
// a final "/" of --project took a folder off the shown path ("loaded:good.json").
TEST(BootstrapAuditCmd, ManifestShownUnderTheProjectAsGiven) {
  TempDir home, p;
  p.write("m/good.json", R"({"paths": {}})");
  const std::string root = p.path().string();
  struct Row {
    std::string project, manifest, status;
  };
  // The first four rows spell the same folder differently and must give the same status. The fifth
  // passes an absolute manifest path, still shown relative to the project. In the last, the
  // project is the m folder itself, so "good.json" is the right answer there.
  const Row rows[] = {{root, "m/good.json", "loaded:m/good.json"},
                      {root + "/", "m/good.json", "loaded:m/good.json"},
                      {root + "//", "m/good.json", "loaded:m/good.json"},
                      {root + "/./", "m/good.json", "loaded:m/good.json"},
                      {root + "/", root + "/m/good.json", "loaded:m/good.json"},
                      {root + "/m", root + "/m/good.json", "loaded:good.json"}};
  for (const auto& row : rows) {
    auto r = run_vorn({"bootstrap", "audit", "--project", row.project, "--manifest", row.manifest}, opts_for(home));
    ASSERT_EQ(r.status, 0) << row.project << " " << r.err;
    EXPECT_EQ(parse(r.out)["manifestStatus"], row.status) << row.project << " " << row.manifest;
  }
}

TEST(BootstrapAuditCmd, FormatCheckComesFirst) {
  TempDir home;
  for (const char* sub : {"audit", "repair", "emit-agents-index"}) {
    // The project does not exist, so getting the format message shows that the format is checked
    // before the project is looked at. The capitals in "JSON" show that the match is
    // case-sensitive.
    auto r = run_vorn({"bootstrap", sub, "--project", "/nonexistent/x", "--format", "JSON"}, opts_for(home));
    EXPECT_EQ(r.status, 1) << sub;
    // sub is a char pointer, so it is wrapped in a string to compare text and not addresses.
    EXPECT_EQ(r.err, std::string(sub) == std::string("audit") ? "only --format json is supported\n"
                                                              : "supported formats: json, markdown\n")
        << sub;
    EXPECT_EQ(r.out, "");
  }
  // The other two subcommands list markdown as supported, but audit refuses it.
  auto r = run_vorn({"bootstrap", "audit", "--project", "/x", "--format", "markdown"}, opts_for(home));
  EXPECT_EQ(r.err, "only --format json is supported\n");
}

}  // namespace
