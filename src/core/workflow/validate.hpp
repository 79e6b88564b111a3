#pragma once
// Checks of workflow documents: one document text against its kind's schema and the
// document rules, and the runs that feed it the whole tree, the git-changed files or one
// file and build the "workflow-json" report.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/doc_lookup.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_validate {

namespace fs = std::filesystem;

// One problem in one file; every finding of the workflow checks is an error.
struct Finding {
  std::string code;
  std::string path;
  std::string message;
  std::string fix;
};

// The shared finding record: level "error", code, path, message, fix.
Json finding_json(Finding f);

// The finding of a file a check could not read, at `shown`: code "read-failed", the read's
// error as its message ("read-failed: {path}: {system text}"). A file nobody could read
// never passes a check.
Finding read_failed_finding(const std::string& shown, const Error& error);

// "{reason} at line {l} column {c}" for a text that does not parse; the parsed value in
// `out` otherwise (then the result is empty).
std::optional<std::string> parse_json_described(std::string_view text, Json& out);

// Appends one "workflow-json-href-in-prose" finding per text value of `value` that holds a
// Markdown link to a Feature or Step ".md" file.
void collect_prose_md_hrefs(const Json& value, const std::string& path, std::vector<Finding>& findings);

// The findings of one Feature or Step document text, in check order; empty when sound.
std::vector<Finding> validate_json_document(const fs::path& root, const fs::path& path, std::string_view text);

// Feature and Step JSON documents directly in docs/.vorn/draft and docs/.vorn/steps, in
// path order; the error of a folder that is there and cannot be listed. A name in them
// that is not UTF-8 is the error of workflow_doc::list_document_files, or, with
// `undecodable`, added there.
Result<std::vector<fs::path>> collect_json_docs(const fs::path& root, std::vector<fs::path>* undecodable = nullptr);

// The tree report: every listed document, then the workflow ledger. A document folder
// that cannot be listed is the error, not a pass over fewer documents; a name in one that
// is not UTF-8 is a finding ("file-name-not-utf8"), its path shown with the bytes escaped.
Result<Json> validate_tree(const workspace::WorkspaceReader& reader, const fs::path& root);

// The changed-files report over the JSON files under docs/.vorn/ that git reports as
// changed against HEAD, untracked files included. Fails when git cannot be run, fails, or
// the root is not inside a work tree: a changed-files check never passes unchecked.
Result<Json> validate_tree_changed(const workspace::WorkspaceReader& reader, const fs::path& root);

// The one-file report.
Json validate_document_at(const fs::path& root, const fs::path& path);

}  // namespace vorn::workflow_validate
