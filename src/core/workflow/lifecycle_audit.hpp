#pragma once
// Tree-wide lifecycle checks and the version-5 status rules: the lifecycle audit of every
// Feature and Step document, the rules that bring one Feature to schema version 5, the
// top-level handoff normalisers and the repair that runs them over the tree.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_lifecycle_audit {

namespace fs = std::filesystem;

struct LifecycleFinding {
  std::string path;
  std::string message;
  std::string_view code;
};

// {level, code, path, message}; level is always "error".
Json finding_json(const LifecycleFinding& f);

// The "workflow-feature-lifecycle" report. Reads the tree, writes nothing.
// A document folder that cannot be listed is the error.
Result<Json> validate_lifecycle_tree(const workspace::WorkspaceReader& reader, const fs::path& root);

// {toolVersion, ruleId, migratedAt}; migratedAt is the current epoch milliseconds as text.
Json migration_provenance(std::string_view tool_version, std::string_view rule_id);

// Applies every version-5 rule to one Feature document in place; returns the change lines,
// or the error of a Steps folder that cannot be listed.
Result<std::vector<std::string>> apply_v5_feature_status_rules(Json& feature, const fs::path& root, bool delivery_complete);

std::optional<std::string> normalize_feature_top_handoff(Json& feature);
std::optional<std::string> normalize_step_top_handoff(Json& step);

// The "workflow-repair-v5-handoff" report over documents of schema version 5 or later;
// rewrites the changed documents when `apply`. Its failure is the first of its
// `failedWrites` ("write-failed: {path}: {error}"). A document folder that cannot be listed
// is the error, with nothing written.
Result<Reported> repair_v5_handoffs(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply);

// Entries of the project folder `dir` in listing order (joined to it), through the
// project's reader: empty when there is none, the reader's error when it is there and
// cannot be listed.
Result<std::vector<fs::path>> list_entries(const fs::path& root, const fs::path& dir);

}  // namespace vorn::workflow_lifecycle_audit
