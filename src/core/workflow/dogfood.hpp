#pragma once
// The dogfood report: a placeholder metrics file for one named task, written to
// docs/.vorn/dogfood-{task}.json. Nothing is aggregated yet; the counters are zero.
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_dogfood {

namespace fs = std::filesystem;

// The project-relative path of a task's file: "docs/.vorn/dogfood-{task}.json".
std::string target_for(const std::string& task);

// The file's content: report, status, task, metrics (three zero counters and a null
// rate) and the placeholder note.
Json dogfood_body(const std::string& task);

// Writes the task's file (temporary file and rename, confined to `root`) and answers
// {report "workflow-dogfood", status "ok", writtenTo, body}. A task text containing "/"
// is refused before anything is written; a failed write is an error too.
Result<Json> dogfood_report(const fs::path& root, const std::string& task);

}  // namespace vorn::workflow_dogfood
