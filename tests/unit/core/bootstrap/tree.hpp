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

struct Tree : vorn::test::TempDir {
  Tree() : TempDir("vorn-bootstrap") {}
  fs::path root = path();
};

}  // namespace vorn::bootstrap_test
