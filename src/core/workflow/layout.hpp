#pragma once
// Layout audit of a project's workflow tree: no production documents left in the legacy
// docs/workflow tree, no retired registry or index, no Markdown copy of a Tier-1 JSON
// document, and a ledger that parses and whose step plans agree with its Step entries.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/workflow/validate.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_layout {

namespace fs = std::filesystem;

using LayoutFinding = workflow_validate::Finding;
using Finding = workflow_validate::Finding;

// The "workflow-layout" report. A folder it walks that is there and cannot be listed is
// the error "{folder}: {reason}", the folder relative to the root.
Result<Json> audit(const workspace::WorkspaceReader& reader, const fs::path& root);

// The Tier-1 dual-format records alone, in listing order.
Result<std::vector<LayoutFinding>> audit_tier1_dual_format(const workspace::WorkspaceReader& reader,
                                                           const fs::path& root);

// Recursive scan of a legacy directory for production Feature and Step JSON files.
Status scan_legacy_dir(const fs::path& root, const fs::path& dir, const regex::Regex& pattern,
                     std::vector<Finding>& findings);

Json finding_json(Finding f);

}  // namespace vorn::workflow_layout
