// The steps that follow an applied workflow change.
#include "core/workflow/applied.hpp"

#include "core/journal.hpp"
#include "core/outcome.hpp"
#include "core/paths.hpp"
#include "core/utc_time.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/lifecycle.hpp"
#include "core/workflow/propose.hpp"
#include "core/workflow/write.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_applied {

namespace {

constexpr std::string_view kWorkflowActionPrefix = "workflow.";

// The first write of a workflow change, stamped and in canonical form: the text the
// apply stages in place of the proposed one. Nothing when the first write is not JSON.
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

// Sets what the apply of a workflow change stages besides its own writes. A change of
// another family is left as it is.
void stage_derived(apply::ControlledChange& change) {
  if (!is_workflow_action(change.action)) return;
  if (change.action == "workflow.promote-step") {
    change.derive_writes = [](const apply::ControlledChange& c, apply::ControlledChange::Pass) {
      return with_feature_sync(c);
    };
    // A Feature that cannot be read under the lock refuses the promotion: the Step is
    // never promoted without its Feature's sync.
    change.recheck = [](const apply::ControlledChange& c) -> Status {
      if (!c.feature_id) return {};
      auto plan = workflow_lifecycle::plan_feature_sync(c.project_root, *c.feature_id, {});
      if (!plan && plan.kind() == ErrorKind::read_failed) return plan.failure();
      return {};
    };
    return;
  }
  // The stamp is taken once, so that the staging the apply makes before its lock and the
  // one it checks under it agree.
  change.derive_writes = [now = utc_time::now_millis_text()](const apply::ControlledChange& c,
                                                             apply::ControlledChange::Pass) {
    std::vector<apply::Write> out = c.writes;
    if (auto text = restamped_first_write(c, now)) out.front().content = std::move(*text);
    return out;
  };
}

// The ledger's error when it could not be refreshed.
std::optional<Error> failure_of(const Result<Reported>& updated) {
  if (!updated) return updated.failure();
  return updated->failure;
}

}  // namespace

bool is_workflow_action(std::string_view action) {
  return action.substr(0, kWorkflowActionPrefix.size()) == kWorkflowActionPrefix;
}

Reported apply_change(apply::ControlledChange change, const std::string& confirm) {
  const fs::path root = change.project_root;
  std::vector<apply::ControlledChange> one;
  one.push_back(std::move(change));
  AppliedEach run = apply_changes(root, std::move(one), confirm, Run{.derive = true});
  Reported out{std::move(run.results.front().report), std::move(run.failure)};
  // The change stays applied when the ledger cannot follow it; the report says so.
  if (!run.ledger_refreshed) out.report["ledgerRefreshed"] = false;
  return out;
}

Error ledger_failure(const Error& error) {
  return write_failed_at(workflow_ledger::kLedgerRelPath, error);
}

Error refusal(const Error& reason) {
  if (reason.message.empty()) return prefixed(kTag, err(reason.kind, "apply failed"));
  return prefixed(kTag, reason);
}

Error not_applied(const apply::Applied& applied) {
  if (applied.by_recheck) return *applied.failure;
  return refusal(applied.failure.value_or(Error{}));
}

AppliedEach apply_changes(const fs::path& root, std::vector<apply::ControlledChange> changes,
                          const std::string& token, Run how) {
  AppliedEach run;
  // The project lock, kept from the first applied change's hold to the ledger refresh.
  std::optional<journal::Lock> hold;
  bool any_applied = false;
  std::optional<size_t> refused;
  for (auto& c : changes) {
    if (how.derive) stage_derived(c);
    const bool follows = is_workflow_action(c.action);
    c.on_committed = [&hold, follows](const journal::Lock& lock) {
      if (follows && !hold) hold = lock.share();
    };
    run.results.push_back(c.apply(token, "cli"));
    if (run.results.back().applied()) any_applied = true;
    else if (!refused || run.results[*refused].failure->kind == ErrorKind::confirmation_mismatch)
      refused = run.results.size() - 1;
  }
  std::optional<Error> ledger;
  if (hold) ledger = failure_of(workflow_ledger::refresh_ledger(workspace::LocalFs(root), root, *hold));
  else if (how.refresh_unchanged) ledger = workflow_write::post_write_ledger(root);
  hold.reset();
  // The applied changes stay when the ledger cannot follow them.
  if (ledger && any_applied) {
    run.ledger_refreshed = false;
    run.failure = ledger_failure(*ledger);
  } else if (!any_applied && refused) {
    // Every change refused or failed: the run changed nothing it was asked to.
    run.failure = not_applied(run.results[*refused]);
  }
  return run;
}

AppliedEach apply_each(const fs::path& root, const std::vector<apply::ControlledChange>& changes,
                       const std::string& token) {
  return apply_changes(root, changes, token, Run{.derive = false, .refresh_unchanged = true});
}

}  // namespace vorn::workflow_applied
