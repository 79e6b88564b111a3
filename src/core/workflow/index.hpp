#pragma once
// The entry points of the workflow read commands over the ledger, one per command.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_index {

namespace fs = std::filesystem;

Json list_nodes(const workspace::WorkspaceReader& fs, const fs::path& root, const std::optional<std::string>& status);
Json graph(const workspace::WorkspaceReader& fs, const fs::path& root);
Json get_meta(const fs::path& root, const std::string& id);
Json get_section(const fs::path& root, const std::string& id, const std::string& section_id);
// The promoted registry's dry run (nothing is written; the reader is not used).
Json emit_registry_dry_run(const workspace::WorkspaceReader& fs, const fs::path& root);

}  // namespace vorn::workflow_index
