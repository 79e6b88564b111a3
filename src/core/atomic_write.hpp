#pragma once
// The whole-file writer: write_file (confined to the project root), write_unconfined, and
// their two halves stage and commit; staged writes under recorded names for core/journal;
// moves beneath the root (rename_beneath); the checks of a target before a command's
// first write (check_target); and the sweep of temporary files left by killed writers.
// Every path is confined to the project root and reached beneath the root's descriptor
// (core/beneath), so a link swapped in while a command runs cannot lead a write out of
// the root. Content goes to an unnamed O_TMPFILE file in the target's directory (a named
// temporary file where the file system refuses those), is fsynced, given its name only at
// commit and renamed over the target in that same directory descriptor, which is then
// fsynced. A symbolic link at the target is replaced, never written through. The new file
// keeps the owner and group of the regular file it replaces where the process may give
// them (fchown). Nothing here calls up into the journal.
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

// Writes `content` to `path` (relative to `root` or absolute inside it), creating the
// parent directories. Errors: "blocked-with-reason(path-outside-root): {path}",
// "blocked-with-reason(target-not-regular): {path}" (see beneath::write_refusal) or "write {path}:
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
// Same temporary file, fsync and rename as write_file. Missing directories on the way are
// made beneath the nearest one that exists (beneath::make_dirs); with `follow_link`, the
// file a link names is written only where its directory is there already (nothing is
// made where a link leads: "dangling symbolic link"), and a chain of links that never
// ends is refused ("symbolic link loop"); a write that fails takes back the directories
// it made. Error: "write {path}: {error}", or the error
// alone with `system_error_only` (kind write_failed); beneath::kNotRegular alone for a
// target that is not a regular file.
Status write_unconfined(const fs::path& path, std::string_view content, const WriteOptions& opts);

// The file a chain of symbolic links at `path` leads to (`path` itself when it is no
// link; a dangling link gives the missing file it names).
fs::path resolve_links(const fs::path& path);

// How a command is going to write a target, for check_target.
enum class WriteUse {
  replace,  // write_file: a symbolic link at the target is replaced, never written through
  append,   // in_place::open_append: a symbolic link at the target is refused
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
// opts.follow_link): beneath::kNotRegular alone, or the system's text.
Status check_unconfined_target(const fs::path& path, const WriteOptions& opts);

// The temporary file name used for `target` by this process: the target's last
// extension replaced by "vorn-tmp-{pid}-{unique}" (S-VORN-0001-x.json becomes
// S-VORN-0001-x.vorn-tmp-42-7), in the same directory.
fs::path temp_path_for(const fs::path& target, std::string_view unique);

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
// Whether each staged write's recorded name is still free (the system's text for EEXIST
// otherwise), looked at before anything of the change is written.
Status check_recorded_names(const std::vector<Staged*>& staged);
// Gives each staged write its recorded name (never another: a name already taken is an
// error) and then fsyncs each of their directories once, so that the names are durable
// before the audit line is. On a failure the caller discards them all; the error is the
// system's text.
Status name_recorded(const std::vector<Staged*>& staged);
// The bytes of the recorded file `name` in the directory of `target` beneath `root`,
// read through the one descriptor it is opened with: a regular file with no other name
// (a link there is not followed). Errors: "path-outside-root", beneath::kNotRegular alone (not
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

// Removes the temporary files that processes no longer running left in the directory
// `dir` beneath `root` (a kill between naming a temporary file and renaming it). Every
// write sweeps the directory it writes into; a writer that may write nothing calls this
// for the folders it owns. Each directory is swept once per process. Recorded names (see
// name_recorded) are left to the holder of the lock that reads their note.
void sweep_beneath(const fs::path& root, const fs::path& dir);

}  // namespace vorn::atomic_write
