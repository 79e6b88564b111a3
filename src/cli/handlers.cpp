// The table from command path ("workflow section set") to handler. Handlers add
// themselves with VORN_REGISTER_HANDLER in their own source files.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.hpp"

namespace vorn::cli {

namespace {
// The paths are string literals of the registering files, so the table keeps views of
// them: registering, which runs at every start, copies no text.
std::vector<std::pair<std::string_view, Handler>>& table() {
  static std::vector<std::pair<std::string_view, Handler>> t = [] {
    std::vector<std::pair<std::string_view, Handler>> v;
    v.reserve(128);
    return v;
  }();
  return t;
}
std::vector<std::pair<std::string_view, Precheck>>& prechecks() {
  static std::vector<std::pair<std::string_view, Precheck>> t;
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
