#pragma once
// Structured `items` of every canonical section: the Markdown block readers, the
// per-section parsers and the conversion of legacy sections into structured ones.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vorn::workflow_section_items {

// ---- Markdown block readers -------------------------------------------------

// Items of the lines that, trimmed, begin with "- ", leading hyphens removed.
std::vector<std::string> bullet_lines(std::string_view body);
// Trimmed text under the first level 2-4 sub-heading whose lowercased title contains one
// of `names` and whose text is not empty.
std::optional<std::string> extract_subsection(std::string_view body, const std::vector<std::string_view>& names);
// Rows (objects of strings keyed by the lowercased, space-free header cells) of the
// pipe tables of the body; data lines with fewer than `min_cells` cells are skipped.
std::vector<Json> parse_markdown_table(std::string_view body, size_t min_cells);
// `name`: `value` pairs, later names replacing earlier ones.
std::map<std::string, std::string> extract_backtick_fields(std::string_view body);

// ---- Section parsers --------------------------------------------------------

Json parse_brief_options(std::string_view body);  // array of option objects
Json parse_review_report(std::string_view body);
Json parse_completion_audit(std::string_view body);
Json parse_step_dependencies(std::string_view body);
Json parse_promoted_registry_entry(std::string_view body);
Json parse_implementation_ready_brief(std::string_view body);
Json parse_implementation_record(std::string_view body);

// The items object of one section body, chosen by kind and section id.
Json parse_items_for_section(std::string_view kind, std::string_view section_id, std::string_view body);

// ---- Structured sections ----------------------------------------------------

// A structured section ({sectionStatus, items}) for a legacy or structured section value.
Json structured_section_from_legacy(const Json& section, std::string_view kind, std::string_view section_id);
// {sectionStatus: status, items: {}}.
Json empty_structured_section(std::string_view status);
// Removes empty texts, lists and objects from the members of every object, depth first.
void prune_empty_strings(Json& value);
// Completes and restructures every canonical section of a Feature or Step document,
// stamps `schemaVersion` and deepens prose, in place.
void normalize_document_section_items(Json& doc);

}  // namespace vorn::workflow_section_items
