#pragma once
// Inventory of the "plan" tokens left over from the rename of the second delivery stage
// to "design": which files still hold such a token in their text and which files and
// folders hold one in their name, with the name each would get. Proposal only: nothing
// is ever written.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_design {

namespace fs = std::filesystem;

// Walks `folder` depth first in listing order, skipping ".git" and "node_modules": every
// entry goes to `entries` (a folder before its contents), every non-folder to `files` too.
// A link to a folder counts as a folder; a folder already open on the current descent (a
// link loop) is listed but not entered again. A folder that is there and cannot be listed
// stops the walk with the reader's error.
Status migrate_walk(const fs::path& folder, std::vector<fs::path>& files, std::vector<fs::path>& entries);

// `path` relative to `root` (component-wise; the whole path when outside), invalid UTF-8
// replaced, backslashes turned into "/".
std::string migrate_rel(const fs::path& root, const fs::path& path);

// The text with every Planning/Planned/Plan token (three spellings each) replaced by its
// design counterpart, one replacement after the other, also inside longer words.
std::string replace_token_case(std::string_view text);

// The "design-stage-migration/v1" report over the tree under `root`; the error of a folder
// of it that cannot be listed.
Result<Json> migrate_design_inventory(const fs::path& root);

}  // namespace vorn::workflow_design
