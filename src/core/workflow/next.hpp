#pragma once
// The next actionable Feature or Step of a project: candidates with scores, effort hints
// and rationale, blocked items with their reasons, completed Features and delivery
// warnings, gathered into the "workflow-next" report, and its short Markdown summary.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_next {

struct NextOptions {
  std::string scope = "all";           // "all", "step" or "feature"; anything else ranks nothing
  std::optional<std::string> feature;  // only this Feature and its Steps
  uint64_t limit = 10;                 // length of each reported candidate list
  bool include_deferred = false;       // consider Steps of deferred Features
};

// Phase weight of a `nextHandoff` value.
uint32_t phase_score(std::string_view handoff);

// The document of an id parsed as JSON; absent when there is no file or it does not parse;
// the error of a document folder that cannot be listed.
Result<std::optional<Json>> read_doc(const std::filesystem::path& root, const std::string& id);

// Builds the ledger in memory (nothing is written) and ranks what to work on next. A
// document folder that cannot be listed is the error.
Result<Json> next_actionable(const workspace::WorkspaceReader& reader, const std::filesystem::path& root,
                             const NextOptions& options);

// "# Workflow next\n\n" and, when the report has a primary recommendation, one line naming it.
std::string next_markdown(const Json& report);

}  // namespace vorn::workflow_next
