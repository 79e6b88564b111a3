#pragma once
// The shared writer of the program and its reads beneath the root: the whole-file
// writer (write_file, write_unconfined, and its two halves stage and commit), staged
// writes under recorded names for core/journal, the one write in place (open_append,
// append_file), moves, and the reads of files beneath the root (read_beneath,
// read_range_beneath, kind_beneath). Every path is confined to the project root: the
// root is opened once and every directory below it is reached from that descriptor with
// openat2(RESOLVE_BENEATH), so a link swapped in while a command runs cannot lead a write
// out of the root (links that stay inside keep working). Content goes to an unnamed
// O_TMPFILE file in the target's directory (a named temporary file where the file system
// refuses those), is fsynced, given its name only at commit and renamed over the target
// in that same directory descriptor, which is then fsynced. A symbolic link at the
// target is replaced, never written through. Nothing here calls up into the journal.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vorn::atomic_write {

namespace fs = std::filesystem;

// Resolves `path` (project-relative, or absolute) against `root` and checks that it
// stays inside: lexically, and through the real path of its nearest existing parent.
// With `allow_absolute` false an absolute path is refused. Returns the joined path, or
// the error "path-outside-root" (kind path_outside_root).
Result<fs::path> confine(const fs::path& root, const fs::path& path, bool allow_absolute = true);

// The error text (alone, kind target_not_regular) of a write refused because a device,
// FIFO, socket or directory stands at the target (after the links the write follows):
// such a node is never replaced, and nothing is written. Wherever this header speaks of
// "path-outside-root" alone, that error has the kind path_outside_root.
inline constexpr std::string_view kNotRegular = "target-not-regular";

// The refusals of a write target, naming `shown`: "blocked-with-reason(path-outside-root):
// {shown}" (kind path_outside_root) and "blocked-with-reason(target-not-regular): {shown}"
// (kind target_not_regular).
Error outside_refusal(std::string_view shown);
Error not_regular_refusal(std::string_view shown);
// The refusal of a write of `shown` that failed with the bare `error` of the functions
// below (stage_beneath, open_append, rename_beneath): one of the two above for a path
// outside the root or a node that is not a regular file, else `failed` (kind write_failed).
Error write_refusal(const Error& error, std::string_view shown, std::string failed);

// Writes `content` to `path` (relative to `root` or absolute inside it), creating the
// parent directories. Errors: "blocked-with-reason(path-outside-root): {path}",
// "blocked-with-reason(target-not-regular): {path}" (see write_refusal) or "write {path}:
// {system error}" (kind write_failed).
Status write_file(const fs::path& root, const fs::path& path, std::string_view content);

struct WriteOptions {
  // Missing parent directories (and a missing root) are created; when false the write
  // fails with the system's "No such file or directory" and nothing is created.
  bool create_parents = true;
  // The error of a failed write is the system's own text, without "write {path}: " (its
  // kind still write_failed).
  bool system_error_only = false;
  // The new file gets the permission bits of the file it replaces (when there is one).
  // Used by write_unconfined.
  bool keep_mode = false;
  // A symbolic link (or chain of links) at the target stays; the file it resolves to is
  // the one replaced. Used by write_unconfined.
  bool follow_link = false;
  // A symbolic link at the target that leads to something other than a regular file (a
  // device, a FIFO, a socket, a directory) is refused like such a node itself, rather
  // than replaced: for output files the user names, where a link to /dev/stdout means
  // the device, not a file to put in its place.
  bool refuse_link_to_non_regular = false;
};
Status write_file(const fs::path& root, const fs::path& path, std::string_view content, const WriteOptions& opts);

// Writes `content` to `path` exactly as given, with no project root around it: for
// files that belong to the user rather than to a project (agent host configurations).
// Same temporary file, fsync and rename as write_file. Error: "write {path}: {system
// error}", or the system's text alone with `system_error_only` (kind write_failed);
// kNotRegular alone for a target that is not a regular file.
Status write_unconfined(const fs::path& path, std::string_view content, const WriteOptions& opts);

// The file a chain of symbolic links at `path` leads to (`path` itself when it is no
// link; a dangling link gives the missing file it names).
fs::path resolve_links(const fs::path& path);

// Whether an append is fsynced before it returns. A log line that only records a read
// (losing it in a crash harms nothing) skips the fsync; everything else is synced.
enum class Sync { fsync, none };

// Appends `content` to `path` (created when missing), confined like write_file; a
// symbolic link at the target is refused rather than followed. Room for the whole of
// `content` is reserved first (see reserve), so a failed append leaves no part of it.
Status append_file(const fs::path& root, const fs::path& path, std::string_view content, Sync sync = Sync::fsync);

// How a command is going to write a target, for check_target.
enum class WriteUse {
  replace,  // write_file: a symbolic link at the target is replaced, never written through
  append,   // append_file, open_append: a symbolic link at the target is refused
};
// Whether a write of `path` (relative to `root`, or absolute inside it) in that way would
// be taken, looked at before a command's first write, so that a command refused on a
// later target has written nothing: the path stays inside the root (also through the
// links that stand on its way), a directory stands wherever one is on its way (missing
// ones, and a missing root, the write makes), and at the target stands nothing, a
// regular file or, for a replacing write, a link. A link at an append target is refused
// as leaving the root when it leads out of it. Errors, naming `shown` (else `path`):
// "blocked-with-reason(path-outside-root): {}", "blocked-with-reason(target-not-regular): {}",
// or the write's own "write {}: {system error}" ("append {}: …" for an append).
Status check_target(const fs::path& root, const fs::path& path, WriteUse use, std::string_view shown = {});
// The same for write_unconfined with `opts` (a link at the target followed when
// opts.follow_link): kNotRegular alone, or the system's text.
Status check_unconfined_target(const fs::path& path, const WriteOptions& opts);

// The temporary file name used for `target` by this process: the target's last
// extension replaced by "vorn-tmp-{pid}-{unique}" (S-VORN-0001-x.json becomes
// S-VORN-0001-x.vorn-tmp-42-7), in the same directory.
fs::path temp_path_for(const fs::path& target, std::string_view unique);

// Creates the directory and its missing ancestors; the error is the system's text.
Status make_dirs(const fs::path& dir);

struct StagedHandle;  // the open directory and temporary file of a staged write

// A written and fsynced temporary file waiting to be renamed over its target.
struct Staged {
  fs::path tmp;     // the name the temporary file has, or will get at commit
  fs::path target;
  std::shared_ptr<StagedHandle> handle;  // empty for a staged write made by path
};

// First half of a write: creates the parent directories and the temporary file, writes
// and fsyncs it. `target` must already be confined; its directory is taken as it stands.
// The error is the system's text.
// With `mode`, the new file gets exactly those permission bits.
Result<Staged> stage(const fs::path& target, std::string_view content, std::optional<mode_t> mode = std::nullopt);
// The same, reaching the target's directory beneath `root` through the root's
// descriptor. Errors: "path-outside-root" when the path leaves the root (also through
// a link), else the system's text.
Result<Staged> stage_beneath(const fs::path& root, const fs::path& path, std::string_view content,
                             bool create_parents = true);
// Gives a staged unnamed temporary file its temporary name (done by commit when not yet
// done), so that several staged writes can be renamed one right after the other.
Status name_staged(const Staged& staged);
// Second half: rename over the target (a link there is replaced) and fsync the
// directory. On failure the temporary file is removed; the error is the system's text.
Status commit(const Staged& staged);
// Removes a staged temporary file that will not be committed.
void discard(const Staged& staged);
// Whether a write staged earlier (by stage_beneath, for `path` beneath `root`) still
// lands where staging it now would: its directory is the one `path` reaches beneath the
// root now, and no device, FIFO, socket or directory has taken the target's place. A
// staging made before a lock is checked with this under the lock before it is committed.
bool still_in_place(const fs::path& root, const fs::path& path, const Staged& staged);
// Commits a set of staged writes: every temporary file is named first, then the renames
// follow one another in list order with nothing in between, and only then is each
// directory fsynced, so a crash leaves the whole set old or the whole set new (but for
// the instant between two renames). `committed` is the number of renames done; on a
// failure the temporary files not renamed are removed and the error is the system's text.
// `after_rename`, when set, is called after each rename with the number done so far.
Status commit_all(const std::vector<Staged>& staged, size_t& committed,
                  const std::function<void(size_t)>& after_rename = {});

// Recorded names: a staged write of a recorded change (core/journal) takes, before its
// audit line is written, a name that the change's note can name and the next holder of
// the journal's lock can find: the target's stem followed by
// ".vorn-tmp-staged-{pid}-{unique}", in the target's directory. The sweep of leftovers
// never removes one: it belongs to the holder of the lock that reads the note.
//
// The recorded name the staged write is to take (picked on the first call, then the same).
std::string recorded_name(const Staged& staged);
// Gives each staged write its recorded name (never another: a name already taken is an
// error) and then fsyncs each of their directories once, so that the names are durable
// before the audit line is. On a failure the caller discards them all; the error is the
// system's text.
Status name_recorded(const std::vector<Staged*>& staged);
// The bytes of the recorded file `name` in the directory of `target` beneath `root`,
// read through the one descriptor it is opened with: a regular file with no other name
// (a link there is not followed). Errors: "path-outside-root", kNotRegular alone (not
// such a file, or not a recorded name), or the system's text.
Result<std::string> read_recorded(const fs::path& root, const fs::path& target, std::string_view name);
// Removes the recorded file `name` in the directory of `target` beneath `root`, when it
// is a regular file (or a link, which is removed itself) with a recorded name.
void remove_recorded(const fs::path& root, const fs::path& target, std::string_view name);
// Removes every recorded file of `target` (the target's stem followed by the recorded
// tag) in its directory beneath `root`.
void remove_recorded_of(const fs::path& root, const fs::path& target);

// Moves `from` onto `to`, both beneath `root` (the destination's missing parents are
// created); with `no_replace` an entry already at `to` is not replaced (EEXIST, of kind
// already_exists). Errors: "path-outside-root" or the system's text.
Status rename_beneath(const fs::path& root, const fs::path& from, const fs::path& to, bool no_replace);

// The bytes of a regular file beneath `root` (links inside the root followed), opened
// without blocking; nothing for a missing file, a file outside the root or anything
// that is not a regular file.
std::optional<std::string> read_beneath(const fs::path& root, const fs::path& path);
// Opens `rel` (relative and lexically normal, "" for the directory itself) beneath the
// open directory `dir_fd`, as every confined write does: openat2(RESOLVE_BENEATH), so no
// component may lead out of it, whether by "..", an absolute link or a link to outside
// (errno EXDEV then); without openat2, a link anywhere on the way is refused likewise.
// Answers the new descriptor (close-on-exec), or -1 with errno.
int open_beneath_fd(int dir_fd, const fs::path& rel, int flags);
// Whether an entry (of any kind, a link not followed) exists at `path` beneath `root`.
bool exists_beneath(const fs::path& root, const fs::path& path);

// What stands at `path` beneath `root`, a link not followed.
enum class EntryKind { kMissing, kRegular, kLink, kOther };
EntryKind kind_beneath(const fs::path& root, const fs::path& path);

// Removes the temporary files that processes no longer running left in the directory
// `dir` beneath `root` (a kill between naming a temporary file and renaming it). Every
// write sweeps the directory it writes into; a writer that may write nothing calls this
// for the folders it owns. Each directory is swept once per process. Recorded names (see
// name_recorded) are left to the holder of the lock that reads their note.
void sweep_beneath(const fs::path& root, const fs::path& dir);

// A file beneath the root held open for appending.
struct AppendHandle {
  int fd = -1;
  AppendHandle() = default;
  AppendHandle(const AppendHandle&) = delete;
  AppendHandle& operator=(const AppendHandle&) = delete;
  AppendHandle(AppendHandle&& o) noexcept : fd(o.fd) { o.fd = -1; }
  AppendHandle& operator=(AppendHandle&& o) noexcept;
  ~AppendHandle();
};
// The one way a file is written in place. Opens (creating it and its parents) `path`
// beneath `root` for appending; a link at the file is refused, and so is anything but a
// regular file with one link (kNotRegular), before a byte is written and without
// blocking on a FIFO. With `room`, that many bytes are reserved (see reserve); when they
// cannot be, a file this call created is removed again. Errors: "path-outside-root",
// kNotRegular or the system's text.
Result<AppendHandle> open_append(const fs::path& root, const fs::path& path, size_t room = 0);
// The directory of `path` beneath `root`, open (close-on-exec; the caller closes it), its
// missing parents made with `create_parents`. Errors: "path-outside-root" or the system's text.
Result<int> open_dir_beneath(const fs::path& root, const fs::path& path, bool create_parents);
// Makes sure `bytes` more can be appended: the file-size limit of the process leaves room,
// and the blocks past the end are allocated now (the file's size and content unchanged),
// so the append cannot fail for want of space. A file system that cannot allocate ahead
// is taken as it is. The error is the system's text.
Status reserve(AppendHandle& handle, size_t bytes);
// Whether a file of `size` bytes stays within the process's file-size limit.
bool within_file_size_limit(uint64_t size);
// Appends all of `content` and fsyncs (unless told not to); the error is the system's text.
Status append(AppendHandle& handle, std::string_view content, Sync sync = Sync::fsync);
// The file's size now, or nothing when it cannot be told.
std::optional<uint64_t> size_of(const AppendHandle& handle);
// Cuts the file back to `size` bytes (what a holder of the lock over all its appenders
// appended and takes back) and fsyncs it; the error is the system's text.
Status truncate_to(AppendHandle& handle, uint64_t size);

// Up to `count` bytes of a regular file beneath `root` from `offset` on, with the file's
// size; nothing for a missing file, a file outside the root or one that is not regular.
struct Range {
  std::string bytes;
  uint64_t size = 0;
};
std::optional<Range> read_range_beneath(const fs::path& root, const fs::path& path, uint64_t offset, size_t count);

}  // namespace vorn::atomic_write
