#pragma once
// The promotion of a reviewed Step: finds the Step file, checks that it may be promoted
// and returns the edited document as a controlled change. Reads only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/apply.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_promote {

namespace fs = std::filesystem;

inline constexpr std::string_view kStepsDir = "docs/.vorn/steps";

// `target` is a Step id or the name of a file directly inside docs/.vorn/steps; anything
// that would resolve elsewhere is refused. A JSON Step is promoted in place; a legacy
// Markdown Step is moved into docs/.vorn/steps/Archive with its bullets, relative links,
// README index lines and a row of docs/workflow/promoted-registry.md updated, and
// `promoted_at` is the date column of that row. The error text is the refusal.
Result<apply::ControlledChange> promote_change(const workspace::WorkspaceReader& reader, const fs::path& root,
                                               const std::string& target,
                                               const std::optional<std::string>& validation_summary,
                                               const std::string& promoted_at);

// Pieces of the Markdown promotion, pure functions of their arguments.

// The first "- `field`: `value`" bullet anywhere in the text, value trimmed.
std::optional<std::string> first_backtick_field(std::string_view text, std::string_view field);
// The title of the "# Step {id}: title" heading, or the Step id without one.
std::string step_title(std::string_view text, std::string_view step_id);
// One row of the five-column promoted registry table.
std::string registry_row(std::string_view step_id, std::string_view promoted_at, std::string_view file_name,
                         std::string_view summary, std::string_view root_mount);
// The registry with the row right after the table's separator line, or a refusal when the
// Step is already listed or no five-column separator exists.
Result<std::string> insert_registry_row(std::string_view registry, std::string_view row, std::string_view step_id);
// The README without the lines that index this Step (by link to the file, or by the file
// name or Step id in backquotes).
std::string remove_index_line(std::string_view readme, std::string_view file_name, std::string_view step_id);
bool is_step_index_line(std::string_view line, std::string_view file_name, std::string_view step_id);
// The Archive README with "- [`file`](file): title." unless it already names the file.
std::string add_archive_index_line(std::string_view readme, std::string_view file_name, std::string_view title);

// Relative Markdown link targets of a file moved from `old_folder` to `new_folder`,
// re-based so they keep pointing at the same files; links to the moved file itself
// follow it. External links, anchors and bracketed targets are left alone.
std::string rewrite_relative_markdown_links(std::string_view text, const fs::path& old_folder,
                                            const fs::path& new_folder, const fs::path& old_file,
                                            const fs::path& new_file);
bool is_external_link(std::string_view target);
// The target split at its first "#": the path and the anchor with its "#".
std::pair<std::string, std::string> split_anchor(std::string_view target);
// Lexical path normalisation: "." dropped, ".." removes the previous component (never
// the root, and nothing when there is nothing before it).
std::vector<std::string> lexical_components(const fs::path& path);
fs::path lexical_join(const fs::path& base, const fs::path& relative);
// The "/"-joined relative path from a folder to a target; "." when they are the same.
std::string relative_markdown_path(const fs::path& folder, const fs::path& target);

}  // namespace vorn::workflow_promote
