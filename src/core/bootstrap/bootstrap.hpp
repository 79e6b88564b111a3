#pragma once
// Bootstrap audit: judges a project's bootstrap files (READMEs, workflow tree, project
// skill entry, agent entry, first-hop outputs, plugin manifests) against a fixed
// catalogue of 26 requirements and proposes repairs. Reads only, never fails: a file that
// is there and cannot be read is a "blocked" requirement naming the failed read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::bootstrap {

namespace fs = std::filesystem;

// One requirement object: id, label, status, evidence, repairDisposition, repairTarget,
// manualAction. A missing disposition is "not-needed" when implemented, else "propose".
Json requirement(std::string_view id, std::string_view label, std::string_view status, std::string evidence,
                 std::optional<std::string_view> disposition, std::optional<std::string> target,
                 std::optional<std::string_view> manual_action);

// The action text of a repair proposal item for a requirement id and its label.
std::string repair_action(std::string_view id, std::string_view label);

// The proposal items for the requirements that still need work, in order.
Json repair_proposal(const Json& requirements);

// Outcome of reading a JSON file of the project.
struct JsonRead {
  enum class Kind { Parsed, Missing, Invalid } kind = Kind::Missing;
  Json value;
  std::string error;  // the parser's message when invalid
};

// The audit context shared by every check.
struct Ctx {
  const workspace::WorkspaceReader& reader;
  const fs::path& root;
  std::unordered_map<std::string, std::string> paths;  // semantic key -> project-relative path

  std::string rel(const std::string& key) const;
  fs::path join(const std::string& rel_path) const;  // an absolute path replaces the root
  // The looks of a key's file: absence answers false, the empty text, Missing; a look or
  // read that failed otherwise is the error "read-failed: {path}: {system text}" (kind
  // read_failed), never absence.
  Result<bool> path_exists(const std::string& key) const;
  Result<std::string> read_text(const std::string& key) const;
  Result<JsonRead> read_json(const std::string& key) const;
};

// The default semantic path map.
std::unordered_map<std::string, std::string> default_paths();

// The text before the last "/"; "" when the only "/" is the first character; "." when
// there is none.
std::string dirname_slash(std::string_view path);
// The relative path from directory `dir` to `path`, both "/"-separated and normalised.
std::string relative_slash(std::string_view dir, std::string_view path);

// The "bootstrap-audit/v1" report. `manifest` is absolute or relative to `root`.
Json audit_project(const workspace::WorkspaceReader& reader, const fs::path& root,
                   const std::optional<std::string>& manifest);

}  // namespace vorn::bootstrap
