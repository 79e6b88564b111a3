#pragma once
// Route coverage: checks the routes table against the skills tree and replays the route
// matrix (scripts/skill-router-matrix.json) through the router.
#include <filesystem>
#include <optional>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::routing_coverage {

namespace fs = std::filesystem;

// `root` when skills/router/routes.yaml exists under it, else root/assets when it exists
// there, else `root` unchanged.
fs::path resolve_plugin_root(const workspace::WorkspaceReader& reader, const fs::path& root);

// The "route-coverage-report/v1" report; every outcome is a report, but for a skills folder
// that is there and cannot be listed, which is the error.
Result<Json> matrix_report(const workspace::WorkspaceReader& reader, const fs::path& root,
                           const std::optional<fs::path>& matrix_path);

}  // namespace vorn::routing_coverage
