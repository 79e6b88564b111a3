#pragma once
// Prose deepening: splits monolithic Markdown held in known item fields into the
// structured fields of the section, and reports what is still monolithic.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_scan.hpp"

namespace vorn::workflow_prose {

struct ProseBlob {
  std::string path;
  std::string message;
};

void deepen_document(Json& doc);
void deepen_section_items(std::string_view kind, std::string_view section_id, Json& items);
void deepen_feature_decision_summary(Json& items);
// The trimmed text before the first "### " heading whose caption contains `name`
// (case-insensitive), and that heading's trimmed block.
std::optional<std::pair<std::string, std::string>> split_at_heading(std::string_view text, std::string_view name);
bool is_monolithic_blob(std::string_view text);
std::vector<ProseBlob> prose_blob_findings(std::string_view kind, std::string_view section_id, const Json& items,
                                           std::string_view path);
// The same for items held in a compact tree (the document checks read one).
std::vector<ProseBlob> prose_blob_findings(std::string_view kind, std::string_view section_id,
                                           const json_scan::Tree::Ref& items, std::string_view path);

}  // namespace vorn::workflow_prose
