#include "core/workspace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/beneath.hpp"
#include "core/file_read.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace vorn::workspace {

bool nothing_to_list(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP || e == EXDEV; }

Error unlistable(const fs::path& shown, int e) {
  return err(ErrorKind::unlistable, shown.string() + ": " + std::strerror(e));
}

file_read::FileRead WalkDir::read_file(std::string_view name) const {
  file_read::FileRead r;
  if (auto t = read_text(name)) {
    r.bytes = std::move(*t);
  } else {
    r.failure = file_read::Failure::missing;
    r.error = ENOENT;
  }
  return r;
}

file_read::FileRead WorkspaceReader::read_file(const fs::path& p) const {
  file_read::FileRead r;
  if (auto t = read_text(p)) {
    r.bytes = std::move(*t);
  } else if (is_file(p)) {
    r.failure = file_read::Failure::io;
    r.error = EIO;
  } else {
    r.failure = file_read::Failure::missing;
    r.error = ENOENT;
  }
  return r;
}

// The root of a confined reader. Its descriptors are opened on first use (and again
// after a failed open, so a root made later in the command is found) and kept.
struct LocalFs::Root {
  std::string abs;  // lexically normal, absolute
  fs::path cwd;     // what a relative path given to the reader is joined to
  std::mutex mu;
  int fd = -1;       // the root as given (O_PATH)
  int real_fd = -1;  // its resolved form (O_PATH), for links written as absolute paths
  std::string real;

  ~Root() {
    if (fd >= 0) ::close(fd);
    if (real_fd >= 0) ::close(real_fd);
  }

  // `p` relative to the root ("" for the root itself), lexically; nothing when it does
  // not lie under the root.
  std::optional<std::string> rel_of(const fs::path& p) const {
    const fs::path joined = p.is_absolute() ? p : cwd / p;
    const std::string n = paths::lexically_normal(joined, paths::LeadingParent::keep).string();
    if (n == abs) return std::string();
    const size_t len = abs == "/" ? 0 : abs.size();
    if (n.size() <= len + 1 || n.compare(0, len, abs) != 0 || n[len] != '/') return std::nullopt;
    return n.substr(len + 1);
  }

  int root_fd() {
    std::lock_guard<std::mutex> g(mu);
    if (fd < 0) fd = ::open(abs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
  }

  // The resolved root and its descriptor, or -1.
  int real_root(std::string& out) {
    std::lock_guard<std::mutex> g(mu);
    if (real_fd < 0) {
      char buf[PATH_MAX];
      if (!::realpath(abs.c_str(), buf)) return -1;
      real = buf;
      real_fd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (real_fd < 0) return -1;
    }
    out = real;
    return real_fd;
  }
};

LocalFs::LocalFs(const fs::path& root) : root_(std::make_shared<Root>()) {
  std::error_code ec;
  root_->cwd = fs::current_path(ec);
  if (ec) root_->cwd = "/";
  const fs::path joined = root.is_absolute() ? root : root_->cwd / root;
  root_->abs = paths::lexically_normal(joined, paths::LeadingParent::keep).string();
  if (root_->abs.empty()) root_->abs = "/";
}

bool LocalFs::holds(const fs::path& p) const { return root_ && root_->rel_of(p).has_value(); }

int LocalFs::open_path(const fs::path& p, int flags, bool* outside) const {
  if (outside) *outside = false;
  if (!root_) return ::open(p.c_str(), flags | O_CLOEXEC);
  Root& r = *root_;
  auto rel = r.rel_of(p);
  if (!rel) {
    if (outside) *outside = true;
    errno = EXDEV;
    return -1;
  }
  const int rfd = r.root_fd();
  if (rfd < 0) return -1;
  int fd = beneath::open_beneath_fd(rfd, *rel, flags);
  if (fd >= 0) {
    // Without openat2 a final link is opened itself (O_PATH with O_NOFOLLOW), not followed.
    struct stat st;
    if (!(flags & O_PATH) || ::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return fd;
    ::close(fd);
  } else if (errno != EXDEV && errno != ELOOP) {
    return -1;
  }
  // A link written as an absolute path, or one that climbs out of the root and back in:
  // it counts where it ends, when the path resolved in full lies inside the real root.
  const std::string joined = r.abs == "/" ? "/" + *rel : r.abs + "/" + *rel;
  char buf[PATH_MAX];
  if (!::realpath(joined.c_str(), buf)) return -1;  // dangling or a loop: absent
  std::string real_root;
  const int real_fd = r.real_root(real_root);
  if (real_fd < 0) return -1;
  const std::string real = buf;
  std::string real_rel;
  if (real != real_root) {
    const size_t len = real_root == "/" ? 0 : real_root.size();
    if (real.size() <= len + 1 || real.compare(0, len, real_root) != 0 || real[len] != '/') {
      if (outside) *outside = true;
      errno = EXDEV;
      return -1;
    }
    real_rel = real.substr(len + 1);
  }
  fd = beneath::open_beneath_fd(real_fd, real_rel, flags);
  if (fd < 0 && errno == EXDEV && outside) *outside = true;
  return fd;
}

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
  Result<bool> present(std::string_view name) const override { return reader_.present(dir_ / fs::path(name)); }
  std::optional<std::string> read_text(std::string_view name) const override {
    return reader_.read_text(dir_ / fs::path(name));
  }
  file_read::FileRead read_file(std::string_view name) const override {
    return reader_.read_file(dir_ / fs::path(name));
  }

 private:
  const WorkspaceReader& reader_;
  const fs::path& dir_;
};

Status walk_paths(const WorkspaceReader& reader, const fs::path& d, size_t depth, const WalkVisit& visit) {
  PathDir dir(reader, d);
  auto listed = reader.list_dir(d);
  if (!listed) return listed.failure();
  for (const auto& p : *listed) {
    EntryKind kind = EntryKind::other;
    std::optional<Error> failure;
    if (reader.is_dir(p)) {
      kind = is_symlink_at(p) ? EntryKind::dir_link : EntryKind::dir;
    } else if (reader.is_file(p)) {
      kind = EntryKind::file;
    } else if (auto there = reader.present(p); !there) {
      // Neither, because it could not be looked at: that failure, never "no file".
      kind = EntryKind::unreadable;
      failure = there.failure();
    }
    const std::string name = p.filename().string();
    if (visit(WalkEntry{name, kind, depth, dir, failure ? &*failure : nullptr}) && kind == EntryKind::dir) {
      if (Status st = walk_paths(reader, p, depth + 1, visit); !st) return st;
    }
  }
  return {};
}

// A directory of a walk held open: `prefix` is its joined path with a trailing separator,
// so that an entry's joined path is `prefix` + name. A joined path of PATH_MAX bytes or
// more fails with ENAMETOOLONG on the path calls; the same entry fails here too. With a
// confined reader (`confined`), an entry that is a symbolic link is looked at by its
// joined path through that reader; every other entry lies inside the root already, as
// the directory does.
class FdDir final : public WalkDir {
 public:
  FdDir(int fd, const std::string& prefix, const LocalFs* confined) : fd_(fd), prefix_(prefix), confined_(confined) {}
  bool fits(std::string_view name) const { return prefix_.size() + name.size() < PATH_MAX; }
  fs::path joined(std::string_view name) const { return fs::path(prefix_ + std::string(name)); }
  bool exists(std::string_view name) const override {
    struct stat st;
    if (!fits(name)) return false;
    const std::string n(name);
    if (!confined_) return ::fstatat(fd_, n.c_str(), &st, 0) == 0;
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return !S_ISLNK(st.st_mode) || confined_->exists(joined(name));
  }
  // As LocalFs::present for the joined path: nothing there (ENOENT, ENOTDIR, a dangling
  // link, a loop of links) is false; a look that failed otherwise is its error.
  Result<bool> present(std::string_view name) const override {
    if (!fits(name)) return failed(name, ENAMETOOLONG);
    struct stat st;
    const std::string n(name);
    if (::fstatat(fd_, n.c_str(), &st, confined_ ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
      const int e = errno;
      if (beneath::is_absent(e) || e == ELOOP) return false;
      return failed(name, e);
    }
    if (confined_ && S_ISLNK(st.st_mode)) return confined_->present(joined(name));
    return true;
  }
  // The error of a look at the entry `name` that failed with `e`, its path shown as the
  // reader shows the joined path.
  Error failed(std::string_view name, int e) const {
    return confined_ ? confined_->read_failure(joined(name), e) : beneath::read_failure(prefix_ + std::string(name), e);
  }
  // As LocalFs::read_file: a regular file (links followed), opened without blocking, at
  // most the input cap.
  file_read::FileRead read_file(std::string_view name) const override {
    file_read::FileRead r;
    if (!fits(name)) {
      r.failure = file_read::Failure::io;
      r.error = ENAMETOOLONG;
      return r;
    }
    const std::string n(name);
    struct stat st;
    const int nofollow = confined_ ? AT_SYMLINK_NOFOLLOW : 0;
    if (::fstatat(fd_, n.c_str(), &st, nofollow) != 0) return file_read::open_failure(errno);
    if (S_ISLNK(st.st_mode)) return confined_->read_file(joined(name));
    if (!S_ISREG(st.st_mode)) {
      r.failure = file_read::Failure::not_regular;
      r.error = S_ISDIR(st.st_mode) ? EISDIR : 0;
      return r;
    }
    int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (confined_ ? O_NOFOLLOW : 0));
    if (fd < 0) {
      // Made a link since it was looked at: through the root, as any link.
      if (confined_ && errno == ELOOP) return confined_->read_file(joined(name));
      return file_read::open_failure(errno);
    }
    r = file_read::read_opened(fd, file_read::Options{});
    ::close(fd);
    return r;
  }
  std::optional<std::string> read_text(std::string_view name) const override {
    file_read::FileRead r = read_file(name);
    if (!r.ok() || !text::is_valid_utf8(r.bytes)) return std::nullopt;
    return std::move(r.bytes);
  }

 private:
  int fd_;
  const std::string& prefix_;
  const LocalFs* confined_;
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
  const LocalFs* confined;  // the reader, when it is confined to a root
  const WalkVisit& visit;
  size_t budget;
  size_t held = 0;
  std::string prefix;

  Error unlistable(int e) const {
    const fs::path p(prefix.size() > 1 && prefix.back() == '/' ? prefix.substr(0, prefix.size() - 1) : prefix);
    return confined ? confined->unlistable(p, e) : workspace::unlistable(p, e);
  }

  // Walks the directory open at `fd`, whose joined path is `prefix`; closes `fd`.
  Status run(int fd, size_t depth) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      const int e = errno;
      ::close(fd);
      return unlistable(e);
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(d);
      if (!e) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    if (errno != 0) {
      const int e = errno;
      ::closedir(d);
      return unlistable(e);
    }
    const int dfd = ::dirfd(d);
    ++held;
    FdDir dir(dfd, prefix, confined);
    for (const auto& name : names) {
      EntryKind kind = EntryKind::other;
      std::optional<Error> failure;
      struct stat st;
      if (!dir.fits(name)) {
        failure = dir.failed(name, ENAMETOOLONG);
      } else if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since it was listed is nothing there; a look that failed is that failure.
        const int e = errno;
        if (!beneath::is_absent(e)) failure = dir.failed(name, e);
      } else if (S_ISLNK(st.st_mode) && confined) {
        auto mode = confined->looked_mode(dir.joined(name));
        if (!mode) failure = mode.failure();
        else kind = S_ISDIR(*mode) ? EntryKind::dir_link : S_ISREG(*mode) ? EntryKind::file : EntryKind::other;
      } else if (S_ISLNK(st.st_mode)) {
        if (::fstatat(dfd, name.c_str(), &st, 0) == 0) {
          kind = S_ISDIR(st.st_mode) ? EntryKind::dir_link : S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
        } else {
          const int e = errno;
          if (!beneath::is_absent(e) && e != ELOOP) failure = dir.failed(name, e);
        }
      } else if (S_ISDIR(st.st_mode)) {
        kind = EntryKind::dir;
      } else if (S_ISREG(st.st_mode)) {
        kind = EntryKind::file;
      }
      if (failure) kind = EntryKind::unreadable;
      if (!visit(WalkEntry{name, kind, depth, dir, failure ? &*failure : nullptr}) || kind != EntryKind::dir) continue;
      const size_t mark = prefix.size();
      prefix += name;
      int child = -1;
      if (held < budget) child = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      Status sub;
      if (child >= 0) {
        prefix += '/';
        sub = run(child, depth + 1);
      } else if (held >= budget || errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: this subtree by joined paths.
        sub = walk_paths(reader, fs::path(prefix), depth + 1, visit);
      } else if (!nothing_to_list(errno)) {
        // Gone since it was looked at lists nothing; there and closed to us is an error.
        sub = unlistable(errno);
      }
      prefix.resize(mark);
      if (!sub) {
        --held;
        ::closedir(d);
        return sub;
      }
    }
    --held;
    ::closedir(d);
    return {};
  }
};
}  // namespace

std::unique_ptr<WalkDir> WorkspaceReader::hold_dir(const fs::path&) const { return nullptr; }

namespace {

// A folder held open on its own, with the joined path its entries are read by.
class HeldDir final : public WalkDir {
 public:
  HeldDir(int fd, std::string prefix, const LocalFs* confined)
      : fd_(fd), prefix_(std::move(prefix)), confined_(confined), dir_(fd, prefix_, confined) {}
  ~HeldDir() override { ::close(fd_); }
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;
  bool exists(std::string_view name) const override { return dir_.exists(name); }
  Result<bool> present(std::string_view name) const override { return dir_.present(name); }
  std::optional<std::string> read_text(std::string_view name) const override { return dir_.read_text(name); }
  // As LocalFs::read_file does for the joined path: opened (without blocking, a link not
  // followed when confined) and read; a link is read by its joined path, through the root.
  file_read::FileRead read_file(std::string_view name) const override {
    if (!dir_.fits(name)) return dir_.read_file(name);
    const std::string n(name);
    const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (confined_ ? O_NOFOLLOW : 0));
    if (fd < 0) {
      if (confined_ && errno == ELOOP) return confined_->read_file(dir_.joined(name));
      return file_read::open_failure(errno);
    }
    file_read::FileRead r = file_read::read_opened(fd, file_read::Options{});
    ::close(fd);
    return r;
  }

 private:
  int fd_;
  std::string prefix_;
  const LocalFs* confined_;
  FdDir dir_;
};

}  // namespace

std::unique_ptr<WalkDir> LocalFs::hold_dir(const fs::path& dir) const {
  const int fd = open_path(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  return std::make_unique<HeldDir>(fd, (dir / "").native(), root_ ? this : nullptr);
}

Status WorkspaceReader::walk(const fs::path& start, const WalkVisit& visit) const {
  return walk_paths(*this, start, 0, visit);
}

Status LocalFs::walk(const fs::path& start, const WalkVisit& visit) const {
  FdWalk w{*this, root_ ? this : nullptr, visit, held_budget(), 0, (start / "").native()};
  int fd = open_path(start, O_RDONLY | O_DIRECTORY);
  if (fd >= 0) return w.run(fd, 0);
  if (errno == EMFILE || errno == ENFILE) return walk_paths(*this, start, 0, visit);
  if (nothing_to_list(errno)) return {};
  return unlistable(start, errno);
}

Result<std::optional<std::string>> read_text_or_failure(const WorkspaceReader& reader, const fs::path& p,
                                                        const fs::path& shown) {
  file_read::FileRead r = reader.read_file(p);
  if (r.failure == file_read::Failure::io) return beneath::read_failure(shown.string(), r.error);
  if (!r.ok() || !text::is_valid_utf8(r.bytes)) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(r.bytes)};
}

std::optional<std::string> read_bytes(const fs::path& p) {
  file_read::FileRead r = file_read::read_file(p);
  if (!r.ok()) return std::nullopt;
  return std::move(r.bytes);
}

bool LocalFs::exists(const fs::path& p) const {
  struct stat st;
  if (!root_) return stat_follow(p, st);
  int fd = open_path(p, O_PATH);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {
// The mode of what the descriptor `fd` (closed here) stands for; 0 for no descriptor.
mode_t mode_of(int fd) {
  struct stat st;
  mode_t m = fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_mode : 0;
  if (fd >= 0) ::close(fd);
  return m;
}
}  // namespace

bool LocalFs::is_file(const fs::path& p) const {
  struct stat st;
  if (!root_) return stat_follow(p, st) && S_ISREG(st.st_mode);
  return S_ISREG(mode_of(open_path(p, O_PATH)));
}

Result<unsigned> LocalFs::looked_mode(const fs::path& p) const {
  bool outside = false;
  int fd = root_ ? open_path(p, O_PATH, &outside) : ::open(p.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (outside || beneath::is_absent(e) || e == ELOOP || e == EXDEV) return 0u;
    return read_failure(p, e);
  }
  struct stat st;
  const int rc = ::fstat(fd, &st);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return read_failure(p, e);
  return static_cast<unsigned>(st.st_mode);
}

Error LocalFs::read_failure(const fs::path& p, int e) const {
  auto rel = root_ ? root_->rel_of(p) : std::nullopt;
  return beneath::read_failure(rel && !rel->empty() ? *rel : p.string(), e);
}

Result<bool> LocalFs::regular_file(const fs::path& p) const {
  auto mode = looked_mode(p);
  if (!mode) return mode.failure();
  return S_ISREG(*mode);
}

Result<bool> LocalFs::present(const fs::path& p) const {
  auto mode = looked_mode(p);
  if (!mode) return mode.failure();
  return *mode != 0;
}

bool LocalFs::is_dir(const fs::path& p) const {
  struct stat st;
  if (!root_) return stat_follow(p, st) && S_ISDIR(st.st_mode);
  return S_ISDIR(mode_of(open_path(p, O_PATH)));
}

file_read::FileRead LocalFs::read_file(const fs::path& p) const { return read_file(p, file_read::Options{}); }

file_read::FileRead LocalFs::read_file(const fs::path& p, const file_read::Options& opts) const {
  if (!root_) return file_read::read_file(p, opts);
  bool outside = false;
  int fd = open_path(p, O_RDONLY | O_NONBLOCK | O_NOCTTY, &outside);
  if (fd < 0) {
    if (!outside) return file_read::open_failure(errno);
    file_read::FileRead r;
    r.failure = file_read::Failure::outside_root;
    r.error = EXDEV;
    return r;
  }
  file_read::FileRead r = file_read::read_opened(fd, opts);
  ::close(fd);
  return r;
}

std::optional<std::string> LocalFs::read_text(const fs::path& p) const {
  if (!root_ && !is_file(p)) return std::nullopt;
  file_read::FileRead r = read_file(p);
  if (!r.ok() || !text::is_valid_utf8(r.bytes)) return std::nullopt;
  return std::move(r.bytes);
}

namespace {
// The names of the open directory `d` (closed here), or the errno of the read that failed.
int names_of(DIR* d, std::vector<std::string>& out) {
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  const int e = errno;
  ::closedir(d);
  return e;
}

// The names of the directory open at `fd` (closed here), or the errno of the failure.
int names_at(int fd, std::vector<std::string>& out) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  return names_of(d, out);
}
}  // namespace

Error LocalFs::unlistable(const fs::path& p, int e) const {
  if (root_) {
    if (auto rel = root_->rel_of(p)) return workspace::unlistable(rel->empty() ? fs::path(".") : fs::path(*rel), e);
  }
  return workspace::unlistable(p, e);
}

Result<std::vector<std::string>> LocalFs::list_names(const fs::path& p) const {
  if (!root_) return workspace::list_names(p);
  std::vector<std::string> out;
  int fd = open_path(p, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (nothing_to_list(errno)) return out;
    return unlistable(p, errno);
  }
  if (int e = names_at(fd, out); e != 0) return unlistable(p, e);
  return out;
}

Result<std::vector<fs::path>> LocalFs::list_dir(const fs::path& p) const {
  auto names = list_names(p);
  if (!names) return names.failure();
  std::vector<fs::path> out;
  out.reserve(names->size());
  for (const auto& name : *names) out.push_back(p / name);
  return out;
}

std::optional<std::string> read_bytes(const fs::path& root, const fs::path& p) {
  file_read::FileRead r = LocalFs(root).read_file(p);
  if (!r.ok()) return std::nullopt;
  return std::move(r.bytes);
}

Result<std::vector<std::string>> list_names(const fs::path& dir) { return list_names(dir, dir); }

Result<std::vector<std::string>> list_names(const fs::path& dir, const fs::path& shown) {
  std::vector<std::string> out;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (nothing_to_list(errno)) return out;
    return unlistable(shown, errno);
  }
  if (int e = names_at(fd, out); e != 0) return unlistable(shown, e);
  return out;
}

FolderListing::~FolderListing() {
  if (listing_) ::closedir(static_cast<DIR*>(listing_));
}

Status FolderListing::open(const LocalFs& project, const fs::path& dir) {
  project_ = &project;
  dir_ = &dir;
  if (!project.is_dir(dir)) {
    // Not a directory, or one whose metadata cannot be read: only the first lists nothing.
    auto listed = project.list_names(dir);
    if (!listed) return listed.failure();
    return {};
  }
  // Held until the listing ends: a refusal of the visitor may still quote an entry of it.
  listing_ = ::opendir(dir.c_str());
  if (!listing_) {
    const int e = errno;
    if (nothing_to_list(e)) return {};
    return project.unlistable(dir, e);
  }
  joined_ = dir.native();
  joined_.push_back('/');
  entry_.joined = &joined_;
  entry_.folder = joined_.size();
  return {};
}

const ListedEntry* FolderListing::next() {
  if (!listing_) return nullptr;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(static_cast<DIR*>(listing_));
    if (!e) {
      failed_ = errno;  // a read of the listing that failed, or 0 at its end
      return nullptr;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entry_.name = name;
    entry_.link = e->d_type == DT_LNK;
    entry_.listed.reset();
    if (e->d_type == DT_REG) {
      entry_.listed = ListedType::regular;
    } else if (e->d_type == DT_UNKNOWN) {
      // The listing does not tell: a stat tells whether it is a link, the reader the rest.
      struct stat st;
      entry_.link = ::lstat(entry_.path().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    } else if (!entry_.link) {
      entry_.listed = ListedType::other;
    }
    return &entry_;
  }
}

Status FolderListing::finished() const {
  if (failed_ != 0) return project_->unlistable(*dir_, failed_);
  return {};
}

Result<ListedType> looked_type(const LocalFs& project, const ListedEntry& entry) {
  const fs::path p(entry.path());
  auto regular = project.regular_file(p);
  if (!regular) return regular.failure();
  if (*regular) return ListedType::regular;
  if (!entry.link) return ListedType::other;
  // Nothing there for the reader: a link that leads out when its target is there,
  // else one that leads nowhere.
  auto there = project.present(p);
  if (!there) return there.failure();
  std::error_code ec;
  if (!*there && fs::exists(p, ec)) return ListedType::outside;
  return ListedType::other;
}

}  // namespace vorn::workspace
