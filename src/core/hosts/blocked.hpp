#pragma once
// The refusals of the host integration: errors of core/result.hpp, whose text is
// "blocked-with-reason({reason})" or "blocked-with-reason({reason}): {detail}" and whose
// kind says which refusal of a file it is where ErrorKind names one.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace vorn::hosts_blocked {

Error blocked(std::string_view reason, ErrorKind kind = ErrorKind::other);
Error blocked(std::string_view reason, std::string_view detail, ErrorKind kind = ErrorKind::other);

// "config-parse-failed" with the detail "{path}: {error}".
Error config_parse_failed(const std::filesystem::path& path, std::string_view error,
                          ErrorKind kind = ErrorKind::other);

}  // namespace vorn::hosts_blocked
