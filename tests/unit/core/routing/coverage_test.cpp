/*
 * Checks the route coverage report, which replays the prompts of a JSON case matrix against
 * routes.yaml and compares the table with the skill directories beside it. Apart from the root
 * lookup and the shipped tree, the tests build an in-memory plugin with tree(), may edit its files
 * or dirs, and then read the Json from report(). Edits have to come before report(), since the
 * result is a value computed from the tree at that moment. tree() and report() share the fixed
 * root /p. Structural failures and rates below a threshold each turn the status to failed, even
 * when the cases themselves pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/routing/coverage.hpp"
#include "core/workspace.hpp"
#include "support/mem_workspace.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// An in-memory tree: files by normalised path, directories only where added (a file's
// parents are added with it), and every read remembered. Lists directories in reverse
// byte order so that callers that must sort really do.
struct MemFs : test::MemWorkspace {
  // Mutable because read_text is const. Holds normalised keys, so a file reached through a path
  // with ".." is found here under its plain path.
  mutable std::set<std::string> read;

  // Paths have to go through this before they index files or dirs, or two spellings of one path
  // would be two entries. "/p/skills/router/../sdk/" becomes "/p/skills/sdk"; the size check keeps
  // the root "/" from shrinking to an empty string.
  static std::string key(const fs::path& p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
  // Adding a path again replaces its content. Tests that swap the content of a file already in the
  // tree write to files directly, as its parents are in dirs by then.
  void add(const fs::path& p, std::string content) {
    files[key(p)] = std::move(content);
    // Two stops are needed: a relative path runs out at an empty parent, while the parent of "/"
    // is "/" itself and would loop for ever. "/p/scripts/m.json" adds "/p/scripts" and "/p".
    for (fs::path d = fs::path(key(p)).parent_path(); !d.empty() && d != d.root_path(); d = d.parent_path())
      dirs.insert(key(d));
  }
  // Adds just this one directory and not its parents, so the parents should come from an earlier
  // add().
  void add_dir(const fs::path& p) { dirs.insert(key(p)); }

  bool exists(const fs::path& p) const override { return is_file(p) || is_dir(p); }
  bool is_file(const fs::path& p) const override { return MemWorkspace::is_file(key(p)); }
  bool is_dir(const fs::path& p) const override { return dirs.count(key(p)) > 0; }
  std::optional<std::string> read_text(const fs::path& p) const override {
    // Noted before the lookup, so a try at a missing file counts as a read too.
    read.insert(key(p));
    return MemWorkspace::read_text(key(p));
  }
  Result<std::vector<fs::path>> list_dir(const fs::path& p) const override {
    std::vector<fs::path> out;
    // The base class is asked with the normalised key, but the entries are rebuilt below on p, so
    // callers get paths in the spelling they passed in.
    const auto children = MemWorkspace::list_dir(key(p)).value();
    // A child is kept only if it is a stored file or is in dirs. Clearing dirs therefore hides the
    // skill directories from a listing while their files can still be read.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (is_file(*it) || is_dir(*it)) out.push_back(p / it->filename());
    return out;
  }
};

// The smallest SKILL.md that satisfies the checks: a frontmatter block opening on the first line,
// with a name equal to the route id.
std::string skill(const std::string& name) { return "---\nname: " + name + "\ndescription: x\n---\n# body\n"; }

// The keywords go unquoted into a YAML flow list, so a comma separates two of them. skill_path is
// relative to the directory of routes.yaml: from /p/skills/router, "../design/SKILL.md" is
// /p/skills/design/SKILL.md.
std::string route_block(const std::string& id, const std::string& keywords) {
  return "  - id: " + id + "\n    summary: " + id + " route\n    triggers:\n      keywords: [" + keywords +
         "]\n    skill_path: ../" + id + "/SKILL.md\n";
}

// A small plugin tree under /p: routes design, review, sdk with their skills.
MemFs tree(const std::string& matrix) {
  // The routes differ on purpose: router has its keywords directly on the route, the others under
  // triggers, and sdk lists 公开 API both as a keyword and as a weak one. The text ends inside the
  // routes list, so tests can append another "  - id:" entry to it.
  MemFs fs;
  fs.add("/p/skills/router/routes.yaml", "version: 1\nroutes:\n"
                                         "  - id: router\n    summary: r\n    keywords: [skill router]\n    skill_path: ./SKILL.md\n" +
                                             route_block("design", "design steps, 设计步骤") +
                                             route_block("review", "review, 评审") +
                                             "  - id: sdk\n    summary: s\n    triggers:\n      keywords: [SDK 开发, 公开 API]\n"
                                             "      weakKeywords: [公开 API, 版本兼容]\n    skill_path: ../sdk/SKILL.md\n");
  // One SKILL.md for each route, which also creates the skill directories that the report compares
  // with the table.
  for (const char* s : {"router", "design", "review", "sdk"}) fs.add(std::string("/p/skills/") + s + "/SKILL.md", skill(s));
  fs.add("/p/scripts/skill-router-matrix.json", matrix);
  return fs;
}

// Each of the four routes is the expected primary of one case that is no miss, so route coverage
// is full. s1 and m1 show the weak keyword from both sides: beside SDK 开发 it is a matched phrase,
// but alone in m1 it must not route, so the expected primary is null.
const char* kGoodCases = R"({"version": 1, "cases": [
  {"id": "x1", "kind": "explicit", "cluster": "router", "prompt": "/router", "expectedPrimary": "router"},
  {"id": "d1", "kind": "positive", "cluster": "design", "prompt": "design steps please", "expectedPrimary": "design"},
  {"id": "r1", "kind": "explicit", "cluster": "review", "prompt": "/review now", "expectedPrimary": "review"},
  {"id": "s1", "kind": "confusion", "cluster": "sdk", "prompt": "SDK 开发 and 公开 API then review", "expectedPrimary": "sdk",
   "expectedCompanions": ["review"], "expectedMatchedPhrases": ["SDK 开发"]},
  {"id": "m1", "kind": "miss", "cluster": "sdk", "prompt": "公开 API 的说明", "expectedPrimary": null, "expectedCompanionsExact": []}
]})";

// Keeps the order of the report, so a test that compares the whole vector also fixes the order in
// which the checks run.
std::vector<std::string> failures(const Json& r) {
  return r["structuralChecks"]["failures"].get<std::vector<std::string>>();
}

// Without a matrix path the report uses scripts/skill-router-matrix.json under the root. A matrix
// that is missing or does not parse comes back as a blocked status in the Json, so value() holds
// in those tests as well.
Json report(const MemFs& fs, const std::optional<fs::path>& matrix = std::nullopt) {
  return routing_coverage::matrix_report(fs, "/p", matrix).value();
}

}  // namespace

TEST(RouteCoverage, PluginRootLookup) {
  MemFs only_assets;
  only_assets.add("/r/assets/skills/router/routes.yaml", "");
  // Folds path and error into one string, so that an unexpected error shows its text in the failed
  // comparison.
  auto root_of = [](const MemFs& fs, const char* root) {
    auto resolved = routing_coverage::resolve_plugin_root(fs, root);
    return resolved ? resolved->string() : "error " + resolved.error();
  };
  EXPECT_EQ(root_of(only_assets, "/r"), "/r/assets");
  MemFs both = only_assets;
  both.add("/r/skills/router/routes.yaml", "");
  // With a routes table in both places, the one directly under the root wins over assets.
  EXPECT_EQ(root_of(both, "/r"), "/r");
  MemFs neither;
  // With no table in either place the root comes back unchanged and without an error; the missing
  // table shows up only in the report, as a blocked status.
  EXPECT_EQ(root_of(neither, "rel"), "rel");
  Json r = routing_coverage::matrix_report(neither, "rel", std::nullopt).value();
  EXPECT_EQ(dump_compact(r), R"j({"report":"route-coverage-report/v1","status":"blocked-with-reason(routes-yaml-unreadable)","routesPath":"rel/skills/router/routes.yaml"})j");
}

TEST(RouteCoverage, GoodTreePasses) {
  auto fs = tree(kGoodCases);
  Json r = report(fs);
  EXPECT_EQ(r["status"], "passed") << dump_pretty(r);
  EXPECT_EQ(failures(r), std::vector<std::string>{});
  EXPECT_EQ(r["sources"]["routesPath"], "/p/skills/router/routes.yaml");
  EXPECT_EQ(r["sources"]["matrixPath"], "/p/scripts/skill-router-matrix.json");
  EXPECT_EQ(r["sources"]["matrixVersion"], 1);
  EXPECT_EQ(r["sources"]["caseCount"], 5);
  EXPECT_EQ(r["sources"]["routeCount"], 4);
  EXPECT_EQ(dump_compact(r["thresholds"]), R"({"triggerRate":1,"confusionCoverageRate":1,"missRate":1})");
  // The three triggers are x1, d1 and r1, of kinds explicit and positive. The confusion case s1
  // and the miss m1 are left out of this rate.
  EXPECT_EQ(dump_compact(r["metrics"]["triggerRate"]), R"({"passed":3,"total":3,"rate":1.0})");
  EXPECT_EQ(dump_compact(r["metrics"]["routeIdCoverage"]), R"({"covered":4,"total":4,"rate":1.0,"uncoveredRouteIds":[]})");
  // Only sdk has weak keywords, so it is the only route listed. 版本兼容 is not among its keywords,
  // and the audit passes all the same.
  EXPECT_EQ(dump_compact(r["weakKeywordAudit"]),
            R"({"status":"passed","routes":[{"routeId":"sdk","weakKeywords":["公开 API","版本兼容"]}]})");
  // Sorted by cluster name, not in matrix order, where router comes first.
  EXPECT_EQ(dump_compact(r["clusterSummary"]),
            R"([{"cluster":"design","total":1,"passed":1},{"cluster":"review","total":1,"passed":1},{"cluster":"router","total":1,"passed":1},{"cluster":"sdk","total":2,"passed":2}])");
  EXPECT_EQ(dump_compact(r["cases"][3]),
            R"({"id":"s1","kind":"confusion","cluster":"sdk","prompt":"SDK 开发 and 公开 API then review","expected":{"primary":"sdk","companions":["review"],"matchedPhrases":["SDK 开发"]},"actual":{"primary":"sdk","companions":["review"],"matchedPhrases":["SDK 开发","公开 API","review"]},"passed":true,"failures":[]})");
  // m1 gives expectedCompanionsExact but no expectedCompanions, and the expected block shows the
  // latter, hence null and not an empty list.
  EXPECT_EQ(dump_compact(r["cases"][4]["expected"]), R"({"primary":null,"companions":null,"matchedPhrases":null})");
  // Fixes the order of the top-level keys, which is not alphabetical, so moving a key in the
  // report breaks this test.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "layer", "status", "sources", "thresholds", "metrics",
                                            "structuralChecks", "weakKeywordAudit", "clusterSummary", "cases",
                                            "recommendedCommand", "note"}));
}

TEST(RouteCoverage, BlockedMatrix) {
  auto fs = tree(kGoodCases);
  // The default matrix is in the tree, yet a path given by the caller is not replaced by it when
  // nothing is found there.
  Json r = report(fs, fs::path("/elsewhere/m.json"));
  EXPECT_EQ(dump_compact(r), R"j({"report":"route-coverage-report/v1","status":"blocked-with-reason(matrix-not-found)","matrixPath":"/elsewhere/m.json"})j");
  auto bad = tree("{not json");
  EXPECT_EQ(report(bad)["status"], "blocked-with-reason(matrix-parse-error)");
}

TEST(RouteCoverage, MatrixThatIsNoObject) {
  // An array is valid JSON, so this is no parse error: the report is built in full, with a null
  // version and no cases, and ends as failed instead of blocked.
  auto fs = tree("[]");
  Json r = report(fs);
  EXPECT_EQ(r["status"], "failed");
  EXPECT_TRUE(r["sources"]["matrixVersion"].is_null());
  EXPECT_EQ(r["sources"]["caseCount"], 0);
  EXPECT_EQ(failures(r), (std::vector<std::string>{"skill-router-matrix.json version must be 1",
                                                   "skill-router-matrix.json cases must be an array"}));
  EXPECT_FALSE(r["structuralChecks"]["matrixSchemaValid"].get<bool>());
}

TEST(RouteCoverage, SkillTreeChecks) {
  auto fs = tree(kGoodCases);
  // Two directories without a route, plus a plain file that must not be taken for a skill. MemFs
  // lists extra before Zed, so finding Zed first in the failures shows that the report sorts by
  // bytes.
  fs.add_dir("/p/skills/extra");
  fs.add_dir("/p/skills/Zed");
  fs.add("/p/skills/plain-file.md", "x");
  // Three frontmatter variants: a double-quoted name is accepted, a blank line before the opening
  // dashes means there is no frontmatter, and with CRLF line ends the quotes and trailing spaces
  // are stripped, so the message says "got other".
  fs.files[MemFs::key("/p/skills/design/SKILL.md")] = "---\nname: \"design\"\n---\n";
  fs.files[MemFs::key("/p/skills/review/SKILL.md")] = "\n---\nname: review\n---\n";
  fs.files[MemFs::key("/p/skills/sdk/SKILL.md")] = "---\r\ntitle: x\r\nname: 'other'  \r\n---\r\n";
  Json r = report(fs);
  EXPECT_EQ(failures(r), (std::vector<std::string>{
                             "routes.yaml must include skills/Zed", "routes.yaml must include skills/extra",
                             "review: SKILL.md missing frontmatter name",
                             "sdk route id must match SKILL.md frontmatter name (got other)"}));
  EXPECT_FALSE(r["structuralChecks"]["routeSkillBijection"].get<bool>());
  EXPECT_EQ(r["status"], "failed");

  auto ok = tree(kGoodCases);
  // Spaces before a CRLF and a closing "---" without a final newline are both accepted.
  ok.files[MemFs::key("/p/skills/review/SKILL.md")] = "---\nname: review   \r\n---\n";
  ok.files[MemFs::key("/p/skills/design/SKILL.md")] = "---\nname: 'design'\n---";
  EXPECT_EQ(failures(report(ok)), std::vector<std::string>{});
}

TEST(RouteCoverage, FailureListOrder) {
  auto fs = tree(R"({"version": 2, "cases": [{"id": "x", "kind": "positive", "cluster": "c", "prompt": "design steps", "expectedPrimary": "design"}]})");
  // One new route without a skill file causes two failures at different stages: its skill_path is
  // not found, and later its SKILL.md is unreadable. The missing route for lonely lies between
  // them, and the matrix version comes last.
  fs.files[MemFs::key("/p/skills/router/routes.yaml")] += "  - id: ghost\n    summary: g\n    keywords: [boo]\n    skill_path: ../ghost/SKILL.md\n";
  fs.add_dir("/p/skills/lonely");
  Json r = report(fs);
  EXPECT_EQ(failures(r), (std::vector<std::string>{"routes.yaml: ghost skill_path not found: ../ghost/SKILL.md",
                                                   "routes.yaml must include skills/lonely", "ghost: SKILL.md unreadable",
                                                   "skill-router-matrix.json version must be 1"}));
  // The single case covers design, so the other three routes and ghost are left, in sorted order.
  EXPECT_EQ(r["metrics"]["routeIdCoverage"]["uncoveredRouteIds"],
            Json::parse(R"(["ghost","review","router","sdk"])"));
}

TEST(RouteCoverage, SkillFilesOutsideThePluginRootAreNotRead) {
  auto fs = tree(kGoodCases);
  fs.add("/secret/SKILL.md", skill("leak"));
  // Two ways out of /p: from /p/skills/router, three ".." steps reach "/" and then
  // /secret/SKILL.md, while the second route names that file by its absolute path.
  fs.files[MemFs::key("/p/skills/router/routes.yaml")] +=
      "  - id: leak\n    summary: s\n    keywords: [k]\n    skill_path: ../../../secret/SKILL.md\n"
      "  - id: abs\n    summary: s\n    keywords: [k]\n    skill_path: /secret/SKILL.md\n";
  Json r = report(fs);
  // The file exists and would parse, so the failures alone could not tell a refusal from a read;
  // the record of reads can.
  EXPECT_EQ(fs.read.count("/secret/SKILL.md"), 0u);
  auto f = failures(r);
  EXPECT_NE(std::find(f.begin(), f.end(), "leak: SKILL.md unreadable"), f.end());
  EXPECT_NE(std::find(f.begin(), f.end(), "abs: SKILL.md unreadable"), f.end());
  EXPECT_NE(std::find(f.begin(), f.end(), "routes.yaml: abs skill_path must be relative"), f.end());
}

TEST(RouteCoverage, EmptyRoutesTable) {
  auto fs = tree(R"({"version": 1, "cases": [{"id": "a", "kind": "positive", "cluster": "c", "prompt": "p", "expectedPrimary": "design", "expectedCompanions": ["review"]}]})");
  fs.files[MemFs::key("/p/skills/router/routes.yaml")] = "version: 1\n";
  // Without this, the skill directories would each be reported as missing from the empty table and
  // bury the failures under test.
  fs.dirs.clear();
  Json r = report(fs);
  // Nothing to cover counts as full coverage: 0 of 0 gives a rate of 1.0, with no division by
  // zero.
  EXPECT_EQ(dump_compact(r["metrics"]["routeIdCoverage"]), R"({"covered":0,"total":0,"rate":1.0,"uncoveredRouteIds":[]})");
  EXPECT_EQ(failures(r), (std::vector<std::string>{"routes.yaml: expected at least one route", "a: unknown expectedPrimary design",
                                                   "a: unknown expected companion review"}));
  EXPECT_EQ(r["status"], "failed");
}

TEST(RouteCoverage, CaseValidationMessages) {
  // The first two cases lack an id and are both taken as the empty id, so the second is also a
  // duplicate. In k, the kind is compared with case and the number 3 among the companions is
  // skipped. The bare 7 is handled as a case with no fields, so it fails the id, kind, cluster and
  // prompt checks but still counts as a case.
  auto fs = tree(R"({"version": 1, "cases": [
    {"kind": "positive", "cluster": "c", "prompt": "design steps", "expectedPrimary": "design"},
    {"kind": "positive", "cluster": "c", "prompt": "design steps", "expectedPrimary": "design"},
    {"id": "k", "kind": "Positive", "cluster": "", "prompt": "", "expectedPrimary": "nope",
     "expectedCompanions": ["a", 3, "b"], "expectedCompanionsExact": ["e"], "expectedCompanionPrefix": ["f"],
     "expectedMatchedPhrases": ["", "x"]},
    7
  ]})");
  Json r = report(fs);
  EXPECT_EQ(failures(r), (std::vector<std::string>{
                             "matrix case must have id", "matrix case must have id", "duplicate matrix case id: ",
                             "k: invalid kind Positive", "k: missing cluster", "k: missing prompt",
                             "k: unknown expectedPrimary nope", "k: unknown expected companion a",
                             "k: unknown expected companion b", "k: unknown exact expected companion e",
                             "k: unknown prefix expected companion f", "k: expected matched phrase must not be empty",
                             "matrix case must have id", "duplicate matrix case id: ", ": invalid kind ",
                             ": missing cluster", ": missing prompt"}));
  EXPECT_EQ(r["sources"]["caseCount"], 4);
  EXPECT_EQ(r["metrics"]["triggerRate"]["total"], 4);  // invalid kinds count as triggers
  EXPECT_EQ(r["cases"][2]["expected"]["companions"], Json::parse(R"(["a","b"])"));
}

TEST(RouteCoverage, VersionMustBeTheInteger1) {
  // 1.0 equals 1 as a number but is a float in JSON, so it is refused like the string. The empty
  // case list adds no failure of its own, which leaves the version message alone.
  for (const char* v : {"1.0", "\"1\"", "null", "-1"}) {
    auto fs = tree(std::string(R"({"version": )") + v + R"(, "cases": []})");
    EXPECT_EQ(failures(report(fs)), std::vector<std::string>{"skill-router-matrix.json version must be 1"}) << v;
  }
  auto obj = tree(R"({"version": 1, "cases": {}})");
  Json r = report(obj);
  EXPECT_EQ(failures(r), std::vector<std::string>{"skill-router-matrix.json cases must be an array"});
  EXPECT_EQ(r["sources"]["caseCount"], 0);
  // With no cases at all, the miss rate is 1.0 and not 0.
  EXPECT_EQ(r["metrics"]["missRate"]["rate"], 1.0);
}

TEST(RouteCoverage, ReplayJudgement) {
  struct Case {
    const char* name;
    const char* json_case;
    bool passed;
    std::vector<std::string> codes;
  };
  // An empty exact list forbids companions, while an empty prefix list asks for nothing. In
  // "companion elsewhere" review is among the companions but not the first, so there is no
  // companion-missing code, yet both the exact and the prefix check fail.
  const std::vector<Case> cases = {
      {"miss that triggers", R"({"kind":"miss","prompt":"design steps","expectedPrimary":null})", false, {"primary-mismatch"}},
      {"exact [] with a companion", R"({"kind":"positive","prompt":"design steps and review","expectedPrimary":"design","expectedCompanionsExact":[]})",
       false, {"companions-exact-mismatch"}},
      {"prefix [] never fails", R"({"kind":"positive","prompt":"design steps and review","expectedPrimary":"design","expectedCompanionPrefix":[]})",
       true, {}},
      {"companion elsewhere", R"({"kind":"positive","prompt":"design steps, 评审 and SDK 开发","expectedPrimary":"design","expectedCompanions":["review"],"expectedCompanionsExact":["review","sdk"],"expectedCompanionPrefix":["review"]})",
       false, {"companions-exact-mismatch", "companion-prefix-mismatch"}},
      {"missing things", R"({"kind":"confusion","prompt":"review it","expectedPrimary":"design","expectedCompanions":["sdk"],"expectedMatchedPhrases":["review","设计步骤"]})",
       false, {"primary-mismatch", "companion-missing:sdk", "phrase-missing:设计步骤"}},
  };
  for (const auto& c : cases) {
    Json one = Json::parse(c.json_case);
    // Filled in here because the rows hold just the fields that decide the replay.
    one["id"] = "c";
    one["cluster"] = "k";
    Json m = {{"version", 1}, {"cases", Json::array({one})}};
    auto fs = tree(m.dump());
    Json r = report(fs);
    EXPECT_EQ(r["cases"][0]["passed"], c.passed) << c.name;
    EXPECT_EQ(r["cases"][0]["failures"].get<std::vector<std::string>>(), c.codes) << c.name << dump_pretty(r["cases"][0]);
  }
}

TEST(RouteCoverage, MissRateCountsOnlyEmptyReplays) {
  // Case a is a miss whose replay routes to design, as it expects: it passes as a case but is no
  // miss for the rate. Case b routes nowhere and, having no expectedPrimary, passes too. So the
  // miss rate is 1 of 2 while the primary accuracy is 6 of 6.
  auto fs = tree(R"({"version": 1, "cases": [
    {"id": "a", "kind": "miss", "cluster": "m", "prompt": "design steps", "expectedPrimary": "design"},
    {"id": "b", "kind": "miss", "cluster": "m", "prompt": "nothing here"},
    {"id": "d", "kind": "positive", "cluster": "m", "prompt": "design steps", "expectedPrimary": "design"},
    {"id": "r", "kind": "positive", "cluster": "m", "prompt": "review", "expectedPrimary": "review"},
    {"id": "s", "kind": "positive", "cluster": "m", "prompt": "SDK 开发", "expectedPrimary": "sdk"},
    {"id": "x", "kind": "explicit", "cluster": "m", "prompt": "/router", "expectedPrimary": "router"}
  ]})");
  Json r = report(fs);
  EXPECT_TRUE(r["cases"][0]["passed"].get<bool>());
  EXPECT_EQ(dump_compact(r["metrics"]["missRate"]), R"({"passed":1,"total":2,"rate":0.5})");
  EXPECT_EQ(dump_compact(r["metrics"]["primaryAccuracy"]), R"({"passed":6,"total":6,"rate":1.0})");
  EXPECT_EQ(r["status"], "failed");  // miss rate 0.5 below the default threshold
}

TEST(RouteCoverage, ThresholdsAndRates) {
  const std::string cases = R"("cases": [
    {"id": "a", "kind": "positive", "cluster": "t", "prompt": "design steps", "expectedPrimary": "design"},
    {"id": "b", "kind": "positive", "cluster": "t", "prompt": "review", "expectedPrimary": "review"},
    {"id": "c", "kind": "positive", "cluster": "t", "prompt": "review", "expectedPrimary": "sdk"},
    {"id": "s", "kind": "confusion", "cluster": "t", "prompt": "SDK 开发", "expectedPrimary": "sdk"}
  ])";
  auto strict = tree(R"({"version": 1, )" + cases + "}");
  Json r = report(strict);
  // Case c expects sdk but its prompt routes to review, so 2 of the 3 positive cases pass. The
  // confusion case is not in this total.
  EXPECT_EQ(dump_compact(r["metrics"]["triggerRate"]), R"({"passed":2,"total":3,"rate":0.6666666666666666})");
  EXPECT_EQ(r["status"], "failed");

  // A passed miss case whose replay routes somewhere lowers only the miss rate, so the
  // threshold alone decides the status.
  const std::string gated = R"("cases": [
    {"id": "x", "kind": "explicit", "cluster": "t", "prompt": "/router", "expectedPrimary": "router"},
    {"id": "a", "kind": "positive", "cluster": "t", "prompt": "design steps", "expectedPrimary": "design"},
    {"id": "b", "kind": "positive", "cluster": "t", "prompt": "review", "expectedPrimary": "review"},
    {"id": "s", "kind": "confusion", "cluster": "t", "prompt": "SDK 开发", "expectedPrimary": "sdk"},
    {"id": "m", "kind": "miss", "cluster": "t", "prompt": "design steps", "expectedPrimary": "design"}
  ])";
  struct Gate {
    const char* thresholds;
    const char* status;
  };
  // The miss rate is 0.0 in each row. Thresholds of 0 and -1 let it through, and a trigger rate of
  // 1.0 meets a threshold of exactly 1.0. The string "0" does not lower the threshold, so that row
  // fails like the one without thresholds.
  for (const Gate& g : {Gate{"", "failed"}, Gate{R"("thresholds": {"missRate": 0}, )", "passed"},
                        Gate{R"("thresholds": {"missRate": 0.5, "triggerRate": 2}, )", "failed"},
                        Gate{R"("thresholds": {"missRate": -1, "triggerRate": 1.0}, )", "passed"},
                        Gate{R"("thresholds": {"missRate": "0"}, )", "failed"}}) {
    auto fs = tree(std::string(R"({"version": 1, )") + g.thresholds + gated + "}");
    Json r = report(fs);
    EXPECT_EQ(r["status"], g.status) << g.thresholds << dump_pretty(r["metrics"]);
    EXPECT_EQ(dump_compact(r["metrics"]["missRate"]), R"({"passed":0,"total":1,"rate":0.0})");
  }

  // An explicit null is passed on as null, unlike a matrix without the key, whose report shows the
  // default thresholds.
  auto null_thr = tree(R"({"version": 1, "thresholds": null, "cases": []})");
  Json n = report(null_thr);
  EXPECT_TRUE(n["thresholds"].is_null());
  EXPECT_TRUE(n.contains("thresholds"));
}

TEST(RouteCoverage, OnlyMissCasesLeaveARouteUncovered) {
  // m1 routes to sdk and expects it, but a miss case does not count towards coverage, so sdk stays
  // uncovered and the status fails.
  auto fs = tree(R"({"version": 1, "cases": [
    {"id": "d1", "kind": "positive", "cluster": "design", "prompt": "design steps please", "expectedPrimary": "design"},
    {"id": "r1", "kind": "explicit", "cluster": "review", "prompt": "/review now", "expectedPrimary": "review"},
    {"id": "x1", "kind": "explicit", "cluster": "router", "prompt": "/router", "expectedPrimary": "router"},
    {"id": "m1", "kind": "miss", "cluster": "sdk", "prompt": "SDK 开发", "expectedPrimary": "sdk"}
  ]})");
  Json r = report(fs);
  EXPECT_EQ(r["metrics"]["routeIdCoverage"]["uncoveredRouteIds"], Json::parse(R"(["sdk"])"));
  EXPECT_FALSE(r["structuralChecks"]["routeIdCoverageFull"].get<bool>());
  EXPECT_EQ(r["status"], "failed");
}

TEST(RouteCoverage, ShippedTreePasses) {
  // Reads the real assets from disk, so a change to the shipped routes, skills or matrix can fail
  // this test.
  workspace::LocalFs fs;
  Json r = routing_coverage::matrix_report(fs, VORN_ASSETS_DIR, std::nullopt).value();
  EXPECT_EQ(r["status"], "passed") << dump_pretty(r["structuralChecks"]);
  for (const auto& c : r["cases"]) EXPECT_TRUE(c["passed"].get<bool>()) << dump_compact(c);
  // Has to change together with the shipped routes.yaml whenever a route is added or removed.
  EXPECT_EQ(r["sources"]["routeCount"], 27);
  // The source root one level up resolves to its assets directory.
  Json up = routing_coverage::matrix_report(fs, fs::path(VORN_ASSETS_DIR).parent_path(), std::nullopt).value();
  EXPECT_EQ(up["status"], "passed");
}
