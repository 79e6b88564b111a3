#pragma once
// Files beneath a project root: the confinement of a path to the root (confine), the
// opening of files and directories through the root's descriptor (open_beneath_fd,
// open_dir_beneath), the reads of files beneath the root (read_beneath,
// read_range_beneath, exists_beneath, kind_beneath) and the refusals of a target that
// leaves the root or is no regular file. The root is opened once and every directory
// below it is reached from that descriptor with openat2(RESOLVE_BENEATH), so a link
// swapped in while a command runs cannot lead a read or a write out of the root (links
// that stay inside keep working). The writers beneath the root (core/atomic_write,
// core/in_place) reach their targets through locate(); nothing here writes into a file
// (only the missing directories on a writer's way are made, where it asks for them).
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace vorn::beneath {

namespace fs = std::filesystem;

// Resolves `path` (project-relative, or absolute) against `root` and checks that it
// stays inside: lexically, and through the real path of its nearest existing parent.
// With `allow_absolute` false an absolute path is refused. Returns the joined path, or
// the error "path-outside-root" (kind path_outside_root).
Result<fs::path> confine(const fs::path& root, const fs::path& path, bool allow_absolute = true);

// The error text (alone, kind target_not_regular) of a write refused because a device,
// FIFO, socket or directory stands at the target (after the links the write follows):
// such a node is never replaced, and nothing is written. Wherever the writers speak of
// "path-outside-root" alone, that error has the kind path_outside_root.
inline constexpr std::string_view kNotRegular = "target-not-regular";

// The refusals of a write target, naming `shown`: "blocked-with-reason(path-outside-root):
// {shown}" (kind path_outside_root) and "blocked-with-reason(target-not-regular): {shown}"
// (kind target_not_regular).
Error outside_refusal(std::string_view shown);
Error not_regular_refusal(std::string_view shown);
// The refusal of a write of `shown` that failed with the bare error of a writer beneath
// the root (atomic_write::stage_beneath, in_place::open_append, atomic_write::rename_beneath):
// one of the two above for a path outside the root or a node that is not a regular file,
// else `failed` (kind write_failed).
Error write_refusal(const Error& error, std::string_view shown, std::string failed);

// The reads beneath the root answer one of three: what is there, nothing, or a failure.
// Nothing means the system said the name does not exist (ENOENT, or ENOTDIR where a
// folder on the way is missing), or it cannot be read for us at all: it lies outside the
// root (a link on the way leads out) or is no regular file. Every other failure (no
// permission, an I/O error, a walk refused past the budget because renames raced it, a
// loop of links, no descriptors or memory left) is the error read_failure makes, kind
// read_failed: never taken for "nothing".
//
// The error of a read of `shown` that failed with errno `e`: "read-failed: {shown}: {system text}";
// for EAGAIN past the walk budget it says that renames raced the walk.
Error read_failure(std::string_view shown, int e);
// The system's text of a failed open beneath a root: errno_text, but for EAGAIN, which
// the walk answers only once every one of its walks was refused.
std::string walk_error_text(int e);
// Whether an open that failed with `e` found nothing at the name.
inline bool is_absent(int e) { return e == ENOENT || e == ENOTDIR; }

// The bytes of a regular file beneath `root` (links inside the root followed), opened
// without blocking; nothing as above.
Result<std::optional<std::string>> read_beneath(const fs::path& root, const fs::path& path);

// Up to `count` bytes of a regular file beneath `root` from `offset` on, with the file's
// size; nothing as above.
struct Range {
  std::string bytes;
  uint64_t size = 0;
};
Result<std::optional<Range>> read_range_beneath(const fs::path& root, const fs::path& path, uint64_t offset,
                                                size_t count);

// Opens `rel` (relative and lexically normal, "" for the directory itself) beneath the
// open directory `dir_fd`, as every confined write does: openat2(RESOLVE_BENEATH), so no
// component may lead out of it, whether by "..", an absolute link or a link to outside
// (errno EXDEV then); without openat2, a link anywhere on the way is refused likewise.
// Answers the new descriptor (close-on-exec), or -1 with errno.
int open_beneath_fd(int dir_fd, const fs::path& rel, int flags);
// The directory of `path` beneath `root`, open (close-on-exec; the caller closes it), its
// missing parents made with `create_parents`. Errors: "path-outside-root" or the system's text.
Result<int> open_dir_beneath(const fs::path& root, const fs::path& path, bool create_parents);
// Whether an entry (of any kind, a link not followed) exists at `path` beneath `root`:
// false when the name is not there (or its folder leads out of the root); a look that
// failed otherwise is read_failure's error, never "no".
Result<bool> exists_beneath(const fs::path& root, const fs::path& path);

// What stands at `path` beneath `root`, a link not followed; kMissing as exists_beneath
// answers false, and its errors.
enum class EntryKind { kMissing, kRegular, kLink, kOther };
Result<EntryKind> kind_beneath(const fs::path& root, const fs::path& path);

// ---- for the writers beneath the root ---------------------------------------------------

// The system's text for errno `e`.
std::string errno_text(int e);
// Writes all of `content` to `fd` (a write cut short by a signal goes on); the error is
// the system's text.
Status write_all(int fd, std::string_view content);
// Whether the lexically normal path `inner` is `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer);

// The bare errors of a path that leaves the root ("path-outside-root", kind
// path_outside_root) and of a node that is not a regular file (kNotRegular).
Error outside_error();
Error not_regular_error();

// An owned file descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
  explicit operator bool() const { return fd >= 0; }
};

// A file that only the root writes in place (a journal's lock file, its note, an audit
// log or an index appended to) is the root's own: a regular file with one link. Anything
// else at its name (a link, a second name of a file elsewhere, a directory, a FIFO, a
// device, a socket) is refused by the writers and the looks before them.
bool is_own_file(const struct stat& st);
// What stands at `name` in the open directory `dir`, a link not followed: its status, or
// nothing when the name is not there. A regular file found with no link left is one whose
// name is going at that instant (the program's own writers remove a note they clear or a
// log they take back, or rename a new file over one, while another process looks without
// their lock): nothing is answered for it, as for a look made a moment later (or before
// the file was made). The error is the system's text of a look that failed.
Result<std::optional<struct stat>> stat_at(int dir, const std::string& name);
// Opens `name` in the open directory `dir` as the root's own file, with `flags` and
// O_NOFOLLOW, O_NOCTTY, O_CLOEXEC, without blocking on a FIFO (the descriptor answered
// blocks again); with `create`, a file of `mode` is made where nothing stands. What stands
// there is looked at (stat_at) before it is opened, and the opened file after: a file
// another writer made between the look and the open, or one whose name went after the
// open, is looked at and opened again after a short pause (for about a second at most,
// then refused). Errors: not_regular_error() for anything but the root's own file, or the
// system's text.
struct Opened {
  Fd fd;
  bool created = false;  // the file is this call's own
};
Result<Opened> open_own(int dir, const std::string& name, int flags, bool create, mode_t mode = 0666);

// Makes the missing directories of `rel_dir` (relative and lexically normal) beneath the
// open directory `base`, one level at a time, the way a write beneath a root reaches its
// directory: each level is opened beneath `base` (open_beneath_fd: a link that stays
// beneath it is followed, one that leads out is refused), and a missing one is made with
// mkdirat in the open level above it, with `mode` (less the umask); a level that is there
// keeps its mode. Answers the deepest directory, open. Errors: "path-outside-root" (a
// link, also one swapped in while the levels are made, that leads out of `base`) or the
// system's text. Every directory the program makes is made through this.
Result<Fd> make_dirs_beneath(int base, const fs::path& rel_dir, mode_t mode = 0777);
// The same for a directory that has no project root around it (a root that is still
// missing, the folder of an agent host's file): its nearest existing ancestor, taken as
// named, is the base the missing levels are made beneath. Answers `dir`, open.
Result<Fd> make_dirs(const fs::path& dir, mode_t mode = 0777);

// The lexical part of confinement: the (absolute) root and the path relative to it, or
// nothing when the path leaves the root or names the root itself.
std::optional<std::pair<fs::path, fs::path>> split_under_root(const fs::path& root, const fs::path& path,
                                                              bool allow_absolute);

// A target path taken apart: the open root, the path relative to it and, when asked
// for, its open parent directory and last component.
struct Located {
  Fd root;
  fs::path rel;
  Fd dir;
  std::string name;
};
// Opens the root (made, with its parents, when missing and `create_parents`) and, with
// `open_dir`, the target's parent directory beneath it (its missing parents made with
// `create_parents`). Errors: "path-outside-root" or the system's text.
Result<Located> locate(const fs::path& root, const fs::path& path, bool create_parents, bool open_dir,
                       bool allow_absolute = true);

}  // namespace vorn::beneath
