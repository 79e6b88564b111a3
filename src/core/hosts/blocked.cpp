/*
 * Builds every refusal in layers: the path form calls the detail form, which calls the plain one,
 * so the "blocked-with-reason(" wrapper is spelled in one place and the kind passes through
 * unchanged.
 */
#include "core/hosts/blocked.hpp"

#include <string>

namespace vorn::hosts_blocked {

Error blocked(std::string_view reason, ErrorKind kind) {
  std::string text = "blocked-with-reason(";
  text += reason;
  text += ")";
  return err(kind, std::move(text));
}

Error blocked(std::string_view reason, std::string_view detail, ErrorKind kind) {
  Error e = blocked(reason, kind);
  e.message += ": ";
  e.message += detail;
  return e;
}

Error config_parse_failed(const std::filesystem::path& path, std::string_view error, ErrorKind kind) {
  return blocked("config-parse-failed", path.string() + ": " + std::string(error), kind);
}

}  // namespace vorn::hosts_blocked
