#pragma once
// The one whole-file writer of the program. Every path is confined to the project
// root; content goes to a temporary file in the target's directory (created with
// O_CREAT|O_EXCL|O_NOFOLLOW), is fsynced, renamed over the target and the directory
// is fsynced. A symbolic link at the target is replaced, never written through.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vorn::atomic_write {

namespace fs = std::filesystem;

// Lexical normalisation: "." dropped, ".." removes the previous component (kept when
// nothing is left to remove), repeated separators folded.
fs::path lexically_normal(const fs::path& p);

// Resolves `path` (project-relative, or absolute) against `root` and checks that it
// stays inside: lexically, and through the real path of its nearest existing parent.
// With `allow_absolute` false an absolute path is refused. Returns the joined path, or
// the error "path-outside-root".
Result<fs::path> confine(const fs::path& root, const fs::path& path, bool allow_absolute = true);

// Writes `content` to `path` (relative to `root` or absolute inside it), creating the
// parent directories. Errors: "blocked-with-reason(path-outside-root): {path}" or
// "write {path}: {system error}".
Status write_file(const fs::path& root, const fs::path& path, std::string_view content);

// Appends `content` to `path` (created when missing), confined like write_file; a
// symbolic link at the target is refused rather than followed.
Status append_file(const fs::path& root, const fs::path& path, std::string_view content);

// The temporary file name used for `target` by this process: the target's last
// extension replaced by "vorn-tmp-{pid}-{unique}" (S-VORN-0001-x.json becomes
// S-VORN-0001-x.vorn-tmp-42-7), in the same directory.
fs::path temp_path_for(const fs::path& target, std::string_view unique);

// Creates the directory and its missing ancestors; the error is the system's text.
Status make_dirs(const fs::path& dir);

// A written and fsynced temporary file waiting to be renamed over its target.
struct Staged {
  fs::path tmp;
  fs::path target;
};

// First half of a write: creates the parent directories and the temporary file, writes
// and fsyncs it. `target` must already be confined. The error is the system's text.
Result<Staged> stage(const fs::path& target, std::string_view content);
// Second half: rename over the target (a link there is replaced) and fsync the
// directory. On failure the temporary file is removed; the error is the system's text.
Status commit(const Staged& staged);
// Removes a staged temporary file that will not be committed.
void discard(const Staged& staged);

}  // namespace vorn::atomic_write
