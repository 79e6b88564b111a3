#pragma once
// The local reader's calls without its descriptor walk: the interface's own walk, which
// goes by list_dir, is_dir, is_file and present on joined paths. Tests hold the descriptor
// walk, and what is built on it, to answer exactly as this one does.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/workspace.hpp"

namespace vorn::test {

class JoinedPathWalk final : public workspace::WorkspaceReader {
 public:
  JoinedPathWalk() = default;
  // Confined to `root`, as LocalFs(root).
  explicit JoinedPathWalk(const std::filesystem::path& root) : fs_(root) {}
  bool exists(const std::filesystem::path& p) const override { return fs_.exists(p); }
  bool is_file(const std::filesystem::path& p) const override { return fs_.is_file(p); }
  Result<bool> regular_file(const std::filesystem::path& p) const override { return fs_.regular_file(p); }
  Result<bool> present(const std::filesystem::path& p) const override { return fs_.present(p); }
  std::optional<std::string> read_text(const std::filesystem::path& p) const override { return fs_.read_text(p); }
  Result<std::vector<std::filesystem::path>> list_dir(const std::filesystem::path& p) const override {
    return fs_.list_dir(p);
  }
  bool is_dir(const std::filesystem::path& p) const override { return fs_.is_dir(p); }

 private:
  workspace::LocalFs fs_;
};

}  // namespace vorn::test
