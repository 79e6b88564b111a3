/*
 * Takes dump_pretty's output as the canonical text and compares against it; prepare_document
 * normalises sections before deepening prose, both in place on its own copy.
 */
#include "core/workflow/fmt.hpp"

#include "core/text.hpp"
#include "core/workflow/prose.hpp"
#include "core/workflow/sections.hpp"

namespace vorn::workflow_fmt {

std::string to_canonical_string(const Json& value) { return dump_pretty(value); }

bool is_canonical(std::string_view text, const Json& value) {
  std::string rendered = to_canonical_string(value);
  return text::trim_end(text) == text::trim_end(rendered);
}

Json prepare_document(Json doc) {
  workflow_sections::normalize_document_sections(doc);
  workflow_prose::deepen_document(doc);
  return doc;
}

}  // namespace vorn::workflow_fmt
