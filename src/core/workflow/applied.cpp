// The steps that follow an applied workflow change.
#include "core/workflow/applied.hpp"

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

// Sets what the apply of a workflow change stages besides its own writes, and has
// `stamp` set, under the apply's lock once the change is on disk, to which ledger file
// then stands; `stamp` must outlive the apply. A change of another family is left as it is.
void stage_derived(apply::ControlledChange& change, std::optional<workflow_ledger::LedgerStamp>& stamp) {
  if (!is_workflow_action(change.action)) return;
  change.on_committed = [&stamp, root = change.project_root] { stamp = workflow_ledger::stamp_ledger(root); };
  if (change.action == "workflow.promote-step") {
    change.finalize = with_feature_sync;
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
  change.finalize = [now = utc_time::now_millis_text()](const apply::ControlledChange& c) {
    std::vector<apply::Write> out = c.writes;
    if (auto text = restamped_first_write(c, now)) out.front().content = std::move(*text);
    return out;
  };
}

// The ledger refresh after an applied workflow change (nothing for another family): left
// out when the ledger was replaced since `stamp`. The command's error when the ledger
// could not be written.
std::optional<Error> refresh_derived(const apply::ControlledChange& change,
                                     const std::optional<workflow_ledger::LedgerStamp>& stamp) {
  if (!is_workflow_action(change.action)) return std::nullopt;
  const fs::path& root = change.project_root;
  std::optional<Error> failure;
  if (!stamp) {
    failure = workflow_write::post_write_ledger(root);
  } else if (auto refreshed = workflow_ledger::refresh_ledger_since(workspace::LocalFs(root), root, *stamp)) {
    failure = std::move(refreshed->failure);
  }
  if (failure) return ledger_failure(*failure);
  return std::nullopt;
}

}  // namespace

bool is_workflow_action(std::string_view action) {
  return action.substr(0, kWorkflowActionPrefix.size()) == kWorkflowActionPrefix;
}

Reported apply_change(apply::ControlledChange change, const std::string& confirm) {
  std::optional<workflow_ledger::LedgerStamp> stamp;
  stage_derived(change, stamp);
  apply::Applied applied = change.apply(confirm, "cli");
  if (!applied.applied()) return Reported{std::move(applied.report), not_applied(applied)};
  // The change stays applied when the ledger cannot follow it; the report says so.
  Reported out{std::move(applied.report), refresh_derived(change, stamp)};
  if (out.failure) out.report["ledgerRefreshed"] = false;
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

AppliedEach apply_each(const fs::path& root, const std::vector<apply::ControlledChange>& changes,
                       const std::string& token) {
  AppliedEach run;
  bool any_applied = false;
  std::optional<size_t> refused;
  for (const auto& c : changes) {
    run.results.push_back(c.apply(token, "cli"));
    if (run.results.back().applied()) any_applied = true;
    else if (!refused || run.results[*refused].failure->kind == ErrorKind::confirmation_mismatch)
      refused = run.results.size() - 1;
  }
  // The applied changes stay when the ledger cannot follow them.
  auto ledger = workflow_write::post_write_ledger(root);
  if (ledger && any_applied) {
    run.ledger_refreshed = false;
    run.failure = ledger_failure(*ledger);
  } else if (!any_applied && refused) {
    // Every change refused or failed: the run changed nothing it was asked to.
    run.failure = not_applied(run.results[*refused]);
  }
  return run;
}

}  // namespace vorn::workflow_applied
