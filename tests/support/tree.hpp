#pragma once
// What lies below a directory, to compare a tree before and after a command: the one tree
// snapshot of the tests.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "support/slurp.hpp"

namespace vorn::test {

// Path below the directory (generic form) -> what is there.
using Tree = std::map<std::string, std::string>;

// Every entry below `dir` but those named in `ignore` (links not followed, none gone
// into): "file:" and the bytes of a regular file, "link:" and the target of a symbolic
// link, "dir" for a directory, "other" for anything else (a FIFO, a socket). Empty when
// `dir` is missing; a directory the test may not list shows with nothing below it.
inline Tree tree_snapshot(const std::filesystem::path& dir, const std::set<std::string>& ignore = {}) {
  namespace fs = std::filesystem;
  Tree out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Lexical: the entries lie below `dir` as listed, and a loop of links has no real path.
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (ignore.count(rel)) continue;
    std::error_code kind;
    const fs::file_status st = it->symlink_status(kind);
    if (fs::is_symlink(st)) out[rel] = "link:" + fs::read_symlink(it->path(), kind).string();
    else if (fs::is_directory(st)) out[rel] = "dir";
    else if (fs::is_regular_file(st)) out[rel] = "file:" + slurp(it->path());
    else out[rel] = "other";
  }
  return out;
}

// The files and links of a snapshot, without its directories and other entries.
inline Tree files_in(const Tree& tree) {
  Tree out;
  for (const auto& [rel, what] : tree)
    if (what != "dir" && what != "other") out.emplace(rel, what);
  return out;
}

}  // namespace vorn::test
