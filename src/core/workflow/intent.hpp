/*
 * Edits that can be refused come back as a Result, while section_set_patch returns its operations
 * plainly and so has no error to report. Only the calls that take an intent or name a document by
 * id need the project root.
 */
#pragma once
// Turns field, section and link edits and intent objects into JSON Patch operations.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_intent {

namespace fs = std::filesystem;

bool field_writable(const std::string& field);
Result<std::vector<Json>> intent_to_patch(const fs::path& root, const Json& intent);
Result<std::vector<Json>> top_level_set_patch(const std::string& field, Json value);
std::vector<Json> section_set_patch(const std::string& section_id, Json items);
Result<std::vector<Json>> link_set_sugar_patch(const fs::path& root, const std::string& id, const std::string& rel,
                                               const std::string& target_id);
Result<std::string> compute_href(const fs::path& root, const std::string& from_id, const std::string& target_id);

}  // namespace vorn::workflow_intent
