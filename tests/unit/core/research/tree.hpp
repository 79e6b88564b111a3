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

struct Tree : vorn::test::TempDir {
  Tree() : TempDir("research") {}
  fs::path root = path();
};

}  // namespace vorn::research_test
