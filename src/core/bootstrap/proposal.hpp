#pragma once
// The audit's requirement objects and the repair proposal made from them: what each
// requirement that still needs work asks for, and whether carrying it out writes the
// project, needs a confirmation first or is left to the user.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::bootstrap_proposal {

// One requirement object: id, label, status, evidence, repairDisposition, repairTarget,
// manualAction. A missing disposition is "not-needed" when implemented, else "propose".
Json requirement(std::string_view id, std::string_view label, std::string_view status, std::string evidence,
                 std::optional<std::string_view> disposition, std::optional<std::string> target,
                 std::optional<std::string_view> manual_action);

// The action text of a repair proposal item for a requirement id and its label.
std::string repair_action(std::string_view id, std::string_view label);

// The proposal items for the requirements that still need work, in order.
Json repair_proposal(const Json& requirements);

}  // namespace vorn::bootstrap_proposal
