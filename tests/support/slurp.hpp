#pragma once
// The one whole-file read of the tests: fixtures, expected outputs and what a command left
// behind.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorn::test {

// The bytes of the file at `path`; "" when it cannot be read (missing, a directory).
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vorn::test
