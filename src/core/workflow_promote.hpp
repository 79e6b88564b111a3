#pragma once
// The promotion of a reviewed Step: finds the Step file, checks that it may be promoted
// and returns the edited document as a controlled change. Reads only.
#include <filesystem>
#include <optional>
#include <string>

#include "core/apply.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_promote {

namespace fs = std::filesystem;

inline constexpr std::string_view kStepsDir = "docs/.vorn/steps";

// `target` is a Step id or the name of a file directly inside docs/.vorn/steps; anything
// that would resolve elsewhere is refused. `promoted_at` is only used for Markdown Steps.
// The error text is the refusal.
Result<apply::ControlledChange> promote_change(const workspace::WorkspaceReader& reader, const fs::path& root,
                                               const std::string& target,
                                               const std::optional<std::string>& validation_summary,
                                               const std::string& promoted_at);

}  // namespace vorn::workflow_promote
