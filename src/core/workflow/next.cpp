// Ranking of the next actionable Feature or Step over the in-memory ledger.
#include "core/workflow/next.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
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


bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Json blocked(const std::string& id, const char* kind, const std::string& reason) {
  Json b = Json::object();
  reserve_members(b, 3);
  append_new_member(b, "id", id);
  append_new_member(b, "kind", kind);
  append_new_member(b, "reason", reason);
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

// A ranked Feature or Step: the members of its report object.
struct Candidate {
  std::string id;
  bool step = false;
  std::string feature_id;  // a Step's
  std::string status;
  std::string handoff;
  int32_t score = 0;
  const char* effort = "";
  std::vector<std::string> rationale;
};

Json candidate_json(const Candidate& c) {
  Json j = Json::object();
  reserve_members(j, 8);
  append_new_member(j, "id", c.id);
  append_new_member(j, "kind", c.step ? "step" : "feature");
  if (c.step) append_new_member(j, "featureId", c.feature_id);
  append_new_member(j, "status", c.status);
  append_new_member(j, "nextHandoff", c.handoff);
  append_new_member(j, "score", c.score);
  append_new_member(j, "effortHint", c.effort);
  append_new_member(j, "rationale", Json(c.rationale));
  return j;
}

// Stable: higher scores first.
void rank(std::vector<const Candidate*>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Candidate* a, const Candidate* b) { return a->score > b->score; });
}

Json to_array(const std::vector<const Candidate*>& list, uint64_t limit) {
  Json arr = Json::array();
  for (size_t i = 0; i < list.size() && i < limit; ++i) arr.push_back(candidate_json(*list[i]));
  return arr;
}

bool feature_materialized(const workflow_lifecycle::StepFileNames& names,
                          const workflow_ledger::DocReading::StepItem& item) {
  if (item.object && item.materialized) return *item.materialized;
  return names.materialized(item.object && item.stepId ? std::string_view(*item.stepId) : std::string_view());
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

// What the ranking reads of a document's kept members (read_doc's answer).
workflow_ledger::DocReading reading_of(const Json& doc) {
  workflow_ledger::DocReading r;
  r.json = true;
  auto text = [&](std::initializer_list<const char*> path) -> std::optional<std::string> {
    const Json* v = at_members(doc, path);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  r.nextHandoff = text({"nextHandoff"});
  r.informationComplete = text({"sections", "handoff-gate", "items", "informationComplete"});
  r.readiness = text({"sections", "implementation-ready-brief", "items", "readiness", "readiness"});
  const Json* steps = at_members(doc, {"sections", "step-breakdown", "items", "steps"});
  if (steps != nullptr && steps->is_array()) {
    r.steps_listed = true;
    for (const auto& item : *steps) {
      workflow_ledger::DocReading::StepItem si;
      si.object = item.is_object();
      if (si.object) {
        if (auto m = item.find("materialized"); m != item.end() && m->is_boolean()) si.materialized = m->get<bool>();
        if (auto id = item.find("stepId"); id != item.end() && id->is_string()) si.stepId = id->get<std::string>();
      }
      r.step_items.push_back(std::move(si));
    }
  }
  return r;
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

// What the passes over the ledger entries share: the ledger with the documents read to
// build it, the dependency edges, the folder listings, the options, and the blocked items
// found so far (in the order found).
struct Scan {
  const workflow_ledger::BuiltFromDocs& built;
  // The entries by id.
  const std::unordered_map<std::string_view, const workflow_ledger::Entry*>& by_id;
  const Prerequisites& deps;
  const doc_lookup::DocumentIndex& doc_index;
  const workflow_lifecycle::StepFileNames& step_files;
  const NextOptions& options;
  std::vector<Json> blocked_items;
  fs::path root{};
  // The first document that could not be read: nothing is recommended around it.
  std::optional<Error> failed_read{};
};

const workflow_ledger::Entry* entry_of(const Scan& scan, std::string_view id) {
  auto it = scan.by_id.find(id);
  return it == scan.by_id.end() ? nullptr : it->second;
}

// What the ranking reads of the document `id` (the file the lookup by id finds); nothing
// when there is none or it holds no JSON. The build read the same file when the lookup
// finds the JSON file it read for that id: what it took then is the answer. Any other file
// is read now; one that cannot be read sets `failed_read`.
std::optional<workflow_ledger::DocReading> doc_reading(Scan& scan, const std::string& id) {
  auto found = doc_lookup::find_document_path(scan.doc_index, id);
  if (!found) {
    if (!scan.failed_read) scan.failed_read = found.failure();
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  const fs::path& path = **found;
  if (const workflow_ledger::ReadDoc* read = scan.built.doc(id);
      read && read->path.native() == path.native() && text::ends_with(path.native(), ".json")) {
    if (!read->reading.json) return std::nullopt;
    return read->reading;
  }
  file_read::FileRead bytes = scan.doc_index.reader.read_file(path);
  if (bytes.failure == file_read::Failure::io && !scan.failed_read)
    scan.failed_read = beneath::read_failure(paths::rel(scan.root, path), bytes.error);
  if (!bytes.ok()) return std::nullopt;
  auto kept = json_scan::read_kept(bytes.bytes, kDocKeep);
  if (!kept) return std::nullopt;
  return reading_of(*kept);
}

// The candidate of a draft or designed Feature; nothing when its file cannot be read.
std::optional<Candidate> feature_candidate(Scan& scan, const std::string& id, const std::string& status) {
  auto doc = doc_reading(scan, id);
  if (!doc) return std::nullopt;
  const std::string info = doc->informationComplete.value_or("Partially");
  const std::string handoff = doc->nextHandoff.value_or("");
  int32_t score = static_cast<int32_t>(phase_score(handoff));
  if (info == "Yes") score += 15;
  if (doc->steps_listed && !doc->step_items.empty()) {
    for (const auto& item : doc->step_items) {
      if (!feature_materialized(scan.step_files, item)) {
        scan.blocked_items.push_back(blocked(id, "feature", "step-breakdown-unmaterialized"));
        score += 5;
        break;
      }
    }
  }
  Candidate c;
  c.id = id;
  c.status = status;
  c.handoff = handoff;
  c.score = score;
  c.effort = info == "Yes" ? "small" : "medium";
  c.rationale = {"featureStatus=" + status, "informationComplete=" + info, "nextHandoff=" + handoff};
  return c;
}

// The candidate of one Step, or nothing when the Step is out of scope, not workable or
// blocked (a blocked Step is added to the blocked items with its reason).
std::optional<Candidate> step_candidate(Scan& scan, const workflow_ledger::Entry& entry) {
  static const std::set<std::string, std::less<>> kWorkable = {"draft", "designed", "implement-in-progress",
                                                               "implement-done", "review-passed"};
  const std::string& id = entry.meta.id;
  const std::string& feature_id = entry.meta.sourceFeatureId ? *entry.meta.sourceFeatureId : std::string();
  const workflow_ledger::Entry* parent = entry_of(scan, feature_id);
  if (parent) {
    const std::string& ps = parent->meta.status;
    if (ps == "superseded" || ps == "delivered") return std::nullopt;
    if (ps == "deferred" && !scan.options.include_deferred) return std::nullopt;
    if (ps == "draft" && scan.options.scope != "all" && scan.options.scope != "step") return std::nullopt;
  }
  const std::string& status = entry.meta.status;
  if (status == "review-blocked") {
    scan.blocked_items.push_back(blocked(id, "step", "review-blocked"));
    return std::nullopt;
  }
  if (kWorkable.count(status) == 0) return std::nullopt;
  bool unmet = false;
  scan.deps.each(id, [&](const std::string& to) {
    const workflow_ledger::Entry* pre = entry_of(scan, to);
    unmet = pre == nullptr || pre->meta.status != "promoted";
    return !unmet;
  });
  if (unmet) {
    scan.blocked_items.push_back(blocked(id, "step", "unmet-dependency"));
    return std::nullopt;
  }
  auto doc = doc_reading(scan, id);
  if (!doc) {
    scan.blocked_items.push_back(blocked(id, "step", "step-file-missing"));
    return std::nullopt;
  }
  const std::string handoff = doc->nextHandoff.value_or("");
  if (starts_with(handoff, "blocked-with-reason(")) {
    scan.blocked_items.push_back(blocked(id, "step", handoff));
    return std::nullopt;
  }
  const std::string readiness = doc->readiness.value_or("Partially");
  if (status == "designed" && readiness == "No") {
    scan.blocked_items.push_back(blocked(id, "step", "readiness-no"));
    return std::nullopt;
  }
  int32_t score = static_cast<int32_t>(phase_score(handoff)) + (status == "review-passed" ? 55 : 30);
  if (readiness == "Yes") score += 10;
  if (parent && parent->meta.kind == "feature") {
    const auto& order = parent->computedOrder;
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == id) {
        if (i < 100) score += static_cast<int32_t>(100 - i);
        break;
      }
    }
  }
  Candidate c;
  c.id = id;
  c.step = true;
  c.feature_id = feature_id;
  c.status = status;
  c.handoff = handoff;
  c.score = score;
  if (status == "review-passed" || status == "implement-done")
    c.effort = "small";
  else if (status == "implement-in-progress")
    c.effort = "medium";
  else
    c.effort = readiness == "Yes" ? "small" : "medium";
  c.rationale = {"stepStatus=" + status, "readiness=" + readiness, "nextHandoff=" + handoff, "dependencies satisfied"};
  return c;
}

// Delivery warnings cover every Feature, whatever the feature option.
Result<Json> delivery_warnings(Scan& scan, const fs::path& root) {
  // Read from the Step files only when a warning needs a derived status.
  std::optional<workflow_lifecycle::StepStatusMap> step_status;
  Json warnings = Json::array();
  for (const auto& entry : scan.built.ledger.entries) {
    if (entry.meta.kind != "feature") continue;
    const std::string& id = entry.meta.id;
    const std::string& status = entry.meta.status;
    const bool delivery_complete = entry.deliveryComplete;
    if (status == "delivered" && !delivery_complete) {
      warnings.push_back(id + ": status delivered but ledger deliveryComplete=false");
    } else if (status != "delivered" && delivery_complete) {
      auto doc = read_doc(scan.doc_index, root, id, scan.failed_read);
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
  auto built = workflow_ledger::build_ledger_from_docs(reader, root);
  if (!built) return built.failure();
  const auto& entries = built->ledger.entries;

  const Prerequisites deps(built->ledger.edges);

  // The folders are listed once; every document and breakdown lookup below answers from
  // these listings as the per-call lookups would.
  auto indexed = doc_lookup::index_documents(root);
  if (!indexed) return indexed.failure();
  const doc_lookup::DocumentIndex& doc_index = *indexed;
  auto listed_steps = workflow_lifecycle::StepFileNames::of_project(root);
  if (!listed_steps) return listed_steps.failure();
  const workflow_lifecycle::StepFileNames& step_files = *listed_steps;
  std::unordered_map<std::string_view, const workflow_ledger::Entry*> by_id;
  by_id.reserve(entries.size());
  for (const auto& e : entries) by_id.emplace(e.meta.id, &e);
  Scan scan{*built, by_id, deps, doc_index, step_files, options, {}, root};

  std::vector<Candidate> feature_candidates, step_candidates;
  Json completed = Json::array();

  // Feature pass.
  for (const auto& entry : entries) {
    if (entry.meta.kind != "feature") continue;
    const std::string& id = entry.meta.id;
    if (options.feature && id != *options.feature) continue;
    const std::string& status = entry.meta.status;
    if (entry.deliveryComplete || status == "delivered") completed.push_back(id);
    if (status != "draft" && status != "designed") continue;
    if (auto c = feature_candidate(scan, id, status)) feature_candidates.push_back(std::move(*c));
  }

  // Step pass.
  for (const auto& entry : entries) {
    if (entry.meta.kind != "step") continue;
    if (options.feature && entry.meta.sourceFeatureId.value_or("") != *options.feature) continue;
    if (auto c = step_candidate(scan, entry)) step_candidates.push_back(std::move(*c));
  }

  auto warned = delivery_warnings(scan, root);
  if (!warned) return warned.failure();
  if (scan.failed_read) return *scan.failed_read;
  Json warnings = std::move(*warned);
  std::vector<Json>& blocked_items = scan.blocked_items;

  std::vector<const Candidate*> steps_ranked, features_ranked;
  for (const auto& c : step_candidates) steps_ranked.push_back(&c);
  for (const auto& c : feature_candidates) features_ranked.push_back(&c);
  rank(steps_ranked);
  rank(features_ranked);
  std::vector<const Candidate*> combined;
  if (options.scope == "all" || options.scope == "step")
    combined.insert(combined.end(), steps_ranked.begin(), steps_ranked.end());
  if (options.scope == "all" || options.scope == "feature")
    combined.insert(combined.end(), features_ranked.begin(), features_ranked.end());
  rank(combined);

  Json primary = nullptr;
  if (!combined.empty() && options.limit > 0) primary = candidate_json(*combined.front());

  Json meta = Json::object();
  meta["root"] = text::sanitize_utf8(root.string());
  meta["scope"] = options.scope;
  meta["ledgerEntries"] = static_cast<uint64_t>(entries.size());
  meta["completedFeatures"] = std::move(completed);
  meta["warnings"] = std::move(warnings);

  Json blocked_arr = Json::array();
  blocked_arr.get_ref<Json::array_t&>().reserve(blocked_items.size());
  for (auto& b : blocked_items) blocked_arr.push_back(std::move(b));

  Json report = Json::object();
  report["report"] = "workflow-next";
  report["status"] = "ok";
  report["ruleVersion"] = "v1-tier1-primary";
  report["scanMeta"] = std::move(meta);
  report["primaryRecommendation"] = std::move(primary);
  report["stepCandidates"] = to_array(steps_ranked, options.limit);
  report["featureCandidates"] = to_array(features_ranked, options.limit);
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
