#pragma once
// Read-only view of a project tree. Writing never goes through this interface.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_read.hpp"
#include "core/result.hpp"

namespace vorn::workspace {

namespace fs = std::filesystem;

// What a tree walk sees at one entry, as the path checks below answer for it: `dir` is a
// directory that is no symbolic link, `dir_link` a link leading to a directory, `file` a
// regular file (links followed), `other` anything else that is there or is gone (a FIFO, a
// dangling link or a loop of links, an entry removed since the listing, one that leads
// out of a confining root), `unreadable` an entry the walk could not look at (no
// permission to search its folder, an I/O error, a walk beneath the root refused, a joined
// path past PATH_MAX): present answers that failure for it, never "not there".
enum class EntryKind { other, file, dir, dir_link, unreadable };

// The directory a walk is listing, for checks and reads of its entries by name: each
// answers as the reader's call with the directory's path joined to `name` would.
class WalkDir {
 public:
  virtual ~WalkDir() = default;
  virtual bool exists(std::string_view name) const = 0;
  // exists for a caller that decides on the answer, as WorkspaceReader::present answers
  // for the joined path: false when nothing is there, the error "read-failed: {path}:
  // {system text}" (kind read_failed) when the look failed. This one is exists.
  virtual Result<bool> present(std::string_view name) const { return exists(name); }
  virtual std::optional<std::string> read_text(std::string_view name) const = 0;
  // The bytes, or why there are none (as WorkspaceReader::read_file).
  virtual file_read::FileRead read_file(std::string_view name) const;
};

struct WalkEntry {
  std::string_view name;  // as listed
  EntryKind kind;
  size_t depth;  // 0 for the entries of the start directory
  const WalkDir& dir;
  // For an `unreadable` entry, the error of the look that failed, as the reader's present
  // answers it for the joined path ("read-failed: {path}: {system text}", kind
  // read_failed); null otherwise. Valid while the visitor runs.
  const Error* failure = nullptr;
};

// Called for each entry in listing order; true on a `dir` entry walks into it next.
using WalkVisit = std::function<bool(const WalkEntry&)>;

// Whether a failed open of a directory to list means that there is none to list: nothing
// at the path (a dangling link too), no directory there, or a loop of links. Any other
// failure (no permission, an I/O error) leaves a directory that is there unlisted.
bool nothing_to_list(int e);

// The error of a directory that is there and cannot be listed: "{shown}: {reason}", the
// reason the system's text of `e` ("docs/.vorn/steps: Permission denied"), of the kind
// ErrorKind::unlistable.
Error unlistable(const fs::path& shown, int e);

class WorkspaceReader {
 public:
  virtual ~WorkspaceReader() = default;
  // Metadata readable, following symbolic links.
  virtual bool exists(const fs::path& p) const = 0;
  // A regular file, following symbolic links.
  virtual bool is_file(const fs::path& p) const = 0;
  // is_file for a caller that decides on the answer: false when nothing is at `p` (ENOENT,
  // ENOTDIR, a dangling link, a loop of links) or, confined, it leads out of the root;
  // a look that failed otherwise is the error "read-failed: {p}: {system text}" (kind
  // read_failed, `p` shown relative to a confining root), never "no file". This one is
  // is_file (a reader that cannot fail to look).
  virtual Result<bool> regular_file(const fs::path& p) const { return is_file(p); }
  // exists for a caller that decides on the answer: false as regular_file answers it, true
  // for an entry of any kind; a look that failed otherwise is the same error, never "not
  // there". This one is exists (a reader that cannot fail to look).
  virtual Result<bool> present(const fs::path& p) const { return exists(p); }
  // Whole contents when the path is a regular file that reads completely and is valid UTF-8.
  virtual std::optional<std::string> read_text(const fs::path& p) const = 0;
  // Entries joined to `p`, in directory order, without "." and "..". Empty when there is no
  // directory at `p` (nothing_to_list); a directory that is there and cannot be opened or
  // read to its end is the error of unlistable, never an empty listing.
  virtual Result<std::vector<fs::path>> list_dir(const fs::path& p) const = 0;
  // A directory, following symbolic links.
  virtual bool is_dir(const fs::path& p) const = 0;
  // The whole bytes of a regular file (at most the input cap), or why there are none:
  // the failures of file_read, and outside_root from a reader confined to a project.
  // Callers that report a file they could not read (too large, outside the root) use
  // this; read_text is this and a UTF-8 check. This one goes by read_text and is_file.
  virtual file_read::FileRead read_file(const fs::path& p) const;
  // Walks the tree below the directory `start` depth first: the entries of each directory
  // in list_dir order, never into a symbolic link. It stops at the first directory it
  // lists or walks into that cannot be listed, with list_dir's error for it. An entry it
  // could not look at is met as `unreadable` with its error, and the walk goes on: a
  // visitor that decides on what it meets reports that entry as a failed read, never
  // passes it as one that is no file. This one goes by list_dir, is_dir and is_file on
  // joined paths, and present for an entry that is neither.
  virtual Status walk(const fs::path& start, const WalkVisit& visit) const;
  // The directory `dir` held open, for a caller that reads many of its files: its
  // read_file(name) answers as read_file(dir / name) would, without finding the folder
  // again for each. Nothing when the reader holds no directories or the folder cannot be
  // opened; the caller then reads by path, and meets the failure there. This one holds none.
  virtual std::unique_ptr<WalkDir> hold_dir(const fs::path& dir) const;
};

// The local file system. Built with a project root, it is confined to that root, as the
// shared writer is: a path that does not lie under the root, or whose resolved form
// leaves it (through a link at the path or at any directory on its way), is absent for
// every call (exists, is_file and is_dir false, nothing read, an empty listing; read_file
// fails with outside_root), so a project file linked out of the project is never read. Links
// that stay inside are followed, relative or absolute. Each path is opened beneath the
// root's descriptor with openat2(RESOLVE_BENEATH), so a link swapped in while a command
// runs cannot lead a read out. Built without a root it reads any path: for the method's
// own install (the plugin tree) and for files the user names outside any project.
class LocalFs final : public WorkspaceReader {
 public:
  LocalFs() = default;
  explicit LocalFs(const fs::path& root);
  bool exists(const fs::path& p) const override;
  bool is_file(const fs::path& p) const override;
  std::optional<std::string> read_text(const fs::path& p) const override;
  Result<std::vector<fs::path>> list_dir(const fs::path& p) const override;
  bool is_dir(const fs::path& p) const override;
  file_read::FileRead read_file(const fs::path& p) const override;
  // read_file with other options (no cap for a store's own line files, a FIFO as empty).
  file_read::FileRead read_file(const fs::path& p, const file_read::Options& opts) const;
  Result<bool> regular_file(const fs::path& p) const override;
  Result<bool> present(const fs::path& p) const override;
  // Whether the reader is confined and `p` lies under its root (lexically).
  bool holds(const fs::path& p) const;
  // The names of the entries of the directory `p` ("." and ".." left out), in listing
  // order; empty when there is none (or, confined, it lies outside the root); the error
  // of list_dir when it is there and cannot be listed.
  Result<std::vector<std::string>> list_names(const fs::path& p) const;
  // unlistable for `p`, shown relative to the root when the reader is confined and `p`
  // lies under it, else as given.
  Error unlistable(const fs::path& p, int e) const;
  // The error of a look at or a read of `p` that failed with `e`: beneath::read_failure
  // with `p` shown relative to the root when the reader is confined and `p` lies below it,
  // else as given.
  Error read_failure(const fs::path& p, int e) const;
  // The mode of what stands at `p` (links followed) for regular_file, present and the
  // walk's look at a link: 0 when nothing is there for them, the error of a look that
  // failed otherwise.
  Result<unsigned> looked_mode(const fs::path& p) const;
  // The same walk, each directory listed and its entries checked and read relative to an
  // open descriptor of it, so that the work per entry does not grow with the depth of the
  // tree. A path the joined-path calls could not take (longer than PATH_MAX) answers as
  // they do. Confined, an entry that is a link is looked at through the root, like the
  // joined-path calls; nothing else costs more.
  Status walk(const fs::path& start, const WalkVisit& visit) const override;
  // The folder opened as a path is (beneath the root when confined); an entry that is a
  // link is read by its joined path, as the walk reads it.
  std::unique_ptr<WalkDir> hold_dir(const fs::path& dir) const override;

  struct Root;  // the root of a confined reader: its path and open descriptors

 private:
  // The descriptor opened for `p` (O_PATH, or with `flags`), or -1 with errno; a path
  // outside the root gives -1 with `outside` set.
  int open_path(const fs::path& p, int flags, bool* outside = nullptr) const;
  std::shared_ptr<Root> root_;
};

// The text of the file `p` through `reader`, for a caller that builds, judges or writes
// something from it: its bytes when they are UTF-8; nothing when the file is not there
// (ENOENT, ENOTDIR), is no regular file, lies outside the reader's root, is too large or
// is no UTF-8 text (what the caller's own rule for such a file says); a read that failed
// otherwise (no permission, an I/O error, a walk refused because renames raced it) is
// the error "read-failed: {shown}: {system text}" (kind read_failed), never "nothing".
Result<std::optional<std::string>> read_text_or_failure(const WorkspaceReader& reader, const fs::path& p,
                                                        const fs::path& shown);

// Reads a whole regular file as bytes (file_read::read_file: opened without blocking,
// capped); nullopt when it is missing, not a regular file, too large or unreadable. Not
// confined: for files outside any project; a project's files are read through
// LocalFs(root).
std::optional<std::string> read_bytes(const fs::path& p);

// The bytes of the project file `p` as LocalFs(root) reads them (confined to `root`,
// capped); nullopt when it cannot be read. For one file: a caller that reads many holds
// one LocalFs.
std::optional<std::string> read_bytes(const fs::path& root, const fs::path& p);

// Names of the entries of `dir` ("." and ".." left out), in listing order, straight from
// the file system; as LocalFs::list_names, the error showing `dir` as given. Not
// confined, as read_bytes. The second form shows `shown` in its error (the folder as the
// project names it).
Result<std::vector<std::string>> list_names(const fs::path& dir);
Result<std::vector<std::string>> list_names(const fs::path& dir, const fs::path& shown);

// What an entry of a listed folder is: a regular file (links followed), a link that leads
// out of the reader's root to something that is there, or anything else (a directory, a
// FIFO, a dangling link, an entry gone since it was listed).
enum class ListedType { regular, outside, other };

// One entry of a folder as list_entries hands it to its visitor.
struct ListedEntry {
  std::string_view name;  // as listed, never "." or ".."
  bool link = false;      // a symbolic link: as the listing types it, else as lstat answers
  // The type as the listing tells it, for a regular file or an entry of another type that
  // is no link; nothing for a link or an entry the listing does not type.
  std::optional<ListedType> listed;
  // The folder's path as given and "/", the listing's own text that path() extends.
  std::string* joined = nullptr;
  size_t folder = 0;
  // The folder's path as given, "/" and the name: made when asked, valid while the
  // visitor runs.
  const std::string& path() const {
    joined->resize(folder);
    joined->append(name);
    return *joined;
  }
};

// One folder listed straight from the file system, an entry at a time, for list_entries.
class FolderListing {
 public:
  FolderListing() = default;
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  // Opens the folder `dir` (the caller keeps `dir` while it lists). Nothing to list when
  // there is no folder at `dir` for `project` (nothing there, no directory, or one linked
  // out of its root); a folder that is there and cannot be opened is project.unlistable
  // for it.
  Status open(const LocalFs& project, const fs::path& dir);
  // The next entry, typed as the listing types it; nothing at the end of the listing, or
  // when a read of it failed (then finished() is that error).
  const ListedEntry* next();
  // After next() answered nothing: a read of the listing that failed is
  // project.unlistable for the folder, never the end of an empty listing.
  Status finished() const;

 private:
  const LocalFs* project_ = nullptr;
  const fs::path* dir_ = nullptr;
  void* listing_ = nullptr;  // the open DIR
  int failed_ = 0;           // the errno of a read of the listing that failed
  std::string joined_;
  ListedEntry entry_;
};

// Lists the folder `dir` once, calling `visit` (Status(const ListedEntry&)) for each entry
// in listing order; an error of the visitor stops the listing and is its answer. No entry
// the listing types is looked at (entry_type answers it as listed). The errors of the
// folder as FolderListing gives them.
template <class Visit>
Status list_entries(const LocalFs& project, const fs::path& dir, Visit&& visit) {
  FolderListing listing;
  if (Status st = listing.open(project, dir); !st) return st;
  while (const ListedEntry* e = listing.next()) {
    if (Status st = visit(*e); !st) return st;
  }
  return listing.finished();
}

// The type of a listed entry: as listed where the listing tells it; a link, or an entry
// the listing does not type, looked at through `project` (links followed, confined to its
// root: looked_type). A look that failed is that error ("read-failed: {path}: {system
// text}"), never `other`: such an entry is never left out as no file.
Result<ListedType> looked_type(const LocalFs& project, const ListedEntry& entry);
inline Result<ListedType> entry_type(const LocalFs& project, const ListedEntry& entry) {
  if (entry.listed) return *entry.listed;
  return looked_type(project, entry);
}

}  // namespace vorn::workspace
