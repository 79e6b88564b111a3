#include "core/hosts/blocked.hpp"

namespace vorn::hosts_blocked {

std::string BlockedError::display() const {
  std::string s = "blocked-with-reason(" + reason + ")";
  if (detail) s += ": " + *detail;
  return s;
}

BlockedError config_parse_failed(const std::filesystem::path& path, const std::string& error) {
  return BlockedError::with_detail("config-parse-failed", path.string() + ": " + error);
}

}  // namespace vorn::hosts_blocked
