#pragma once
// Read-only view of a project tree. Writing never goes through this interface.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::workspace {

namespace fs = std::filesystem;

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
};

class LocalFs final : public WorkspaceReader {
 public:
  bool exists(const fs::path& p) const override;
  bool is_file(const fs::path& p) const override;
  std::optional<std::string> read_text(const fs::path& p) const override;
  std::vector<fs::path> list_dir(const fs::path& p) const override;
  bool is_dir(const fs::path& p) const override;
};

// Reads a whole regular file as bytes (file_read::read_file: opened without blocking,
// capped); nullopt when it is missing, not a regular file, too large or unreadable.
std::optional<std::string> read_bytes(const fs::path& p);

// Names of the entries of `dir` ("." and ".." left out), in listing order, straight from
// the file system; empty when it cannot be listed.
std::vector<std::string> list_names(const fs::path& dir);

}  // namespace vorn::workspace
