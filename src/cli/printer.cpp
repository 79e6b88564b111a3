// Controlled-change printer: dry run, confirmation, guarded apply and the refresh of
// derived files after an applied workflow change.
#include "cli/printer.hpp"

#include <string_view>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/lifecycle.hpp"
#include "core/workflow/propose.hpp"
#include "core/workflow/write.hpp"
#include "core/workspace.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/time.hpp"

namespace vorn::cli {

namespace {

constexpr std::string_view kWorkflowActionPrefix = "workflow.";

// The first write of a workflow change is stamped and written again in canonical form.
// The rewrite goes through the same temporary-file-and-rename writer as the apply, so a
// crash never leaves a truncated document behind.
void restamp_first_write(const apply::ControlledChange& change) {
  if (change.writes.empty()) return;
  const apply::Write& first = change.writes.front();
  auto parsed = parse_json(first.content);
  if (!parsed) return;
  Json doc = std::move(*parsed);
  const std::string now = workflow_time::utc_millis_now();
  if (doc.is_object()) doc["updatedAt"] = now;
  // A new document's placeholders become values its schema accepts.
  if (workflow_propose::is_proposal_action(change.action))
    workflow_propose::fill_placeholders(change.project_root, first.path, doc, now);
  doc = workflow_fmt::prepare_document(std::move(doc));
  (void)atomic_write::write_file(change.project_root, first.path, workflow_fmt::to_canonical_string(doc));
}

}  // namespace

std::string apply_failure_text(const Json& result) {
  auto it = result.find("blockedReason");
  if (it != result.end() && it->is_string()) return "[vorn-workflow] " + it->get<std::string>();
  return "[vorn-workflow] apply failed";
}

void refresh_after_apply(const apply::ControlledChange& change) {
  const std::string& action = change.action;
  if (action == "workflow.promote-step") {
    (void)workflow_ledger::update_ledger_incremental(workspace::LocalFs{}, change.project_root, /*apply=*/true);
    // The promoted Step's Feature follows its Steps; a failed sync never fails the promotion.
    // The promoted Step document itself is left exactly as applied.
    if (change.feature_id) {
      auto synced = workflow_lifecycle::sync_feature_lifecycle(change.project_root, *change.feature_id);
      // The sync rewrote the Feature after the ledger was built: its entry (status,
      // delivery flag) must follow, or the ledger is left stale.
      if (synced && !synced->empty())
        (void)workflow_ledger::update_ledger_incremental(workspace::LocalFs{}, change.project_root, /*apply=*/true);
    }
    return;
  }
  if (std::string_view(action).substr(0, kWorkflowActionPrefix.size()) != kWorkflowActionPrefix) return;
  restamp_first_write(change);
  // Then, for every workflow action (also without a write or with a non-JSON first write).
  workflow_write::post_write_ledger(change.project_root);
}

Status emit_controlled(Io& io, apply::ControlledChange change, bool apply, const std::optional<std::string>& confirm) {
  if (!apply) {
    io.print_json(change.to_proposal_json());
    return {};
  }
  if (!confirm) return err("--apply requires --confirm <token>; dry-run token is " + change.confirmation_token());
  Json result = change.apply(*confirm, "cli");
  io.print_json(result);
  auto r = result.find("result");
  if (r == result.end() || !r->is_string() || r->get<std::string>() != "applied")
    return err(apply_failure_text(result));
  refresh_after_apply(change);
  return {};
}

}  // namespace vorn::cli
