#pragma once
// The report shape shared by the research metadata audit and the docs tree report: the
// report's name, the root, a status, the error and warning counts and the findings, and
// the one finding record both make.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::research_findings {

// One broken rule: level ("error" or "warning"), code, path, message and fix; the docs
// tree report adds the link target and the status it found where they apply.
struct Finding {
  std::string level;
  std::string code;
  std::string path;
  std::string message;
  std::string fix;
  std::optional<std::string> target;
  std::optional<std::string> status;
};

// The error of a file that a report could not check because it is larger than the read
// limit: code "input-too-large", message "input too large: {path}".
Finding too_large(const std::string& path);
// The error of a file that is there and could not be read: code "read-failed", the read's
// error "read-failed: {path}: {system text}" as its message.
Finding read_failed(const std::string& path, const Error& error);

// level, code, path, message, fix, then target and status when present.
Json finding_json(const Finding& f);

// {report, root, status, summary {errors, warnings, total}, findings}. `findings` is the
// list of finding objects; a finding counts as an error or a warning by its "level".
// The status is "fail" when there is an error, else `pass_status`.
Json report(std::string_view name, const std::filesystem::path& root, std::string_view pass_status, Json findings);

}  // namespace vorn::research_findings
