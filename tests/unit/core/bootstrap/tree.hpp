#pragma once
// A temporary directory tree for the bootstrap tests, removed at the end of the test.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::bootstrap_test {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  Tree() {
    static std::atomic<int> n{0};
    root = fs::temp_directory_path() /
           ("vorn-bootstrap-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const std::string& rel, const std::string& content) const {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(root / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace vorn::bootstrap_test
