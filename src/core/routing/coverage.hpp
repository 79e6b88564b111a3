#pragma once
// Route coverage: checks the routes table against the skills tree and replays the route
// matrix (scripts/skill-router-matrix.json) through the router.
#include <filesystem>
#include <optional>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::routing_coverage {

namespace fs = std::filesystem;

// Whether skills/router/routes.yaml exists under `dir`; the reader's error when skills/
// or skills/router is there and cannot be listed (or looked into), never a "no".
Result<bool> holds_routes_table(const workspace::WorkspaceReader& reader, const fs::path& dir);

// `root` when it holds the routes table, else root/assets when that does, else `root`
// unchanged; the error of holds_routes_table for either.
Result<fs::path> resolve_plugin_root(const workspace::WorkspaceReader& reader, const fs::path& root);

// The "route-coverage-report/v1" report; every outcome is a report, but for a skills folder
// that is there and cannot be listed, which is the error.
Result<Json> matrix_report(const workspace::WorkspaceReader& reader, const fs::path& root,
                           const std::optional<fs::path>& matrix_path);

}  // namespace vorn::routing_coverage
