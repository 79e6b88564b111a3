// Command-line paths made absolute without touching the file system.
#include "cli/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorn::cli {

// Joins a typed path to a base one component at a time, so "." and ".." go by text alone. The
// one-argument form picks the base and hands over to the two-argument form; require_root_dir is
// the part that does ask the disk.
std::filesystem::path to_abs_lexical(const std::filesystem::path& p) {
  if (p.is_absolute()) return p;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::current_path(ec);
  if (ec || base.empty()) base = ".";
  return to_abs_lexical(p, base);
}

std::filesystem::path to_abs_lexical(const std::filesystem::path& p, const std::filesystem::path& base) {
  if (p.is_absolute()) return p;
  std::filesystem::path out = base;
  for (const auto& comp : p) {
    const std::string c = comp.string();
    if (c.empty() || c == ".") continue;  // repeated or trailing separators, "."
    if (c == "..") {
      // At the root there is nothing left to drop: base "/a" with "../../b" goes "/a", "/", "/",
      // then "/b".
      if (out.has_relative_path()) out = out.parent_path();
      else if (!out.is_absolute() && !out.empty()) out = out.parent_path();
      continue;
    }
    out /= comp;
  }
  return out;
}

Status require_root_dir(const std::filesystem::path& dir, std::string_view given) {
  struct stat st;
  // stat follows links, so a link to a directory passes.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return err("root not found: " + std::string(given));
}

}  // namespace vorn::cli
