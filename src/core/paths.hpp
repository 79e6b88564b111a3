#pragma once
// Path text worked out without touching the file system: the lexical normal form of a
// path and a path's text relative to a project root, as shown in messages and records.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::paths {

// What a ".." does when no name is left before it to remove. Above the root of an
// absolute path it is always dropped ("/.." is "/").
enum class LeadingParent {
  keep,  // "../a/../b" stays "../b": the path still names something outside its start
  drop,  // "../a/../b" becomes "b": the path is read as confined to its start
};

// The names of `path` in lexical normal form: split at "/", empty names and "." dropped,
// ".." removing the name before it (see LeadingParent when there is none). The root of
// an absolute path is not among the names.
std::vector<std::string> names(std::string_view path, LeadingParent leading);

// The lexical normal form of `path`: its names joined with "/", after "/" when the path is
// absolute. "" for a relative path that normalises to nothing ("." or "a/..").
std::filesystem::path lexically_normal(const std::filesystem::path& path, LeadingParent leading);

// How `rel` shows a path that lies under the root.
enum class RelForm {
  as_joined,  // the components after the root as the path holds them (a trailing "/" stays)
  names,      // the names after the root joined with "/", empty components dropped
};

// The rest of `path` below `root` when `path` lies under it, compared component by
// component (so /pq/a.json does not lie under /p; empty components of the root, as a
// final "/" gives, match nothing); nothing when it does not. The text is the path's own:
// no "." or ".." resolved, invalid UTF-8 and backslashes kept. `path` equal to `root`
// answers "".
std::optional<std::string> under(const std::filesystem::path& root, const std::filesystem::path& path,
                                 RelForm form = RelForm::as_joined);

// `path` relative to `root`, compared component by component (empty components of the
// root, as a final "/" gives, match nothing); the whole path when it does not lie under
// the root. Invalid UTF-8 is replaced and backslashes are turned into forward slashes.
std::string rel(const std::filesystem::path& root, const std::filesystem::path& path,
                RelForm form = RelForm::as_joined);

// The text of a "/"-separated path before its last "/"; "" when the only "/" is the first
// character; "." when there is none.
std::string dirname_slash(std::string_view path);

// The relative path from folder `dir` to `path`, both "/"-separated and read in lexical
// normal form with leading ".." dropped; "" when they name the same place.
std::string relative_slash(std::string_view dir, std::string_view path);

}  // namespace vorn::paths
