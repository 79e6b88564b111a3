#pragma once
// Routing evidence for intake issues: what the router makes of a prompt excerpt, merged
// with what the submitter gave; and the removal of the submit-only member.
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/routing/routing.hpp"

namespace vorn::intake_routing {

// machinePrimary, machineCompanions, ambiguous, margin, matchedPhrases, routingOverride
// "none" and, when the router names one, runnerUp.
Json routing_evidence_from_prompt(std::string_view prompt, const std::vector<routing::RouteDef>& routes);

// The machine evidence overlaid with every non-null member of an existing evidence object.
Json merge_routing_evidence(const Json* existing, Json machine);

// Removes `enrichRouting` the way a swap-remove map does (the last member takes its place).
void strip_submit_only_fields(Json& v);

}  // namespace vorn::intake_routing
