#pragma once
// The Python that runs the tests' helper scripts: the one scripts/test-servers picked
// (VORN_TEST_PYTHON, with the modules the tests use), else python3 from PATH.
#include <cstdlib>
#include <string>

namespace vorn::test {

inline std::string python() {
  const char* p = std::getenv("VORN_TEST_PYTHON");
  return p && *p ? std::string(p) : std::string("python3");
}

// The same, quoted for a shell command line.
inline std::string python_for_shell() {
  std::string out = "'";
  for (char c : python()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace vorn::test
