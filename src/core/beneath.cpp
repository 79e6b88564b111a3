#include "core/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.hpp"

namespace vorn::beneath {

std::string errno_text(int e) { return std::strerror(e); }

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Status write_all(int fd, std::string_view content) {
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

Error outside_error() { return err(ErrorKind::path_outside_root, "path-outside-root"); }
Error not_regular_error() { return err(ErrorKind::target_not_regular, std::string(kNotRegular)); }

namespace {

std::atomic<bool> g_no_openat2{false};

// How many times a walk beneath the root is made when the kernel could not tell that a
// ".." on it stayed beneath. A link's target may hold "..", and the kernel refuses such a
// walk (EAGAIN) whenever a rename or a mount anywhere on the machine raced it; a storm of
// renames fails a handful of walks in a row. Past this many the open fails with EAGAIN.
constexpr int kBeneathWalks = 128;

// Opens `rel` (relative, normalised, without "..") beneath the directory `base`: no
// component may lead out of it, whether by "..", an absolute link or a link to outside.
int open_beneath(int base, const fs::path& rel, int flags, mode_t mode = 0) {
  flags |= O_CLOEXEC;
  const bool with_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const char* p = rel.empty() ? "." : rel.c_str();
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    how.mode = with_mode ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long r = -1;
    for (int walk = 0; walk < kBeneathWalks; ++walk) {
      r = ::syscall(SYS_openat2, base, p, &how, sizeof how);
      if (r >= 0 || errno != EAGAIN) break;
    }
    if (r >= 0 || errno != ENOSYS) return static_cast<int>(r);
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  // A kernel without openat2: walk the components without following any link, so a
  // link on the way is refused (as one leading out of the root would be).
  Fd cur(::dup(base));
  if (!cur) return -1;
  std::vector<std::string> parts;
  for (const auto& c : rel) parts.push_back(c.string());
  if (parts.empty()) return ::openat(cur.fd, ".", flags, mode);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(cur.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR) errno = EXDEV;
      return -1;
    }
    cur = Fd(next);
  }
  int r = ::openat(cur.fd, parts.back().c_str(), flags | O_NOFOLLOW, mode);
  if (r < 0 && errno == ELOOP && (flags & O_DIRECTORY)) errno = EXDEV;
  return r;
}

}  // namespace

std::optional<std::pair<fs::path, fs::path>> split_under_root(const fs::path& root, const fs::path& path,
                                                              bool allow_absolute) {
  if (path.empty()) return std::nullopt;
  if (path.is_absolute() && !allow_absolute) return std::nullopt;
  std::error_code ec;
  fs::path abs_root = paths::lexically_normal(fs::absolute(root, ec), paths::LeadingParent::keep);
  if (ec) return std::nullopt;
  fs::path joined = path.is_absolute() ? paths::lexically_normal(path, paths::LeadingParent::keep) : paths::lexically_normal(abs_root / path, paths::LeadingParent::keep);
  if (!is_within(joined, abs_root) || joined == abs_root) return std::nullopt;
  fs::path rel;
  auto j = joined.begin();
  for (auto o = abs_root.begin(); o != abs_root.end(); ++o) {
    if (o->empty()) continue;
    ++j;
  }
  for (; j != joined.end(); ++j) rel /= *j;
  if (rel.empty()) return std::nullopt;
  return std::make_pair(abs_root, rel);
}

Result<Fd> make_dirs_beneath(int base, const fs::path& rel_dir, mode_t mode) {
  Fd cur(::dup(base));
  if (!cur) return err(errno_text(errno));
  fs::path prefix;
  for (const auto& c : rel_dir) {
    if (c.empty() || c == ".") continue;
    prefix /= c;
    // Each level is reached from `base` again, as a write reaches it, so a link at a level
    // (there before, or swapped in between the mkdirat and the open) is followed only while
    // it stays beneath `base`; the mkdirat itself is made in the level just opened.
    int next = open_beneath(base, prefix, O_RDONLY | O_DIRECTORY);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(cur.fd, c.c_str(), mode) != 0 && errno != EEXIST) return err(errno_text(errno));
      next = open_beneath(base, prefix, O_RDONLY | O_DIRECTORY);
    }
    if (next < 0) return errno == EXDEV ? outside_error() : err(walk_error_text(errno));
    cur = Fd(next);
  }
  return Result<Fd>(std::move(cur));
}

Result<Fd> make_dirs(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  const fs::path abs = paths::lexically_normal(dir.empty() ? fs::current_path(ec) : fs::absolute(dir, ec),
                                               paths::LeadingParent::keep);
  if (ec) return err(ec.message());
  // The nearest ancestor that is there is opened as named (links on its way followed: it
  // is where the user put it); only the levels below it are made, beneath its descriptor.
  fs::path existing = abs;
  fs::path rel;
  for (;;) {
    int fd = ::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      Fd top(fd);
      return make_dirs_beneath(top.fd, rel, mode);
    }
    if (errno != ENOENT || existing == existing.parent_path()) return err(errno_text(errno));
    rel = rel.empty() ? existing.filename() : existing.filename() / rel;
    existing = existing.parent_path();
  }
}

Result<Located> locate(const fs::path& root, const fs::path& path, bool create_parents, bool open_dir,
                       bool allow_absolute) {
  auto split = split_under_root(root, path, allow_absolute);
  if (!split) return outside_error();
  Located out;
  out.rel = split->second;
  out.name = out.rel.filename().string();
  int r = ::open(split->first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r < 0 && errno == ENOENT && create_parents) {
    auto made = make_dirs(split->first);
    if (!made) return made.failure();
    r = made->release();
  }
  if (r < 0) return err(errno_text(errno));
  out.root = Fd(r);
  if (!open_dir) return out;
  const fs::path rel_dir = out.rel.parent_path();
  int d = open_beneath(out.root.fd, rel_dir, O_RDONLY | O_DIRECTORY);
  if (d < 0 && errno == ENOENT && create_parents) {
    auto made = make_dirs_beneath(out.root.fd, rel_dir);
    if (!made) return made.failure();
    d = made->release();
  }
  if (d < 0) return errno == EXDEV ? outside_error() : err(walk_error_text(errno));
  out.dir = Fd(d);
  return out;
}

Result<fs::path> confine(const fs::path& root, const fs::path& path, bool allow_absolute) {
  if (path.empty()) return outside_error();
  if (path.is_absolute() && !allow_absolute) return outside_error();
  std::error_code ec;
  fs::path abs_root = paths::lexically_normal(fs::absolute(root, ec), paths::LeadingParent::keep);
  if (ec) return outside_error();
  fs::path joined = path.is_absolute() ? paths::lexically_normal(path, paths::LeadingParent::keep) : paths::lexically_normal(abs_root / path, paths::LeadingParent::keep);
  if (!is_within(joined, abs_root) || joined == abs_root) return outside_error();

  // The nearest existing ancestor of the target must resolve inside the real root.
  fs::path probe = joined.parent_path();
  for (;;) {
    struct stat st;
    if (::lstat(probe.c_str(), &st) == 0) break;
    if (probe == probe.parent_path()) break;
    probe = probe.parent_path();
  }
  // The root itself does not exist yet: everything from it down will be created.
  if (!is_within(probe, abs_root)) return joined;
  fs::path real_root = fs::canonical(abs_root, ec);
  if (ec) return outside_error();
  fs::path real_parent = fs::canonical(probe, ec);
  if (ec) return outside_error();
  if (!is_within(real_parent, real_root)) return outside_error();
  return joined;
}

Result<int> open_dir_beneath(const fs::path& root, const fs::path& path, bool create_parents) {
  auto loc = locate(root, path, create_parents, /*open_dir=*/true);
  if (!loc) return loc.failure();
  return loc->dir.release();
}

std::string walk_error_text(int e) {
  if (e == EAGAIN)
    return "the walk was refused " + std::to_string(kBeneathWalks) + " times because renames raced it (" +
           errno_text(e) + ")";
  return errno_text(e);
}

Error read_failure(std::string_view shown, int e) {
  return err(ErrorKind::read_failed, "read-failed: " + std::string(shown) + ": " + walk_error_text(e));
}

namespace {

// The root of a read beneath it, open, and the path relative to it; -1 with errno when the
// root cannot be opened, and EXDEV when the path lies outside it.
int open_read_root(const fs::path& root, const fs::path& path, fs::path& rel) {
  auto split = split_under_root(root, path, /*allow_absolute=*/true);
  if (!split) {
    errno = EXDEV;
    return -1;
  }
  rel = split->second;
  return ::open(split->first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// What an open for a read that failed with `e` answers: nothing for a name that is not
// there or one outside the root, else the error.
Result<bool> open_failed(const fs::path& shown, int e) {
  if (is_absent(e) || e == EXDEV) return false;
  return read_failure(shown.string(), e);
}

// A regular file beneath the root, opened for reading without blocking, with its status;
// nothing as the readers answer it.
Result<std::optional<std::pair<Fd, struct stat>>> open_regular_beneath(const fs::path& root, const fs::path& path) {
  using Opened = std::optional<std::pair<Fd, struct stat>>;
  fs::path rel;
  Fd top(open_read_root(root, path, rel));
  if (!top) {
    if (auto f = open_failed(path, errno); !f) return f.failure();
    return Opened{};
  }
  Fd fd(open_beneath(top.fd, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int e = errno;
    // A FIFO or socket that refuses a non-blocking open is no regular file: nothing.
    if (e == ENXIO) return Opened{};
    if (auto f = open_failed(path, e); !f) return f.failure();
    return Opened{};
  }
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return read_failure(path.string(), errno);
  if (!S_ISREG(st.st_mode)) return Opened{};
  return Opened{std::pair<Fd, struct stat>{std::move(fd), st}};
}

}  // namespace

Result<std::optional<Range>> read_range_beneath(const fs::path& root, const fs::path& path, uint64_t offset,
                                                size_t count) {
  auto opened = open_regular_beneath(root, path);
  if (!opened) return opened.failure();
  if (!*opened) return std::optional<Range>{};
  const Fd& fd = (*opened)->first;
  const struct stat& st = (*opened)->second;
  Range out;
  out.size = static_cast<uint64_t>(st.st_size);
  if (offset >= out.size) return std::optional<Range>{std::move(out)};
  out.bytes.resize(static_cast<size_t>(std::min<uint64_t>(count, out.size - offset)));
  size_t got = 0;
  while (got < out.bytes.size()) {
    ssize_t n = ::pread(fd.fd, out.bytes.data() + got, out.bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failure(path.string(), errno);
    if (n == 0) break;  // the file was cut meanwhile: it holds no more
    got += static_cast<size_t>(n);
  }
  out.bytes.resize(got);
  return std::optional<Range>{std::move(out)};
}

Result<std::optional<std::string>> read_beneath(const fs::path& root, const fs::path& path) {
  auto opened = open_regular_beneath(root, path);
  if (!opened) return opened.failure();
  if (!*opened) return std::optional<std::string>{};
  const Fd& fd = (*opened)->first;
  const struct stat& st = (*opened)->second;
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failure(path.string(), errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>{std::move(out)};
}

int open_beneath_fd(int dir_fd, const fs::path& rel, int flags) { return open_beneath(dir_fd, rel, flags); }

Result<EntryKind> kind_beneath(const fs::path& root, const fs::path& path) {
  fs::path rel;
  Fd top(open_read_root(root, path, rel));
  if (!top) {
    if (auto f = open_failed(path, errno); !f) return f.failure();
    return EntryKind::kMissing;
  }
  Fd dir(open_beneath(top.fd, rel.parent_path(), O_RDONLY | O_DIRECTORY));
  if (!dir) {
    if (auto f = open_failed(path, errno); !f) return f.failure();
    return EntryKind::kMissing;
  }
  struct stat st;
  if (::fstatat(dir.fd, rel.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (auto f = open_failed(path, errno); !f) return f.failure();
    return EntryKind::kMissing;
  }
  if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

Result<bool> exists_beneath(const fs::path& root, const fs::path& path) {
  auto kind = kind_beneath(root, path);
  if (!kind) return kind.failure();
  return *kind != EntryKind::kMissing;
}

namespace {

// A regular file with no link left: its last name is being removed, or renamed over, at
// this instant (the name may still lead to it for a while, as long as its remover waits
// for the processor).
bool losing_its_name(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 0; }

// How often open_own opens a name again, and the pause before each time (doubled up to
// kMostPause): together about a second, far longer than a removal or a rename lasts.
constexpr int kOpens = 100;
constexpr useconds_t kFirstPause = 50, kMostPause = 10000;

}  // namespace

bool is_own_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

Result<std::optional<struct stat>> stat_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>{};
    return err(errno_text(errno));
  }
  if (losing_its_name(st)) return std::optional<struct stat>{};
  return std::optional<struct stat>{st};
}

Result<Opened> open_own(int dir, const std::string& name, int flags, bool create, mode_t mode) {
  constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // What stands at the name now, for the refusal of an open that failed.
  auto refused_or = [&](int e) -> Error {
    auto there = stat_at(dir, name);
    if (e == ELOOP || (there && *there && !is_own_file(**there))) return not_regular_error();
    return err(errno_text(e));
  };
  useconds_t pause = kFirstPause;
  for (int attempt = 0; attempt < kOpens; ++attempt) {
    if (attempt > 0) {
      ::usleep(pause);
      pause = std::min(pause * 2, kMostPause);
    }
    // Looked at first, so that no FIFO or device is opened at all.
    auto there = stat_at(dir, name);
    if (there && *there && !is_own_file(**there)) return not_regular_error();
    Opened o;
    o.fd = Fd(::openat(dir, name.c_str(), flags | kOpen));
    if (!o.fd && errno == ENOENT && create) {
      o.fd = Fd(::openat(dir, name.c_str(), flags | kOpen | O_CREAT | O_EXCL, mode));
      if (!o.fd && errno == EEXIST) continue;  // another writer made it meanwhile
      o.created = bool(o.fd);
    }
    if (!o.fd) return refused_or(errno);
    struct stat st;
    if (::fstat(o.fd.fd, &st) != 0) return err(errno_text(errno));
    if (losing_its_name(st)) continue;  // removed or renamed over: open what stands there next
    if (!is_own_file(st)) return not_regular_error();
    ::fcntl(o.fd.fd, F_SETFL, flags & ~O_NONBLOCK);
    return o;
  }
  return not_regular_error();
}

Error outside_refusal(std::string_view shown) {
  return err(ErrorKind::path_outside_root, "blocked-with-reason(path-outside-root): " + std::string(shown));
}

Error not_regular_refusal(std::string_view shown) {
  return err(ErrorKind::target_not_regular, "blocked-with-reason(target-not-regular): " + std::string(shown));
}

Error write_refusal(const Error& error, std::string_view shown, std::string failed) {
  if (error.kind == ErrorKind::path_outside_root) return outside_refusal(shown);
  if (error.kind == ErrorKind::target_not_regular) return not_regular_refusal(shown);
  return err(ErrorKind::write_failed, std::move(failed));
}

}  // namespace vorn::beneath
