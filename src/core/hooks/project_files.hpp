#pragma once
// The project's own files: `.env`, the preflight configuration, the friction inbox and
// ledgers are read only where they stay inside the project directory. A link at one of
// them (or among its directories) that leads out of the project makes it count as
// absent, so a `.env` linked to a credentials file elsewhere is never read.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/workspace.hpp"

namespace vorn::hooks_project_files {

namespace fs = std::filesystem;

// Whether `rel` beneath `root`, followed through its links and the links among its
// directories, ends outside the root. A root that does not exist, or nothing at the
// path, leads nowhere outside (a missing file is left to the reader).
bool leads_outside(const fs::path& root, const fs::path& rel);

// The local file system seen from one project: a file is read only when its real path
// lies inside the root, through the root's descriptor (so a link swapped in while the
// command runs cannot lead the read out), only when it is a regular file of at most the
// input cap and valid UTF-8. Everything else reads like LocalFs.
class ProjectReader final : public workspace::WorkspaceReader {
 public:
  explicit ProjectReader(fs::path root) : root_(std::move(root)) {}
  bool exists(const fs::path& p) const override { return local_.exists(p); }
  bool is_file(const fs::path& p) const override { return local_.is_file(p); }
  std::optional<std::string> read_text(const fs::path& p) const override;
  std::vector<fs::path> list_dir(const fs::path& p) const override { return local_.list_dir(p); }
  bool is_dir(const fs::path& p) const override { return local_.is_dir(p); }

 private:
  fs::path root_;
  workspace::LocalFs local_;
};

}  // namespace vorn::hooks_project_files
