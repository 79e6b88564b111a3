#pragma once
// The project's audit line (docs/.vorn/audit.jsonl): the one owner of its form. The
// controlled change (core/apply) writes the line of an applied change with it, and the
// recorded change (core/journal) reads that line back and writes the answer for a change
// that did not land whole.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vorn::audit_line {

namespace fs = std::filesystem;

// The project root as a line names it (its text made valid UTF-8).
std::string root_text(const fs::path& root);

// What stands at a path before or after a change: "path", "existed", "beforeSha256" (or
// "afterSha256", with `after`) and "bytes", the last two null for a path with no file.
Json snapshot(const std::string& path, const std::optional<std::string>& bytes, bool after);

// The line of an applied change.
struct Applied {
  std::string actor;
  std::string action;
  fs::path project_root;
  std::string token;
  std::vector<Json> preconditions;
  std::vector<std::string> changed_paths;
  std::vector<Json> before, after;  // snapshots, one per changed path
  std::vector<std::string> validation_handoff;
};
Json applied(const Applied& line);

// A path an applied line changes, with the SHA-256 of what stands there before and after
// the change (nothing: no file).
struct PathChange {
  std::string path;
  std::optional<std::string> before;
  std::optional<std::string> after;
};
// The paths `line` changes, read back from its snapshots; nothing for a line that records
// no applied change (an answer) or whose snapshots do not pair up path by path.
std::optional<std::vector<PathChange>> changes_of(const Json& line);

// The answer for `line`'s change, missing at `not_applied`: "partly-applied" when another
// path holds its change, else "not-applied".
Json answer(const fs::path& root, const Json& line, const std::vector<std::string>& not_applied, bool partly);

}  // namespace vorn::audit_line
