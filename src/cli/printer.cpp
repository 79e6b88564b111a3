// Controlled-change printer: dry run, confirmation and the guarded apply, of one change or several.
#include "cli/printer.hpp"

#include "core/workflow/applied.hpp"

namespace vorn::cli {

Status emit_controlled(Io& io, apply::ControlledChange change, bool apply, const std::optional<std::string>& confirm) {
  if (!apply) {
    io.print_json(change.to_proposal_json());
    return {};
  }
  if (!confirm) return err("--apply requires --confirm <token>; dry-run token is " + change.confirmation_token());
  return print_outcome(io, workflow_applied::apply_change(std::move(change), *confirm));
}

Status emit_controlled_each(Io& io, const std::filesystem::path& root, const std::vector<apply::ControlledChange>& changes,
                            bool apply, const std::optional<std::string>& confirm) {
  if (!apply) {
    for (const auto& c : changes) io.print_json(c.to_proposal_json());
    return {};
  }
  if (!confirm) return err("--apply requires --confirm");
  auto run = workflow_applied::apply_each(root, changes, *confirm);
  for (auto& each : run.results) {
    if (!run.ledger_refreshed && each.applied()) each.report["ledgerRefreshed"] = false;
    io.print_json(each.report);
  }
  if (run.failure) return *run.failure;
  return {};
}

Status print_outcome(Io& io, const Reported& outcome) {
  io.print_json(outcome.report);
  if (outcome.failure) return *outcome.failure;
  return {};
}

}  // namespace vorn::cli
