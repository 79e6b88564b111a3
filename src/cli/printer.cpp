// Controlled-change printer: dry run, confirmation and the guarded apply, of one change or several.
#include "cli/printer.hpp"

#include "core/workflow/applied.hpp"

namespace vorn::cli {

// Turns controlled changes into printed proposals or guarded applies, chosen by the apply flag and
// the presence of a confirm token. Both entry points stop before any apply when the token is
// absent. Reports are printed before the failure they carry is returned, so the caller sees the
// outcome as well as the error.
Status emit_controlled(Io& io, apply::ControlledChange change, bool apply, const std::optional<std::string>& confirm) {
  if (!apply) {
    auto proposal = change.to_proposal_json();
    if (!proposal) return proposal.failure();
    io.print_json(*proposal);
    return {};
  }
  if (!confirm) {
    auto token = change.confirmation_token();
    if (!token) return token.failure();
    return err("--apply requires --confirm <token>; dry-run token is " + *token);
  }
  return print_outcome(io, workflow_applied::apply_change(std::move(change), *confirm));
}

Status emit_controlled_each(Io& io, const std::filesystem::path& root, const std::vector<apply::ControlledChange>& changes,
                            bool apply, const std::optional<std::string>& confirm) {
  if (!apply) {
    // Every proposal is made before the first is printed: one that fails prints none.
    std::vector<Json> proposals;
    for (const auto& c : changes) {
      auto proposal = c.to_proposal_json();
      if (!proposal) return proposal.failure();
      proposals.push_back(std::move(*proposal));
    }
    for (const auto& p : proposals) io.print_json(p);
    return {};
  }
  // Unlike the single form, this error names no token.
  if (!confirm) return err("--apply requires --confirm");
  auto run = workflow_applied::apply_each(root, changes, *confirm);
  for (auto& each : run.results) {
    // Only applied changes get the mark; a change that was not applied left the ledger nothing to
    // follow.
    if (!run.ledger_refreshed && each.applied()) each.report["ledgerRefreshed"] = false;
    io.print_json(each.report);
  }
  // Returned after the loop, so a run that failed part way still shows the report of each change
  // in its results.
  if (run.failure) return *run.failure;
  return {};
}

Status print_outcome(Io& io, const Reported& outcome) {
  io.print_json(outcome.report);
  if (outcome.failure) return *outcome.failure;
  return {};
}

}  // namespace vorn::cli
