#pragma once
// Paths as the command line takes them: a typed path made absolute lexically (no link
// resolved), and the check that a command's root directory exists before its handler runs.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace vorn::cli {

// An absolute path for a command-line path: a relative one is joined to the working
// directory (or "." when that cannot be read) with "." and ".." removed lexically; an
// absolute one comes back unchanged. No symbolic link is resolved, nothing is checked.
std::filesystem::path to_abs_lexical(const std::filesystem::path& p);
// The same against a given base directory.
std::filesystem::path to_abs_lexical(const std::filesystem::path& p, const std::filesystem::path& base);

// A command's root (or project) directory must exist: a typo must never be taken for an
// empty project that passes its checks or gets created. `dir` is the path as the command
// uses it (links followed), `given` the text the user typed, shown in the error
// "root not found: {given}". The entry applies it to every root option of the grammar
// (grammar::Opt::root) before the command's handler runs.
Status require_root_dir(const std::filesystem::path& dir, std::string_view given);

}  // namespace vorn::cli
