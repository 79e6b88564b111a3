#pragma once
// Reads one section of a workflow document from its raw JSON text without building the
// whole document.
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace vorn::workflow_selective_parse {

// The value of member `section_id` of the top-level `sections` object, when that value
// is a JSON object. Only that member is parsed; the rest of the text is scanned for its
// structure. Keys of the same name at any other depth, and string values equal to the
// id, never answer. Nothing when the text is not a JSON object, the section is absent or
// not an object, or the text is malformed around it (the caller then parses the whole).
std::optional<Json> extract_section_text(std::string_view text, std::string_view section_id);

}  // namespace vorn::workflow_selective_parse
