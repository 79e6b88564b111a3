#pragma once
// Closure integrity audit: every promoted Step in the workflow ledger must point at a live
// Step document under docs/.vorn/steps/, outside any Archive folder.
#include <filesystem>

#include "core/json.hpp"
#include "core/workflow/validate.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_closure {

using Finding = workflow_validate::Finding;

// The "workflow-closure-integrity" report.
Json audit(const workspace::WorkspaceReader& reader, const std::filesystem::path& root);

Json finding_json(Finding f);

}  // namespace vorn::workflow_closure
