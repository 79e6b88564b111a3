/*
 * Builds the audit's requirement objects and turns the unfinished ones into repair items. The two
 * steps are linked only through JSON member names and string values: the disposition settled when
 * a requirement is built is read back later to filter it, classify it and set its write and
 * confirmation flags. Changing a name or a status string on one side therefore needs the same
 * change on the other.
 */
#include "core/bootstrap/proposal.hpp"

#include <utility>

namespace vorn::bootstrap_proposal {

Json requirement(std::string_view id, std::string_view label, std::string_view status, std::string evidence,
                 std::optional<std::string_view> disposition, std::optional<std::string> target,
                 std::optional<std::string_view> manual_action) {
  Json r = Json::object();
  r["id"] = std::string(id);
  r["label"] = std::string(label);
  r["status"] = std::string(status);
  r["evidence"] = std::move(evidence);
  // A given disposition wins over the status. Without one, only the exact status "implemented"
  // gives "not-needed"; any other, such as "blocked", gives "propose".
  r["repairDisposition"] =
      disposition ? std::string(*disposition) : std::string(status == "implemented" ? "not-needed" : "propose");
  // Absent optionals are stored as null, so both members exist in every requirement built here.
  r["repairTarget"] = target ? Json(std::move(*target)) : Json(nullptr);
  r["manualAction"] = manual_action ? Json(std::string(*manual_action)) : Json(nullptr);
  return r;
}

// Ids are matched exactly. The label matters only in the last line: an unlisted id with the label
// "Docs root" gets the general sentence ending in "surface for Docs root."
std::string repair_action(std::string_view id, std::string_view label) {
  if (id == "layer-boundary")
    return "Declare that project skills provide companion facts only and plugin-layer skills remain Primary "
           "methodology.";
  if (id == "validation-handoff")
    return "Declare validation handoff in the project skill entry or companion, including project test command(s), "
           "skipped/blocked policy and owner.";
  if (id == "project-companion-anchor")
    return "Add a Project Companion Anchor section to the project skill entry that identifies the default companion, "
           "companion candidates, primary policy and validation handoff.";
  if (id == "codex-plugin-manifest")
    return "Create .codex-plugin/plugin.json with at least "
           "{\"name\":\"<plugin-name>\",\"skills\":\"./skills/\",\"mcpServers\":\"./.mcp.json\",\"hooks\":\"./hooks/"
           "codex-hooks.json\"} or an equivalent manifest path declared in the Bootstrap manifest; do this only when "
           "the project owns a Codex plugin distribution.";
  if (id == "agent-first-hop-cursor-rule")
    return "Run `vorn bootstrap repair --project .` to refresh `.cursor/rules/vorn-agent-first-hop.mdc` (alwaysApply "
           "first-hop pointer to AGENTS.md + npm skill).";
  if (id == "agent-first-hop-codex-bridge")
    return "Run `vorn bootstrap repair --project .` to refresh the Codex skill bridge block in "
           "`.agents/skills/vorn/SKILL.md` (between <!-- VORN:agent-first-hop-bridge:begin/end --> markers).";
  if (id == "agent-first-hop-index")
    return "Run `vorn bootstrap repair --project .` or `vorn bootstrap emit-agents-index --project . --apply --host "
           "all` to embed or refresh the VORN Agent First Hop Index in AGENTS.md (between <!-- "
           "VORN:agent-first-hop-index:begin/end --> markers), Codex skill bridge, and Cursor rule. The AGENTS block "
           "must include Routing Catalog, MCP Tools, MCP Prompts, and Host Read Order so Cursor/Codex can index "
           "plugin capabilities without MCP discovery first.";
  if (id == "codex-agents-entry")
    return "Create or update AGENTS.md from assets/reference/codex-agents-entry-template.md or an equivalent Root "
           "Agent Entry: use the installed VORN plugin routing table, call vorn.route.resolve, read the selected "
           "SKILL.md, read project companion facts, emit ### VORN routing receipt with Primary skill / Companion "
           "skills / Axis coordinate, preserve plugin-layer vs project-layer boundaries, and declare validation "
           "handoff. Then run `vorn bootstrap emit-agents-index --project . --apply --host all` to embed the VORN "
           "Agent First Hop Index (routing catalog + MCP tools/prompts). Only plugin-source projects should "
           "reference a project-local skills/router/routes.yaml path.";
  return "Review and add the missing Bootstrap contract surface for " + std::string(label) + ".";
}

Json repair_proposal(const Json& requirements) {
  Json items = Json::array();
  for (const auto& req : requirements) {
    if (!req.is_object()) continue;
    // An implemented requirement is dropped whatever its disposition says. A missing or non-string
    // status counts as unfinished and goes on.
    auto st = req.find("status");
    if (st != req.end() && st->is_string() && st->get<std::string>() == "implemented") continue;
    std::string disp = string_member_or(req, "repairDisposition", "propose");
    // This also drops a requirement that is not implemented but was explicitly given "not-needed".
    if (disp == "not-needed") continue;
    // Only two dispositions pass through by name. Everything else, including "propose" and unknown
    // values, becomes "dry-run-proposal", the one kind that asks for confirmation.
    std::string item_disp = disp == "auto-apply" ? "auto-apply" : disp == "manual-action" ? "manual-action"
                                                                                          : "dry-run-proposal";
    Json item = Json::object();
    item["requirementId"] = string_member_or(req, "id");
    item["disposition"] = item_disp;
    auto tgt = req.find("repairTarget");
    item["target"] = tgt != req.end() ? *tgt : Json(nullptr);
    // A manual item carries the text stored in its requirement, or null when that member is
    // absent; the texts of repair_action are not used for it.
    if (item_disp == "manual-action") {
      auto ma = req.find("manualAction");
      item["action"] = ma != req.end() ? *ma : Json(nullptr);
    } else {
      item["action"] = repair_action(string_member_or(req, "id"), string_member_or(req, "label"));
    }
    // The flags follow from the item's disposition: "auto-apply" writes the project without
    // confirmation, "dry-run-proposal" writes nothing and needs confirmation before it is applied,
    // and "manual-action" has both flags false.
    item["writesTargetProject"] = item_disp == "auto-apply";
    item["writesUserHome"] = false;
    item["confirmationRequiredBeforeApply"] = item_disp == "dry-run-proposal";
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vorn::bootstrap_proposal
