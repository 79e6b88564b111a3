#pragma once
// Schema migrations of the Feature and Step JSON documents of a project. Each run is a
// dry run unless asked to apply; an applied run rewrites every changed document and then
// rebuilds the workflow ledger.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_migrate {

namespace fs = std::filesystem;

// Brings gate outcome results, open decision statuses and requirement audit statuses to
// their schema values, at any depth; one change line per rewritten member.
void normalize_section_enum_walk(Json& value, std::vector<std::string>& changes);

// The "workflow-migrate-schema-v4" report; its failure is the first of its
// `failedWrites` ("write-failed: {path}: {error}"); so for every report below.
Result<Reported> migrate_schema_v4(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply);

// The "workflow-migrate-schema-v5" report, with the handoff repair's report last. The
// first failure is the migration's own, else the repair's.
Result<Reported> migrate_schema_v5(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply);

}  // namespace vorn::workflow_migrate

// Layout migrations of the legacy docs/workflow tree: flattening its Archive folders
// (layout 2) and moving it to docs/.vorn and docs/research (layout 3). Neither follows a
// symbolic link or touches anything outside the root, and neither replaces a file that
// already stands at a move's target: such a move is left undone and listed under
// "skipped". Rewritten files go through the atomic writer.
namespace vorn::workflow_migrate {

// A move record's path: relative to root, invalid UTF-8 replaced, backslashes as "/";
// the empty text for a path that does not lie under root.
std::string move_rel(const fs::path& root, const fs::path& path);

// Path rewrites of the archive flattening: the eight literal replacements, and the
// "(Draft|Steps)/Archive/" pass in front of them.
std::string normalize_flat_layout_path(std::string_view text);
std::string normalize_prose_paths(std::string_view text);
// Rewrites every string of `value` (and an object's "href" first) in place.
void fix_value_hrefs(Json& value, bool& changed);

// Path rewrites of the layout 3 move: JSON strings and research Markdown text.
std::string normalize_layout_v3_path(std::string_view text);
void fix_v3_value_hrefs(Json& value, bool& changed);
std::string normalize_research_md_content(std::string_view text);

// Removes `dir` when it holds nothing or only a README.md (which goes with it).
void remove_dir_if_empty_or_readme_only(const fs::path& dir);
// Removes the empty directories of a tree bottom up, `dir` included.
void remove_empty_tree(const fs::path& dir);

// The "workflow-migrate-layout" report; moves and writes only when `apply`.
Result<Reported> migrate_layout(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply);
// The "workflow-migrate-layout-v3" report; moves and writes only when `apply`.
Result<Reported> migrate_layout_v3(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply);

}  // namespace vorn::workflow_migrate
