#pragma once
// A graph-first read plan for one Feature or Step document: the compact graph, then the
// metadata, then four sections chosen by the document's kind, one tool call each.
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_plan_read {

// "workflow-plan-read" in JSON form, or with the format "markdown" its Markdown text.
// The reader is accepted for symmetry with the other read tools and not used.
// A document folder that cannot be listed is the error.
Result<Json> plan_read(const workspace::WorkspaceReader& reader, const std::filesystem::path& root, const std::string& id,
               const std::string& format);

}  // namespace vorn::workflow_plan_read
