#pragma once
// Which files of a project are Feature and Step documents, and the status bullet of a
// Markdown document.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace.hpp"

namespace vorn::workflow_doc {

namespace fs = std::filesystem;

enum class DocKind { Feature, Step };

struct WorkflowDoc {
  std::string basename;
  std::string rel_path;
  DocKind kind = DocKind::Feature;
};

// Feature for "F-VORN-<something>.md|json", Step for "S-VORN-<something>.md|json".
std::optional<DocKind> classify_basename(std::string_view name);

// The value of the first "- `status`: `value`" bullet, trimmed; nullopt when there is none.
std::optional<std::string> extract_status(std::string_view text);

// The documents of `kind` directly inside `dir`, sorted by file name, without reading any
// of them. A Markdown file with a JSON file of the same name beside it is left out. A
// folder that is there and cannot be listed is the reader's error, one that lists a name
// that is not UTF-8 doc_lookup::name_not_utf8.
Result<std::vector<WorkflowDoc>> list_dir_doc_names(const workspace::WorkspaceReader& fs, const fs::path& root,
                                            const fs::path& dir, DocKind kind);

// The files directly inside docs/.vorn/draft and then docs/.vorn/steps under `root`, each
// folder in listing order, that are regular files (following links) and whose file name
// passes `keep`. A missing folder is skipped, and so is a folder or a file linked out of
// the project; a folder that is there and cannot be listed is the error "{folder}:
// {reason}". A name that is not UTF-8 is doc_lookup::name_not_utf8, or, with
// `undecodable`, its path is added there (for a check that reports it and goes on).
Result<std::vector<fs::path>> list_document_files(const fs::path& root, const std::function<bool(const fs::path&)>& keep,
                                          bool regular_only = true, std::vector<fs::path>* undecodable = nullptr);

// list_document_files with each file's path as its text (its folder's path, "/" and its
// name), for a caller that reads many documents and needs a path object for none of
// them; `keep` is asked with that text.
Result<std::vector<std::string>> list_document_paths(const fs::path& root,
                                                     const std::function<bool(std::string_view)>& keep,
                                                     bool regular_only = true,
                                                     std::vector<fs::path>* undecodable = nullptr);

}  // namespace vorn::workflow_doc
