#pragma once
// Projections of one HIR-QAP question: the Markdown prompt, a research table row, the
// `options-telos` items of a Feature and a decision receipt of the recommendation.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::hirqap_project {

// The string items of `list`, in order, joined with "; "; other items are skipped. Empty
// when there is no list or no string item.
std::string join_strings(const Json* list);

// The text of `target` ("markdown", "research", "feature", "receipt") for the question
// (or the first question of a session). Refuses receipts, sessions without questions and
// unknown targets, in that order. Reads nothing and validates nothing.
Result<std::string> project(const Json& document, std::string_view target, const std::optional<std::string>& feature_id);

}  // namespace vorn::hirqap_project
