#pragma once
// Canonical JSON text: two-space indentation, members in insertion order, non-ASCII
// written raw, invalid UTF-8 replaced, no trailing newline.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::workflow_fmt {

std::string to_canonical_string(const Json& value);

// Whether `text` is the canonical text of `value`, ignoring trailing white space on both.
bool is_canonical(std::string_view text, const Json& value);

// Normalises a workflow document before it is rendered and written. Values that are not
// Feature or Step documents pass through unchanged.
Json prepare_document(Json doc);

}  // namespace vorn::workflow_fmt
