#pragma once
// Canonical sections of Feature and Step documents: the two ordered lists of ten
// section ids, the mapping of free-form level-two headings (English or Chinese) onto
// them, splitting legacy Markdown into sections, and bringing the `sections` of a JSON
// document into canonical, structured form.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::workflow_sections {

// The ten Step ids, in canonical order.
inline constexpr std::array<std::string_view, 10> kStepSectionIds = {
    "goal",           "scope",         "inputs",
    "dependencies",   "implementation-ready-brief",
    "implementation-record",         "use-case",
    "review-report",  "promoted-registry-entry",
    "completion-audit"};

// The ten Feature ids, in canonical order.
inline constexpr std::array<std::string_view, 10> kFeatureSectionIds = {
    "background",          "problem-statement", "context-constraints", "research-evidence",
    "options-telos",       "decision-summary",  "acceptance-criteria", "step-breakdown",
    "open-questions",      "handoff-gate"};

// "feature" (exactly) selects the Feature list; every other kind text the Step list.
const std::array<std::string_view, 10>& section_ids(std::string_view kind);
// Whether `id` is one of the kind's ten ids.
bool is_section_id(std::string_view kind, std::string_view id);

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

// The kind of a Feature or Step document: its `kind` member when that is "feature" or
// "step"; nullopt for any other value.
std::optional<std::string> feature_or_step_kind(const Json& doc);

// Brings the `sections` of a Feature or Step document into canonical structured form,
// in place. Documents of any other kind are left unchanged.
void normalize_document_sections(Json& doc);

}  // namespace vorn::workflow_sections
