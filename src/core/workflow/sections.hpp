#pragma once
// Canonical sections of Feature and Step documents: the mapping of free-form level-two
// headings (English or Chinese) onto the section ids (`section_ids`), splitting legacy
// Markdown into sections, and bringing the `sections` of a JSON document into canonical,
// structured form.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::workflow_sections {

// Maps a heading (or a legacy section id) to one of the kind's ten ids.
std::optional<std::string> canonical_section_id(std::string_view kind, std::string_view heading);

// Slug of a heading: lowercased; ASCII letters and digits kept, white space, "-" and
// "_" become "-", everything else dropped; hyphens trimmed at both ends.
std::string heading_slug(std::string_view heading);

// Joins two section bodies with a blank line; a blank side yields the other unchanged.
std::string merge_body(std::string_view first, std::string_view second);

// Splits a whole Markdown document at its level-two headings into a sections object
// holding exactly the kind's ten ids, each a structured section.
Json parse_sections_from_md(std::string_view content, std::string_view kind);

// Builds the sections object of a kind from a legacy list or object of sections.
Json normalize_sections(std::string_view kind, const Json& sections);

// Brings the `sections` of a Feature or Step document into canonical structured form,
// in place. Documents of any other kind are left unchanged.
void normalize_document_sections(Json& doc);

}  // namespace vorn::workflow_sections
