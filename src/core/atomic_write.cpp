#include "core/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "core/beneath.hpp"

namespace vorn::atomic_write {

using beneath::errno_text;
using beneath::Fd;
using beneath::is_within;
using beneath::kNotRegular;
using beneath::locate;
using beneath::not_regular_error;
using beneath::not_regular_refusal;
using beneath::outside_refusal;
using beneath::split_under_root;
using beneath::write_all;
using beneath::write_refusal;

namespace {

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}() & 0xffffffu;
  return std::to_string(seed) + "-" + std::to_string(counter.fetch_add(1));
}

// Linking an unnamed temporary file needs /proc (the unprivileged form of linkat);
// without it the named temporary file is used.
bool tmpfile_linkable() {
  static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
  return ok;
}

// The process that left `name` (a temporary file of this writer), or 0. A recorded name
// (".vorn-tmp-staged-…") has no owner here: it waits for the holder of the lock.
pid_t temp_owner(std::string_view name) {
  auto at = name.rfind(".vorn-tmp-");
  if (at == std::string_view::npos) return 0;
  std::string_view rest = name.substr(at + 10);
  pid_t pid = 0;
  size_t i = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10; ++i) pid = pid * 10 + (rest[i] - '0');
  if (i == 0 || (i < rest.size() && rest[i] != '-')) return 0;
  return pid;
}

// Whether `dir` is to be swept now: the first time this process writes in it. A
// directory is known by its device and inode number, and the process keeps a descriptor
// of each directory it remembers: a file system hands a freed inode number to the next
// new directory, so without the descriptor a directory removed after its sweep would
// make a new directory that gets its number look swept already (and its leftovers would
// stay). At most kKept directories are remembered; the oldest is forgotten first (and
// swept again should it be written in again, which costs a directory read).
bool first_sweep_of(int dir) {
  constexpr size_t kKept = 64;
  struct stat st;
  if (::fstat(dir, &st) != 0) return false;
  static std::mutex mu;
  static std::map<std::pair<dev_t, ino_t>, int> kept;  // the held descriptor of each
  static std::vector<std::pair<dev_t, ino_t>> order;   // oldest first
  std::lock_guard<std::mutex> g(mu);
  const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
  if (kept.count(key)) return false;
  int held = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return true;  // swept, but not remembered
  if (order.size() >= kKept) {
    ::close(kept[order.front()]);
    kept.erase(order.front());
    order.erase(order.begin());
  }
  kept[key] = held;
  order.push_back(key);
  return true;
}

// Removes the temporary files that processes which no longer run left in `dir` (a kill
// between naming a temporary file and its rename, or the named fallback). Each directory
// is swept once per process (see first_sweep_of).
void sweep_leftovers(int dir) {
  if (!first_sweep_of(dir)) return;
  int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return;
  }
  const pid_t self = ::getpid();
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    pid_t pid = temp_owner(name);
    if (pid <= 0 || pid == self) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat fst;
    if (::fstatat(dir, e->d_name, &fst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(fst.st_mode)) continue;
    ::unlinkat(dir, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

struct StagedHandle {
  int dir = -1;
  int tmp = -1;       // the unnamed temporary file, until it is named
  bool named = false;
  std::string tmp_name;
  std::string name;
  std::string recorded;  // the recorded name, once picked (recorded_name)
  StagedHandle() = default;
  StagedHandle(const StagedHandle&) = delete;
  StagedHandle& operator=(const StagedHandle&) = delete;
  ~StagedHandle() {
    if (tmp >= 0) ::close(tmp);
    if (dir >= 0) ::close(dir);
  }
};

namespace {

// Writes and fsyncs the content into a new temporary file of `dir` (an unnamed one when
// the file system allows it). `dir_path` only builds the reported paths.
Result<Staged> stage_in(Fd dir, const fs::path& dir_path, const std::string& name, std::string_view content,
                        std::optional<mode_t> mode = std::nullopt, bool refuse_link_to_non_regular = false) {
  // A device, FIFO, socket or directory at the target is never replaced by a file.
  struct stat tst;
  std::optional<std::pair<uid_t, gid_t>> owner;  // of the regular file replaced
  if (::fstatat(dir.fd, name.c_str(), &tst, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(tst.st_mode)) owner = std::make_pair(tst.st_uid, tst.st_gid);
    if (!S_ISREG(tst.st_mode) && !S_ISLNK(tst.st_mode)) return not_regular_error();
    if (S_ISLNK(tst.st_mode) && refuse_link_to_non_regular && ::fstatat(dir.fd, name.c_str(), &tst, 0) == 0 &&
        !S_ISREG(tst.st_mode))
      return not_regular_error();
  }
  sweep_leftovers(dir.fd);
  auto h = std::make_shared<StagedHandle>();
  h->name = name;
  fs::path target = dir_path / name;
  int fd = -1;
  if (tmpfile_linkable()) {
    fd = ::openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      return err(errno_text(errno));
  }
  if (fd >= 0) {
    h->tmp = fd;
    h->tmp_name = temp_path_for(fs::path(name), unique_suffix()).string();
  } else {
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      h->tmp_name = temp_path_for(fs::path(name), unique_suffix()).string();
      fd = ::openat(dir.fd, h->tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) return err(errno_text(errno));
    }
    if (fd < 0) return err("too many temporary file name collisions");
    h->named = true;
  }
  Status w = write_all(fd, content);
  // The new file keeps the owner and group of the one it replaces where the process may
  // give them (a process run as root writing a user's file); one that may not (EPERM, or
  // EINVAL for an owner outside its user namespace) leaves the file its own. Given before
  // the mode, since a change of owner clears the set-user-ID and set-group-ID bits.
  if (w && owner && (owner->first != ::geteuid() || owner->second != ::getegid()) &&
      ::fchown(fd, owner->first, owner->second) != 0 && errno != EPERM && errno != EINVAL)
    w = err(errno_text(errno));
  // Exact permission bits for the new file (not reduced by the umask), set on the
  // descriptor so that they hold before the file gets any name.
  if (w && mode && ::fchmod(fd, *mode) != 0) w = err(errno_text(errno));
  if (w && ::fsync(fd) != 0) w = err(errno_text(errno));
  if (h->named) {
    if (::close(fd) != 0 && w) w = err(errno_text(errno));
  }
  h->dir = dir.release();
  if (!w) {
    if (h->named) ::unlinkat(h->dir, h->tmp_name.c_str(), 0);
    return w.failure();
  }
  Staged s;
  s.tmp = dir_path / h->tmp_name;
  s.target = target;
  s.handle = std::move(h);
  return s;
}

}  // namespace

static Result<Staged> stage_beneath_with(const fs::path& root, const fs::path& path, std::string_view content,
                                         bool create_parents, bool refuse_link_to_non_regular) {
  auto loc = locate(root, path, create_parents, /*open_dir=*/true);
  if (!loc) return loc.failure();
  auto split = split_under_root(root, path, true);
  return stage_in(std::move(loc->dir), split->first / loc->rel.parent_path(), loc->name, content, std::nullopt,
                  refuse_link_to_non_regular);
}

namespace {

constexpr std::string_view kRecordedTag = ".vorn-tmp-staged-";

// The target's name with its last extension replaced by `tail`, in its directory.
fs::path with_tail(const fs::path& target, const std::string& tail) {
  // A target name close to the file system's limit of 255 bytes keeps a shortened stem,
  // so that its temporary file can still be created.
  std::string stem = target.stem().string();
  constexpr size_t kNameMax = 255;
  if (stem.size() + tail.size() > kNameMax) stem.resize(kNameMax > tail.size() ? kNameMax - tail.size() : 0);
  std::string name = stem + tail;
  return target.parent_path() / name;
}

}  // namespace

fs::path temp_path_for(const fs::path& target, std::string_view unique) {
  std::string tail = ".vorn-tmp-" + std::to_string(::getpid());
  if (!unique.empty()) tail += "-" + std::string(unique);
  return with_tail(target, tail);
}

namespace {

// stage(), with the missing directories on the way made only with `create_parents`.
Result<Staged> stage_at(const fs::path& target, std::string_view content, std::optional<mode_t> mode,
                        bool create_parents) {
  // A node that is not a regular file is refused before any directory is made for it.
  struct stat tst;
  if (::stat(target.c_str(), &tst) == 0 && !S_ISREG(tst.st_mode)) return not_regular_error();
  const fs::path dir_path = target.parent_path();
  if (create_parents) {
    auto dir = beneath::make_dirs(dir_path);
    if (!dir) return dir.failure();
    return stage_in(std::move(*dir), dir_path, target.filename().string(), content, mode);
  }
  int dir = ::open(dir_path.empty() ? "." : dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return err(errno_text(errno));
  return stage_in(Fd(dir), dir_path, target.filename().string(), content, mode);
}

// The file write_unconfined writes for `path`: the end of the chain of links at it when
// `follow_link`, with whether its missing directories may be made (only on the way the
// user named, never where a link leads). A link is named as such when it leads nowhere
// to write: a chain that does not end, or a file in a directory that is not there.
Result<std::pair<fs::path, bool>> unconfined_target(const fs::path& path, const WriteOptions& opts) {
  if (!opts.follow_link) return std::make_pair(path, opts.create_parents);
  const fs::path target = resolve_links(path);
  if (target == path) return std::make_pair(path, opts.create_parents);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return err("symbolic link loop");
  } else {
    const fs::path dir = target.parent_path();
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 && errno == ENOENT) return err("dangling symbolic link");
  }
  return std::make_pair(target, false);
}

}  // namespace

Result<Staged> stage(const fs::path& target, std::string_view content, std::optional<mode_t> mode) {
  return stage_at(target, content, mode, /*create_parents=*/true);
}

fs::path resolve_links(const fs::path& path) {
  fs::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat ls;
    if (::lstat(target.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) break;
    std::error_code ec;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

namespace {

// The directories on the way to `dir` that are not there, the deepest first. The entry
// above them is where they would be made: a link there to a folder that is not there (or
// a loop of links) is refused as such, since nothing is made where a link leads.
Result<std::vector<fs::path>> missing_levels(const fs::path& dir) {
  std::vector<fs::path> out;
  struct stat st;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) break;  // the write reports it
      out.push_back(p);
      if (p == p.parent_path()) break;
      continue;
    }
    if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return err("dangling symbolic link");
      if (errno == ELOOP) return err("symbolic link loop");
    }
    break;
  }
  return out;
}

// Takes back the directories a write that failed made (missing_levels before it), the
// deepest first; one that holds something by now stays.
void take_back(const std::vector<fs::path>& made) {
  for (const auto& d : made) ::rmdir(d.c_str());
}

}  // namespace

Status write_unconfined(const fs::path& path, std::string_view content, const WriteOptions& opts) {
  std::vector<fs::path> made;  // the directories this write makes, once they are known
  auto fail = [&](const Error& e) -> Status {
    take_back(made);
    if (e.kind == ErrorKind::target_not_regular) return e;
    return err(ErrorKind::write_failed,
               opts.system_error_only ? e.message : "write " + path.string() + ": " + e.message);
  };
  auto where = unconfined_target(path, opts);
  if (!where) return fail(where.failure());
  const auto& [target, create_parents] = *where;
  std::optional<mode_t> mode;
  if (opts.keep_mode) {
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  if (create_parents) {
    auto missing = missing_levels(target.parent_path());
    if (!missing) return fail(missing.failure());
    made = std::move(*missing);
  }
  auto staged = stage_at(target, content, mode, create_parents);
  if (!staged) return fail(staged.failure());
  if (auto c = commit(*staged); !c) return fail(c.failure());
  return {};
}

Result<Staged> stage_beneath(const fs::path& root, const fs::path& path, std::string_view content,
                             bool create_parents) {
  return stage_beneath_with(root, path, content, create_parents, false);
}

Status name_staged(const Staged& s) {
  StagedHandle* h = s.handle.get();
  if (!h || h->named) return {};
  const std::string proc = "/proc/self/fd/" + std::to_string(h->tmp);
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (::linkat(AT_FDCWD, proc.c_str(), h->dir, h->tmp_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      h->named = true;
      ::close(h->tmp);
      h->tmp = -1;
      return {};
    }
    if (errno != EEXIST) return err(errno_text(errno));
    h->tmp_name = temp_path_for(fs::path(h->name), unique_suffix()).string();
  }
  return err("too many temporary file name collisions");
}

Status commit(const Staged& s) {
  StagedHandle* h = s.handle.get();
  if (!h) {
    if (::rename(s.tmp.c_str(), s.target.c_str()) != 0) {
      int e = errno;
      ::unlink(s.tmp.c_str());
      return err(errno_text(e));
    }
    fsync_dir(s.target.parent_path());
    return {};
  }
  if (auto n = name_staged(s); !n) return n;
  if (::renameat(h->dir, h->tmp_name.c_str(), h->dir, h->name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(h->dir, h->tmp_name.c_str(), 0);
    h->named = false;
    return err(errno_text(e));
  }
  h->named = false;  // the name now belongs to the target
  ::fsync(h->dir);
  return {};
}

namespace {

// Fsyncs the directory of each staged write, once each.
void sync_dirs(const std::vector<const Staged*>& staged) {
  std::set<std::pair<dev_t, ino_t>> synced;
  for (const Staged* s : staged) {
    StagedHandle* h = s->handle.get();
    if (!h) {
      fsync_dir(s->target.parent_path());
      continue;
    }
    struct stat st;
    if (::fstat(h->dir, &st) == 0 && !synced.insert({st.st_dev, st.st_ino}).second) continue;
    ::fsync(h->dir);
  }
}

}  // namespace

Status commit_all(const std::vector<Staged>& staged, size_t& committed,
                  const std::function<void(size_t)>& after_rename) {
  committed = 0;
  auto discard_from = [&](size_t first) {
    for (size_t k = first; k < staged.size(); ++k) discard(staged[k]);
  };
  for (const auto& s : staged) {
    if (auto n = name_staged(s); !n) {
      discard_from(0);
      return n;
    }
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    StagedHandle* h = staged[i].handle.get();
    if (!h) {
      if (::rename(staged[i].tmp.c_str(), staged[i].target.c_str()) != 0) {
        int e = errno;
        discard_from(i);
        return err(errno_text(e));
      }
    } else if (::renameat(h->dir, h->tmp_name.c_str(), h->dir, h->name.c_str()) != 0) {
      int e = errno;
      discard_from(i);
      return err(errno_text(e));
    } else {
      h->named = false;  // the name now belongs to the target
    }
    ++committed;
    if (after_rename) after_rename(committed);
  }
  // The directories are made durable after the last rename, once each.
  std::vector<const Staged*> all;
  for (const auto& s : staged) all.push_back(&s);
  sync_dirs(all);
  return {};
}

void discard(const Staged& s) {
  StagedHandle* h = s.handle.get();
  if (!h) {
    ::unlink(s.tmp.c_str());
    return;
  }
  if (h->named) ::unlinkat(h->dir, h->tmp_name.c_str(), 0);
  h->named = false;
}

bool still_in_place(const fs::path& root, const fs::path& path, const Staged& s) {
  StagedHandle* h = s.handle.get();
  if (!h || h->dir < 0) return false;
  auto loc = locate(root, path, /*create_parents=*/false, /*open_dir=*/true);
  if (!loc || loc->name != h->name) return false;
  struct stat now, then;
  if (::fstat(loc->dir.fd, &now) != 0 || ::fstat(h->dir, &then) != 0) return false;
  if (now.st_dev != then.st_dev || now.st_ino != then.st_ino) return false;
  struct stat tst;
  if (::fstatat(loc->dir.fd, h->name.c_str(), &tst, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(tst.st_mode) &&
      !S_ISLNK(tst.st_mode))
    return false;
  return true;
}

Status write_file(const fs::path& root, const fs::path& path, std::string_view content) {
  return write_file(root, path, content, WriteOptions{});
}

Status write_file(const fs::path& root, const fs::path& path, std::string_view content, const WriteOptions& opts) {
  auto fail = [&](const Error& e) -> Status {
    return write_refusal(e, path.string(),
                         opts.system_error_only ? e.message : "write " + path.string() + ": " + e.message);
  };
  auto staged = stage_beneath_with(root, path, content, opts.create_parents, opts.refuse_link_to_non_regular);
  if (!staged) return fail(staged.failure());
  if (auto c = commit(*staged); !c) return fail(c.failure());
  return {};
}

Status check_target(const fs::path& root, const fs::path& path, WriteUse use, std::string_view shown) {
  const std::string name = shown.empty() ? path.string() : std::string(shown);
  auto outside = [&] { return outside_refusal(name); };
  auto not_regular = [&] { return not_regular_refusal(name); };
  auto failed_with = [&](const std::string& text) {
    return err(ErrorKind::write_failed, std::string(use == WriteUse::append ? "append " : "write ") + name + ": " + text);
  };
  auto failed = [&](int e) { return failed_with(errno_text(e)); };
  // The same steps as the write's own locate(): the root, then the target's directory
  // reached beneath it; what is missing from there on, the write makes.
  auto split = split_under_root(root, path, /*allow_absolute=*/true);
  if (!split) return outside();
  int r = ::open(split->first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r < 0) return errno == ENOENT ? Status{} : failed(errno);
  Fd root_fd(r);
  Fd dir(beneath::open_beneath_fd(root_fd.fd, split->second.parent_path(), O_RDONLY | O_DIRECTORY));
  if (!dir) {
    if (errno == ENOENT) return {};
    if (errno == EXDEV) return outside();
    return failed(errno);
  }
  const std::string last = split->second.filename().string();
  // Looked at without the lock of the file's writers, which may be replacing or taking
  // it back right now: a file whose name is going is no node planted there (beneath::stat_at).
  auto there = beneath::stat_at(dir.fd, last);
  if (!there) return failed_with(there.error());
  if (!*there) return {};
  const struct stat& st = **there;
  if (S_ISREG(st.st_mode)) return use == WriteUse::append && !beneath::is_own_file(st) ? not_regular() : Status{};
  if (!S_ISLNK(st.st_mode)) return not_regular();
  if (use == WriteUse::replace) return {};
  // An append never writes through a link; the refusal says where the link leads.
  std::error_code ec;
  const fs::path real_root = fs::canonical(split->first, ec);
  const fs::path real = ec ? fs::path() : fs::weakly_canonical(split->first / split->second, ec);
  if (!ec && !is_within(real, real_root)) return outside();
  return not_regular();
}

Status check_unconfined_target(const fs::path& path, const WriteOptions& opts) {
  // As write_unconfined and stage() see it: the target after the links it follows, then
  // the nearest directory on its way that exists.
  auto where = unconfined_target(path, opts);
  if (!where) return where.failure();
  const auto& [target, create_parents] = *where;
  struct stat st;
  const fs::path dir = target.parent_path();
  // The folder a new file, its first missing level or a replacing rename goes in takes an
  // entry from this process.
  auto writable = [](const fs::path& d) -> Status {
    if (::faccessat(AT_FDCWD, d.empty() ? "." : d.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return err(errno_text(errno));
    return {};
  };
  if (::stat(target.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? writable(dir) : not_regular_error();
  if (errno != ENOENT) return err(errno_text(errno));
  if (!create_parents && !dir.empty() && ::stat(dir.c_str(), &st) != 0) return err(errno_text(errno));
  if (create_parents) {
    if (auto missing = missing_levels(dir); !missing) return missing.failure();
  }
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return err(errno_text(ENOTDIR));
      return writable(p);
    }
    if (errno != ENOENT) return err(errno_text(errno));
    if (p == p.parent_path()) break;
  }
  return {};
}

namespace {

// Renames `from` in the directory `from_dir` to `to` in `to_dir`; with `no_replace` an
// entry already at `to` is not replaced (EEXIST). The error is the system's text; an entry
// in the way (EEXIST) is told apart by its kind.
Status rename_entry(int from_dir, const std::string& from, int to_dir, const std::string& to, bool no_replace) {
  auto failed = [](int e) { return err(e == EEXIST ? ErrorKind::already_exists : ErrorKind::other, errno_text(e)); };
  int rc = -1;
#ifdef RENAME_NOREPLACE
  if (no_replace) {
    rc = ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno != EINVAL && errno != ENOSYS) return failed(errno);
  }
#endif
  if (rc != 0) {
    if (no_replace) {
      struct stat st;
      if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return failed(EEXIST);
    }
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return failed(errno);
  }
  return {};
}

}  // namespace

Status rename_beneath(const fs::path& root, const fs::path& from, const fs::path& to, bool no_replace) {
  auto src = locate(root, from, /*create_parents=*/false, /*open_dir=*/true);
  if (!src) return src.failure();
  auto dst = locate(root, to, /*create_parents=*/true, /*open_dir=*/true);
  if (!dst) return dst.failure();
  if (auto r = rename_entry(src->dir.fd, src->name, dst->dir.fd, dst->name, no_replace); !r) return r;
  ::fsync(dst->dir.fd);
  ::fsync(src->dir.fd);
  return {};
}

std::string recorded_name(const Staged& s) {
  StagedHandle* h = s.handle.get();
  if (!h) return {};
  if (h->recorded.empty())
    h->recorded = with_tail(fs::path(h->name), std::string(kRecordedTag) + std::to_string(::getpid()) + "-" +
                                                   unique_suffix())
                      .string();
  return h->recorded;
}

Status check_recorded_names(const std::vector<Staged*>& staged) {
  for (Staged* s : staged) {
    StagedHandle* h = s->handle.get();
    if (!h) return err(errno_text(EINVAL));
    const std::string name = recorded_name(*s);
    if (h->named && h->tmp_name == name) continue;
    struct stat st;
    if (::fstatat(h->dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return err(errno_text(EEXIST));
  }
  return {};
}

Status name_recorded(const std::vector<Staged*>& staged) {
  for (Staged* s : staged) {
    StagedHandle* h = s->handle.get();
    if (!h) return err(errno_text(EINVAL));
    const std::string name = recorded_name(*s);
    if (h->named && h->tmp_name == name) continue;
    if (!h->named) {
      const std::string proc = "/proc/self/fd/" + std::to_string(h->tmp);
      if (::linkat(AT_FDCWD, proc.c_str(), h->dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return err(errno_text(errno));
      ::close(h->tmp);
      h->tmp = -1;
      h->named = true;
    } else if (auto r = rename_entry(h->dir, h->tmp_name, h->dir, name, /*no_replace=*/true); !r) {
      return r;
    }
    h->tmp_name = name;
    s->tmp = s->tmp.parent_path() / name;
  }
  sync_dirs({staged.begin(), staged.end()});
  return {};
}

bool is_recorded_name(std::string_view name) {
  return name.find(kRecordedTag) != std::string_view::npos && name.find('/') == std::string_view::npos;
}

Result<std::string> read_recorded(const fs::path& root, const fs::path& target, std::string_view name) {
  const Error not_staged = err(ErrorKind::target_not_regular, std::string(kNotRegular));
  if (!is_recorded_name(name)) return not_staged;
  auto loc = locate(root, target, /*create_parents=*/false, /*open_dir=*/true, /*allow_absolute=*/false);
  if (!loc) return loc.kind() == ErrorKind::path_outside_root ? loc.failure() : not_staged;
  // Opened once, in the target's own directory, without following a link: the bytes
  // answered are those of this one file, whatever takes its name afterwards.
  Fd fd(::openat(loc->dir.fd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // A staged file that may be there and cannot be read is that error, never "no staged file".
  if (!fd && !beneath::is_absent(errno) && errno != ELOOP && errno != ENXIO)
    return beneath::read_failure((target.parent_path() / std::string(name)).string(), errno);
  struct stat st;
  if (!fd || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return not_staged;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return beneath::read_failure((target.parent_path() / std::string(name)).string(), errno);
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

void remove_recorded_of(const fs::path& root, const fs::path& target) {
  auto loc = locate(root, target, /*create_parents=*/false, /*open_dir=*/true, /*allow_absolute=*/false);
  if (!loc) return;
  const std::string prefix = with_tail(fs::path(loc->name), std::string(kRecordedTag)).filename().string();
  int copy = ::openat(loc->dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d))
    if (std::string_view(e->d_name).rfind(prefix, 0) == 0) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const auto& n : names) remove_recorded(root, target, n);
}

void remove_recorded(const fs::path& root, const fs::path& target, std::string_view name) {
  if (!is_recorded_name(name)) return;
  auto loc = locate(root, target, /*create_parents=*/false, /*open_dir=*/true, /*allow_absolute=*/false);
  if (!loc) return;
  const std::string n(name);
  struct stat st;
  if (::fstatat(loc->dir.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    ::unlinkat(loc->dir.fd, n.c_str(), 0);
}

void sweep_beneath(const fs::path& root, const fs::path& dir) {
  auto loc = locate(root, dir / "x", /*create_parents=*/false, /*open_dir=*/true);
  if (loc) sweep_leftovers(loc->dir.fd);
}

}  // namespace vorn::atomic_write
