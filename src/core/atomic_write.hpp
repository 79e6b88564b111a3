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
// parent directories.
Status write_file(const fs::path& root, const fs::path& path, std::string_view content);

// Appends `content` to `path` (created when missing), confined like write_file.
Status append_file(const fs::path& root, const fs::path& path, std::string_view content);

// A written and fsynced temporary file waiting to be renamed over its target.
struct Staged {
  fs::path tmp;
  fs::path target;
};

// First half of a write: the temporary file, complete and fsynced. `target` must already
// be confined.
Result<Staged> stage(const fs::path& target, std::string_view content);
// Second half: rename over the target and fsync the directory.
Status commit(const Staged& staged);
// Removes a staged temporary file that will not be committed.
void discard(const Staged& staged);

}  // namespace vorn::atomic_write
