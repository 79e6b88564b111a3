/*
 * Replays a matrix of prompts with expected routes through the skill router's scorer and reports
 * as JSON how far the results, the routes table and the skill folders agree. matrix_report finds
 * the plugin root, loads the table and the matrix, runs the structural checks and then the replay.
 * The structural checks append to one shared list of failure texts and carry on after a problem,
 * so one report can show many; mismatches of a replayed case stay in that case's own entry. Input
 * that cannot be used at all ends the run early, either as an error or as a short blocked report.
 */
#include "core/routing/coverage.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/beneath.hpp"
#include "core/json_scan.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/routing/routing.hpp"
#include "core/routing/table.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::routing_coverage {

namespace {

using routing_table::RouteDef;

constexpr const char* kReport = "route-coverage-report/v1";

// One matrix entry. An unset optional list makes no claim and its comparison is skipped, while a
// set but empty one is still compared: an empty companions_exact demands that the router return no
// companions.
struct MatrixCase {
  std::string id, kind, cluster, prompt;
  // Unlike the lists, an unset value is itself an expectation: replay then wants the router to
  // choose no primary.
  std::optional<std::string> expected_primary;
  std::optional<std::vector<std::string>> companions, companions_exact, companion_prefix, matched_phrases;
};

// Nothing when the key is missing or its value is not an array, which is distinct from an empty
// list. Entries that are not strings are dropped, so ["a", 3] gives ["a"] and [3] gives an empty
// list.
std::optional<std::vector<std::string>> list_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Reads without judging: no failure is recorded here, and check_cases later reports empty texts
// and unknown ids. An expectedPrimary that is null or not a string is read as if it were absent.
MatrixCase read_case(const Json& v) {
  MatrixCase c;
  c.id = string_member_or(v, "id");
  c.kind = string_member_or(v, "kind");
  c.cluster = string_member_or(v, "cluster");
  c.prompt = string_member_or(v, "prompt");
  if (v.is_object()) {
    auto it = v.find("expectedPrimary");
    if (it != v.end() && it->is_string()) c.expected_primary = it->get<std::string>();
  }
  c.companions = list_member(v, "expectedCompanions");
  c.companions_exact = list_member(v, "expectedCompanionsExact");
  c.companion_prefix = list_member(v, "expectedCompanionPrefix");
  c.matched_phrases = list_member(v, "expectedMatchedPhrases");
  return c;
}

// Adds one failure for each unknown id and does nothing for an unset list. schema_ok is only ever
// lowered, so successive calls can share the same flag.
void check_ids(const std::optional<std::vector<std::string>>& ids, const char* label, const std::string& case_id,
               const std::set<std::string>& route_ids, std::vector<std::string>& failures, bool& schema_ok) {
  if (!ids) return;
  for (const auto& id : *ids)
    if (!route_ids.count(id)) {
      failures.push_back(case_id + ": unknown " + label + " " + id);
      schema_ok = false;
    }
}

// The short report for a run that stops before any check. It is handed back as a value, so the
// caller's Result is ok and only the status tells it from a finished report; key names the member
// that carries the path.
Json blocked(const char* status, const char* key, const fs::path& p) {
  Json j = Json::object();
  j["report"] = kReport;
  j["status"] = status;
  j[key] = p.string();
  return j;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// With nothing to count the rate is 1.0, not a division by zero, so a kind without cases cannot
// miss its threshold. For example, 3 of 4 gives 0.75 and 0 of 0 gives 1.0.
Json rate_object(uint64_t passed, uint64_t total) {
  Json j = Json::object();
  j["passed"] = passed;
  j["total"] = total;
  j["rate"] = total == 0 ? 1.0 : static_cast<double>(passed) / static_cast<double>(total);
  return j;
}

// Falls back to the strictest value, 1.0, when the thresholds are no object or the key is missing
// or not a number. The string "0.9" therefore still demands a full rate.
double threshold_of(const Json& thresholds, const char* key) {
  if (!thresholds.is_object()) return 1.0;
  auto it = thresholds.find(key);
  if (it == thresholds.end() || !it->is_number()) return 1.0;
  return it->get<double>();
}

// Keeps an unset expectation visible as null in the report, apart from an expected empty list.
Json opt_list(const std::optional<std::vector<std::string>>& v) { return v ? Json(*v) : Json(nullptr); }

// The skill name a SKILL.md front matter declares, or nullopt when it has none.
std::optional<std::string> front_matter_name(const std::string& body) {
  // The block must open the file, and the lazy group ends it at the first closing --- line, so
  // later rules in the text are not swallowed.
  static const auto fm = regex::Regex::must("(?s)^---\\r?\\n(.*?)\\r?\\n---");
  static const auto name = regex::Regex::must("(?m)^name:\\s*(.+)$");
  auto m = fm.find(body);
  if (!m) return std::nullopt;
  std::string_view block = m->str(1);
  // Searching only the captured block keeps a "name:" line in the skill's prose from being taken
  // for the declared name.
  auto n = name.find(block);
  if (!n) return std::nullopt;
  // Trimming comes first so that quotes stand at the very ends and can be stripped: "router" in
  // either kind of quotes gives router. A value of quotes alone gives an empty string, not
  // nullopt, so the caller reports a mismatched name and not a missing one.
  std::string_view v = text::trim(n->str(1));
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return std::string(v);
}

// Every skill directory must be a route, and every route's SKILL.md must name the route.
// Skill paths outside the plugin root are never read. Appends the failures; true when
// routes and skills match one to one; the reader's error when the skills folder is there
// and cannot be listed.
Result<bool> check_route_skills(const workspace::WorkspaceReader& reader, const routing_table::RoutesFile& table,
                                const fs::path& plugin_root, const fs::path& skills_dir,
                                const std::set<std::string>& route_ids, std::vector<std::string>& failures) {
  // Each place that lowers this flag also appends a failure, so a false result can be explained
  // from the report.
  bool bijection = true;
  std::vector<std::string> skill_names;
  auto listed = reader.list_dir(skills_dir);
  if (!listed) return listed.failure();
  for (const auto& entry : *listed) {
    // An entry that could not be looked at is that failed read, never one that is no skill.
    auto there = reader.present(entry);
    if (!there) {
      failures.push_back(there.error());
      bijection = false;
      continue;
    }
    // Plain files next to the skill folders are no skills and need no route.
    if (!*there || !reader.is_dir(entry)) continue;
    std::string name = entry.filename().string();
    if (text::is_valid_utf8(name)) skill_names.push_back(std::move(name));
  }
  // Sorting makes the order of the failures independent of the order in which the folder was
  // listed.
  std::sort(skill_names.begin(), skill_names.end());
  // No folder is exempt: skills/router, which holds the table itself, needs a route of its own
  // too.
  for (const auto& name : skill_names)
    if (!route_ids.count(name)) {
      failures.push_back("routes.yaml must include skills/" + name);
      bijection = false;
    }

  for (const auto& r : table.routes) {
    // Stays unset for a path outside the plugin root, for a file not read for a reason other than
    // an I/O failure, and for bytes that are not UTF-8; these share the one "unreadable" failure
    // below.
    std::optional<std::string> body;
    if (routing_table::skill_path_confined(r, plugin_root)) {
      // A SKILL.md that is there and could not be read is that failed read, never "unreadable".
      file_read::FileRead read = reader.read_file(r.resolved_skill_path);
      if (read.failure == file_read::Failure::io) {
        failures.push_back(
            beneath::read_failure(paths::rel(plugin_root, r.resolved_skill_path), read.error).message);
        bijection = false;
        continue;
      }
      if (read.ok() && text::is_valid_utf8(read.bytes)) body = std::move(read.bytes);
    }
    if (!body) {
      failures.push_back(r.id + ": SKILL.md unreadable");
      bijection = false;
      continue;
    }
    auto name = front_matter_name(*body);
    if (!name) {
      failures.push_back(r.id + ": SKILL.md missing frontmatter name");
      bijection = false;
    } else if (*name != r.id) {
      failures.push_back(r.id + " route id must match SKILL.md frontmatter name (got " + *name + ")");
      bijection = false;
    }
  }
  return bijection;
}

// The matrix's version and cases.
struct MatrixShape {
  // Valid only while the Json given to read_matrix lives; matrix_report keeps that document until
  // the report is built.
  const Json* version = nullptr;  // inside the matrix document
  std::vector<MatrixCase> cases;
  bool schema_ok = true;
};

// A bad version or a missing cases array is recorded, not returned as an error. Without the array
// the case list stays empty, so the later steps still run and every route id comes out as
// uncovered.
MatrixShape read_matrix(const Json& matrix, std::vector<std::string>& failures) {
  MatrixShape out;
  const Json* cases_json = nullptr;
  if (matrix.is_object()) {
    auto v = matrix.find("version");
    if (v != matrix.end()) out.version = &*v;
    auto c = matrix.find("cases");
    if (c != matrix.end()) cases_json = &*c;
  }
  const Json* version = out.version;
  // Accepts the integer 1 whether it is stored unsigned or signed. A floating-point 1.0 is
  // neither, so it is refused, as is the string "1".
  const bool version_ok = version && (version->is_number_unsigned() ? version->get<uint64_t>() == 1
                                                                     : version->is_number_integer() && version->get<int64_t>() == 1);
  if (!version_ok) {
    failures.emplace_back("skill-router-matrix.json version must be 1");
    out.schema_ok = false;
  }
  if (cases_json && cases_json->is_array()) {
    for (const auto& v : *cases_json) out.cases.push_back(read_case(v));
  } else {
    failures.emplace_back("skill-router-matrix.json cases must be an array");
    out.schema_ok = false;
  }
  return out;
}

// Each case's own fields: id present and unique, a known kind, cluster and prompt, known
// route ids, no empty expected phrase.
void check_cases(const std::vector<MatrixCase>& cases, const std::set<std::string>& route_ids,
                 std::vector<std::string>& failures, bool& schema_ok) {
  static const std::set<std::string> kinds = {"positive", "explicit", "miss", "confusion"};
  // The views point into the ids of cases, which must not change or move while this set is in use.
  std::unordered_set<std::string_view> seen_ids;
  for (const auto& c : cases) {
    auto fail = [&](std::string m) {
      failures.push_back(std::move(m));
      schema_ok = false;
    };
    if (c.id.empty()) fail("matrix case must have id");
    // A second case with an empty id is reported twice, once for the missing id and once as a
    // duplicate of the empty one.
    if (!seen_ids.insert(c.id).second) fail("duplicate matrix case id: " + c.id);
    if (!kinds.count(c.kind)) fail(c.id + ": invalid kind " + c.kind);
    if (c.cluster.empty()) fail(c.id + ": missing cluster");
    if (c.prompt.empty()) fail(c.id + ": missing prompt");
    if (c.expected_primary && !route_ids.count(*c.expected_primary))
      fail(c.id + ": unknown expectedPrimary " + *c.expected_primary);
    check_ids(c.companions, "expected companion", c.id, route_ids, failures, schema_ok);
    check_ids(c.companions_exact, "exact expected companion", c.id, route_ids, failures, schema_ok);
    check_ids(c.companion_prefix, "prefix expected companion", c.id, route_ids, failures, schema_ok);
    if (c.matched_phrases)
      for (const auto& ph : *c.matched_phrases)
        if (ph.empty()) fail(c.id + ": expected matched phrase must not be empty");
  }
}

// Route-id coverage: the routes that no non-miss case expects as primary, in byte order.
std::vector<std::string> uncovered_routes(const std::vector<MatrixCase>& cases, const std::set<std::string>& route_ids) {
  // May also hold ids that are no route; they do no harm because only route_ids is walked below.
  // An expected primary on a "miss" case does not count as coverage.
  std::set<std::string> covered;
  for (const auto& c : cases)
    if (c.kind != "miss" && c.expected_primary) covered.insert(*c.expected_primary);
  std::vector<std::string> uncovered;
  for (const auto& id : route_ids)
    if (!covered.count(id)) uncovered.push_back(id);  // std::set iterates in byte order
  return uncovered;
}

// The replay of every case through the scorer: per-case reports, counts by kind and by
// cluster.
struct Replay {
  // Counts agreement on the primary alone, so a case that expects none and gets none is a hit, and
  // a case can be a hit yet fail on its companions.
  uint64_t primary_hits = 0;
  // The trig counters take every kind other than "confusion" and "miss", which includes a kind
  // that check_cases has refused.
  uint64_t trig_total = 0, trig_passed = 0, conf_total = 0, conf_passed = 0, miss_total = 0, miss_passed = 0;
  bool all_passed = true;
  Json case_reports = Json::array();
  Json cluster_summary = Json::array();
};

Replay replay(const std::vector<MatrixCase>& cases, const std::vector<RouteDef>& routes) {
  Replay out;
  std::map<std::string, std::pair<uint64_t, uint64_t>> clusters;
  out.case_reports.get_ref<Json::array_t&>().reserve(cases.size());
  // Prepared once, outside the loop, and shared by all cases.
  const routing::PreparedRoutes prepared = routing::prepare_routes(routes);
  for (const auto& c : cases) {
    routing::MatchResult actual = routing::result_from(routing::sorted_candidates(c.prompt, prepared));
    std::vector<std::string> codes;
    if (actual.primary != c.expected_primary)
      codes.emplace_back("primary-mismatch");
    else
      ++out.primary_hits;
    if (c.companions)
      for (const auto& e : *c.companions)
        if (!contains(actual.companions, e)) codes.push_back("companion-missing:" + e);
    // Compares order as well as content: [a, b] does not match [b, a]. The companions list above
    // asks only that each entry occur somewhere.
    if (c.companions_exact && actual.companions != *c.companions_exact) codes.emplace_back("companions-exact-mismatch");
    if (c.companion_prefix) {
      const auto& pre = *c.companion_prefix;
      // The size test must come first, because std::equal with three iterators would read past the
      // end of a shorter actual list. A prefix [a, b] accepts [a, b, c] and refuses [a].
      if (actual.companions.size() < pre.size() || !std::equal(pre.begin(), pre.end(), actual.companions.begin()))
        codes.emplace_back("companion-prefix-mismatch");
    }
    if (c.matched_phrases)
      for (const auto& e : *c.matched_phrases)
        if (!contains(actual.matched, e)) codes.push_back("phrase-missing:" + e);

    const bool passed = codes.empty();
    out.all_passed = out.all_passed && passed;
    if (c.kind == "confusion") {
      ++out.conf_total;
      out.conf_passed += passed;
    } else if (c.kind == "miss") {
      ++out.miss_total;
      // Judged by the router's silence, not by passed: a miss case that states no companion
      // expectation but gets a companion has no failure codes, yet it does not count here and
      // lowers missRate.
      out.miss_passed += (!actual.primary && actual.companions.empty());
    } else {
      ++out.trig_total;
      out.trig_passed += passed;
    }
    // A new cluster starts at zero for both counts; first is the total and second the passed
    // cases. The map's key order also fixes the order of the cluster summary.
    auto& cl = clusters[c.cluster];
    ++cl.first;
    cl.second += passed;

    // Each report is built with room for its members, whose names are all new.
    Json expected = Json::object();
    reserve_members(expected, 3);
    append_new_member(expected, "primary", c.expected_primary ? Json(*c.expected_primary) : Json(nullptr));
    append_new_member(expected, "companions", opt_list(c.companions));
    append_new_member(expected, "matchedPhrases", opt_list(c.matched_phrases));
    Json act = Json::object();
    reserve_members(act, 3);
    // From here on actual is emptied by the moves, so the comparisons and the miss count above
    // have to be finished before this point.
    append_new_member(act, "primary", actual.primary ? Json(std::move(*actual.primary)) : Json(nullptr));
    append_new_member(act, "companions", std::move(actual.companions));
    append_new_member(act, "matchedPhrases", std::move(actual.matched));
    Json o = Json::object();
    reserve_members(o, 8);
    append_new_member(o, "id", c.id);
    append_new_member(o, "kind", c.kind);
    append_new_member(o, "cluster", c.cluster);
    append_new_member(o, "prompt", c.prompt);
    append_new_member(o, "expected", std::move(expected));
    append_new_member(o, "actual", std::move(act));
    append_new_member(o, "passed", passed);
    append_new_member(o, "failures", std::move(codes));
    out.case_reports.push_back(std::move(o));
  }
  for (const auto& [name, counts] : clusters) {
    Json o = Json::object();
    o["cluster"] = name;
    o["total"] = counts.first;
    o["passed"] = counts.second;
    out.cluster_summary.push_back(std::move(o));
  }
  return out;
}

}  // namespace

// True or false tells whether routes.yaml is there; an error means that this could not be
// determined, which callers must not treat as false.
Result<bool> holds_routes_table(const workspace::WorkspaceReader& reader, const fs::path& dir) {
  // A closed folder on the way hides the table as surely as a missing one: it is listed
  // first, so that a folder that is there and cannot be looked into is the reader's error.
  for (const fs::path& folder : {dir / "skills", dir / "skills" / "router"}) {
    auto listed = reader.list_dir(folder);
    if (!listed) return listed.failure();
  }
  return reader.present(dir / "skills" / "router" / "routes.yaml");
}

// The root itself wins over its assets folder when both hold a table, and an error on the first
// stops the search before the second is tried. With a table in neither, root is returned, so the
// later read names the path below root.
Result<fs::path> resolve_plugin_root(const workspace::WorkspaceReader& reader, const fs::path& root) {
  for (const fs::path& dir : {root, root / "assets"}) {
    auto held = holds_routes_table(reader, dir);
    if (!held) return held.failure();
    if (*held) return dir;
  }
  return root;
}

// Has three outcomes: an error when a needed read fails, a blocked report when the table or matrix
// text is unavailable or the matrix does not parse, and otherwise the full report with status
// "passed" or "failed".
Result<Json> matrix_report(const workspace::WorkspaceReader& reader, const fs::path& root,
                           const std::optional<fs::path>& explicit_matrix) {
  auto resolved = resolve_plugin_root(reader, root);
  if (!resolved) return resolved.failure();
  const fs::path plugin_root = *resolved;
  const fs::path routes_path = plugin_root / "skills" / "router" / "routes.yaml";
  // An explicit matrix path is used as given and is not joined to the plugin root.
  const fs::path matrix_path = explicit_matrix ? *explicit_matrix : plugin_root / "scripts" / "skill-router-matrix.json";
  const fs::path skills_dir = plugin_root / "skills";

  // A table or matrix that is there and could not be read stops the report with that read's
  // error, never "unreadable" or "not found".
  auto routes_read = workspace::read_text_or_failure(reader, routes_path, paths::rel(root, routes_path));
  if (!routes_read) return routes_read.failure();
  const std::optional<std::string>& routes_text = *routes_read;
  if (!routes_text) return blocked("blocked-with-reason(routes-yaml-unreadable)", "routesPath", routes_path);
  routing_table::RoutesFile table = routing_table::parse_routes_yaml(*routes_text, routes_path);

  auto matrix_read = workspace::read_text_or_failure(reader, matrix_path, paths::rel(root, matrix_path));
  if (!matrix_read) return matrix_read.failure();
  const std::optional<std::string>& matrix_text = *matrix_read;
  if (!matrix_text) return blocked("blocked-with-reason(matrix-not-found)", "matrixPath", matrix_path);
  // The event scanner accepts and refuses what the reader does and builds the same value.
  auto parsed = json_scan::parse(*matrix_text);
  if (!parsed) return blocked("blocked-with-reason(matrix-parse-error)", "matrixPath", matrix_path);
  const Json& matrix = *parsed;

  // Routes table rules (weak keyword mismatches included).
  std::vector<std::string> failures = routing_table::validate_routes(table, reader, plugin_root);

  // Feeds only the report's audit members. It is no term of the final verdict, which weak keyword
  // mismatches reach through the failures of validate_routes.
  const bool weak_passed = routing_table::weak_keyword_audit(table.routes).empty();
  Json weak_routes = Json::array();
  for (const auto& r : table.routes)
    if (!r.weak_keywords.empty()) {
      Json o = Json::object();
      o["routeId"] = r.id;
      o["weakKeywords"] = r.weak_keywords;
      weak_routes.push_back(std::move(o));
    }

  // Repeated ids collapse here, so two table entries with the same id count as 2 in routeCount but
  // as 1 in the coverage total.
  std::set<std::string> route_ids;
  for (const auto& r : table.routes) route_ids.insert(r.id);

  auto matched = check_route_skills(reader, table, plugin_root, skills_dir, route_ids, failures);
  if (!matched) return matched.failure();
  const bool bijection = *matched;

  MatrixShape shape = read_matrix(matrix, failures);
  check_cases(shape.cases, route_ids, failures, shape.schema_ok);
  const Json* version = shape.version;
  const std::vector<MatrixCase>& cases = shape.cases;
  const bool schema_ok = shape.schema_ok;

  const std::vector<std::string> uncovered = uncovered_routes(cases, route_ids);

  Replay rp = replay(cases, table.routes);

  // Thresholds and rates.
  Json thresholds;
  // Thresholds from the matrix are taken whole, not merged with the defaults. A key they leave out
  // is still judged as 1.0 by threshold_of, but the report shows them as they were given.
  if (matrix.is_object() && matrix.contains("thresholds")) {
    thresholds = matrix.at("thresholds");
  } else {
    thresholds = Json::object();
    thresholds["triggerRate"] = 1;
    thresholds["confusionCoverageRate"] = 1;
    thresholds["missRate"] = 1;
  }
  auto rate = [](uint64_t p, uint64_t t) { return t == 0 ? 1.0 : static_cast<double>(p) / static_cast<double>(t); };
  const bool rates_ok = rate(rp.trig_passed, rp.trig_total) >= threshold_of(thresholds, "triggerRate") &&
                        rate(rp.conf_passed, rp.conf_total) >= threshold_of(thresholds, "confusionCoverageRate") &&
                        rate(rp.miss_passed, rp.miss_total) >= threshold_of(thresholds, "missRate");

  // Uncovered routes and failed cases add nothing to failures, so they need terms of their own.
  // Because all_passed is required as well, lowering a threshold does not let a report with a
  // failed case pass.
  const bool ok = rp.all_passed && rates_ok && uncovered.empty() && schema_ok && bijection && failures.empty();

  Json report = Json::object();
  report["report"] = kReport;
  report["layer"] = "machine-matrix";
  report["status"] = ok ? "passed" : "failed";
  Json sources = Json::object();
  sources["routesPath"] = routes_path.string();
  sources["matrixPath"] = matrix_path.string();
  sources["matrixVersion"] = version ? *version : Json(nullptr);
  sources["caseCount"] = cases.size();
  sources["routeCount"] = table.routes.size();
  report["sources"] = std::move(sources);
  report["thresholds"] = thresholds;

  Json metrics = Json::object();
  Json coverage = Json::object();
  const uint64_t total_ids = route_ids.size();
  // Cannot wrap below zero, since the uncovered ids are a subset of route_ids. With 12 ids and 3
  // uncovered this gives 9 and a rate of 0.75.
  coverage["covered"] = total_ids - uncovered.size();
  coverage["total"] = total_ids;
  coverage["rate"] = rate(total_ids - uncovered.size(), total_ids);
  coverage["uncoveredRouteIds"] = uncovered;
  metrics["routeIdCoverage"] = std::move(coverage);
  // Taken over the cases of all kinds and for information only: no threshold is applied to it.
  metrics["primaryAccuracy"] = rate_object(rp.primary_hits, cases.size());
  metrics["triggerRate"] = rate_object(rp.trig_passed, rp.trig_total);
  metrics["confusionCoverageRate"] = rate_object(rp.conf_passed, rp.conf_total);
  metrics["missRate"] = rate_object(rp.miss_passed, rp.miss_total);
  report["metrics"] = std::move(metrics);

  Json structural = Json::object();
  structural["routeSkillBijection"] = bijection;
  structural["matrixSchemaValid"] = schema_ok;
  structural["routeIdCoverageFull"] = uncovered.empty();
  structural["weakKeywordAuditPassed"] = weak_passed;
  structural["failures"] = failures;
  report["structuralChecks"] = std::move(structural);

  Json weak = Json::object();
  weak["status"] = weak_passed ? "passed" : "failed";
  weak["routes"] = std::move(weak_routes);
  report["weakKeywordAudit"] = std::move(weak);
  report["clusterSummary"] = std::move(rp.cluster_summary);
  report["cases"] = std::move(rp.case_reports);
  Json cmd = Json::object();
  cmd["vorn"] = "vorn route coverage-report --root .";
  cmd["npm"] = "npm run test:skill-router";
  report["recommendedCommand"] = std::move(cmd);
  report["note"] = "machine-matrix proves deterministic matchPrompt; not LLM route quality";
  return report;
}

}  // namespace vorn::routing_coverage
