#pragma once
// Docs tree report: the fixed entry files and their links, Step source Features, retired
// directories, research reports among the references, links into the user-only raw
// area and dual-format workflow documents. Reads through the reader; writes nothing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/research/findings.hpp"
#include "core/workspace.hpp"

namespace vorn::research_docs {

namespace fs = std::filesystem;

using Finding = research_findings::Finding;

// "S-VORN-####[-N]-slug.md|json" at the start of the text or after a "/".
bool step_filename_predicate(std::string_view path);

// Local link targets of a Markdown text: trimmed, cut at "#", without anchors and schemes.
std::vector<std::string> extract_link_targets(std::string_view text);

// The context of one report run.
struct Ctx {
  const workspace::WorkspaceReader& reader;
  fs::path root;
  std::vector<Finding> findings;
  // The first folder a walk could not list: the report is not given from part of the tree.
  mutable std::optional<Error> unlisted;

  std::string rel(const fs::path& root, const fs::path& path) const;
  // Sorted project-relative ".md" and ".json" files below `dir` accepted by `filter`,
  // a Markdown file with a JSON twin left out; an entry or a twin that could not be looked
  // at is left out with its read-failed finding.
  std::vector<std::string> list_markdown_files(const std::string& dir,
                                               const std::function<bool(const std::string&)>& filter);
  void add_missing_path(const std::string& p, const std::string& fix);
  // The read-failed finding of `p` (research_findings::read_failed), once per path.
  void add_read_failed(const std::string& p, const Error& error);
  void check_link(const std::string& from, const std::string& to, const std::string& fix);
};

// The "docs-tree-report" report of a project root: status "fail" when a finding is an
// error, else "report-only". Writes nothing; fails only with the error of a folder that
// is there and cannot be listed.
Result<Json> tree_report(const workspace::WorkspaceReader& reader, const fs::path& root);

}  // namespace vorn::research_docs
