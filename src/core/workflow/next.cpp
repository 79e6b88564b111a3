// Ranking of the next actionable Feature or Step over the in-memory ledger.
#include "core/workflow/next.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "core/beneath.hpp"
#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/json_scan.hpp"
#include "core/text.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/lifecycle.hpp"

namespace vorn::workflow_next {

namespace fs = std::filesystem;

namespace {

// Walks a fixed pointer of plain member names ("/a/b/c"); nullptr when it addresses nothing.
const Json* at_members(const Json& doc, std::initializer_list<const char*> path) {
  const Json* cur = &doc;
  for (const char* key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string text_at(const Json& doc, std::initializer_list<const char*> path, std::string fallback) {
  const Json* v = at_members(doc, path);
  if (v == nullptr || !v->is_string()) return fallback;
  return v->get<std::string>();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Json blocked(const std::string& id, const char* kind, const std::string& reason) {
  Json b = Json::object();
  b["id"] = id;
  b["kind"] = kind;
  b["reason"] = reason;
  return b;
}

std::optional<int64_t> score_of(const Json& candidate) {
  if (!candidate.is_object()) return std::nullopt;
  auto it = candidate.find("score");
  if (it == candidate.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

// Stable: a scored candidate before an unscored one, higher scores first.
void rank(std::vector<Json>& list) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    auto sa = score_of(a), sb = score_of(b);
    if (sa && sb) return *sa > *sb;
    return sa.has_value() && !sb.has_value();
  });
}

Json to_array(const std::vector<Json>& list, uint64_t limit) {
  Json arr = Json::array();
  for (size_t i = 0; i < list.size() && i < limit; ++i) arr.push_back(list[i]);
  return arr;
}

bool feature_materialized(const workflow_lifecycle::StepFileNames& names, const Json& item) {
  if (item.is_object()) {
    auto m = item.find("materialized");
    if (m != item.end() && m->is_boolean()) return m->get<bool>();
  }
  return names.materialized(string_member_or(item, "stepId"));
}

// The members of a Feature or Step document that the ranking reads, kept at their places:
// top-level `status` and `nextHandoff`, and under `sections` the handoff gate's
// `informationComplete`, the step breakdown's `steps` and the brief's `readiness`.
// Everything else is skipped while the text is checked.
const json_scan::Keep kDocKeep{"", false,
                               {{"status", true, {}},
                                {"nextHandoff", true, {}},
                                {"sections",
                                 false,
                                 {{"handoff-gate", false, {{"items", false, {{"informationComplete", true, {}}}}}},
                                  {"step-breakdown", false, {{"items", false, {{"steps", true, {}}}}}},
                                  {"implementation-ready-brief",
                                   false,
                                   {{"items", false, {{"readiness", false, {{"readiness", true, {}}}}}}}}}}}};

// The members of the document `id` that the ranking reads; nothing when there is none. One
// that cannot be read sets `failed` (the first such error), which fails the run.
std::optional<Json> read_doc(const doc_lookup::DocumentIndex& index, const fs::path& root, const std::string& id,
                             std::optional<Error>& failed) {
  auto found = doc_lookup::find_document_path(index, id);
  if (!found) {
    if (!failed) failed = found.failure();
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  const fs::path& path = **found;
  file_read::FileRead read = index.reader.read_file(path);
  if (read.failure == file_read::Failure::io && !failed) failed = beneath::read_failure(paths::rel(root, path), read.error);
  if (!read.ok()) return std::nullopt;
  return json_scan::read_kept(read.bytes, kDocKeep);
}

}  // namespace

uint32_t phase_score(std::string_view handoff) {
  if (handoff == "discourse") return 10;
  if (handoff == "design") return 20;
  if (handoff == "implement") return 40;
  if (handoff == "review") return 60;
  if (handoff == "promote") return 80;
  return 5;
}

Result<std::optional<Json>> read_doc(const fs::path& root, const std::string& id) {
  auto found = doc_lookup::find_document_path(root, id);
  if (!found) return found.failure();
  if (!*found) return std::optional<Json>();
  auto read = workspace::read_text_or_failure(workspace::LocalFs(root), **found, paths::rel(root, **found));
  if (!read) return read.failure();
  if (!*read) return std::optional<Json>();
  return parse_json(**read);
}

namespace {

// The hard and default-sequence dependencies of the ledger, ordered by their dependent
// Step, so that the prerequisites of one Step are one ordered search.
class Prerequisites {
 public:
  explicit Prerequisites(const std::vector<workflow_ledger::LedgerEdge>& edges) {
    for (const auto& e : edges)
      if (e.kind && (*e.kind == "hard" || *e.kind == "defaultSeq")) edges_.push_back(&e);
    std::stable_sort(edges_.begin(), edges_.end(), [](const Edge* a, const Edge* b) { return a->from < b->from; });
  }
  // Calls `f` with each prerequisite of `step` until it returns false.
  template <typename F>
  void each(std::string_view step, F&& f) const {
    auto it = std::lower_bound(edges_.begin(), edges_.end(), step,
                               [](const Edge* e, std::string_view s) { return std::string_view(e->from) < s; });
    for (; it != edges_.end() && (*it)->from == step; ++it)
      if (!f((*it)->to)) return;
  }

 private:
  using Edge = workflow_ledger::LedgerEdge;
  std::vector<const Edge*> edges_;
};

// What the passes over the ledger entries share: the entries and dependency edges, the
// folder listings, the options, and the blocked items found so far (in the order found).
struct Scan {
  const workflow_ledger::Entries& entries;
  const Prerequisites& deps;
  const doc_lookup::DocumentIndex& doc_index;
  const workflow_lifecycle::StepFileNames& step_files;
  const NextOptions& options;
  std::vector<Json> blocked_items;
  fs::path root{};
  // The first document that could not be read: nothing is recommended around it.
  std::optional<Error> failed_read{};
};

// The candidate of a draft or designed Feature; nothing when its file cannot be read.
std::optional<Json> feature_candidate(Scan& scan, const std::string& id, const std::string& status) {
  auto doc = read_doc(scan.doc_index, scan.root, id, scan.failed_read);
  if (!doc) return std::nullopt;
  const std::string info = text_at(*doc, {"sections", "handoff-gate", "items", "informationComplete"}, "Partially");
  const std::string handoff = string_member_or(*doc, "nextHandoff");
  int32_t score = static_cast<int32_t>(phase_score(handoff));
  if (info == "Yes") score += 15;
  const Json* steps = at_members(*doc, {"sections", "step-breakdown", "items", "steps"});
  if (steps != nullptr && steps->is_array() && !steps->empty()) {
    for (const auto& item : *steps) {
      if (!feature_materialized(scan.step_files, item)) {
        scan.blocked_items.push_back(blocked(id, "feature", "step-breakdown-unmaterialized"));
        score += 5;
        break;
      }
    }
  }
  Json c = Json::object();
  c["id"] = id;
  c["kind"] = "feature";
  c["status"] = status;
  c["nextHandoff"] = handoff;
  c["score"] = score;
  c["effortHint"] = info == "Yes" ? "small" : "medium";
  c["rationale"] = Json::array({"featureStatus=" + status, "informationComplete=" + info, "nextHandoff=" + handoff});
  return c;
}

// The candidate of one Step, or nothing when the Step is out of scope, not workable or
// blocked (a blocked Step is added to the blocked items with its reason).
std::optional<Json> step_candidate(Scan& scan, const std::string& id, const Json& entry, const std::string& feature_id) {
  static const std::set<std::string, std::less<>> kWorkable = {"draft", "designed", "implement-in-progress",
                                                               "implement-done", "review-passed"};
  auto parent = scan.entries.find(feature_id);
  if (parent != scan.entries.end()) {
    const std::string ps = string_member_or(parent->second, "status");
    if (ps == "superseded" || ps == "delivered") return std::nullopt;
    if (ps == "deferred" && !scan.options.include_deferred) return std::nullopt;
    if (ps == "draft" && scan.options.scope != "all" && scan.options.scope != "step") return std::nullopt;
  }
  auto st = entry.find("status");
  if (st == entry.end() || !st->is_string()) return std::nullopt;
  const std::string status = st->get<std::string>();
  if (status == "review-blocked") {
    scan.blocked_items.push_back(blocked(id, "step", "review-blocked"));
    return std::nullopt;
  }
  if (kWorkable.count(status) == 0) return std::nullopt;
  bool unmet = false;
  scan.deps.each(id, [&](const std::string& to) {
    auto pre = scan.entries.find(to);
    unmet = pre == scan.entries.end() || string_member_or(pre->second, "status") != "promoted";
    return !unmet;
  });
  if (unmet) {
    scan.blocked_items.push_back(blocked(id, "step", "unmet-dependency"));
    return std::nullopt;
  }
  auto doc = read_doc(scan.doc_index, scan.root, id, scan.failed_read);
  if (!doc) {
    scan.blocked_items.push_back(blocked(id, "step", "step-file-missing"));
    return std::nullopt;
  }
  const std::string handoff = string_member_or(*doc, "nextHandoff");
  if (starts_with(handoff, "blocked-with-reason(")) {
    scan.blocked_items.push_back(blocked(id, "step", handoff));
    return std::nullopt;
  }
  const std::string readiness =
      text_at(*doc, {"sections", "implementation-ready-brief", "items", "readiness", "readiness"}, "Partially");
  if (status == "designed" && readiness == "No") {
    scan.blocked_items.push_back(blocked(id, "step", "readiness-no"));
    return std::nullopt;
  }
  int32_t score = static_cast<int32_t>(phase_score(handoff)) + (status == "review-passed" ? 55 : 30);
  if (readiness == "Yes") score += 10;
  if (parent != scan.entries.end()) {
    const Json* order = at_members(parent->second, {"stepPlan", "computedOrder"});
    if (order != nullptr && order->is_array()) {
      for (size_t i = 0; i < order->size(); ++i) {
        const Json& el = (*order)[i];
        if (el.is_string() && el.get<std::string>() == id) {
          if (i < 100) score += static_cast<int32_t>(100 - i);
          break;
        }
      }
    }
  }
  std::string effort;
  if (status == "review-passed" || status == "implement-done")
    effort = "small";
  else if (status == "implement-in-progress")
    effort = "medium";
  else
    effort = readiness == "Yes" ? "small" : "medium";
  Json c = Json::object();
  c["id"] = id;
  c["kind"] = "step";
  c["featureId"] = feature_id;
  c["status"] = status;
  c["nextHandoff"] = handoff;
  c["score"] = score;
  c["effortHint"] = effort;
  c["rationale"] = Json::array({"stepStatus=" + status, "readiness=" + readiness, "nextHandoff=" + handoff,
                                "dependencies satisfied"});
  return c;
}

// Delivery warnings cover every Feature, whatever the feature option.
Result<Json> delivery_warnings(Scan& scan, const fs::path& root) {
  const auto& entries = scan.entries;
  const auto& doc_index = scan.doc_index;
  // Read from the Step files only when a warning needs a derived status.
  std::optional<workflow_lifecycle::StepStatusMap> step_status;
  Json warnings = Json::array();
  for (const auto& [id, entry] : entries) {
    if (string_member_or(entry, "kind") != "feature") continue;
    const std::string status = string_member_or(entry, "status");
    auto dc = entry.find("deliveryComplete");
    bool delivery_complete = dc != entry.end() && dc->is_boolean() && dc->get<bool>();
    if (status == "delivered" && !delivery_complete) {
      warnings.push_back(id + ": status delivered but ledger deliveryComplete=false");
    } else if (status != "delivered" && delivery_complete) {
      auto doc = read_doc(doc_index, root, id, scan.failed_read);
      if (!doc) continue;
      if (!step_status) {
        auto map = workflow_lifecycle::step_status_map(root);
        if (!map) return map.failure();
        step_status = std::move(*map);
      }
      std::string derived = workflow_lifecycle::derive_feature_status(*doc, *step_status);
      if (derived != status)
        warnings.push_back(id + ": deliveryComplete=true but status=" + status + " derived=" + derived);
    }
  }
  return warnings;
}

}  // namespace

Result<Json> next_actionable(const workspace::WorkspaceReader& reader, const fs::path& root,
                             const NextOptions& options) {
  auto built = workflow_ledger::build_ledger_data(reader, root);
  if (!built) return built.failure();
  const workflow_ledger::LedgerData& ledger = *built;
  const auto& entries = ledger.entries;

  const Prerequisites deps(ledger.edges);

  // The folders are listed once; every document and breakdown lookup below answers from
  // these listings as the per-call lookups would.
  auto indexed = doc_lookup::index_documents(root);
  if (!indexed) return indexed.failure();
  const doc_lookup::DocumentIndex& doc_index = *indexed;
  auto listed_steps = workflow_lifecycle::StepFileNames::of_project(root);
  if (!listed_steps) return listed_steps.failure();
  const workflow_lifecycle::StepFileNames& step_files = *listed_steps;
  Scan scan{entries, deps, doc_index, step_files, options, {}, root};

  std::vector<Json> feature_candidates, step_candidates;
  Json completed = Json::array();

  // Feature pass.
  for (const auto& [id, entry] : entries) {
    if (string_member_or(entry, "kind") != "feature") continue;
    if (options.feature && id != *options.feature) continue;
    const std::string status = string_member_or(entry, "status");
    auto dc = entry.find("deliveryComplete");
    bool delivery_complete = dc != entry.end() && dc->is_boolean() && dc->get<bool>();
    if (delivery_complete || status == "delivered") completed.push_back(id);
    if (status != "draft" && status != "designed") continue;
    if (auto c = feature_candidate(scan, id, status)) feature_candidates.push_back(std::move(*c));
  }

  // Step pass.
  for (const auto& [id, entry] : entries) {
    if (string_member_or(entry, "kind") != "step") continue;
    const std::string feature_id = string_member_or(entry, "sourceFeatureId");
    if (options.feature && feature_id != *options.feature) continue;
    if (auto c = step_candidate(scan, id, entry, feature_id)) step_candidates.push_back(std::move(*c));
  }

  auto warned = delivery_warnings(scan, root);
  if (!warned) return warned.failure();
  if (scan.failed_read) return *scan.failed_read;
  Json warnings = std::move(*warned);
  std::vector<Json>& blocked_items = scan.blocked_items;

  rank(step_candidates);
  rank(feature_candidates);
  std::vector<Json> combined;
  if (options.scope == "all" || options.scope == "step")
    combined.insert(combined.end(), step_candidates.begin(), step_candidates.end());
  if (options.scope == "all" || options.scope == "feature")
    combined.insert(combined.end(), feature_candidates.begin(), feature_candidates.end());
  rank(combined);

  Json primary = nullptr;
  if (!combined.empty() && options.limit > 0) primary = combined.front();

  Json meta = Json::object();
  meta["root"] = text::sanitize_utf8(root.string());
  meta["scope"] = options.scope;
  meta["ledgerEntries"] = static_cast<uint64_t>(entries.size());
  meta["completedFeatures"] = std::move(completed);
  meta["warnings"] = std::move(warnings);

  Json blocked_arr = Json::array();
  for (auto& b : blocked_items) blocked_arr.push_back(std::move(b));

  Json report = Json::object();
  report["report"] = "workflow-next";
  report["status"] = "ok";
  report["ruleVersion"] = "v1-tier1-primary";
  report["scanMeta"] = std::move(meta);
  report["primaryRecommendation"] = std::move(primary);
  report["stepCandidates"] = to_array(step_candidates, options.limit);
  report["featureCandidates"] = to_array(feature_candidates, options.limit);
  report["blockedItems"] = std::move(blocked_arr);
  return report;
}

std::string next_markdown(const Json& report) {
  std::string out = "# Workflow next\n\n";
  if (!report.is_object()) return out;
  auto p = report.find("primaryRecommendation");
  if (p == report.end() || p->is_null()) return out;
  const Json& primary = *p;
  std::string id = "?", kind = "?";
  int64_t score = 0;
  if (primary.is_object()) {
    if (auto it = primary.find("id"); it != primary.end() && it->is_string()) id = it->get<std::string>();
    if (auto it = primary.find("kind"); it != primary.end() && it->is_string()) kind = it->get<std::string>();
    if (auto s = score_of(primary)) score = *s;
  }
  out += "**Primary**: `" + id + "` (" + kind + ") score=" + std::to_string(score) + "\n\n";
  return out;
}

}  // namespace vorn::workflow_next
