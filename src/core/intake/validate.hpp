#pragma once
// The intake-validate report: one JSON text, one file or every `.json` file directly in
// <root>/fixtures/intake judged as an intake record; and the answer of the retired
// feedback check.
#include <filesystem>
#include <string_view>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::intake_validate {

namespace fs = std::filesystem;

Json validate_text(std::string_view text);
// One file, read through `reader` (a file over the read limit is an io-error finding
// "input too large: {path}").
Json validate_file(const workspace::WorkspaceReader& reader, const fs::path& path);
// A fixtures folder that is there and cannot be listed is the error.
Result<Json> validate_tree(const workspace::WorkspaceReader& reader, const fs::path& root);
Json finalize_validate_report(Json findings);
// The deprecation notice with the local intake list (whatever store the environment names).
Json feedback_check_deprecated(const workspace::WorkspaceReader& reader, const fs::path& root, bool include_archive);

}  // namespace vorn::intake_validate
