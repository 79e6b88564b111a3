// The table from command path to handler. Each family adds its handlers here.
#include <string_view>

#include "cli/cli.hpp"

namespace vorn::cli {

namespace {
struct Entry {
  std::string_view path;
  Handler fn;
};

constexpr Entry kHandlers[] = {
    {"", nullptr},
};
}  // namespace

Handler find_handler(const std::string& path) {
  for (const auto& e : kHandlers)
    if (e.fn && e.path == path) return e.fn;
  return nullptr;
}

}  // namespace vorn::cli
