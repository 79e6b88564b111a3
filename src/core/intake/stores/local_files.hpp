#pragma once
// The files of the local intake store's directory, read and written confined to it: the
// folders it makes, the whole-file reads of its records and line files, the look at every
// target before the first write, the appends of a line with its room reserved first, a
// new file staged before it takes its name, and the lookup of a record's path in the index.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/in_place.hpp"
#include "core/journal.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::intake_stores_local_files {

namespace fs = std::filesystem;

std::string sys_error(const fs::path& p, int e);

// The root as an absolute path for the confined writers. An empty root (an empty
// VORN_INTAKE_DATA_DIR) is the current directory, as relative joins against it are.
fs::path absolute_root(const fs::path& root);

// Makes the folder `rel_dir` beneath the store's directory `root` (made too when missing),
// each missing level with mode 0700 and through the descriptor of the level above it, so
// a link swapped in while they are made never leads a folder out of the store; folders
// already there keep their mode. Errors: the refusal of a path outside the root naming
// `shown`, else "{root}/{rel_dir}: {system error}".
Status make_private_dirs(const fs::path& root, const fs::path& rel_dir, std::string_view shown);

// A line file or record read whole as UTF-8; invalid UTF-8 is a read error. The store's
// own files are not capped (an index grows with the store), but a FIFO or device in
// their place is refused without blocking, and so is a file (or a `rel` from an index
// line) that leads out of the store's directory.
// `store` is the confined reader of the store's directory (LocalFs of absolute_root(root)),
// held by a caller that reads many files.
Result<std::string> read_utf8(const workspace::LocalFs& store, const fs::path& aroot, const fs::path& root,
                              const fs::path& rel);
Result<std::string> read_utf8(const fs::path& root, const fs::path& rel);

// Whether the index `rel` of the store at `root` is there to be read: false when nothing
// stands there, something that is not a regular file, or a file a link leads out of the
// store's directory to; the system's error when the path cannot be looked at (a
// directory on the way without the right to search it, a file in place of the store's
// directory), which is never taken for an empty store.
Result<bool> index_present(const fs::path& root, const fs::path& rel);

// Every file a command of the store will write, looked at before the first of them is
// written (a record, a blob or a directory made): a target that the write would refuse
// (outside the root, not a regular file) stops the command while the store is still as
// it was, instead of after a record file that no index line names. Relative names, shown
// as given. A store directory that cannot be looked at is left to the first write, which
// fails on it with the system's own text before anything is written.
Status check_writes(const fs::path& root,
                    std::initializer_list<std::pair<std::string_view, atomic_write::WriteUse>> targets);

// Appends one line to a line file of the store (a newline first when the file's last byte
// is not one, after a hand edit, so the new line never merges into the old last line),
// with room for it reserved first. Errors: the refusals of a write target, else "append
// {name}: {system error}".
Result<journal::ReservedLine> reserve_line(const fs::path& root, const char* name, const std::string& line);
Status append_reserved(journal::ReservedLine& r, const char* name, in_place::Sync sync = in_place::Sync::fsync);
Status append_line(const fs::path& root, const char* name, const std::string& line,
                   in_place::Sync sync = in_place::Sync::fsync);

// A file that must not exist yet, written and fsynced as a temporary file in the
// target's directory (reached beneath the root) and not yet given its name.
struct NewFile {
  fs::path root;  // absolute
  std::string rel;
  fs::path target;
  atomic_write::Staged staged;

  Status fail(const Error& e) const {
    if (e.kind == ErrorKind::path_outside_root) return beneath::outside_refusal(rel);
    return err(ErrorKind::write_failed, "write " + target.string() + ": " + e.message);
  }
  // Gives the file its name by a rename that never replaces an entry already there.
  Status create(bool& existed) const {
    existed = false;
    // An unnamed temporary file gets its temporary name before it can be renamed.
    if (auto s = atomic_write::name_staged(staged); !s) {
      atomic_write::discard(staged);
      return fail(s.failure());
    }
    if (auto s = atomic_write::rename_beneath(root, staged.tmp, rel, /*no_replace=*/true); !s) {
      atomic_write::discard(staged);
      existed = s.kind() == ErrorKind::already_exists;
      return fail(s.failure());
    }
    return {};
  }
  void discard() const { atomic_write::discard(staged); }
};

Result<NewFile> stage_new_file(const fs::path& root, const std::string& rel, std::string_view content);

// The error of a staged write of the shared writer, in its own form.
Error staged_write_error(const std::string& rel, const Error& e);

// The checked record path of the id's first index line.
Result<std::string> index_record_path(const fs::path& root, const std::string& id);

}  // namespace vorn::intake_stores_local_files
