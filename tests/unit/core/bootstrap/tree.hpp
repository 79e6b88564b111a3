#pragma once
// A temporary directory tree for the bootstrap tests, removed at the end of the test.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

namespace vorn::bootstrap_test {

namespace fs = std::filesystem;

struct Tree {
  vorn::test::TempDir tmp{"vorn-bootstrap"};
  fs::path root = tmp.path();
  void write(const std::string& rel, const std::string& content) const {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) const { return vorn::test::slurp(root / rel); }
};

}  // namespace vorn::bootstrap_test
