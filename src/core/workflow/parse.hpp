#pragma once
// Legacy Markdown Features and Steps into workflow documents (JSON with ten canonical
// sections), one file at a time or every legacy file of a project.
//
// Document model. A Feature holds, in this order: schemaVersion, kind ("feature"),
// featureId, status, title, owner, createdAt, updatedAt, supersedes, nextHandoff,
// sections. A Step holds: schemaVersion, kind ("step"), stepId, status, title,
// sourceFeature ({id, href}), owner, createdAt, updatedAt, supersedes, nextHandoff,
// optionally validationSummary, sections. `sections` maps the kind's ten canonical ids
// (workflow_sections.hpp) to {sectionStatus, items} (workflow_section_items.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_parse {

namespace fs = std::filesystem;

// Title from a first line "# Title"; otherwise the fallback.
std::string title_from_content(std::string_view content, std::string_view fallback);

// Builds the document of one Markdown text. `path` names the file (its name decides the
// kind and id, its directory the base of the `sourceFeature` link); `root` is the project
// root the link is re-based against.
Result<Json> parse_md_content(std::string_view content, const fs::path& path, const fs::path& root);

// Reads and parses one Markdown file (relative paths are taken against root). The file
// must lie inside the project root.
Result<Json> parse_from_md(const fs::path& root, const fs::path& path);

// Parses one Markdown file and writes its canonical JSON beside it (or to `out`, which
// must name a ".json" file inside the root). Returns the path written.
Result<fs::path> write_parsed_json(const fs::path& root, const fs::path& path,
                                   const std::optional<fs::path>& out = std::nullopt);

// Parses every F-VORN-*.md / S-VORN-*.md file of docs/.vorn/draft and docs/.vorn/steps;
// with `write`, writes each JSON file beside its source unless one already exists there
// (listed under "skipped"). Report "workflow-parse-all". A document folder that cannot be
// listed is the error, with nothing written.
Result<Json> parse_all_from_md(const fs::path& root, bool write);

// The F-VORN-*.md / S-VORN-*.md files of docs/.vorn/draft and docs/.vorn/steps, sorted by
// path; a document folder that is there and cannot be listed is the error. A writer lists
// them before it takes the project lock, so that a refused run leaves nothing behind.
Result<std::vector<fs::path>> markdown_documents(const fs::path& root);

// parse_all_from_md over `candidates`, as markdown_documents gives them.
Json parse_all_from_md(const fs::path& root, const std::vector<fs::path>& candidates, bool write);

}  // namespace vorn::workflow_parse
