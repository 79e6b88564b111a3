#include "core/workspace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/file_read.hpp"
#include "core/text.hpp"

namespace vorn::workspace {

namespace {
bool stat_follow(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

bool is_symlink_at(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A directory of a walk seen through the reader's calls on joined paths.
class PathDir final : public WalkDir {
 public:
  PathDir(const WorkspaceReader& reader, const fs::path& dir) : reader_(reader), dir_(dir) {}
  bool exists(std::string_view name) const override { return reader_.exists(dir_ / fs::path(name)); }
  std::optional<std::string> read_text(std::string_view name) const override {
    return reader_.read_text(dir_ / fs::path(name));
  }

 private:
  const WorkspaceReader& reader_;
  const fs::path& dir_;
};

void walk_paths(const WorkspaceReader& reader, const fs::path& d, size_t depth, const WalkVisit& visit) {
  PathDir dir(reader, d);
  for (const auto& p : reader.list_dir(d)) {
    EntryKind kind = EntryKind::other;
    if (reader.is_dir(p))
      kind = is_symlink_at(p) ? EntryKind::dir_link : EntryKind::dir;
    else if (reader.is_file(p))
      kind = EntryKind::file;
    const std::string name = p.filename().string();
    if (visit(WalkEntry{name, kind, depth, dir}) && kind == EntryKind::dir) walk_paths(reader, p, depth + 1, visit);
  }
}

// A directory of a walk held open: `prefix` is its joined path with a trailing separator,
// so that an entry's joined path is `prefix` + name. A joined path of PATH_MAX bytes or
// more fails with ENAMETOOLONG on the path calls; the same entry fails here too.
class FdDir final : public WalkDir {
 public:
  FdDir(int fd, const std::string& prefix) : fd_(fd), prefix_(prefix) {}
  bool fits(std::string_view name) const { return prefix_.size() + name.size() < PATH_MAX; }
  bool exists(std::string_view name) const override {
    struct stat st;
    return fits(name) && ::fstatat(fd_, std::string(name).c_str(), &st, 0) == 0;
  }
  // As LocalFs::read_text: a regular file (links followed), opened without blocking,
  // at most the input cap, valid UTF-8.
  std::optional<std::string> read_text(std::string_view name) const override {
    if (!fits(name)) return std::nullopt;
    const std::string n(name);
    struct stat st;
    if (::fstatat(fd_, n.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   static_cast<unsigned long long>(st.st_size) <= file_read::kInputCap;
    file_read::FileRead r;
    if (regular) r = file_read::read_fd(fd, file_read::kInputCap);
    ::close(fd);
    if (!regular || !r.ok() || !text::is_valid_utf8(r.bytes)) return std::nullopt;
    return std::move(r.bytes);
  }

 private:
  int fd_;
  const std::string& prefix_;
};

// How many directory descriptors one walk may hold at once, one per level: well below
// the process's limit, leaving room for the reads the visitor does. Deeper levels are
// walked by joined paths.
size_t held_budget() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 64;
  if (rl.rlim_cur == RLIM_INFINITY) return 1u << 16;
  rlim_t cur = rl.rlim_cur;
  return static_cast<size_t>(cur > 256 ? cur - 128 : cur / 2);
}

struct FdWalk {
  const WorkspaceReader& reader;
  const WalkVisit& visit;
  size_t budget;
  size_t held = 0;
  std::string prefix;

  // Walks the directory open at `fd`, whose joined path is `prefix`; closes `fd`.
  void run(int fd, size_t depth) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    const int dfd = ::dirfd(d);
    ++held;
    FdDir dir(dfd, prefix);
    for (const auto& name : names) {
      EntryKind kind = EntryKind::other;
      struct stat st;
      if (dir.fits(name) && ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
          if (::fstatat(dfd, name.c_str(), &st, 0) == 0)
            kind = S_ISDIR(st.st_mode) ? EntryKind::dir_link : S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
        } else if (S_ISDIR(st.st_mode)) {
          kind = EntryKind::dir;
        } else if (S_ISREG(st.st_mode)) {
          kind = EntryKind::file;
        }
      }
      if (!visit(WalkEntry{name, kind, depth, dir}) || kind != EntryKind::dir) continue;
      const size_t mark = prefix.size();
      prefix += name;
      int child = -1;
      if (held < budget) child = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        prefix += '/';
        run(child, depth + 1);
      } else if (held >= budget || errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: this subtree by joined paths. Any other failure lists
        // nothing, as a directory that cannot be opened lists nothing.
        walk_paths(reader, fs::path(prefix), depth + 1, visit);
      }
      prefix.resize(mark);
    }
    --held;
    ::closedir(d);
  }
};
}  // namespace

void WorkspaceReader::walk(const fs::path& start, const WalkVisit& visit) const { walk_paths(*this, start, 0, visit); }

void LocalFs::walk(const fs::path& start, const WalkVisit& visit) const {
  FdWalk w{*this, visit, held_budget(), 0, (start / "").native()};
  int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    w.run(fd, 0);
  } else if (errno == EMFILE || errno == ENFILE) {
    walk_paths(*this, start, 0, visit);
  }
}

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
