#pragma once
// A temporary project tree for the research, docs and terminology tests.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

namespace vorn::research_test {

namespace fs = std::filesystem;

struct Tree {
  vorn::test::TempDir dir{"research"};
  fs::path root = dir.path();
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  void write(const std::string& rel, const std::string& content) const {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) const { return vorn::test::slurp(root / rel); }
  void mkdir(const std::string& rel) const { fs::create_directories(root / rel); }
};

}  // namespace vorn::research_test
