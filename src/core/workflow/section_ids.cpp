/*
 * Looks up the canonical section ids for a kind and reads the kind from a document, so that
 * callers can walk or test the right list.
 */
#include "core/workflow/section_ids.hpp"

namespace vorn::workflow_section_ids {

const std::array<std::string_view, 10>& section_ids(std::string_view kind) {
  return kind == "feature" ? kFeatureSectionIds : kStepSectionIds;
}

bool is_section_id(std::string_view kind, std::string_view id) {
  for (auto s : section_ids(kind))
    if (s == id) return true;
  return false;
}

std::optional<std::string> feature_or_step_kind(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto k = doc.find("kind");
  if (k == doc.end() || !k->is_string()) return std::nullopt;
  // A reference into `doc`; the return copies the text, so the result outlives the document.
  const std::string& kind = k->get_ref<const std::string&>();
  if (kind != "feature" && kind != "step") return std::nullopt;
  return kind;
}

}  // namespace vorn::workflow_section_ids
