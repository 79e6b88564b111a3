#pragma once
// Lifecycle rules of workflow documents: allowed handoffs per status, the Feature status
// derived from its Steps, and small readers of the Step directory.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_lifecycle {

namespace fs = std::filesystem;

using StepStatusMap = std::map<std::string, std::string>;  // Step id -> status, by id bytes

const std::vector<std::string_view>& allowed_step_handoffs(std::string_view status);
const std::vector<std::string_view>& allowed_feature_handoffs(std::string_view status);
bool handoff_allowed(std::string_view status, std::string_view handoff, std::string_view kind);

bool is_held_feature_status(std::string_view status);
bool is_active_step_status(std::string_view status);

// The `stepId` texts of /sections/step-breakdown/items/steps, in order, duplicates kept.
std::vector<std::string> breakdown_step_ids(const Json& feature);

std::string derive_feature_status(const Json& feature, const StepStatusMap& steps);
// This and StepFileNames::of_project fail when docs/.vorn/steps is there and cannot be
// listed.
Result<StepStatusMap> step_status_map(const fs::path& root);

// The names of docs/.vorn/steps that are valid UTF-8 and end in ".json", sorted once, so
// that the test of whether a Step is materialized (a name that begins with the Step id)
// is one ordered search instead of a pass over the listing.
class StepFileNames {
 public:
  explicit StepFileNames(std::vector<std::string> listed);
  // The names of the Steps folder of `root`, listed through the project's reader.
  static Result<StepFileNames> of_project(const fs::path& root);
  bool materialized(std::string_view step_id) const;

 private:
  std::vector<std::string> names_;
};

}  // namespace vorn::workflow_lifecycle

#include "core/result.hpp"

namespace vorn::workflow_lifecycle {
// The Feature rewrite that keeps one Feature's status derived from its Steps, without
// writing it: the status re-derived from the Step statuses on disk, overridden by
// `overrides` (the statuses a change is about to write), and, once delivered, the closing
// Step recorded and the handoff closed; one line per change. No `path` when nothing would
// change. The change that promotes a Step writes it with its own files.
struct FeatureSyncPlan {
  std::vector<std::string> lines;
  std::optional<fs::path> path;  // the Feature file
  std::string content;           // its new canonical text
};
// A Feature that cannot be read fails with that error (kind read_failed).
Result<FeatureSyncPlan> plan_feature_sync(const fs::path& root, std::string_view feature_id,
                                          const StepStatusMap& overrides = {});
}  // namespace vorn::workflow_lifecycle
