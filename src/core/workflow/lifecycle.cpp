/*
 * Decides which nextHandoff values fit a status, derives a Feature's status from the statuses of
 * its Steps, and plans the rewrite that brings a Feature file in line with them. Two constant
 * tables answer the handoff questions, while the derivation joins the step ids of a breakdown with
 * a map of Step statuses. plan_feature_sync ties the parts together: it finds the Feature, loads
 * the map from the Steps folder, lays the caller's overrides over it, derives the status and
 * returns the new text for the caller to write.
 */
#include "core/workflow/lifecycle.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/doc_lookup.hpp"
#include "core/json_scan.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_lifecycle {

namespace {

using Row = std::vector<std::string_view>;

// Lookups return references, so a status without a row needs an object that outlives the call; an
// empty row allows no listed handoff.
const Row kEmpty{};

struct StepRow {
  std::string_view status;
  Row handoffs;
};

const std::vector<StepRow>& step_table() {
  // Built on first use and kept for the whole run, which is what lets callers hold references to
  // its rows; the views point at string literals.
  static const std::vector<StepRow> t = {
      {"draft", {"design"}},
      {"designed", {"implement", "design"}},
      {"implement-in-progress", {"implement"}},
      {"implement-done", {"review"}},
      {"review-blocked", {"implement"}},
      {"review-passed", {"promote"}},
      {"promoted", {"promoted", "N/A"}},
      {"deferred", {"N/A"}},
      {"superseded", {"N/A"}},
  };
  return t;
}

const std::vector<StepRow>& feature_table() {
  static const std::vector<StepRow> t = {
      {"draft", {"discourse", "design"}},
      {"designed", {"design", "N/A"}},
      {"in-delivery", {"N/A"}},
      {"delivered", {"N/A", "closed"}},
      {"deferred", {"N/A"}},
      {"superseded", {"N/A"}},
  };
  return t;
}

// An unknown status is no error here: it gets the empty row, so each plain handoff is then
// refused.
const Row& lookup(const std::vector<StepRow>& table, std::string_view status) {
  for (const auto& r : table)
    if (r.status == status) return r.handoffs;
  return kEmpty;
}

}  // namespace

const std::vector<std::string_view>& allowed_step_handoffs(std::string_view status) {
  return lookup(step_table(), status);
}

const std::vector<std::string_view>& allowed_feature_handoffs(std::string_view status) {
  return lookup(feature_table(), status);
}

bool handoff_allowed(std::string_view status, std::string_view handoff, std::string_view kind) {
  // The prefix is 20 characters long and the text after it is free. This branch decides alone,
  // without the tables: `blocked-with-reason(x)` passes for "review-blocked" and fails for
  // "draft", whatever the kind.
  if (handoff.size() >= 20 && text::starts_with(handoff, "blocked-with-reason(")) {
    return status == "blocked" || status == "deferred" || status == "review-blocked";
  }
  // Any kind other than "feature", an empty one included, is judged by the Step table.
  const Row& row = kind == "feature" ? allowed_feature_handoffs(status) : allowed_step_handoffs(status);
  for (auto v : row)
    if (v == handoff) return true;
  return false;
}

// Held statuses are set by hand or by other rules, not by Step progress: derive_feature_status
// returns them unchanged.
bool is_held_feature_status(std::string_view s) {
  return s == "draft" || s == "blocked" || s == "deferred" || s == "superseded";
}

bool is_active_step_status(std::string_view s) {
  return s == "implement-in-progress" || s == "implement-done" || s == "review-blocked" || s == "review-passed";
}

std::vector<std::string> breakdown_step_ids(const Json& feature) {
  std::vector<std::string> ids;
  // Each level is checked for its type before the next lookup, so a document of another shape
  // yields no ids instead of an error.
  if (!feature.is_object()) return ids;
  auto sec = feature.find("sections");
  if (sec == feature.end() || !sec->is_object()) return ids;
  auto sb = sec->find("step-breakdown");
  if (sb == sec->end() || !sb->is_object()) return ids;
  auto items = sb->find("items");
  if (items == sb->end() || !items->is_object()) return ids;
  auto steps = items->find("steps");
  if (steps == items->end() || !steps->is_array()) return ids;
  for (const auto& el : *steps) {
    if (!el.is_object()) continue;
    auto id = el.find("stepId");
    if (id != el.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::string derive_feature_status(const Json& feature, const StepStatusMap& steps) {
  // A missing or non-text status counts as "draft", which is held, so such a Feature derives to
  // "draft" whatever its Steps say.
  std::string current = "draft";
  if (feature.is_object()) {
    auto st = feature.find("status");
    if (st != feature.end() && st->is_string()) current = st->get<std::string>();
  }
  if (is_held_feature_status(current)) return current;
  auto ids = breakdown_step_ids(feature);
  // Needed before the loop: with no ids all_promoted would stay true and an empty breakdown would
  // come out as "delivered".
  if (ids.empty()) return "designed";
  bool all_promoted = true;
  bool any_active = false;
  for (const auto& id : ids) {
    auto it = steps.find(id);
    // A Step absent from the map counts as not promoted. With S1 "promoted" and S2
    // "implement-done" the result is "in-delivery"; with S2 absent it is "designed", since a
    // promoted Step is not an active one.
    if (it == steps.end() || it->second != "promoted") all_promoted = false;
    if (it != steps.end() && is_active_step_status(it->second)) any_active = true;
  }
  if (all_promoted) return "delivered";
  if (any_active) return "in-delivery";
  return "designed";
}

Result<StepStatusMap> step_status_map(const fs::path& root) {
  StepStatusMap map;
  fs::path dir = root / "docs/.vorn/steps";
  const workspace::LocalFs project(root);
  auto listed = project.list_names(dir);
  if (!listed) return listed.failure();
  for (const auto& name : *listed) {
    // Tested before the suffix, so a badly encoded name fails the map even when it does not end in
    // ".json".
    if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8("docs/.vorn/steps", name);
    if (!text::ends_with(name, ".json")) continue;
    // A Step that cannot be read fails the map: a Feature's status is never derived
    // from part of its Steps.
    auto read = workspace::read_text_or_failure(project, dir / name, "docs/.vorn/steps/" + name);
    if (!read) return read.failure();
    const std::optional<std::string>& bytes = *read;
    if (!bytes) continue;
    // Only the two members read here are built.
    static const json_scan::Keep keep{"", false, {{"stepId", true, {}}, {"status", true, {}}}};
    auto doc = json_scan::read_kept(*bytes, keep);
    // Text that yields no object, or lacks either member as a string, adds no entry;
    // derive_feature_status then treats that id as not promoted.
    if (!doc || !doc->is_object()) continue;
    auto id = doc->find("stepId");
    auto status = doc->find("status");
    if (id == doc->end() || status == doc->end() || !id->is_string() || !status->is_string()) continue;
    // When two files carry the same stepId, the one listed later wins.
    map[id->get<std::string>()] = status->get<std::string>();
  }
  return map;
}

StepFileNames::StepFileNames(std::vector<std::string> listed) : names_(std::move(listed)) {
  names_.erase(std::remove_if(names_.begin(), names_.end(),
                              [](const std::string& n) { return !text::ends_with(n, ".json") || !text::is_valid_utf8(n); }),
               names_.end());
  // materialized() searches by halves and depends on this order, so names_ must stay sorted after
  // construction.
  std::sort(names_.begin(), names_.end());
}

Result<StepFileNames> StepFileNames::of_project(const fs::path& root) {
  auto listed = workspace::LocalFs(root).list_names(root / "docs/.vorn/steps");
  if (!listed) return listed.failure();
  // The constructor would silently drop such a name; checking first turns it into an error for
  // callers that read a project.
  for (const auto& name : *listed)
    if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8("docs/.vorn/steps", name);
  return StepFileNames(std::move(*listed));
}

// The names that begin with `step_id` are contiguous from the first name not below it.
bool StepFileNames::materialized(std::string_view step_id) const {
  // With names "s1-a.json" and "s2-b.json", the id "s2" lands on "s2-b.json", which begins with
  // it; "s3" lands on the end and gives false.
  auto it = std::lower_bound(names_.begin(), names_.end(), step_id,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  return it != names_.end() && text::starts_with(*it, step_id);
}


}  // namespace vorn::workflow_lifecycle

#include "core/doc_lookup.hpp"
#include "core/workflow/fmt.hpp"

namespace vorn::workflow_lifecycle {

Result<FeatureSyncPlan> plan_feature_sync(const fs::path& root, std::string_view feature_id,
                                          const StepStatusMap& overrides) {
  const std::string id(feature_id);
  FeatureSyncPlan plan;
  auto found = doc_lookup::find_document_path(root, id);
  if (!found) return found.failure();
  const auto& path = *found;
  if (!path) return err("Feature not found: " + id);
  // Only a Feature document under the draft folder is synced; anything else the id may
  // name (a Step, a stray file) is left alone.
  if (path->parent_path().filename() != "draft") return plan;
  // A Feature that cannot be read is that error (kind read_failed), never "not found".
  auto read = workspace::read_text_or_failure(workspace::LocalFs(root), *path, paths::rel(root, *path));
  if (!read) return read.failure();
  const std::optional<std::string>& bytes = *read;
  if (!bytes) return err("Feature not found: " + id);
  auto doc_opt = parse_json(*bytes);
  if (!doc_opt) return err("Feature not found: " + id);
  Json doc = std::move(*doc_opt);
  // ... and only a document that says it is a Feature.
  if (doc.is_object()) {
    auto kind = doc.find("kind");
    // Returns the empty plan, not an error. A document that is no object skips this test and is
    // refused further down, before the first member is written.
    if (kind == doc.end() || !kind->is_string() || *kind != "feature") return plan;
  }

  auto listed = step_status_map(root);
  if (!listed) return listed.failure();
  StepStatusMap statuses = std::move(*listed);
  // Overrides win over the disk, so a Step about to be written as "promoted" already counts as
  // such.
  for (const auto& [step, status] : overrides) statuses[step] = status;
  std::string derived = derive_feature_status(doc, statuses);
  auto ids = breakdown_step_ids(doc);
  if (!doc.is_object()) return err("Feature not object");

  std::vector<std::string>& lines = plan.lines;
  std::string current;
  if (auto st = doc.find("status"); st != doc.end() && st->is_string()) current = st->get<std::string>();
  // A Feature without a status has an empty `current` but derives to "draft", so the line reads
  // "status:->draft" and the member is added.
  if (current != derived) {
    doc["status"] = derived;
    lines.push_back("status:" + current + "->" + derived);
  }
  if (derived == "delivered") {
    // The last Step in breakdown order is recorded as the closing one; a closingStepId already
    // present is kept.
    if (!ids.empty() && !doc.contains("closingStepId")) {
      doc["closingStepId"] = ids.back();
      lines.push_back("closingStepId:" + ids.back());
    }
    auto nh = doc.find("nextHandoff");
    if (nh == doc.end() || !nh->is_string() || *nh != "closed") {
      doc["nextHandoff"] = "closed";
      lines.push_back("nextHandoff->closed");
    }
  }
  // With no change, `path` stays unset, which tells the caller there is nothing to write.
  if (lines.empty()) return plan;
  plan.path = *path;
  plan.content = workflow_fmt::to_canonical_string(doc);
  return plan;
}

}  // namespace vorn::workflow_lifecycle
