/*
 * Brings a project's first-hop outputs up to date and reports its state before and after. The
 * first audit drives the rest: it decides whether an emit is due and can name the agent entry file
 * to merge into. The emit needs a host list, a plugin root that holds the routes table, the
 * present file contents and the project hints; a failure in gathering them is returned in place of
 * a report.
 */
#include "core/bootstrap/repair.hpp"

#include <algorithm>

#include "core/bootstrap/agent_first_hop.hpp"
#include "core/bootstrap/bootstrap.hpp"
#include "core/routing/coverage.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

namespace vorn::bootstrap_repair {

namespace {

const std::vector<std::string>& first_hop_ids() {
  static const std::vector<std::string> ids{"agent-first-hop-index", "agent-first-hop-codex-bridge",
                                            "agent-first-hop-cursor-rule"};
  return ids;
}

// Answers a pointer into `audit`, valid only while that document stays unchanged, so
// repair_project is done with it before it moves the first audit into the report. With duplicate
// ids the first entry wins.
const Json* find_requirement(const Json& audit, const std::string& id) {
  auto reqs = audit.find("requirements");
  if (reqs == audit.end() || !reqs->is_array()) return nullptr;
  for (const auto& r : *reqs)
    if (r.is_object() && string_member_or(r, "id", "") == id) return &r;
  return nullptr;
}

// An audit without a summary or a status reads as "partial", so it does not pass for
// "implemented".
std::string summary_status(const Json& audit) {
  auto s = audit.find("summary");
  return s != audit.end() ? string_member_or(*s, "status", "partial") : "partial";
}

}  // namespace

std::string iso_now() { return utc_time::now_millis_text(); }

Result<Json> repair_project(const workspace::WorkspaceReader& reader, const fs::path& project_root,
                            const std::optional<std::string>& manifest, const RepairOptions& opts) {
  Json before = bootstrap::audit_project(reader, project_root, manifest);
  // An empty list differs from an absent one: it selects nothing, so no repair is made.
  const auto& ids = opts.requirement_ids ? *opts.requirement_ids : first_hop_ids();
  const auto& known = first_hop_ids();

  bool needed = false;
  for (const auto& id : ids) {
    // Ids outside the first-hop set are passed over, not refused: a request with only such ids
    // ends in a report without repairs.
    if (std::find(known.begin(), known.end(), id) == known.end()) continue;
    const Json* r = find_requirement(before, id);
    if (!r) continue;
    std::string st = string_member_or(*r, "status", "");
    // One open requirement is enough, because a single emit covers the outputs together. Status
    // "partial" with "auto-apply" sets the flag, "implemented" with "auto-apply" does not, and a
    // missing status counts as open.
    if (st != "implemented" && st != "skipped" && string_member_or(*r, "repairDisposition", "") == "auto-apply") needed = true;
  }

  Json repairs = Json::array();
  std::vector<std::string> written;
  if (needed) {
    auto hosts = bootstrap_agent_first_hop::parse_emit_hosts(opts.hosts);
    if (!hosts) return hosts.failure();
    fs::path plugin_root;
    if (opts.plugin_root) {
      plugin_root = *opts.plugin_root;
    } else {
      auto resolved = routing_coverage::resolve_plugin_root(reader, project_root);
      if (!resolved) return resolved.failure();
      plugin_root = *resolved;
    }
    auto held = routing_coverage::holds_routes_table(reader, plugin_root);
    if (!held) return held.failure();
    // Checked before anything is emitted. A root the caller passed is named in the error; for a
    // resolved one the error asks the caller to pass a root.
    if (!*held) {
      if (opts.plugin_root)
        return err("blocked-with-reason(plugin-root-invalid): " +
                   quote::debug(text::sanitize_utf8(plugin_root.string())));
      return err(
          "blocked-with-reason(plugin-root-unresolvable): pass plugin_root (e.g. installed plugin assets or "
          "vorn_mcp/assets)");
    }
    // The index block goes to the agent entry the audit judged, so that a manifest that
    // moves it converges like the default AGENTS.md.
    std::string agents_rel(bootstrap_agent_first_hop::kAgentsRel);
    if (const Json* idx = find_requirement(before, "agent-first-hop-index"))
      if (auto t = idx->find("repairTarget"); t != idx->end() && t->is_string() && !t->get<std::string>().empty())
        agents_rel = t->get<std::string>();
    // What is there is merged into the outputs: a read that failed stops the repair.
    const std::string skill_rel(bootstrap_agent_first_hop::kCodexSkillRel);
    auto agents = bootstrap_agent_first_hop::read_if_present(reader, project_root / agents_rel, agents_rel);
    if (!agents) return agents.failure();
    auto skill = bootstrap_agent_first_hop::read_if_present(reader, project_root / skill_rel, skill_rel);
    if (!skill) return skill.failure();
    auto detected = bootstrap_agent_first_hop::detect_project_hints(reader, project_root);
    if (!detected) return detected.failure();
    auto hints = bootstrap_agent_first_hop::merge_project_hints(*detected, {});
    std::string now = iso_now();
    auto emitted = bootstrap_agent_first_hop::emit_first_hop(reader, project_root, plugin_root, hints, *hosts, *agents,
                                                             *skill, !opts.dry_run, now);
    if (!emitted) return emitted.failure();
    // Has to be set before persist_emit_report takes the result, or the target chosen above would
    // not reach it.
    emitted->agents_rel = agents_rel;
    if (!opts.dry_run) {
      auto w = bootstrap_agent_first_hop::persist_emit_report(project_root, *emitted);
      if (!w) return w.failure();
      written = std::move(*w);
    }
    // Recorded on a dry run too, with `applied` false and no paths, so repairsAttempted is 1 there
    // when a repair is due and 0 otherwise.
    Json entry = Json::object();
    entry["kind"] = "host-adaptation-emit";
    entry["requirementIds"] = known;
    entry["host"] = opts.hosts;
    entry["applied"] = !opts.dry_run;
    entry["paths"] = written;
    entry["action"] = "vorn bootstrap emit-agents-index --apply --host all";
    repairs.push_back(std::move(entry));
  }

  // A dry run reuses the first audit, so statusBefore and statusAfter agree. It is copied, since
  // the report still needs `before`.
  Json after = opts.dry_run ? before : bootstrap::audit_project(reader, project_root, manifest);
  std::string status_after = summary_status(after);
  Json report = Json::object();
  report["schema"] = "bootstrap-repair/v1";
  report["generatedAt"] = iso_now();
  report["projectRoot"] = text::sanitize_utf8(project_root.string());
  report["mode"] = opts.dry_run ? "repair-dry-run" : "repair+apply";
  report["noWrite"] = opts.dry_run;
  report["dryRun"] = opts.dry_run;
  Json summary = Json::object();
  summary["statusBefore"] = summary_status(before);
  summary["statusAfter"] = status_after;
  summary["repairsAttempted"] = repairs.size();
  summary["pathsWritten"] = written;
  report["summary"] = std::move(summary);
  // Moved only after the status text has been read from it; the same holds for the repair list and
  // its count.
  report["auditBefore"] = std::move(before);
  report["auditAfter"] = std::move(after);
  report["repairsApplied"] = std::move(repairs);
  report["nextRecommendedTool"] = status_after == "implemented" ? Json(nullptr) : Json("vorn.bootstrap.audit");
  return report;
}

}  // namespace vorn::bootstrap_repair
