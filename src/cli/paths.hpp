#pragma once
#include <filesystem>

namespace vorn::cli {

// An absolute path for a command-line path: a relative one is joined to the working
// directory (or "." when that cannot be read) with "." and ".." removed lexically; an
// absolute one comes back unchanged. No symbolic link is resolved, nothing is checked.
std::filesystem::path to_abs_lexical(const std::filesystem::path& p);
// The same against a given base directory.
std::filesystem::path to_abs_lexical(const std::filesystem::path& p, const std::filesystem::path& base);

}  // namespace vorn::cli
