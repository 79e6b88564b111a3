#pragma once
// An in-memory project tree behind the workspace reader interface: files by full path,
// directories implied by the files beneath them (and any added explicitly). Unit tests of
// code that reads through workspace::WorkspaceReader use it instead of the disk.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::test {

class MemWorkspace : public workspace::WorkspaceReader {
 public:
  std::map<std::string, std::string> files;  // full path → bytes
  std::set<std::string> dirs;                // directories with nothing beneath them

  MemWorkspace& add(const std::filesystem::path& p, std::string bytes) {
    files[p.string()] = std::move(bytes);
    return *this;
  }

  bool exists(const std::filesystem::path& p) const override { return is_file(p) || is_dir(p); }
  bool is_file(const std::filesystem::path& p) const override { return files.count(p.string()) > 0; }
  // Like the disk reader: only valid UTF-8 reads as text.
  std::optional<std::string> read_text(const std::filesystem::path& p) const override {
    auto it = files.find(p.string());
    if (it == files.end() || !text::is_valid_utf8(it->second)) return std::nullopt;
    return it->second;
  }
  bool is_dir(const std::filesystem::path& p) const override {
    if (dirs.count(p.string())) return true;
    for (const auto& [k, v] : files)
      if (under(k, p)) return true;
    for (const auto& d : dirs)
      if (under(d, p)) return true;
    return false;
  }
  // Direct children in name order (the disk reader gives directory order, which callers
  // must not rely on).
  Result<std::vector<std::filesystem::path>> list_dir(const std::filesystem::path& p) const override {
    std::set<std::string> names;
    auto collect = [&](const std::string& k) {
      if (!under(k, p)) return;
      std::filesystem::path rest = std::filesystem::path(k).lexically_relative(p);
      names.insert(rest.begin()->string());
    };
    for (const auto& [k, v] : files) collect(k);
    for (const auto& d : dirs) collect(d);
    std::vector<std::filesystem::path> out;
    for (const auto& n : names) out.push_back(p / n);
    return out;
  }

 private:
  static bool under(const std::string& k, const std::filesystem::path& dir) {
    const std::string& d = dir.native();
    return k.size() > d.size() + 1 && k.compare(0, d.size(), d) == 0 && k[d.size()] == '/';
  }
};

}  // namespace vorn::test
