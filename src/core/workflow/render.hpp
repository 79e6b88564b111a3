#pragma once
// One Feature or Step document as a short Markdown page: a heading with its title, its id
// and status, then the items of the kind's main sections as fenced JSON blocks.
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_render {

// "workflow-render": `status` "not-found" for an unknown id, "deferred" for the format
// "html", otherwise "ok" with `format` "md" and the page as `markdown`. The document is
// read through the metadata and section queries of the ledger; nothing is written.
// A document folder that cannot be listed is the error.
Result<Json> render_document(const std::filesystem::path& root, const std::string& id, const std::string& format);

}  // namespace vorn::workflow_render
