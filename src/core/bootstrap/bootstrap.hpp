#pragma once
// Bootstrap audit: judges a project's bootstrap files (READMEs, workflow tree, project
// skill entry, agent entry, first-hop outputs, plugin manifests) against a fixed
// catalogue of 26 requirements and proposes repairs. Reads only, never fails: a file that
// is there and cannot be read is a "blocked" requirement naming the failed read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::bootstrap {

namespace fs = std::filesystem;

// The "bootstrap-audit/v1" report. `manifest` is absolute or relative to `root`.
Json audit_project(const workspace::WorkspaceReader& reader, const fs::path& root,
                   const std::optional<std::string>& manifest);

}  // namespace vorn::bootstrap
