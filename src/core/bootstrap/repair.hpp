#pragma once
// Re-entrant bootstrap repair: audits the project, re-emits the three first-hop outputs
// when the audit marks one of them for automatic repair, and audits again.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::bootstrap_repair {

namespace fs = std::filesystem;

struct RepairOptions {
  std::string hosts = "all";
  std::optional<std::vector<std::string>> requirement_ids;  // absent: the three first-hop ids
  std::optional<fs::path> plugin_root;
  bool dry_run = false;
};

// The current time as UTC text to the millisecond.
std::string iso_now();

// The "bootstrap-repair/v1" report, or an error text.
Result<Json> repair_project(const workspace::WorkspaceReader& reader, const fs::path& project_root,
                            const std::optional<std::string>& manifest, const RepairOptions& opts);

}  // namespace vorn::bootstrap_repair
