#include "core/workspace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/file_read.hpp"
#include "core/text.hpp"

namespace vorn::workspace {

namespace {
bool stat_follow(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }
}  // namespace

std::optional<std::string> read_bytes(const fs::path& p) {
  file_read::FileRead r = file_read::read_file(p);
  if (!r.ok()) return std::nullopt;
  return std::move(r.bytes);
}

bool LocalFs::exists(const fs::path& p) const {
  struct stat st;
  return stat_follow(p, st);
}

bool LocalFs::is_file(const fs::path& p) const {
  struct stat st;
  return stat_follow(p, st) && S_ISREG(st.st_mode);
}

bool LocalFs::is_dir(const fs::path& p) const {
  struct stat st;
  return stat_follow(p, st) && S_ISDIR(st.st_mode);
}

std::optional<std::string> LocalFs::read_text(const fs::path& p) const {
  if (!is_file(p)) return std::nullopt;
  auto bytes = read_bytes(p);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::vector<fs::path> LocalFs::list_dir(const fs::path& p) const {
  std::vector<fs::path> out;
  DIR* d = ::opendir(p.c_str());
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.push_back(p / e->d_name);
  }
  ::closedir(d);
  return out;
}

std::vector<std::string> list_names(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

}  // namespace vorn::workspace
