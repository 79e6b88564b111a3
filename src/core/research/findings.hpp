#pragma once
// The report shape shared by the research metadata audit and the docs tree report: the
// report's name, the root, a status, the error and warning counts and the findings.
#include <filesystem>
#include <string_view>

#include "core/json.hpp"

namespace vorn::research_findings {

// {report, root, status, summary {errors, warnings, total}, findings}. `findings` is the
// list of finding objects; a finding counts as an error or a warning by its "level".
// The status is "fail" when there is an error, else `pass_status`.
Json report(std::string_view name, const std::filesystem::path& root, std::string_view pass_status, Json findings);

}  // namespace vorn::research_findings
