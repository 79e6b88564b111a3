#pragma once
// Schema migrations of the Feature and Step JSON documents of a project. Each run is a
// dry run unless asked to apply; an applied run rewrites every changed document and then
// rebuilds the workflow ledger.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_migrate {

namespace fs = std::filesystem;

// Path relative to root (component-wise), invalid UTF-8 replaced, backslashes as "/".
std::string rel_path(const fs::path& root, const fs::path& path);

// Brings gate outcome results, open decision statuses and requirement audit statuses to
// their schema values, at any depth; one change line per rewritten member.
void normalize_section_enum_walk(Json& value, std::vector<std::string>& changes);

// The "workflow-migrate-schema-v4" report.
Json migrate_schema_v4(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply);

// The "workflow-migrate-schema-v5" report, with the handoff repair's report last.
Json migrate_schema_v5(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply);

}  // namespace vorn::workflow_migrate
