#pragma once
// What every check of the bootstrap audit reads through: the project's semantic path map
// (a key such as "agentsEntry" to its project-relative path, a manifest may override it)
// and the looks of a key's file.
#include <filesystem>
#include <string>
#include <unordered_map>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::bootstrap_context {

namespace fs = std::filesystem;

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

}  // namespace vorn::bootstrap_context
