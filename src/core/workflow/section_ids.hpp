#pragma once
// The canonical section ids of Feature and Step documents: the two ordered lists of ten,
// and the kind of a document that selects one of them.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::workflow_section_ids {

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

// The kind of a Feature or Step document: its `kind` member when that is "feature" or
// "step"; nullopt for any other value.
std::optional<std::string> feature_or_step_kind(const Json& doc);

}  // namespace vorn::workflow_section_ids
