#pragma once
// A fresh directory for one test, removed with everything in it when the test ends.
// Every test that needs files on disk makes them here (the end-to-end harness's TempDir
// is this one).
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/slurp.hpp"

namespace vorn::test {

class TempDir {
 public:
  // `tag` only makes the directory's name easier to find when a test is debugged.
  explicit TempDir(const std::string& tag = "vorn") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + tmpl);
    // The canonical path, so that paths the code under test resolves compare equal.
    path_ = std::filesystem::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes `content` to `rel` (parents created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& rel, const std::string& content) const {
    std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Creates the directory `rel` and its parents and returns the full path.
  std::filesystem::path mkdir(const std::filesystem::path& rel) const {
    std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // The bytes of `rel`, or "" when it cannot be read.
  std::string read(const std::filesystem::path& rel) const { return slurp(path_ / rel); }

 private:
  std::filesystem::path path_;
};

// The temporary files of the writer (".vorn-tmp-" in the name) anywhere below `root`,
// relative to it.
inline std::vector<std::string> writer_temporaries(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().find(".vorn-tmp-") != std::string::npos)
      out.push_back(std::filesystem::relative(it->path(), root).string());
  return out;
}

}  // namespace vorn::test
