#pragma once
// Sections of JSON Feature and Step documents that still hold Markdown: a legacy `body`,
// or an `items` object that carries its content as one `prose` text.
#include <filesystem>

#include "core/json.hpp"

namespace vorn::workflow_items {

// Report "workflow-items-audit": one slot {id, path, section, bytes | legacyBody} per such
// section of the JSON files directly under docs/.vorn/draft and docs/.vorn/steps, in
// directory order. Never fails.
Json items_audit_prose(const std::filesystem::path& root);

}  // namespace vorn::workflow_items
