#pragma once
// Read-only view of a project tree. Writing never goes through this interface.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::workspace {

namespace fs = std::filesystem;

// What a tree walk sees at one entry, as the path checks below answer for it: `dir` is a
// directory that is no symbolic link, `dir_link` a link leading to a directory, `file` a
// regular file (links followed), `other` anything else (a FIFO, a dangling link, an entry
// that cannot be looked at).
enum class EntryKind { other, file, dir, dir_link };

// The directory a walk is listing, for checks and reads of its entries by name: each
// answers as the reader's call with the directory's path joined to `name` would.
class WalkDir {
 public:
  virtual ~WalkDir() = default;
  virtual bool exists(std::string_view name) const = 0;
  virtual std::optional<std::string> read_text(std::string_view name) const = 0;
};

struct WalkEntry {
  std::string_view name;  // as listed
  EntryKind kind;
  size_t depth;  // 0 for the entries of the start directory
  const WalkDir& dir;
};

// Called for each entry in listing order; true on a `dir` entry walks into it next.
using WalkVisit = std::function<bool(const WalkEntry&)>;

class WorkspaceReader {
 public:
  virtual ~WorkspaceReader() = default;
  // Metadata readable, following symbolic links.
  virtual bool exists(const fs::path& p) const = 0;
  // A regular file, following symbolic links.
  virtual bool is_file(const fs::path& p) const = 0;
  // Whole contents when the path is a regular file that reads completely and is valid UTF-8.
  virtual std::optional<std::string> read_text(const fs::path& p) const = 0;
  // Entries joined to `p`, in directory order, without "." and ".."; empty when unreadable.
  virtual std::vector<fs::path> list_dir(const fs::path& p) const = 0;
  // A directory, following symbolic links.
  virtual bool is_dir(const fs::path& p) const = 0;
  // Walks the tree below the directory `start` depth first: the entries of each directory
  // in list_dir order, never into a symbolic link. This one goes by list_dir, is_dir and
  // is_file on joined paths.
  virtual void walk(const fs::path& start, const WalkVisit& visit) const;
};

class LocalFs final : public WorkspaceReader {
 public:
  bool exists(const fs::path& p) const override;
  bool is_file(const fs::path& p) const override;
  std::optional<std::string> read_text(const fs::path& p) const override;
  std::vector<fs::path> list_dir(const fs::path& p) const override;
  bool is_dir(const fs::path& p) const override;
  // The same walk, each directory listed and its entries checked and read relative to an
  // open descriptor of it, so that the work per entry does not grow with the depth of the
  // tree. A path the joined-path calls could not take (longer than PATH_MAX) answers as
  // they do.
  void walk(const fs::path& start, const WalkVisit& visit) const override;
};

// Reads a whole regular file as bytes (file_read::read_file: opened without blocking,
// capped); nullopt when it is missing, not a regular file, too large or unreadable.
std::optional<std::string> read_bytes(const fs::path& p);

// Names of the entries of `dir` ("." and ".." left out), in listing order, straight from
// the file system; empty when it cannot be listed.
std::vector<std::string> list_names(const fs::path& dir);

}  // namespace vorn::workspace
