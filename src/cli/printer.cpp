// Controlled-change printer: dry run, confirmation and the guarded apply.
#include "cli/printer.hpp"

#include "core/workflow/applied.hpp"

namespace vorn::cli {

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

Status print_outcome(Io& io, const Outcome& outcome) {
  io.print_json(outcome.report);
  if (outcome.failure) return *outcome.failure;
  return {};
}

}  // namespace vorn::cli
