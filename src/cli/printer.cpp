// Controlled-change printer: dry run, confirmation, guarded apply and the refresh of
// derived files after an applied workflow change.
#include "cli/printer.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/utc_time.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/lifecycle.hpp"
#include "core/workflow/propose.hpp"
#include "core/workflow/write.hpp"
#include "core/workspace.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/doc.hpp"

namespace vorn::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkflowActionPrefix = "workflow.";

// The first write of a workflow change, stamped and in canonical form: the text the
// apply stages in place of the proposed one, so that the document is never on disk in
// its unrefreshed form. Nothing when the first write is not JSON.
std::optional<std::string> restamped_first_write(const apply::ControlledChange& change, const std::string& now) {
  if (change.writes.empty()) return std::nullopt;
  const apply::Write& first = change.writes.front();
  auto parsed = parse_json(first.content);
  if (!parsed) return std::nullopt;
  Json doc = std::move(*parsed);
  if (doc.is_object()) doc["updatedAt"] = now;
  // A new document's placeholders become values its schema accepts.
  if (workflow_propose::is_proposal_action(change.action))
    workflow_propose::fill_placeholders(change.project_root, first.path, doc, now);
  doc = workflow_fmt::prepare_document(std::move(doc));
  return workflow_fmt::to_canonical_string(doc);
}

// The promoted Step's Feature follows its Steps: its rewrite is staged with the Step, so
// a crash never leaves the Step promoted and the Feature behind. A failed sync never
// fails the promotion; the Step document itself is left exactly as proposed.
std::vector<apply::Write> with_feature_sync(const apply::ControlledChange& change) {
  std::vector<apply::Write> out = change.writes;
  if (!change.feature_id) return out;
  workflow_lifecycle::StepStatusMap overrides;
  for (const auto& w : change.writes) {
    auto doc = parse_json(w.content);
    if (!doc || !doc->is_object()) continue;
    auto id = doc->find("stepId");
    auto status = doc->find("status");
    if (id != doc->end() && id->is_string() && status != doc->end() && status->is_string())
      overrides[id->get<std::string>()] = status->get<std::string>();
  }
  auto plan = workflow_lifecycle::plan_feature_sync(change.project_root, *change.feature_id, overrides);
  if (!plan || !plan->path) return out;
  std::string rel = paths::rel(change.project_root, *plan->path);
  for (const auto& w : out)
    if (w.path == rel) return out;  // the change writes the Feature itself
  out.push_back({rel, plan->content});
  return out;
}

bool is_workflow_action(const std::string& action) {
  return std::string_view(action).substr(0, kWorkflowActionPrefix.size()) == kWorkflowActionPrefix;
}

// What an applied workflow change stages besides its own writes. The stamp is taken
// once, so that the staging the apply makes before its lock and the one it checks under
// it agree.
void set_finalize(apply::ControlledChange& change) {
  const std::string& action = change.action;
  if (action == "workflow.promote-step") {
    change.finalize = with_feature_sync;
    return;
  }
  if (!is_workflow_action(action)) return;
  change.finalize = [now = utc_time::now_millis_text()](const apply::ControlledChange& c) {
    std::vector<apply::Write> out = c.writes;
    if (auto text = restamped_first_write(c, now)) out.front().content = std::move(*text);
    return out;
  };
}

// The ledger refresh after a change: left out when a later writer of the ledger has
// already rebuilt it from documents holding the change (see refresh_ledger_since).
// Answers the error of a ledger that could not be written.
std::optional<Error> refresh_ledger(const fs::path& root, const std::optional<workflow_ledger::LedgerStamp>& since) {
  if (!since) return workflow_write::post_write_ledger(root);
  std::optional<Error> failure;
  (void)workflow_ledger::refresh_ledger_since(workspace::LocalFs(root), root, *since, &failure);
  return failure;
}

// The refresh of what is derived from an applied change; answers the error of a ledger
// that could not be written (the other refreshes never fail the command).
std::optional<Error> refresh_derived(const apply::ControlledChange& change,
                                           const std::optional<workflow_ledger::LedgerStamp>& since) {
  const std::string& action = change.action;
  if (action == "workflow.promote-step") {
    auto failed = refresh_ledger(change.project_root, since);
    // A change applied without its Feature sync staged (one not made by emit_controlled)
    // still gets it here; a failed sync never fails the promotion.
    if (change.feature_id && !change.finalize) {
      auto synced = workflow_lifecycle::sync_feature_lifecycle(change.project_root, *change.feature_id);
      if (synced && !synced->empty()) failed = refresh_ledger(change.project_root, std::nullopt);
    }
    return failed;
  }
  if (!is_workflow_action(action)) return std::nullopt;
  // A change applied without the refreshed first write staged is refreshed here.
  if (!change.finalize) {
    if (auto text = restamped_first_write(change, utc_time::now_millis_text()))
      (void)atomic_write::write_file(change.project_root, change.writes.front().path, *text);
    // That write came after the stamp: the ledger must be read again in any case.
    return refresh_ledger(change.project_root, std::nullopt);
  }
  // Then, for every workflow action (also without a write or with a non-JSON first write).
  return refresh_ledger(change.project_root, since);
}

}  // namespace

std::string apply_failure_text(const Json& result) {
  auto it = result.find("blockedReason");
  if (it != result.end() && it->is_string()) return "[vorn-workflow] " + it->get<std::string>();
  return "[vorn-workflow] apply failed";
}

std::optional<Error> refresh_after_apply(const apply::ControlledChange& change) {
  return refresh_derived(change, std::nullopt);
}

Error ledger_refresh_failure(const Error& error) {
  // A lock that could not be taken has the one lock refusal text of every writer.
  if (error.kind == ErrorKind::lock_failed) return error;
  return err(error.kind, "write-failed: " + std::string(workflow_ledger::kLedgerRelPath) + ": " + error.message);
}

Status emit_controlled(Io& io, apply::ControlledChange change, bool apply, const std::optional<std::string>& confirm) {
  if (!apply) {
    io.print_json(change.to_proposal_json());
    return {};
  }
  if (!confirm) return err("--apply requires --confirm <token>; dry-run token is " + change.confirmation_token());
  set_finalize(change);
  // Which ledger file stands once the change is on disk, noted under the apply's lock.
  std::optional<workflow_ledger::LedgerStamp> stamp;
  if (is_workflow_action(change.action))
    change.on_committed = [&stamp, root = change.project_root] { stamp = workflow_ledger::stamp_ledger(root); };
  // A refusal of the check under the lock keeps the text the same check gives before it.
  std::optional<std::string> late_refusal;
  if (change.recheck) {
    change.recheck = [inner = std::move(change.recheck), &late_refusal](const apply::ControlledChange& c) {
      late_refusal = inner(c);
      return late_refusal;
    };
  }
  Json result = change.apply(*confirm, "cli");
  auto r = result.find("result");
  if (r == result.end() || !r->is_string() || r->get<std::string>() != "applied") {
    io.print_json(result);
    if (late_refusal && result.value("blockedReason", "") == *late_refusal) return err(*late_refusal);
    return err(apply_failure_text(result));
  }
  // The change stays applied when the ledger cannot follow it; the answer says so, and
  // the command fails with the ledger's write error.
  auto failed = refresh_derived(change, stamp);
  if (failed) result["ledgerRefreshed"] = false;
  io.print_json(result);
  if (failed) return ledger_refresh_failure(*failed);
  return {};
}

}  // namespace vorn::cli
