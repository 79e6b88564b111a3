// The table from command path ("workflow section set") to handler. Handlers add
// themselves with VORN_REGISTER_HANDLER in their own source files.
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"

namespace vorn::cli {

namespace {
std::vector<std::pair<std::string, Handler>>& table() {
  static std::vector<std::pair<std::string, Handler>> t;
  return t;
}
std::vector<std::pair<std::string, Precheck>>& prechecks() {
  static std::vector<std::pair<std::string, Precheck>> t;
  return t;
}
}  // namespace

bool register_handler(const char* path, Handler fn) {
  table().emplace_back(path, fn);
  return true;
}

Handler find_handler(const std::string& path) {
  for (const auto& [p, fn] : table())
    if (p == path) return fn;
  return nullptr;
}

bool register_precheck(const char* path, Precheck fn) {
  prechecks().emplace_back(path, fn);
  return true;
}

Precheck find_precheck(const std::string& path) {
  for (const auto& [p, fn] : prechecks())
    if (p == path) return fn;
  return nullptr;
}

}  // namespace vorn::cli
