/*
 * Turns a prompt into a JSON object of router findings, lays evidence already given over it, and
 * drops the submit-only member from an input.
 */
#include "core/intake/routing.hpp"

namespace vorn::intake_routing {

Json routing_evidence_from_prompt(std::string_view prompt, const std::vector<routing::RouteDef>& routes) {
  auto [match, diag] = routing::route_diagnostics(prompt, routes);
  Json ev = Json::object();
  ev["machinePrimary"] = match.primary.value_or("none");
  ev["machineCompanions"] = match.companions;
  ev["ambiguous"] = diag.ambiguous;
  ev["margin"] = diag.margin;
  ev["matchedPhrases"] = match.matched;
  ev["routingOverride"] = "none";
  if (diag.runner_up) ev["runnerUp"] = *diag.runner_up;
  return ev;
}

Json merge_routing_evidence(const Json* existing, Json machine) {
  // With no existing object the machine evidence comes back unchanged, even if it is not an object
  // itself.
  if (!existing || !existing->is_object()) return machine;
  Json out = machine.is_object() ? std::move(machine) : Json::object();
  // Runs after the machine values are in place, so an existing member replaces its machine
  // counterpart.
  for (auto it = existing->begin(); it != existing->end(); ++it)
    if (!it.value().is_null()) out[it.key()] = it.value();
  return out;
}

void strip_submit_only_fields(Json& v) {
  if (v.is_object()) swap_remove(v, "enrichRouting");
}

}  // namespace vorn::intake_routing
