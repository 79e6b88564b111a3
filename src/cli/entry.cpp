#include "cli/entry.hpp"

#include <cstdio>
#include <string>

#include "cli/cli.hpp"

namespace vorn::cli {

int main_entry(int argc, char** argv) {
  // Placeholder until the grammar engine lands.
  if (argc == 2 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "-V")) {
    std::fputs("vorn 0.1.22\n", stdout);
    return 0;
  }
  std::fputs("usage: vorn <command>\n", stderr);
  return 2;
}

}  // namespace vorn::cli
